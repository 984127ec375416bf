#include "main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Qt 6.4's GDI font engine uses a font's outline metrics without checking
    // that Windows returned any, and crashes on a fallback font that has none
    // (a bitmap colour emoji font, as wine offers it). The FreeType engine
    // reads the same installed fonts itself. A platform the user chose, with
    // QT_QPA_PLATFORM or -platform, still wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
#endif
    QApplication application(argc, argv);
    const MainWindow window = build_main_window();
    return run_main_window(application, window);
}
