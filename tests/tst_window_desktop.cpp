#include "durable_files.h"
#include "group_merge.h"
#include "main_window.h"
#include "progress_display.h"
#include "run_record.h"
#include "support.h"
#include "widget_support.h"
#include "window_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressBar>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>

#include <chrono>
#include <optional>

Q_DECLARE_METATYPE(std::optional<qint64>)


namespace {

// How text files end their lines here, as Notepad expects them on Windows.
#ifdef Q_OS_WIN
const QByteArray kLineBreak = "\r\n";
#else
const QByteArray kLineBreak = "\n";
#endif

// The records in the test windows' record folder, oldest first.
QStringList run_records()
{
    QStringList names = QDir(scratch_record_folder()).entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString &name) { return !is_run_record_name(name); });
    return names;
}

// A record's text without the mark that tells editors it is UTF-8.
QString record_text(const QString &name)
{
    QByteArray bytes = read_file(QDir(scratch_record_folder()).filePath(name));
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("(no BOM)");
    return QString::fromUtf8(bytes.mid(3).replace(kLineBreak, "\n"));
}

// The taskbar states of `window_calls` in order, each once where it repeats.
QStringList taskbar_states(const QStringList &calls)
{
    QStringList states;
    for (const QString &call : calls) {
        if (!call.startsWith(QStringLiteral("taskbar ")))
            continue;
        const QString state = call.section(QLatin1Char(' '), 1, 1);
        if (states.isEmpty() || states.last() != state)
            states << state;
    }
    return states;
}

} // namespace

// A failed comparison of settings shows both sides.
char *toString(const WindowSettings &settings)
{
    return QTest::toString(
        QStringLiteral("{\"%1\", \"%2\", %3, trash %4, convert %5, speed %6}")
            .arg(settings.input_folder, settings.output_folder,
                 settings.group_size ? QString::number(*settings.group_size) : QStringLiteral("none"))
            .arg(settings.move_to_trash)
            .arg(settings.convert_odd_clips)
            .arg(settings.merge_speed ? QString::number(*settings.merge_speed) : QStringLiteral("none")));
}

namespace {

// What the window shows while a run's closing box is up.
struct AtTheBox
{
    QString text;
    bool stop_enabled = true;
    bool start_enabled = true;
    QString bar;
    QStringList window_calls;
};

} // namespace

