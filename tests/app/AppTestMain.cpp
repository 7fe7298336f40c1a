// One QApplication for the program's tests, offscreen, with private XDG folders so that no
// test touches the real settings or working folder of the machine.
#include <QApplication>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {
struct AppHolder {
    AppHolder() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char tmpl[] = "/tmp/tsl-app-test-XXXXXX";
        const char* root = mkdtemp(tmpl);
        if (root) {
            const std::string r = root;
            setenv("HOME", (r + "/home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
            setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
            // the host channel of the windows under test, apart from a running program's
            const std::string runtime = r + "/run";
            mkdir(runtime.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication* app;
};
AppHolder holder;
} // namespace
