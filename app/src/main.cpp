// tessalune: the desktop program. `tessalune --demo` runs it on the virtual document camera
// with the shipped demo scene.

#include "DemoSetup.h"
#include "MainWindow.h"
#include "settings/Paths.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // Over a file-size limit a write fails with EFBIG and is handled like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessalune");
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) {
            demo = true;
        } else {
            std::fprintf(stderr, "usage: tessalune [--demo]\n");
            return 2;
        }
    }
    const std::string programFolder = tsl::ExecutableFolder();
    tsl::StartOptions options;
    options.brandingPath = programFolder + "/data.dat";
    if (demo) {
        const std::string scene = tsl::FindDemoScene(programFolder);
        if (scene.empty()) {
            std::fprintf(stderr, "tessalune: the demo scene demo-scene.jpg is not installed\n");
            return 2;
        }
        options.iniPath = tsl::PrepareDemoIni(scene);
        if (options.iniPath.empty()) {
            std::fprintf(stderr, "tessalune: cannot write the demo settings file\n");
            return 2;
        }
    } else {
        options.iniPath = tsl::DefaultIniPath(programFolder);
    }
    tsl::CMainWindow window;
    if (!window.Initialize(options))
        return 1;
    window.exec();
    return 0;
}
