// One QApplication for the whole test program (widgets need it); runs offscreen.
#include <QApplication>

#include <cstdlib>

namespace {
struct AppHolder {
    AppHolder() {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication* app;
};
AppHolder holder;
} // namespace
