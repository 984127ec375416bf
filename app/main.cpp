#include "main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const MainWindow window = build_main_window();
    return run_main_window(application, window);
}
