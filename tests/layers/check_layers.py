#!/usr/bin/env python3
"""Every library includes only its own headers and those of the libraries below it.

The layers, lowest first (a library may use the ones before it in this list):
core; settings, imaging; output, barcode, camera, ocr (engine < page < job); capture;
widgets, print, batch, app, cli. Nothing below the Qt layer includes Qt.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1])
ORDER = ["core", "settings", "imaging", "output", "barcode", "camera", "ocr", "capture",
         "widgets", "print", "batch", "app", "cli"]
# Folders whose headers a library's include prefix names (include "<prefix>/...").
FOLDERS = {"core": "core", "settings": "settings", "imaging": "imaging", "output": "output",
           "barcode": "barcode", "camera": "camera", "ocr": "ocr", "capture": "capture",
           "widgets": "widgets", "print": "output/print", "batch": "batch", "app": "app",
           "cli": "cli"}
QT_FREE = set(ORDER[:ORDER.index("capture") + 1])
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)

problems = []
for lib in ORDER:
    folder = ROOT / FOLDERS[lib]
    if not folder.is_dir():
        continue
    allowed = set(ORDER[:ORDER.index(lib) + 1])
    if lib == "imaging":
        allowed.discard("settings")
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".cpp", ".h") or (lib == "output" and "print" in path.parts):
            continue
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            prefix = name.split("/")[0]
            if prefix in ORDER and prefix not in allowed:
                problems.append(f"{path.relative_to(ROOT)}: {lib} includes {name}")
            if lib in QT_FREE and (re.match(r"Q[A-Za-z]+$", name) or name.startswith("Qt")):
                problems.append(f"{path.relative_to(ROOT)}: {lib} includes Qt ({name})")

for p in problems:
    print(p)
print(f"{len(problems)} include(s) against the layers")
sys.exit(1 if problems else 0)
