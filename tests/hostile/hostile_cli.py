#!/usr/bin/env python3
"""A hostile run of tessalune-cli: damaged, forged and oversized images of every format, garbage
settings files, FIFOs, read-only files and folders, a file-size limit, hostile recognition
templates and parallel runs to one output base, through every command.

Each run has a time limit and a memory limit, and is checked for:
  - no crash (death by a signal, or a sanitizer report),
  - no hang (the time limit),
  - no memory blow-up (address-space limit; peak resident memory),
  - an exit code of 0, 1 or 2 and, when it fails, one line on stderr,
  - no partial or hidden temporary file left in the output or temporary folders, and no file
    written but not reported,
  - under parallel runs, every capture written under its own name.

    hostile_cli.py [--cli BUILD/bin/tessalune-cli] [--template FILE] [--work DIR]
                   [--only SCENARIO] [--sanitized] [--timeout S] [--keep]

Exit 0 when every run passed, 1 otherwise (the failures are listed). Not part of ctest: a full
run takes minutes (many more on a sanitizer build).
"""

import argparse
import os
import random
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FRAMES = os.path.join(SOURCE, "tests", "data", "capture", "frames")

FORMATS = {"bmp": 1, "jpg": 2, "png": 3, "tif": 4, "gif": 5}


class Run:
    def __init__(self, name, args, status, out, err, seconds, rss_mb, problems):
        self.name, self.args, self.status, self.out, self.err = name, args, status, out, err
        self.seconds, self.rss_mb, self.problems = seconds, rss_mb, problems


