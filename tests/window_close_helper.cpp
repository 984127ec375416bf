// Opens the real window, starts a run on the folders given as arguments and
// closes the window as soon as the first merge has begun, the way a user
// would, answering its question with "stop and close". The test that starts it measures how quickly the program then ends.
// A third argument names a file that the merge tool makes when it runs: the
// window then closes only once the tool is under way, not while it is being
// started (wine leaves a child hanging whose parent ends in the middle).
#include "main_window.h"
#include "scratch_scope.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // arguments(), not argv: on Windows argv is in the ANSI code page.
    const QStringList args = application.arguments();
    if (args.size() < 3)
        return 2;
    // The window's settings and records beside the folders, never the user's.
    use_scratch_user_scope(QFileInfo(args[2]).absolutePath());
    MainWindow app;
    app.set_record_folder(QFileInfo(args[2]).absolutePath() + QStringLiteral("/logs"));
    app.input_entry()->setText(args[1]);
    app.output_entry()->setText(args[2]);
    QTimer::singleShot(0, app.start_button(), &QPushButton::click);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool tool_running = args.size() < 4 || QFileInfo::exists(args[3]);
        if (app.logbox()->toPlainText().contains(QStringLiteral("🎬")) && tool_running) {
            watch.stop();
            std::puts("closing");
            std::fflush(stdout);
            app.close();
        }
    });
    watch.start(20);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible() && box->icon() == QMessageBox::Question) {
                for (QAbstractButton *button : box->buttons()) {
                    if (box->buttonRole(button) == QMessageBox::AcceptRole)
                        button->click();
                }
            }
        }
    });
    answer.start(10);
    return run_main_window(application, app);
}