// What the window does for the user beyond the run: its settings next time,
// the computer kept awake, the taskbar told, a record of every run and the
// log's menu.
class WindowDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    // The folders (as typed, also one that is gone by the next start), the
    // group size and the trash box come back in the next window; the start
    // still judges them.
    void settings_come_back_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("size");    // as typed
        QTest::addColumn<bool>("trash");
        QTest::addColumn<bool>("by_start");   // remembered by pressing start, not by closing
        QTest::addColumn<QString>("removed"); // a folder gone before the next window
        QTest::addColumn<int>("size_back");
        QTest::addColumn<QString>("box");     // what start says in the next window
        const QString done = QStringLiteral("Đã ghép xong tất cả video.");
        QTest::newRow("closed, blanks kept") << " @in " << "@out" << "7" << true << false << "" << 7 << done;
        QTest::newRow("start refused, output gone")
            << "@in" << "@gone" << "4" << false << true << "" << 4 << "Thư mục Output không tồn tại!";
        QTest::newRow("input removed after closing")
            << "@in" << "@out" << "2" << false << false << "in" << 2 << "Thư mục video không hợp lệ!";
        QTest::newRow("a refused size is not remembered")
            << "@in" << "@out" << "11" << false << true << "" << 3 << done;
    }

    void settings_come_back()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, size);
        QFETCH(bool, trash);
        QFETCH(bool, by_start);
        QFETCH(QString, removed);
        QFETCH(int, size_back);
        QFETCH(QString, box);
        Workspace ws;
        const auto place = [&ws](QString text) { return text.replace("@", ws.path() + "/"); };
        BoxCloser closer;
        {
            Window first;
            first.app.input_entry()->setText(place(input));
            first.app.output_entry()->setText(place(output));
            first.set_spin_text(size);
            first.app.trash_box()->setChecked(trash);
            first.app.convert_box()->setChecked(!trash);
            if (by_start) {
                first.app.start_button()->click();
                QTRY_VERIFY_WITH_TIMEOUT(first.app.start_button()->isEnabled(), 20000);
            } else {
                first.app.show();
                QVERIFY(first.app.close());
            }
        }
        if (!removed.isEmpty())
            QVERIFY(QDir(ws.file(removed)).removeRecursively());
        closer.seen.clear();

        const WindowSettings remembered{place(input), place(output), size_back, trash, !trash, std::nullopt};
        QCOMPARE(WindowSettings::load(), remembered);
        Window next(Settings::Remembered);
        QCOMPARE(next.app.settings(), remembered);
        QCOMPARE(next.app.spin_group()->value(), size_back);
        QCOMPARE(next.app.spin_group()->text(), QString::number(size_back));
        next.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(next.app.start_button()->isEnabled(), 20000);
        QCOMPARE(closer.texts(), QStringList{box});

        // A fresh scope starts as the program's first start does.
        Window fresh;
        QCOMPARE(fresh.app.settings(), WindowSettings{});
        QCOMPARE(fresh.app.spin_group()->value(), 3);
    }

    // What is stored under each key, as earlier versions stored it too, and
    // what comes back: a group size out of range or not a whole number is
    // neither remembered nor read back, and leaves the one before it.
    void settings_keep_their_ranges_data()
    {
        QTest::addColumn<QVariant>("stored");         // under "group_size" before; invalid: nothing
        QTest::addColumn<std::optional<qint64>>("saved"); // the size saved over it
        QTest::addColumn<std::optional<qint64>>("back");
        QTest::newRow("nothing stored") << QVariant() << std::optional<qint64>() << std::optional<qint64>(3);
        QTest::newRow("lowest") << QVariant(5) << std::optional<qint64>(2) << std::optional<qint64>(2);
        QTest::newRow("highest") << QVariant(5) << std::optional<qint64>(10) << std::optional<qint64>(10);
        QTest::newRow("too large saved") << QVariant(5) << std::optional<qint64>(11) << std::optional<qint64>(5);
        QTest::newRow("too small saved") << QVariant(5) << std::optional<qint64>(1) << std::optional<qint64>(5);
        QTest::newRow("not a number saved") << QVariant(6) << std::optional<qint64>() << std::optional<qint64>(6);
        QTest::newRow("too large stored") << QVariant(11) << std::optional<qint64>() << std::optional<qint64>(3);
        QTest::newRow("text stored") << QVariant("abc") << std::optional<qint64>() << std::optional<qint64>(3);
    }

    void settings_keep_their_ranges()
    {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<qint64>, saved);
        QFETCH(std::optional<qint64>, back);
        const ScratchSettings scratch(Settings::Fresh);
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("group_size"), stored);
        const WindowSettings settings{
            QStringLiteral(" C:/in "), QStringLiteral("@out"), saved, true, false, std::nullopt};
        settings.save();
        const QSettings raw;
        QCOMPARE(raw.value(QStringLiteral("input_folder")).toString(), settings.input_folder);
        QCOMPARE(raw.value(QStringLiteral("output_folder")).toString(), settings.output_folder);
        QCOMPARE(raw.value(QStringLiteral("move_to_trash")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("convert_odd_clips")).toBool(), false);
        WindowSettings expected = settings;
        expected.group_size = back;
        QCOMPARE(WindowSettings::load(), expected);
    }

    // The last run's merge speed comes back in the next window, which saves
    // it again when it closes; a settings file from before has none, and
    // what is stored that is no speed is neither read back nor saved.
    void merge_speed_comes_back_data()
    {
        QTest::addColumn<QVariant>("stored"); // under "merge_speed"; invalid: nothing
        QTest::addColumn<std::optional<double>>("back");
        const std::optional<double> none;
        QTest::newRow("nothing stored") << QVariant() << none;
        QTest::newRow("a speed") << QVariant(2.5e-9) << std::optional<double>(2.5e-9);
        QTest::newRow("a speed as text") << QVariant("2.5e-09") << std::optional<double>(2.5e-9);
        QTest::newRow("zero") << QVariant(0.0) << none;
        QTest::newRow("negative") << QVariant(-2.5e-9) << none;
        QTest::newRow("infinite") << QVariant("inf") << none;
        QTest::newRow("not a number") << QVariant("nan") << none;
        QTest::newRow("text") << QVariant("abc") << none;
    }

    void merge_speed_comes_back()
    {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<double>, back);
        const QString key = QStringLiteral("merge_speed");
        {
            const ScratchSettings scratch(Settings::Fresh);
            if (stored.isValid())
                QSettings().setValue(key, stored);
        }
        QCOMPARE(WindowSettings::load().merge_speed, back);
        {
            Window window(Settings::Remembered);
            QCOMPARE(window.app.settings().merge_speed, back);
            // What the window keeps it saves itself, and nothing else.
            QSettings().remove(key);
            window.app.show();
            QVERIFY(window.app.close());
        }
        QCOMPARE(QSettings().contains(key), back.has_value());
        Window next(Settings::Remembered);
        QCOMPARE(next.app.settings().merge_speed, back);
    }

    // The computer is kept awake from before the run's first line until its
    // last box is closed, however it ends.
    void run_keeps_the_computer_awake_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << "done";
        QTest::newRow("stopped during a merge") << "stopped";
        QTest::newRow("failed") << "failed";
    }

    void run_keeps_the_computer_awake()
    {
        QFETCH(QString, ending);
        Workspace ws;
        if (ending == "stopped") {
            for (int i = 0; i < 2; ++i)
                QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
            ws.install_fake_ffmpeg("touch:" + ws.file("tool-ran") + ";rubbish;sleep:60000;real");
        } else if (ending == "failed") {
            QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        }
        BoxCloser closer;
        QStringList calls;
        Window window;
        DesktopHooks hooks;
        hooks.keep_awake = [&] {
            calls << QStringLiteral("keep_awake, log: ") + window.app.logbox()->toPlainText();
        };
        hooks.allow_sleep = [&] {
            calls << QStringLiteral("allow_sleep, boxes: %1").arg(closer.seen.size());
        };
        window.app.set_desktop_hooks(hooks);
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.start_button()->click();
        if (ending == "stopped") {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("tool-ran")), 20000);
            QCOMPARE(calls, QStringList{"keep_awake, log: "});
            window.app.stop_button()->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(calls, (QStringList{"keep_awake, log: ", "allow_sleep, boxes: 1"}));
        // A start that is refused keeps nothing awake.
        window.app.input_entry()->setText(ws.file("gone"));
        window.app.start_button()->click();
        QCOMPARE(closer.seen.size(), size_t(2));
        QCOMPARE(calls.size(), 2);
    }

    // With the window's own hooks, Windows itself is asked: the computer
    // is held awake from the start of a run until it is over.
    void windows_is_asked_to_stay_awake()
    {
#ifndef Q_OS_WIN
        QSKIP("SetThreadExecutionState is Windows' own; elsewhere the hooks' calls are checked above");
#else
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        static unsigned long (*real)(unsigned long) = nullptr;
        static QStringList calls;
        real = execution_state_call;
        calls.clear();
        execution_state_call = [](unsigned long flags) -> unsigned long {
            const unsigned long previous = real(flags);
            // The call returns the state before it, or 0 when it failed.
            calls << QStringLiteral("%1 %2").arg(flags, 8, 16, QLatin1Char('0')).arg(previous ? "ok" : "failed");
            return previous;
        };
        const auto restore = qScopeGuard([] { execution_state_call = real; });
        // Before the window, which waits for its run when a check fails.
        BoxCloser closer;
        Window window;
        window.app.set_desktop_hooks(system_desktop());
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.start_button()->click();
        QVERIFY(window.app.run_in_progress());
        // ES_CONTINUOUS | ES_SYSTEM_REQUIRED
        QCOMPARE(calls, QStringList{"80000001 ok"});
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.texts(), QStringList{"Đã ghép xong tất cả video."});
        // ES_CONTINUOUS alone: the hold is let go.
        QCOMPARE(calls, (QStringList{"80000001 ok", "80000000 ok"}));
