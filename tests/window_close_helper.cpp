// Opens the real window, starts a run on the folders given as arguments and
// closes the window as soon as the first merge has begun (or, with a third
// argument, once that file exists), the way a user would. The test that starts it measures how quickly the program then ends.
#include "main_window.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    const MainWindow window = build_main_window();
    window.input_entry->setText(QString::fromLocal8Bit(argv[1]));
    window.output_entry->setText(QString::fromLocal8Bit(argv[2]));
    QTimer::singleShot(0, window.start_button, &QPushButton::click);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool begun = argc > 3 ? QFile::exists(QString::fromLocal8Bit(argv[3]))
                                    : window.logbox->toPlainText().contains(QStringLiteral("🎬"));
        if (begun) {
            watch.stop();
            std::puts("closing");
            std::fflush(stdout);
            window.app->close();
        }
    });
    watch.start(20);
    return run_main_window(application, window);
}
