#include "main_window.h"

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <vector>

int main(int argc, char *argv[])
{
    std::vector<char *> args(argv, argv + argc);
#ifdef Q_OS_WIN
    // Qt 6.4's GDI font engine uses a font's outline metrics without checking
    // that Windows returned any, and crashes on a fallback font that has none
    // (a bitmap colour emoji font, as wine offers it). The FreeType engine
    // reads the same installed fonts itself. A platform the user chose, with
    // QT_QPA_PLATFORM or -platform, still wins.
    static char platform_option[] = "-platform", freetype[] = "windows:fontengine=freetype";
    const bool chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                        || std::any_of(args.begin(), args.end(), [](const char *arg) {
                               return std::strcmp(arg, "-platform") == 0 || std::strcmp(arg, "--platform") == 0;
                           });
    if (!chosen)
        args.insert(args.begin() + 1, {platform_option, freetype});
#endif
    int count = int(args.size());
    args.push_back(nullptr);
    QApplication application(count, args.data());
    MainWindow app;
    return run_main_window(application, app);
}