class Harness:
    def __init__(self, opts):
        self.cli = os.path.abspath(opts.cli)
        self.template = opts.template
        self.work = opts.work
        self.timeout = opts.timeout
        self.sanitized = opts.sanitized
        self.runs = []
        self.lock = threading.Lock()
        self.home = os.path.join(self.work, "home")
        self.tmp = os.path.join(self.work, "tmp")
        self.out = os.path.join(self.work, "out")
        self.inp = os.path.join(self.work, "in")
        for d in (self.home, self.tmp, self.out, self.inp):
            os.makedirs(d, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "TMPDIR": self.tmp,
            "QT_QPA_PLATFORM": "offscreen",
            # full stacks for leaks, so that the suppressions (scripts/lsan.supp) can match them
            "ASAN_OPTIONS": "exitcode=99:detect_leaks=1:allocator_may_return_null=1:"
                            "fast_unwind_on_malloc=0",
            "UBSAN_OPTIONS": "halt_on_error=1:exitcode=98:print_stacktrace=1",
            "LSAN_OPTIONS": "print_suppressions=0:suppressions=" +
                            os.path.join(SOURCE, "scripts", "lsan.supp"),
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    # -- running ------------------------------------------------------------------------------

    def _limits(self, fsize):
        def apply():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if not self.sanitized:  # sanitizers reserve terabytes of address space
                limit = 3 << 30
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        return apply

    def run(self, name, args, ok=(0, 1, 2), fsize=None, wrapper=(), watch=None,
            expect_one_line=True, parallel=False):
        """Runs tessalune-cli with `args`; returns the Run (also recorded). With `parallel` the
        folders are not checked (other runs are writing there); the caller checks them."""
        watch = [] if parallel else (watch or [self.out])
        before = {w: snapshot(w) for w in watch}
        start = time.monotonic()
        # Pipes, not files: a file-size limit must not stop the messages.
        p = subprocess.Popen(list(wrapper) + [self.cli] + args, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=self.env,
                             preexec_fn=self._limits(fsize), start_new_session=True)
        chunks = {"out": [], "err": []}

        def drain(stream, key):
            for block in iter(lambda: stream.read(65536), b""):
                chunks[key].append(block)
        readers = [threading.Thread(target=drain, args=(p.stdout, "out")),
                   threading.Thread(target=drain, args=(p.stderr, "err"))]
        for t in readers:
            t.start()
        status, rusage, hung = None, None, False
        while True:
            pid, st, ru = os.wait4(p.pid, os.WNOHANG)
            if pid:
                status, rusage = st, ru
                break
            if time.monotonic() - start > self.timeout:
                hung = True
                os.killpg(p.pid, signal.SIGKILL)
                _, status, rusage = os.wait4(p.pid, 0)
                break
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.monotonic() - start
        for t in readers:
            t.join()
        p.stdout.close()
        p.stderr.close()
        out = b"".join(chunks["out"]).decode("utf-8", "replace")
        err = b"".join(chunks["err"]).decode("utf-8", "replace")
        code = p.returncode
        rss_mb = rusage.ru_maxrss / 1024.0
        problems = []
        if hung:
            problems.append("hang (killed after %d s)" % self.timeout)
        elif code < 0:
            problems.append("killed by signal %d" % -code)
        elif "Sanitizer" in err or "runtime error:" in err or code in (98, 99):
            problems.append("sanitizer report")
        elif code not in ok:
            problems.append("exit code %d" % code)
        if rss_mb > 2500:
            problems.append("peak memory %.0f MB" % rss_mb)
        # a usage error adds the command's usage line
        lines = [l for l in err.splitlines() if l.strip() and not l.startswith("usage: ")]
        no_codes = args[:1] == ["barcode"] and code == 1 and out.strip() == '{"Code":[]}'
        if not hung and code in (1, 2) and expect_one_line and not no_codes:
            if len(lines) != 1:
                problems.append("%d lines on stderr" % len(lines))
        reported = set(l.strip() for l in out.splitlines())
        for w in watch:
            after = snapshot(w)
            for f in sorted(after - before[w]):
                base = os.path.basename(f)
                full = os.path.join(w, f)
                if base.startswith(".") or ".tmp-" in base:
                    problems.append("left behind: " + full)
                elif os.path.isfile(full) and full not in reported and code != 0:
                    problems.append("written but not reported: " + full)
        if not parallel:
            for f in snapshot(self.tmp):
                problems.append("left in the temporary folder: " + f)
            shutil.rmtree(self.tmp, ignore_errors=True)
            os.makedirs(self.tmp, exist_ok=True)
        r = Run(name, args, code, out, err, seconds, rss_mb, problems)
        with self.lock:
            self.runs.append(r)
        return r


def snapshot(folder):
    names = set()
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            names.add(os.path.relpath(os.path.join(root, n), folder))
    return names


# -- hostile material ---------------------------------------------------------------------------


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bomb(width, height):
    """A valid grey PNG of width x height zero pixels: tiny on disk, huge when decoded."""
    comp = zlib.compressobj(9)
    row = b"\0" * (width + 1)
    body = []
    for _ in range(height):
        body.append(comp.compress(row))
    body.append(comp.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", b"".join(body)) +
            png_chunk(b"IEND", b""))


def forge_png(data, width, height):
    # IHDR starts at 8: length, "IHDR", width, height; the CRC is made right again.
    ihdr = bytearray(data[16:29])
    ihdr[0:8] = struct.pack(">II", width, height)
    return data[:16] + bytes(ihdr) + struct.pack(">I", zlib.crc32(b"IHDR" + bytes(ihdr))) + data[33:]


def forge_bmp(data, width, height):
    d = bytearray(data)
    d[18:26] = struct.pack("<ii", width, height)
    return bytes(d)


def forge_jpeg(data, width, height):
    d = bytearray(data)
    i = 2
    while i + 9 < len(d):
        if d[i] != 0xFF:
            break
        marker = d[i + 1]
        length = struct.unpack(">H", d[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            d[i + 5:i + 9] = struct.pack(">HH", height & 0xFFFF, width & 0xFFFF)
            break
        i += 2 + length
    return bytes(d)


def forge_gif(data, width, height):
    d = bytearray(data)
    d[6:10] = struct.pack("<HH", width & 0xFFFF, height & 0xFFFF)
    i = d.find(b"\x2c", 13)  # the first image descriptor
    if i > 0 and i + 9 < len(d):
        d[i + 5:i + 9] = struct.pack("<HH", width & 0xFFFF, height & 0xFFFF)
    return bytes(d)


def forge_tiff(data, width, height):
    d = bytearray(data)
    little = d[:2] == b"II"
    e = "<" if little else ">"
    ifd = struct.unpack(e + "I", d[4:8])[0]
    if ifd + 2 > len(d):
        return bytes(d)
    count = struct.unpack(e + "H", d[ifd:ifd + 2])[0]
    for k in range(count):
        at = ifd + 2 + 12 * k
        if at + 12 > len(d):
            break
        tag = struct.unpack(e + "H", d[at:at + 2])[0]
        value = {256: width, 257: height, 279: 0x7FFFFFF0}.get(tag)
        if value is None:
            continue
        # as one LONG, whatever it was
        d[at + 2:at + 12] = struct.pack(e + "HII", 4, 1, value & 0xFFFFFFFF)
    return bytes(d)


FORGERS = {"png": forge_png, "bmp": forge_bmp, "jpg": forge_jpeg, "gif": forge_gif,
           "tif": forge_tiff}


def variants(fmt, good, rnd):
    """(name, bytes) of hostile versions of a good file of format `fmt`."""
    n = len(good)
    out = [("empty", b""), ("magic-only", good[:8]), ("header-cut", good[:40]),
           ("half", good[:n // 2]), ("last-byte-missing", good[:-1]),
           ("garbage", bytes(rnd.getrandbits(8) for _ in range(4096))),
           ("zeros-after-header", good[:64] + b"\0" * 100000)]
    for k in range(4):
        d = bytearray(good)
        for _ in range(1 + k * 4):
            d[rnd.randrange(min(n, 400))] ^= 1 << rnd.randrange(8)
        out.append(("flipped-%d" % k, bytes(d)))
    forge = FORGERS[fmt]
    for w, h in ((65535, 65535), (0, 0), (1, 0x7FFFFFFF), (-1, -1), (100000, 100000)):
        if fmt in ("jpg", "gif") and (w < 0 or w > 65535 or h > 65535):
            w, h = min(max(w, 0), 65535), min(max(h, 0), 65535)
        try:
            out.append(("forged-%dx%d" % (w, h), forge(good, w, h)))
        except struct.error:
            pass
    return out


# -- scenarios ----------------------------------------------------------------------------------


def make_goods(h):
    """One good image of each format, written by the program itself."""
    goods = {}
    src = os.path.join(FRAMES, "cards.png")
    folder = os.path.join(h.work, "goods")
    os.makedirs(folder, exist_ok=True)
    for fmt, code in FORMATS.items():
        base = os.path.join(folder, "good")
        r = subprocess.run([h.cli, "process", "--set", "IMAGE/IMG_FORMAT=%d" % code, "--set",
                            "IMAGE/CUTPAGETYPE=0", src, base + "-" + fmt], env=h.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("cannot make the good %s image: %s" % (fmt, r.stderr))
        goods[fmt] = r.stdout.strip().splitlines()[0]
    return goods


def image_commands(h, image, tag):
    t = ["--template", h.template] if h.template else []
    o = os.path.join(h.out, tag)
    return [
        ("process", ["process", image, o + "-p"]),
        ("process-pdf", ["process", "--set", "IMAGE/PDFORTIF=2", "--set", "IMAGE/CUTPAGETYPE=1",
                         "--set", "IMAGE/ISMUTICUTPAGE=TRUE", image, o + "-c"]),
        ("detect", ["detect", "--multi", image]),
        ("barcode", ["barcode", image]),
        ("pdf", ["pdf", o + ".pdf", image]),
        ("tiff", ["tiff", o + ".tif", "2:" + image]),
        ("merge", ["merge", image, image, o + "-m"]),
        ("ocr", ["ocr"] + t + [image]),
        ("orientation", ["orientation"] + t + [image]),
    ]


def scenario_images(h, rnd):
    goods = make_goods(h)
    for fmt, good in goods.items():
        data = open(good, "rb").read()
        material = variants(fmt, data, rnd)
        material.append(("wrong-extension", open(goods["png" if fmt != "png" else "jpg"],
                                                 "rb").read()))
        for name, content in material:
            path = os.path.join(h.inp, "%s-%s.%s" % (fmt, name, fmt))
            with open(path, "wb") as f:
                f.write(content)
            for cmd, args in image_commands(h, path, "%s-%s" % (fmt, name)):
                h.run("image %s %s %s" % (fmt, name, cmd), args)
    # A decompression bomb: 30000 x 30000 grey pixels in about a megabyte.
    bomb = os.path.join(h.inp, "bomb.png")
    with open(bomb, "wb") as f:
        f.write(png_bomb(30000, 30000))
    for cmd, args in image_commands(h, bomb, "bomb"):
        h.run("image png bomb " + cmd, args)
    # Missing files and folders given as images.
    for cmd, args in image_commands(h, os.path.join(h.inp, "missing.png"), "missing"):
        h.run("image missing " + cmd, args)
    for cmd, args in image_commands(h, h.inp, "folder"):
        h.run("image folder " + cmd, args)


GARBAGE_INI = {
    "random": None,
    "nul": b"[IMAGE]\0\nINDEX=\0\0\n",
    "huge-line": b"[IMAGE]\nPREFIX=" + b"A" * 2000000 + b"\n",
    "numbers": b"[IMAGE]\nINDEX=99999999999999999999\nJPGQuality=-2147483649\nXDPI=1e308\n"
               b"DocCamWidth=2147483647\nDocCamHeight=2147483647\nCUTPAGETYPE=-0\nCOLOR=0x7fffffff\n",
    "sections": b"[[[IMAGE]]]\n[IMAGE\nINDEX\n=\n[]\n=x\n" * 1000,
    "utf16": "[IMAGE]\nINDEX=5\n".encode("utf-16"),
    "cr-only": b"[IMAGE]\rINDEX=5\r[FILE]\rPREFIX=../../x\r",
    "watermark": b"[WaterMark]\nDateMark=TRUE\nPosition=99\nTextSize=1000000\nText=" +
                 b"\xff\xfe" * 5000 + b"\n[IMAGE]\nCUTPAGETYPE=2\n[POSITION]\nDocument=-5,-5,99999,99999\n",
    "folders": b"[FILE]\nFOLDPATH=/proc/self\nTypeofImageName=7\n[IMAGE]\nDATEFOLDER=1\n",
}


def scenario_settings(h, rnd):
    image = os.path.join(FRAMES, "page.png")
    for name, content in GARBAGE_INI.items():
        if content is None:
            content = bytes(rnd.getrandbits(8) for _ in range(20000))
        folder = os.path.join(h.inp, "ini-" + name)
        os.makedirs(folder, exist_ok=True)
        ini = os.path.join(folder, "Sys.ini")
        with open(ini, "wb") as f:
            f.write(content)
        h.run("settings %s settings" % name, ["settings", "--ini", ini])
        h.run("settings %s process" % name,
              ["process", "--ini", ini, image, os.path.join(h.out, "ini-" + name)])
        h.run("settings %s process-folder" % name, ["process", "--ini", ini, image, h.out + "/"],
              expect_one_line=False)  # a warning about the file may come before the error
        h.run("settings %s grab" % name, ["grab", "--ini", ini, os.path.join(h.out, "g-" + name)])
        h.run("settings %s cameras" % name, ["cameras", "--ini", ini])
    for name, ini in (("dev-zero", "/dev/zero"), ("folder", h.inp), ("missing", h.inp + "/no.ini")):
        h.run("settings %s settings" % name, ["settings", "--ini", ini])
        h.run("settings %s process" % name,
              ["process", "--ini", ini, image, os.path.join(h.out, "ini-" + name)])
    for bad in ("IMAGE/INDEX", "=", "IMAGE/=1", "/INDEX=1", "IMAGE/INDEX=1\nX", "IMAGE/NOPE=1",
                "IMAGE/JPGQuality=" + "9" * 400, "IMAGE/COLOR=\xff"):
        h.run("settings --set %r" % bad, ["process", "--set", bad, image, h.out + "/set"])


def with_fifo(h, name):
    path = os.path.join(h.inp, name)
    if os.path.exists(path):
        os.unlink(path)
    os.mkfifo(path)
    return path


def scenario_fifos(h, rnd):
    fifo = with_fifo(h, "fifo.png")
    for cmd, args in image_commands(h, fifo, "fifo"):
        h.run("fifo image " + cmd, args)
    ini = with_fifo(h, "fifo.ini")
    h.run("fifo ini settings", ["settings", "--ini", ini])
    h.run("fifo ini process", ["process", "--ini", ini, os.path.join(FRAMES, "page.png"),
                               os.path.join(h.out, "fifo-ini")])
    tpl = with_fifo(h, "fifo.tpl")
    for cmd in ("ocr", "orientation"):
        h.run("fifo template " + cmd, [cmd, "--template", tpl, os.path.join(FRAMES, "page.png")])
    # A FIFO where the output goes.
    target = os.path.join(h.out, "fifo-target")
    os.mkfifo(target + ".jpg")
    h.run("fifo target process", ["process", os.path.join(FRAMES, "page.png"), target])
    os.mkfifo(os.path.join(h.out, "fifo-out.pdf"))
    h.run("fifo target pdf", ["pdf", os.path.join(h.out, "fifo-out.pdf"),
                              os.path.join(FRAMES, "page.png")])
    for f in ("fifo-target.jpg", "fifo-out.pdf"):
        os.unlink(os.path.join(h.out, f))


def unprivileged():
    if os.geteuid() != 0:
        return []
    w = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    if subprocess.run(w + ["true"]).returncode != 0:
        return None
    return w


def scenario_read_only(h, rnd):
    wrapper = unprivileged()
    if wrapper is None:
        print("read-only cases skipped: running as root and setpriv does not work here")
        return
    page = os.path.join(FRAMES, "page.png")
    locked = os.path.join(h.out, "locked")
    os.makedirs(locked, exist_ok=True)
    os.chmod(locked, 0o555)
    if wrapper:
        for p in (h.work, h.inp, h.out, h.tmp):
            os.chmod(p, 0o777)
        for root, dirs, files in os.walk(h.home):
            for n in dirs + files:
                os.lchown(os.path.join(root, n), 65534, 65534)
        os.lchown(h.home, 65534, 65534)
    cmds = [("process", ["process", page, locked + "/x"]),
            ("process-folder", ["process", page, locked + "/"]),
            ("pdf", ["pdf", locked + "/x.pdf", page]),
            ("tiff", ["tiff", locked + "/x.tif", "0:" + page]),
            ("merge", ["merge", page, page, locked + "/m"]),
            ("grab", ["grab", locked + "/g"])]
    for name, args in cmds:
        h.run("read-only folder " + name, args, wrapper=wrapper, watch=[locked])
    # A read-only settings file and a read-only file in the way of the output.
    ini = os.path.join(h.inp, "ro.ini")
    with open(ini, "w") as f:
        f.write("[IMAGE]\nINDEX=3\n")
    os.chmod(ini, 0o444)
    h.run("read-only ini process", ["process", "--ini", ini, page, h.out + "/"], wrapper=wrapper)
    ro = os.path.join(h.out, "taken.jpg")
    with open(ro, "w") as f:
        f.write("mine")
    os.chmod(ro, 0o444)
    r = h.run("read-only target process", ["process", page, os.path.join(h.out, "taken")],
              wrapper=wrapper)
    if open(ro).read() != "mine":
        r.problems.append("a read-only file in the way was replaced")
    os.chmod(locked, 0o755)


def scenario_file_size(h, rnd):
    page = os.path.join(FRAMES, "cards.png")
    cmds = [("process", ["process", page, os.path.join(h.out, "fs")]),
            ("process-tif", ["process", "--set", "IMAGE/PDFORTIF=1", "--set", "IMAGE/CUTPAGETYPE=1",
                             "--set", "IMAGE/ISMUTICUTPAGE=TRUE", page, os.path.join(h.out, "fs")]),
            ("pdf", ["pdf", os.path.join(h.out, "fs.pdf"), page]),
            ("tiff", ["tiff", os.path.join(h.out, "fs.tif"), "0:" + page]),
            ("merge", ["merge", page, page, os.path.join(h.out, "fs-m")]),
            ("grab", ["grab", os.path.join(h.out, "fs-g")]),
            ("ocr-doc", ["ocr"] + (["--template", h.template] if h.template else []) +
             ["--doc", os.path.join(h.out, "fs.doc"), os.path.join(FRAMES, "page.png")])]
    for limit in (0, 100, 5000):
        for name, args in cmds:
            r = h.run("file-size %d %s" % (limit, name), args, fsize=limit)
            # whatever was reported must be complete: the limit never leaves half a file
            for line in r.out.splitlines():
                if os.path.isfile(line) and os.path.getsize(line) > limit:
                    r.problems.append("reported file larger than the limit: " + line)
            for f in snapshot(h.out):
                full = os.path.join(h.out, f)
                if os.path.isfile(full) and f.startswith("fs"):
                    os.unlink(full)


def scenario_templates(h, rnd):
    if not h.template:
        return
    good = open(h.template, "rb").read(1 << 16)
    material = {
        "empty": b"", "garbage": bytes(rnd.getrandbits(8) for _ in range(65536)),
        "head": good[:64], "cut": good[:60000],
        "counts": good[:16] + b"\xff\xff\xff\x7f" * 64 + good[16 + 256:4096],
    }
    for name, content in material.items():
        path = os.path.join(h.inp, "tpl-" + name)
        with open(path, "wb") as f:
            f.write(content)
        for cmd in ("ocr", "orientation"):
            h.run("template %s %s" % (name, cmd),
                  [cmd, "--template", path, os.path.join(FRAMES, "page.png")])
    for name, path in (("dev-zero", "/dev/zero"), ("folder", h.inp)):
        for cmd in ("ocr", "orientation"):
            h.run("template %s %s" % (name, cmd),
                  [cmd, "--template", path, os.path.join(FRAMES, "page.png")])


def run_together(h, name, args, count, folder):
    """`count` runs of `args` at once; then no hidden file may be left in `folder` or the
    temporary folder, and every new file there must be one a run reported."""
    before = snapshot(folder)
    results = []
    threads = [threading.Thread(target=lambda: results.append(
        h.run(name, args, parallel=True))) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    files = [l for r in results for l in r.out.splitlines()]
    problems = results[0].problems
    for f in snapshot(folder) | {os.path.join("TMPDIR", f) for f in snapshot(h.tmp)}:
        if os.path.basename(f).startswith(".") or f.startswith("TMPDIR"):
            problems.append("left behind: " + f)
    on_disk = sorted(os.path.join(folder, f) for f in snapshot(folder) - before)
    if on_disk != sorted(files):
        problems.append("on disk %s, reported %s" % (on_disk, sorted(files)))
    if len(set(files)) != len(files):
        problems.append("a file reported twice: %s" % files)
    return results, files


def scenario_parallel(h, rnd):
    page = os.path.join(FRAMES, "cards.png")
    several = ["--set", "IMAGE/CUTPAGETYPE=1", "--set", "IMAGE/ISMUTICUTPAGE=TRUE"]
    probe = h.run("parallel probe", ["process"] + several + [page, os.path.join(h.out, "probe")])
    documents = len(probe.out.splitlines())
    cases = [("single", [], 1), ("several", several, documents),
             ("pdf", several + ["--set", "IMAGE/PDFORTIF=2"], 1),
             ("tif", several + ["--set", "IMAGE/PDFORTIF=1"], 1)]
    for name, settings, pages in cases:
        folder = os.path.join(h.out, "par-" + name)
        os.makedirs(folder)
        for round_ in range(3):
            results, files = run_together(
                h, "parallel %s" % name,
                ["process"] + settings + [page, os.path.join(folder, "scan")], 8, folder)
            for r in results:
                if r.status != 0 or len(r.out.splitlines()) != pages:
                    r.problems.append("status %d, %d files, %d expected" %
                                      (r.status, len(r.out.splitlines()), pages))
    # The capture's own naming (prefix and running number) from one settings file.
    folder = os.path.join(h.out, "par-naming")
    os.makedirs(folder)
    ini = os.path.join(h.inp, "par.ini")
    with open(ini, "w") as f:
        f.write("[FILE]\nTypeofImageName=0\nPREFIX=P\n[IMAGE]\nDATEFOLDER=0\n")
    results, files = run_together(h, "parallel naming",
                                  ["process", "--ini", ini, page, folder + "/"], 8, folder)
    for r in results:
        if r.status != 0 or len(r.out.splitlines()) != 1:
            r.problems.append("status %d, %d files" % (r.status, len(r.out.splitlines())))


def scenario_vanishing_folder(h, rnd):
    """The output folder is removed while a capture of several documents is written: a run
    either finished before (exit 0), or says what it kept in the rescue folder (exit 1, files
    there complete) or that nothing could be written; nothing half-written is left."""
    page = os.path.join(FRAMES, "cards.png")
    rescue = os.path.join(h.env["XDG_DATA_HOME"], "tessalune", "unsaved")
    for k in range(12):
        folder = os.path.join(h.out, "vanish")
        os.makedirs(folder, exist_ok=True)
        delay = rnd.uniform(0.15, 0.35)
        remover = threading.Timer(delay, shutil.rmtree, args=(folder,), kwargs={"ignore_errors": True})
        remover.start()
        r = h.run("vanishing folder %.2f s" % delay,
                  ["process", "--set", "IMAGE/CUTPAGETYPE=1", "--set", "IMAGE/ISMUTICUTPAGE=TRUE",
                   "--set", "IMAGE/IMG_FORMAT=3", page, os.path.join(folder, "scan")],
                  watch=[h.out] + ([rescue] if os.path.isdir(rescue) else []))
        remover.join()
        for line in r.out.splitlines():
            if line.startswith(rescue) and not os.path.isfile(line):
                r.problems.append("reported as kept but missing: " + line)
        if r.status == 1 and "kept in" in r.err and rescue not in r.err:
            r.problems.append("kept, but the message does not say where")
        shutil.rmtree(folder, ignore_errors=True)


SCENARIOS = {
    "images": scenario_images, "settings": scenario_settings, "fifos": scenario_fifos,
    "read-only": scenario_read_only, "file-size": scenario_file_size,
    "templates": scenario_templates, "parallel": scenario_parallel,
    "vanishing-folder": scenario_vanishing_folder,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(SOURCE, "build", "bin", "tessalune-cli"))
    ap.add_argument("--template", default=None,
                    help="recognition template for ocr/orientation (default: OCR_quick.tpl "
                         "beside the program)")
    ap.add_argument("--work", default=None)
    ap.add_argument("--only", action="append", choices=sorted(SCENARIOS))
    ap.add_argument("--sanitized", action="store_true",
                    help="a sanitizer build: no address-space limit, longer time limit")
    ap.add_argument("--timeout", type=float, default=None)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    opts = ap.parse_args()
    if opts.template is None:
        quick = os.path.join(os.path.dirname(os.path.abspath(opts.cli)), "OCR_quick.tpl")
        opts.template = quick if os.path.isfile(quick) else None
    if opts.timeout is None:
        opts.timeout = 300 if opts.sanitized else 60
    import tempfile
    opts.work = opts.work or tempfile.mkdtemp(prefix="tsl-hostile-")
    os.makedirs(opts.work, exist_ok=True)
    h = Harness(opts)
    rnd = random.Random(20261213)
    start = time.monotonic()
    for name in opts.only or list(SCENARIOS):
        t = time.monotonic()
        before = len(h.runs)
        SCENARIOS[name](h, rnd)
        print("%-10s %4d runs %6.1f s" % (name, len(h.runs) - before, time.monotonic() - t),
              flush=True)
    failed = [r for r in h.runs if r.problems]
    by_status = {}
    for r in h.runs:
        by_status[r.status] = by_status.get(r.status, 0) + 1
    slowest = max(h.runs, key=lambda r: r.seconds)
    biggest = max(h.runs, key=lambda r: r.rss_mb)
    print("runs %d, failed %d, exit codes %s, %.0f s; slowest %.1f s (%s), largest %.0f MB (%s)" %
          (len(h.runs), len(failed), dict(sorted(by_status.items())), time.monotonic() - start,
           slowest.seconds, slowest.name, biggest.rss_mb, biggest.name))
    for r in failed:
        print("FAIL %s: %s\n     args: %s\n     stderr: %s" %
              (r.name, "; ".join(r.problems), " ".join(r.args)[:300], r.err.strip()[:600]))
    if not opts.keep:
        subprocess.run(["chmod", "-R", "u+rwx", opts.work])
        shutil.rmtree(opts.work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
