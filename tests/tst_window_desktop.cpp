#include "main_window.h"
#include "run_record.h"
#include "support.h"
#include "widget_support.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>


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

        Window next(Settings::Remembered);
        QCOMPARE(next.app.input_entry()->text(), place(input));
        QCOMPARE(next.app.output_entry()->text(), place(output));
        QCOMPARE(next.app.spin_group()->value(), size_back);
        QCOMPARE(next.app.spin_group()->text(), QString::number(size_back));
        QCOMPARE(next.app.trash_box()->isChecked(), trash);
        QCOMPARE(next.app.convert_box()->isChecked(), !trash);
        next.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(next.app.start_button()->isEnabled(), 20000);
        QCOMPARE(closer.texts(), QStringList{box});

        // A fresh scope starts as the program's first start does.
        Window fresh;
        QCOMPARE(fresh.app.input_entry()->text(), QString());
        QCOMPARE(fresh.app.spin_group()->value(), 3);
        QVERIFY(!fresh.app.convert_box()->isChecked());
        QVERIFY(!fresh.app.trash_box()->isChecked());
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
};

VELKARO_WIDGET_TEST_MAIN(WindowDesktopTest)

#include "tst_window_desktop.moc"
