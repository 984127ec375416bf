#include "main_window.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    set_program_names();
    int code = 0;
    {
        MainWindow app;
        // A folder dropped onto the program's icon arrives as its one argument.
        if (const std::optional<QString> folder = folder_argument(QCoreApplication::arguments()))
            app.input_entry()->setText(*folder);
        code = run_main_window(application, app);
    } // the window has written its settings
    return finish_program(code);
}
