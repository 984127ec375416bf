#pragma once

#include "main_window.h"
#include "scratch_scope.h"
#include "test_main.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <optional>
#include <thread>
#include <vector>

struct SeenBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Closes every message box that opens while it lives, noting what it said.
class BoxCloser
{
public:
    BoxCloser()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    seen.push_back({box->icon(), box->windowTitle(), box->text()});
                    QCOMPARE(box->buttons().size(), 1);
                    box->accept();
                }
            }
        });
        timer_.start(10);
    }
    std::vector<SeenBox> seen;
    QStringList texts() const
    {
        QStringList all;
        for (const SeenBox &box : seen)
            all << box.text;
        return all;
    }

private:
    QTimer timer_;
};

// Before anything of the test program looks at settings or the record folder.
inline const bool scratch_user_scope_in_use = (use_scratch_user_scope(), true);

// The settings a test window starts with: none, or what the windows before
// it in the test remembered.
enum class Settings { Fresh, Remembered };

struct ScratchSettings
{
    explicit ScratchSettings(Settings settings)
    {
        use_scratch_user_scope();
        if (settings == Settings::Fresh)
            QSettings().clear();
    }
};

// Where the test program's windows keep their run records.
inline QString scratch_record_folder()
{
    static QTemporaryDir folder;
    return folder.path() + QStringLiteral("/logs");
}

// The window as tests use it: runs without the pause between cycles, which
// only a test of the pause itself waits for, nor the wait for freshly made
// clips to settle, settings in a scratch scope,
// records in scratch_record_folder() and the desktop's part noted in
// `desktop_calls` ("keep_awake", "allow_sleep", "alert", "choose_folder
// <start>", "choose_log_file", "open_folder <path>"), the folder dialogs'
// captions in `folder_titles`, the title bar's and the taskbar button's
// calls in `window_calls` ("dark_title_bar", "taskbar <state> <permille>"),
// notifications and power actions in their own lists.
struct Window
{
    explicit Window(Settings settings = Settings::Fresh) : scratch(settings)
    {
        app.set_run_options({.pause = {}, .settle = {}});
        app.set_record_folder(scratch_record_folder());
        DesktopHooks hooks;
        hooks.keep_awake = [this] { desktop_calls << QStringLiteral("keep_awake"); };
        hooks.allow_sleep = [this] { desktop_calls << QStringLiteral("allow_sleep"); };
        hooks.alert = [this](QWidget *window) {
            QCOMPARE(window, &app);
            desktop_calls << QStringLiteral("alert");
        };
        hooks.choose_folder = [this](QWidget *, const QString &title, const QString &start) {
            desktop_calls << QStringLiteral("choose_folder ") + start;
            folder_titles << title;
            return folder_choice;
        };
        hooks.choose_log_file = [this](QWidget *, const QString &) {
            desktop_calls << QStringLiteral("choose_log_file");
            return log_file_choice;
        };
        hooks.open_folder = [this](const QUrl &folder) {
            desktop_calls << QStringLiteral("open_folder ") + folder.toLocalFile();
        };
        hooks.dark_title_bar = [this](QWidget *window) {
            QCOMPARE(window, &app);
            window_calls << QStringLiteral("dark_title_bar");
        };
        hooks.taskbar_progress = [this](QWidget *window, TaskbarProgress state, int permille) {
            QCOMPARE(window, &app);
            static const char *const names[] = {"none", "normal", "paused", "error"};
            window_calls << QStringLiteral("taskbar %1 %2").arg(QLatin1String(names[int(state)])).arg(permille);
        };
        hooks.notify = [this](QWidget *window, const QString &title, const QString &text) {
            QCOMPARE(window, &app);
            notifications << title + QStringLiteral(": ") + text;
        };
        hooks.power = [this](WhenDone action, const std::function<void(const QString &)> &failed) {
            power_calls << (action == WhenDone::Sleep ? QStringLiteral("sleep") : QStringLiteral("shut down"));
            if (!power_failure.isEmpty())
                failed(power_failure);
        };
        hooks.other_run_going = other_run_going;
        app.set_desktop_hooks(hooks);
    }
    // A test that failed with a run going leaves the run's box to the
    // window's end, which waits for the run: closed there, so that the
    // failure ends the test at once instead of at the test's time limit.
    // A test that passes sees every box itself.
    ~Window()
    {
        if (QTest::currentTestFailed())
            closing.emplace();
    }
    ScratchSettings scratch;
    // Before the window: it still calls its hooks while it goes.
    QStringList desktop_calls;
    QStringList folder_titles;
    QStringList window_calls;
    // The notifications ("<title>: <text>") and the sleeps and shut-downs
    // ("sleep", "shut down") asked for; what the system answers to those.
    QStringList notifications;
    QStringList power_calls;
    QString power_failure;
    // What the folder and save dialogs answer; empty: cancelled.
    QString folder_choice;
    QString log_file_choice;
    // Before the window, which goes first.
    std::optional<BoxCloser> closing;
    MainWindow app;
    void set_spin_text(const QString &text) { app.spin_group()->lineEdit()->setText(text); }
};


// QTEST_MAIN for the window's tests, ending as the other test programs do
// (test_main.h).
#ifdef Q_OS_WIN
#define VELKARO_WIDGET_TEST_MAIN(TestObject)                                                                          \
    VELKARO_TEST_MAIN_OF(QApplication, TestObject, application.setAttribute(Qt::AA_Use96Dpi, true))
#else
#define VELKARO_WIDGET_TEST_MAIN(TestObject) QTEST_MAIN(TestObject)
#endif

// Options for a run (or a preview) that looks at its first clip, says so in
// `looking` and waits there until `go_on`: a run caught while it goes.
inline RunOptions options_waiting_at_first_clip(std::atomic_bool &looking, std::atomic_bool &go_on)
{
    RunOptions options{.pause = {}, .settle = {}};
    options.held_for_writing = [&looking, &go_on](const QString &) {
        looking = true;
        while (!go_on)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    };
    return options;
}