#endif
    }

    // The bar keeps how far a run got once it is over, without the time
    // that was left, until the next run starts it afresh.
    void bar_after_the_run()
    {
        QProgressBar bar;
        bar.setRange(0, 1000);
        ProgressDisplay display(&bar);
        display.show(RunPhase::Merging, 750, 1000);
        display.show_time_left(std::chrono::seconds(1));
        QCOMPARE(bar.text(), QStringLiteral("Ghép video: 75% · còn khoảng 1 giây"));
        display.finish();
        QCOMPARE(bar.text(), QStringLiteral("Ghép video: 75%"));
        // Reports still under way when the run ended change nothing.
        display.show(RunPhase::Merging, 900, 1000);
        display.show_time_left(std::chrono::seconds(30));
        QCOMPARE(bar.text(), QStringLiteral("Ghép video: 75%"));
        display.reset();
        QCOMPARE(bar.text(), QStringLiteral("0%"));
        display.show(RunPhase::Duplicates, 10, 1000);
        QCOMPARE(bar.text(), QStringLiteral("Lọc trùng: 1%"));
        // The conversion fills the bar afresh, with the run's own estimate.
        display.show(RunPhase::Converting, 200, 1000);
        display.show_time_left(std::chrono::seconds(120));
        QCOMPARE(bar.text(), QStringLiteral("Chuyển đổi video: 20% · còn khoảng 2 phút"));
        // Merges of a speed not known yet come after it.
        display.show_time_left(TimeLeft{std::chrono::seconds(150), true});
        QCOMPARE(bar.text(), QStringLiteral("Chuyển đổi video: 20% · còn hơn 2 phút"));
        // A run over before its first report leaves the bar as it was.
        display.reset();
        display.finish();
        QCOMPARE(bar.text(), QStringLiteral("0%"));
    }

    // While a run's closing box is up, the run can no longer be stopped, the
    // bar says no more about time left and the taskbar button shows how the
    // run ended: green while merging, yellow while another window holds the
    // list file, red after a failure, nothing once it ended well or was
    // stopped.
    void run_end_on_the_bar_and_the_taskbar_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("states_after");
        const QStringList none{"normal", "paused", "none"};
        QTest::newRow("stopped while waiting") << "stopped" << "Đã dừng ghép video. Các video chưa ghép vẫn còn "
                                                              "trong thư mục nguồn."
                                               << none << none;
        QTest::newRow("done after the wait")
            << "done" << "Đã ghép xong tất cả video." << QStringList{"normal", "paused", "normal", "none"}
            << QStringList{"normal", "paused", "normal", "none"};
        QTest::newRow("failed") << "failed" << "" << QStringList{"normal", "error"} << QStringList{"normal", "error"};
    }

    void run_end_on_the_bar_and_the_taskbar()
    {
        QFETCH(QString, ending);
        QFETCH(QString, box);
        QFETCH(QStringList, states);
        QFETCH(QStringList, states_after);
        Workspace ws;
        for (int i = 0; i < 6; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        if (ending == "failed")
            QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        // Closes the boxes, noting what the window shows meanwhile; before the
        // window, which waits for its run (and its box) when a check fails.
        std::vector<AtTheBox> boxes;
        const Window *noted = nullptr;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *shown = qobject_cast<QMessageBox *>(widget);
                if (!shown || !shown->isVisible())
                    continue;
                if (noted)
                    boxes.push_back({shown->text(), noted->app.stop_button()->isEnabled(),
                                     noted->app.start_button()->isEnabled(), noted->app.progress_bar()->text(),
                                     noted->window_calls});
                shown->accept();
            }
        });
        closer.start(10);
        Window window;
        noted = &window;
        const auto stop_noting = qScopeGuard([&noted] { noted = nullptr; });
        // Time to take the list file after the second merge, before the third.
        window.app.set_run_options({.pause = std::chrono::seconds(2)});
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.spin_group()->setValue(2);

        window.app.start_button()->click();
        HeldFile list_lock;
        if (ending != "failed") {
            QTRY_VERIFY_WITH_TIMEOUT(window.app.logbox()->toPlainText().count("✔ Ghép xong") == 2, 60000);
            QCOMPARE(list_lock.open_existing_or_new(kListLockPath), HeldFile::Outcome::Held);
            QTRY_VERIFY_WITH_TIMEOUT(window.app.logbox()->toPlainText().contains("⏳"), 20000);
            // The time left came with the second merge.
            QVERIFY2(window.app.progress_bar()->text().contains(" · còn khoảng "),
                     qPrintable(window.app.progress_bar()->text()));
            QTRY_COMPARE_WITH_TIMEOUT(taskbar_states(window.window_calls).last(), QStringLiteral("paused"), 20000);
            QVERIFY(window.app.stop_button()->isEnabled());
            if (ending == "stopped")
                window.app.stop_button()->click();
            else
                list_lock.close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(boxes.size(), size_t(1));
        const AtTheBox &at = boxes.front();
        if (!box.isEmpty())
            QCOMPARE(at.text, box);
        QVERIFY(!at.stop_enabled);
        QVERIFY(!at.start_enabled);
        QVERIFY2(!at.bar.contains(QStringLiteral("còn")), qPrintable(at.bar));
        QCOMPARE(taskbar_states(at.window_calls), states);
        QCOMPARE(taskbar_states(window.window_calls), states_after);
        // The button's value is the bar's, and it starts from empty.
        QCOMPARE(window.window_calls.first(), QStringLiteral("taskbar normal 0"));
        if (ending == "done")
            QVERIFY(window.window_calls.contains(QStringLiteral("taskbar normal 1000")));
        // Only changes reach the desktop.
        for (qsizetype i = 1; i < window.window_calls.size(); ++i)
            QVERIFY(window.window_calls[i] != window.window_calls[i - 1]);
    }

    // The stop button is pressed once: the run stops at its next safe point.
    void stop_is_asked_once()
    {
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        ws.install_fake_ffmpeg("touch:" + ws.file("tool-ran") + ";sleep:60000");
        BoxCloser closer;
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("tool-ran")), 20000);
        QVERIFY(window.app.stop_button()->isEnabled());
        window.app.stop_button()->click();
        QVERIFY(!window.app.stop_button()->isEnabled());
        QVERIFY(!window.app.start_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QVERIFY(!window.app.stop_button()->isEnabled());
    }

    // The window is dark, and asks for a dark title bar before it is first
    // shown, once.
    void dark_title_bar()
    {
        Window window;
        QCOMPARE(window.window_calls, QStringList());
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        window.app.hide();
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QCOMPARE(window.window_calls, QStringList{"dark_title_bar"});
    }

    // The system's folder dialog has the caption it is given.
    void folder_dialog_caption()
    {
        if (QGuiApplication::platformName() == QLatin1String("windows"))
            QSKIP("Windows' own dialog is no Qt widget to look at");
        QWidget parent;
        QString caption;
        QTimer::singleShot(0, [&caption] {
            QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            auto *dialog = static_cast<QFileDialog *>(QApplication::activeModalWidget());
            caption = dialog->windowTitle();
            dialog->reject();
        });
        QCOMPARE(system_desktop().choose_folder(&parent, kOutputDialogTitle, QDir::tempPath()), QString());
        QCOMPARE(caption, QStringLiteral("Chọn thư mục Output"));
    }

    // On Windows itself (Qt's windows platform), the title bar and the
    // taskbar button are asked of Windows with the values the window gives.
    void windows_draws_title_bar_and_taskbar_button()
    {
#ifndef Q_OS_WIN
        QSKIP("DWM and the taskbar are Windows' own; elsewhere the hooks' calls are checked above");
#else
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            QSKIP("windows of this platform have no window handle (run with -platform windows)");
        static long (*real_attribute)(void *, unsigned long, int) = nullptr;
        static long (*real_state)(void *, int) = nullptr;
        static long (*real_value)(void *, unsigned long long, unsigned long long) = nullptr;
        static QStringList calls, results;
        static void *handle = nullptr;
        real_attribute = window_attribute_call;
        real_state = progress_state_call;
        real_value = progress_value_call;
        calls.clear();
        results.clear();
        window_attribute_call = [](void *window, unsigned long attribute, int value) -> long {
            const long hr = real_attribute(window, attribute, value);
            calls << QStringLiteral("attribute %1 %2 %3 %4")
                         .arg(attribute)
                         .arg(value)
                         .arg(window == handle ? "window" : "other")
                         .arg(hr >= 0 ? QStringLiteral("ok") : QString::number(quint32(hr), 16));
            return hr;
        };
        progress_state_call = [](void *window, int flags) -> long {
            const long hr = real_state(window, flags);
            results << QString::number(quint32(hr), 16);
            calls << QStringLiteral("state %1 %2").arg(flags).arg(window == handle ? "window" : "other");
            return hr;
        };
        progress_value_call = [](void *window, unsigned long long done, unsigned long long total) -> long {
            const long hr = real_value(window, done, total);
            results << QString::number(quint32(hr), 16);
            calls << QStringLiteral("value %1/%2 %3").arg(done).arg(total).arg(window == handle ? "window" : "other");
            return hr;
        };
        const auto restore = qScopeGuard([] {
            window_attribute_call = real_attribute;
            progress_state_call = real_state;
            progress_value_call = real_value;
        });
        Workspace ws;
        QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        BoxCloser closer;
        Window window;
        window.app.set_desktop_hooks(system_desktop());
        handle = reinterpret_cast<void *>(window.app.winId());
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        // DWMWA_USE_IMMERSIVE_DARK_MODE, TRUE; 19 only where 20 is refused.
        QVERIFY2(!calls.isEmpty() && calls.first().startsWith("attribute 20 1 window"), qPrintable(calls.join('\n')));
        if (!calls.first().endsWith(" ok"))
            QCOMPARE(calls.value(1).left(21), QStringLiteral("attribute 19 1 window"));
        qInfo() << "title bar:" << calls;
        calls.clear();
        // A run that fails at once: green from empty, then red.
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.seen.size(), size_t(1));
        // TBPF_NORMAL 2, TBPF_ERROR 4
        QCOMPARE(calls.mid(0, 2), (QStringList{"state 2 window", "value 0/1000 window"}));
        QVERIFY2(calls.size() >= 4 && calls[calls.size() - 2] == "state 4 window"
                     && calls.last().startsWith("value ") && calls.last().endsWith("/1000 window"),
                 qPrintable(calls.join('\n')));
        calls.clear();
        // The next run that ends well clears it: TBPF_NOPROGRESS 0.
        QVERIFY(QDir(ws.path()).rmdir("list.txt"));
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(calls.first(), QStringLiteral("state 2 window"));
        QVERIFY2(calls.contains("value 1000/1000 window"), qPrintable(calls.join('\n')));
        QCOMPARE(calls.last(), QStringLiteral("state 0 window"));
        // What Windows answered (wine: what its taskbar makes of them).
        qInfo() << "taskbar button: HRESULTs" << results;
