#include "main_window.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    set_program_names();
    MainWindow app;
    // A folder dropped onto the program's icon arrives as its one argument.
    if (const std::optional<QString> folder = folder_argument(QCoreApplication::arguments()))
        app.input_entry()->setText(*folder);
    return run_main_window(application, app);
}
