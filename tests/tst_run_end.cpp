#include "durable_files.h"
#include "main_window.h"
#include "merge_run.h"
#include "run_end_actions.h"
#include "support.h"
#include "widget_support.h"

#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

enum class End { Finished, Stopped, Failed };

// Four clips at size 3: one result of three, one clip left.
void make_four_clips(const Workspace &ws)
{
    for (int i = 0; i < 4; ++i)
        QVERIFY(make_clip(ws.in() + QStringLiteral("/%1.mp4").arg(i), {.tone = i}));
}

// Starts a run in the window that ends as `end` says: finished; stopped
// once it looks at its first clip; failed for a list file it cannot write.
void run_to_its_end(Window &window, const Workspace &ws, End end, bool into_clip_folder = false)
{
    MainWindow &w = window.app;
    std::atomic_bool looking = false;
    std::atomic_bool go_on = end != End::Stopped;
    w.set_run_options(options_waiting_at_first_clip(looking, go_on));
    if (end == End::Failed)
        QVERIFY(QDir(ws.path()).mkdir("list.txt"));
    w.input_entry()->setText(ws.in());
    w.output_entry()->setText(into_clip_folder ? ws.in() : ws.out());
    w.start_button()->click();
    if (end == End::Stopped) {
        QTRY_VERIFY_WITH_TIMEOUT(looking.load(), 20000);
        w.stop_button()->click();
        go_on = true;
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 60000);
}

} // namespace

Q_DECLARE_METATYPE(End)