#endif
    }

    // The box that ends a run calls the user back when the window is not
    // the active one.
    void run_ending_in_the_background_asks_for_attention_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("window active") << true;
        QTest::newRow("another window active") << false;
    }

    void run_ending_in_the_background_asks_for_attention()
    {
        QFETCH(bool, active);
        Workspace ws;
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.show();
        QVERIFY(QTest::qWaitForWindowActive(&window.app));
        QWidget other;
        if (!active) {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(!window.app.isActiveWindow());
        }
        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 20000);
        QCOMPARE(closer.texts(), QStringList{"Đã ghép xong tất cả video."});
        QCOMPARE(window.desktop_calls.count("alert"), active ? 0 : 1);
    }

    // Each run's log goes, line by line, into a record of its own, which
    // also names every part of a result whose name had to be shortened.
    void run_record_holds_the_log()
    {
        QVERIFY(QDir(scratch_record_folder()).removeRecursively());
        Workspace ws;
        // Three stems of 100 letters do not fit a name of 255 bytes.
        for (const char letter : {'a', 'b', 'c'})
            QVERIFY(make_clip(QStringLiteral("%1/%2.mp4").arg(ws.in(), QString(100, QLatin1Char(letter))),
                              {.tone = letter}));
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.trash_box()->setChecked(false);
        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.texts(), QStringList{"Đã ghép xong tất cả video."});

        const QStringList records = run_records();
        QCOMPARE(records.size(), 1);
        const QString log = window.app.logbox()->toPlainText();
        QStringList lines = record_text(records[0]).split('\n');
        const QStringList header{"Thư mục chứa video (.mp4): " + ws.in(), "Thư mục Output: " + ws.out(),
                                 "Số video ghép mỗi lần: 3", ""};
        QCOMPARE(lines.mid(0, header.size()), header);
        lines = lines.mid(header.size());
        static const QRegularExpression merging("^🎬 Đang ghép: (.*)$", QRegularExpression::MultilineOption);
        static const QRegularExpression saved("^💾 Lưu với tên: (.*_…\\+1\\.mp4)$", QRegularExpression::MultilineOption);
        const QRegularExpressionMatch group = merging.match(log), name = saved.match(log);
        QVERIFY2(group.hasMatch() && name.hasMatch(), qPrintable(log));
        const QString parts = "📄 Các video trong \"" + name.captured(1) + "\": " + group.captured(1);
        QCOMPARE(lines.count(parts), 1);
        // Right after the name it explains; otherwise the window's log.
        QCOMPARE(lines.indexOf(parts), lines.indexOf(name.captured(0)) + 1);
        lines.removeAll(parts);
        QCOMPARE(lines.join('\n'), log);
        QCOMPARE(file_names(ws.out()), QStringList{name.captured(1)});
    }

    // The log view's menu keeps its own entries and adds saving the log and
    // showing the records' folder; a right click opens it.
    void log_menu()
    {
        Workspace ws;
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QStringList shown;
        QTimer::singleShot(0, [&shown] {
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
            auto *menu = static_cast<QMenu *>(QApplication::activePopupWidget());
            for (const QAction *action : menu->actions())
                shown << action->text();
            menu->close();
        });
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                window.app.logbox()->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(window.app.logbox()->viewport(), &click);
        QCOMPARE(shown.mid(shown.size() - 2), (QStringList{"Lưu nhật ký…", "Mở thư mục nhật ký"}));
        QVERIFY(shown.size() > 3);

        const std::unique_ptr<QMenu> menu(window.app.make_log_menu());
        const QList<QAction *> actions = menu->actions();
        QAction *save = actions[actions.size() - 2], *open = actions.back();
        // Nothing to save yet.
        QVERIFY(!save->isEnabled());
        append_log(window.app.logbox(), "🎬 Đang ghép: ['a.mp4', 'b.mp4']");
        append_log(window.app.logbox(), "🔁 Tiếp tục vòng lặp...\n");
        const std::unique_ptr<QMenu> again(window.app.make_log_menu());
        save = again->actions()[again->actions().size() - 2];
        QVERIFY(save->isEnabled());
        save->trigger(); // cancelled
        window.log_file_choice = ws.file("nhật ký.txt");
        save->trigger();
        QCOMPARE(window.desktop_calls, (QStringList{"choose_log_file", "choose_log_file"}));
        QCOMPARE(read_file(ws.file("nhật ký.txt")),
                 QByteArray("\xEF\xBB\xBF") + window.app.logbox()->toPlainText().toUtf8()
                     .replace("\n", kLineBreak));
        open->trigger();
        QCOMPARE(window.desktop_calls.last(), "open_folder " + scratch_record_folder());
        QVERIFY(QFileInfo(scratch_record_folder()).isDir());
    }

    void prune_run_records_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("left");
        const QStringList three{"2026-12-16_21-05-09.txt", "2026-12-31_23-59-59.txt", "2027-01-01_00-00-00.txt"};
        QTest::newRow("fewer than kept") << three << 5 << three;
        QTest::newRow("the oldest go") << three << 2 << three.mid(1);
        QTest::newRow("one second, by number")
            << QStringList{"2026-12-16_21-05-09_10.txt", "2026-12-16_21-05-09.txt", "2026-12-16_21-05-09_2.txt"}
            << 2 << QStringList{"2026-12-16_21-05-09_10.txt", "2026-12-16_21-05-09_2.txt"};
        QTest::newRow("other files stay")
            << QStringList{"2026-12-16.txt", "notes.txt", "2026-12-16_21-05-09.txt.bak", "2026-12-16_21-05-09.txt"}
            << 0 << QStringList{"2026-12-16.txt", "2026-12-16_21-05-09.txt.bak", "notes.txt"};
    }

    void prune_run_records()
    {
        QFETCH(QStringList, names);
        QFETCH(int, keep);
        QFETCH(QStringList, left);
        Workspace ws;
        for (const QString &name : names)
            QVERIFY(write_file(ws.in() + "/" + name, "x"));
        ::prune_run_records(ws.in(), keep);
        QCOMPARE(file_names(ws.in()), left);
    }

    // A new record takes the place of the oldest once a hundred are kept.
    void record_keeps_the_last_hundred()
    {
        Workspace ws;
        const QDateTime first(QDate(2026, 1, 1), QTime(8, 0));
        for (int i = 0; i < kRunRecordsKept; ++i)
            QVERIFY(write_file(ws.in() + "/" + run_record_name(first.addSecs(i)), "x"));
        const QDateTime now(QDate(2026, 12, 16), QTime(21, 5, 9));
        const std::shared_ptr<RunRecord> record = RunRecord::open(ws.in(), now);
        QVERIFY(record);
        const std::shared_ptr<RunRecord> same_second = RunRecord::open(ws.in(), now);
        QVERIFY(same_second);
        QCOMPARE(QFileInfo(same_second->path()).fileName(), run_record_name(now, 2));
        const QStringList names = file_names(ws.in());
        QCOMPARE(names.size(), kRunRecordsKept);
        QVERIFY(!names.contains(run_record_name(first)) && !names.contains(run_record_name(first.addSecs(1))));
        QVERIFY(names.contains(run_record_name(first.addSecs(2))));
        QVERIFY(names.contains(run_record_name(now)));
    }

    // A window closed during a run writes the record's last line while the
    // run's thread may still be logging what the stop did to it.
    void record_ends_with_its_last_line()
    {
        Workspace ws;
        const std::shared_ptr<RunRecord> record = RunRecord::open(ws.in(), QDateTime::currentDateTime());
        QVERIFY(record);
        record->write(QStringLiteral("🚀 Đang ghép"));
        record->write(QStringLiteral("⏹ Đã dừng"), true);
        record->write(QStringLiteral("❌ Lỗi: ffmpeg đã bị dừng"));
        // Windows' records end their lines as Notepad does.
        QCOMPARE(QString::fromUtf8(read_file(record->path())).remove(QLatin1Char('\r')),
                 QStringLiteral("🚀 Đang ghép\n⏹ Đã dừng\n"));
    }
};

VELKARO_WIDGET_TEST_MAIN(WindowDesktopTest)

#include "tst_window_desktop.moc"