// What the window does when a run is over: it tells the user who is away,
// and sleeps or shuts the computer down when asked to.
class RunEndTest : public QObject
{
    Q_OBJECT

private slots:
    // Away from the window, the desktop shows how the run ended, however it
    // ended; in front of it, the box is enough.
    void notification_when_away_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<End>("end");
        QTest::addColumn<QString>("notification");
        QTest::addColumn<bool>("into_clip_folder");
        QTest::newRow("finished, away") << false << End::Finished
                                        << "Xong!: Đã ghép 3 video thành 1 video; 1 video giữ lại" << false;
        // The first result is merged with the clip left: four clips in one.
        QTest::newRow("finished, results merged again") << false << End::Finished
                                                        << "Xong!: Đã ghép 4 video thành 1 video" << true;
        QTest::newRow("stopped, away") << false << End::Stopped
                                       << "Đã dừng: Đã ghép 0 video thành 0 video; đã dừng theo yêu cầu" << false;
        QTest::newRow("failed, away") << false << End::Failed
                                      << "Lỗi: Đã ghép 0 video thành 0 video; đã dừng vì lỗi" << false;
        QTest::newRow("finished, in front") << true << End::Finished << QString() << false;
    }

    void notification_when_away()
    {
        QFETCH(bool, active);
        QFETCH(End, end);
        QFETCH(QString, notification);
        QFETCH(bool, into_clip_folder);
        Workspace ws;
        make_four_clips(ws);
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowActive(&window.app));
        QWidget other;
        if (!active) {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        BoxCloser closer;
        run_to_its_end(window, ws, end, into_clip_folder);
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(window.notifications, notification.isEmpty() ? QStringList() : QStringList{notification});
        // The taskbar alert stays.
        QCOMPARE(window.desktop_calls.count("alert"), active ? 0 : 1);
    }

    // Sleep and shut-down follow only a run that ended normally, once the
    // count-down has run out, and never while another window's run goes.
    void when_done_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("user_closes_the_box");
        QTest::addColumn<bool>("other_run");
        QTest::addColumn<QStringList>("power_calls");
        QTest::addColumn<QString>("last_line");
        const QString done = QStringLiteral("🎉 Hoàn thành! Không còn video để ghép.");
        QTest::newRow("nothing") << 0 << End::Finished << true << false << QStringList() << done;
        QTest::newRow("sleep") << 1 << End::Finished << false << false << QStringList{"sleep"} << done;
        QTest::newRow("shut down") << 2 << End::Finished << false << false << QStringList{"shut down"} << done;
        QTest::newRow("sleep, cancelled") << 1 << End::Finished << true << false << QStringList()
                                          << "⏹ Đã hủy cho máy ngủ.";
        QTest::newRow("sleep, stopped run") << 1 << End::Stopped << true << false << QStringList()
                                            << "⏹ Đã dừng theo yêu cầu.";
        QTest::newRow("shut down, failed run") << 2 << End::Failed << true << false << QStringList()
                                               << QString();
        QTest::newRow("sleep, another window's run") << 1 << End::Finished << true << true << QStringList()
                                                     << "⚠️ Không cho máy ngủ hay tắt máy: một cửa sổ Velkaro khác "
                                                        "đang ghép.";
    }

    void when_done()
    {
        QFETCH(int, choice);
        QFETCH(End, end);
        QFETCH(bool, user_closes_the_box);
        QFETCH(bool, other_run);
        QFETCH(QStringList, power_calls);
        QFETCH(QString, last_line);
        Workspace ws;
        make_four_clips(ws);
        // Another window's run holds the lock of its own clip folder.
        HeldFile other_lock;
        if (other_run) {
            const QString lock = clip_folder_lock_path(ws.file("other clips"));
            QDir().mkpath(QFileInfo(lock).absolutePath());
            QCOMPARE(other_lock.open_existing_or_new(lock), HeldFile::Outcome::Held);
        }
        Window window;
        MainWindow &w = window.app;
        QCOMPARE(w.when_done_box()->count(), 3);
        QCOMPARE(w.when_done_box()->itemText(0), QStringLiteral("không làm gì"));
        QCOMPARE(w.when_done_box()->currentIndex(), 0); // not remembered
        w.when_done_box()->setCurrentIndex(choice);
        w.set_when_done_delay(std::chrono::milliseconds(300));
        std::optional<BoxCloser> closer;
        if (user_closes_the_box)
            closer.emplace();
        // A box that should have counted down and did not still ends the test.
        QTimer give_up;
        give_up.setSingleShot(true);
        QObject::connect(&give_up, &QTimer::timeout, [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    box->reject();
            }
        });
        give_up.start(std::chrono::seconds(10));
        run_to_its_end(window, ws, end);
        QCOMPARE(window.power_calls, power_calls);
        if (!last_line.isEmpty())
            QCOMPARE(w.logbox()->toPlainText().trimmed().split('\n').last(), last_line);
        QVERIFY(w.when_done_box()->isEnabled());
    }

    // The count-down says what comes and how soon, under the run's text.
    void count_down_box()
    {
        QWidget parent;
        QString seen;
        QTimer::singleShot(100, [&seen] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    seen = box->windowTitle() + '|' + box->text() + '|' + box->informativeText();
            }
        });
        QVERIFY(count_down_to(&parent, WhenDone::ShutDown, "Xong!", "Đã ghép xong tất cả video.",
                              std::chrono::milliseconds(1500)));
        QCOMPARE(seen, QStringLiteral("Xong!|Đã ghép xong tất cả video.|Máy sẽ tắt sau 2 giây."));
    }

    // A refused sleep is said in the log.
    void refused_power_action_is_logged()
    {
        Workspace ws;
        make_four_clips(ws);
        Window window;
        window.power_failure = QStringLiteral("Access is denied.");
        window.app.when_done_box()->setCurrentIndex(1);
        window.app.set_when_done_delay(std::chrono::milliseconds(100));
        run_to_its_end(window, ws, End::Finished);
        QCOMPARE(window.app.logbox()->toPlainText().trimmed().split('\n').last(),
                 QStringLiteral("❌ Lỗi: không cho máy ngủ được (Access is denied.)"));
    }
};

VELKARO_WIDGET_TEST_MAIN(RunEndTest)
#include "tst_run_end.moc"
