#include "folder_census.h"
#include "main_window.h"
#include "names.h"
#include "run_record.h"
#include "support.h"
#include "time_left.h"
#include "widget_support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>

#include <optional>

namespace {

// Sets an environment variable for the lifetime of the object.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QString &value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvOverride()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A home and a trash of the test's own: the home holds the workspace, so
// that the trash is the one under XDG_DATA_HOME and not a .Trash-UID at the
// top of some volume.
struct PrivateTrash
{
    explicit PrivateTrash(const Workspace &ws)
        : home("HOME", ws.path()), data("XDG_DATA_HOME", ws.file("data"))
    {
        QDir(ws.path()).mkpath("data");
    }
    EnvOverride home;
    EnvOverride data;
};

QString census_text(const MainWindow &w)
{
    return w.census_line()->text();
}

int merged_groups(const MainWindow &w)
{
    return int(w.logbox()->toPlainText().count(QStringLiteral("✔ Ghép xong → Xóa video gốc")));
}

// What is wrong with the shown window's layout, one line each: a size other
// than 750x550, a control that covers another or reaches out of the window.
// Controls are the labels, entries, buttons, boxes, the log and the bar;
// a control's own parts (the size box's line edit) count as the control.
QStringList layout_faults(const MainWindow &w)
{
    QStringList faults;
    if (w.size() != QSize(750, 550))
        faults << QStringLiteral("window %1x%2").arg(w.width()).arg(w.height());
    QList<const QWidget *> controls;
    for (const QWidget *widget : w.findChildren<QWidget *>()) {
        const bool control = qobject_cast<const QLabel *>(widget) || qobject_cast<const QAbstractButton *>(widget)
                             || qobject_cast<const QLineEdit *>(widget)
                             || qobject_cast<const QAbstractSpinBox *>(widget)
                             || qobject_cast<const QPlainTextEdit *>(widget)
                             || qobject_cast<const QProgressBar *>(widget);
        bool part = false;
        for (const QWidget *up = widget->parentWidget(); up && up != &w; up = up->parentWidget())
            part = part || controls.contains(up) || qobject_cast<const QAbstractSpinBox *>(up);
        if (control && !part && widget->isVisible())
            controls << widget;
    }
    if (controls.size() != 15)
        faults << QStringLiteral("%1 controls, not 15").arg(controls.size());
    const auto place = [&w](const QWidget *widget) { return QRect(widget->mapTo(&w, QPoint()), widget->size()); };
    const auto describe = [&](const QWidget *widget) {
        const QRect r = place(widget);
        return QStringLiteral("%1 \"%2\" %3x%4+%5+%6")
            .arg(QLatin1String(widget->metaObject()->className()), widget->property("text").toString())
            .arg(r.width())
            .arg(r.height())
            .arg(r.x())
            .arg(r.y());
    };
    for (qsizetype i = 0; i < controls.size(); ++i) {
        if (!w.rect().contains(place(controls[i])))
            faults << describe(controls[i]) + QStringLiteral(" leaves the window");
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            if (place(controls[i]).intersects(place(controls[j])))
                faults << describe(controls[i]) + QStringLiteral(" covers ") + describe(controls[j]);
    }
    return faults;
}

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

class ExtrasTest : public QObject
{
    Q_OBJECT

private slots:
    void trash_box_sits_beside_the_size_box()
    {
        Window window;
        MainWindow &w = window.app;
        QCOMPARE(w.trash_box()->text(), QStringLiteral("🗑 Chuyển vào Thùng rác thay vì xóa hẳn"));
        QVERIFY(!w.trash_box()->isChecked());
        auto *grid = qobject_cast<QGridLayout *>(w.trash_box()->parentWidget()->layout());
        QVERIFY(grid);
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(w.trash_box()), &row, &column, &rows, &columns);
        QCOMPARE(row, 2);
        QVERIFY(column <= 2 && column + columns > 2);
        // Beside the size box, ending under the buttons; the window keeps its width.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (running_under_wine())
            QSKIP("wine has no Segoe UI and draws emoji as wide boxes: its texts are wider than Windows'");
        QCOMPARE(w.width(), 750);
        const QRect box(w.trash_box()->mapTo(&w, QPoint()), w.trash_box()->size());
        const QRect size_box(w.spin_group()->mapTo(&w, QPoint()), w.spin_group()->size());
        const QRect button(w.input_button()->mapTo(&w, QPoint()), w.input_button()->size());
        QVERIFY(box.left() > size_box.right());
        QVERIFY(box.right() <= button.right() + 2);
        QVERIFY(box.top() < size_box.bottom() && box.bottom() > size_box.top());
        QCOMPARE(w.trash_box()->width(), w.trash_box()->sizeHint().width());
    }

    // Whatever the emoji font draws (colour, 128 pixels tall, nothing), the
    // window keeps its size and no control covers another or leaves it.
    // (scripts/test-windows.sh also runs it on wine's windows platform.)
    void controls_keep_apart()
    {
        if (running_under_wine() && QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("wine's offscreen platform draws wider fonts than Windows (see the trash box's test); "
                  "test-windows.sh runs this on wine's windows platform");
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        const QStringList faults = layout_faults(window.app);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    // Ticked, every file the run removes ends in the trash with its bytes.
    void ticked_box_moves_to_the_trash()
    {
        if (running_under_wine())
            QSKIP("wine's shell cannot move files to a Recycle Bin");
        Workspace ws;
        PrivateTrash trash(ws);
        QHash<QString, QByteArray> before;
        for (int i = 0; i < 4; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        QVERIFY(QFile::copy(ws.in() + "/clip0.mp4", ws.in() + "/copy.mp4"));
        for (const QString &name : file_names(ws.in()))
            before.insert(name, read_file(ws.in() + "/" + name));

        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.set_spin_text("2");
        window.app.trash_box()->setChecked(true);
        BoxCloser closer;
        window.app.start_button()->click();
        QVERIFY(!window.app.trash_box()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.texts(), QStringList{"Đã ghép xong tất cả video."});
        QVERIFY(window.app.trash_box()->isEnabled());

        // The log reads as it does when deleting.
        const QString log = window.app.logbox()->toPlainText();
        static const QRegularExpression duplicate_lines(
            "⚠️ Xóa bản trùng: (clip0|copy)\\.mp4\n✔ Hoàn tất lọc trùng\\. Đã xóa 1 video\\.");
        QVERIFY2(log.contains(duplicate_lines), qPrintable(log));
        QCOMPARE(merged_groups(window.app), 2);
        QVERIFY(file_names(ws.in()).isEmpty());
        QCOMPARE(file_names(ws.out()).size(), 2);
        const QString files = ws.file("data/Trash/files");
        QStringList removed = before.keys();
        removed.sort();
        QCOMPARE(file_names(files), removed);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(read_file(files + "/" + it.key()) == it.value(), qPrintable(it.key()));
    }

    void no_usable_trash_ends_the_run_data()
    {
        QTest::addColumn<QString>("trash");
        QTest::addColumn<bool>("duplicate");
        // The trash's "files" is a plain file: the move into it fails.
        QTest::newRow("trash unusable, duplicate pass") << "blocked" << true;
        QTest::newRow("trash unusable, merged sources") << "blocked" << false;
        // No home trash can be made: Qt 6.4 then moves into ./files of the
        // working directory, which must not count as the trash.
        QTest::newRow("no home trash, duplicate pass") << "unmakeable" << true;
        QTest::newRow("no home trash, merged sources") << "unmakeable" << false;
    }

    void no_usable_trash_ends_the_run()
    {
        QFETCH(QString, trash);
        QFETCH(bool, duplicate);
        Workspace ws;
        PrivateTrash home(ws);
        std::optional<EnvOverride> data;
        if (trash == "blocked") {
            QVERIFY(QDir(ws.path()).mkpath("data/Trash/info"));
            QVERIFY(write_file(ws.file("data/Trash/files"), "not a folder"));
        } else {
            QVERIFY(write_file(ws.file("plain"), "not a folder"));
            data.emplace("XDG_DATA_HOME", ws.file("plain/data"));
        }
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        if (duplicate)
            QVERIFY(QFile::copy(ws.in() + "/clip0.mp4", ws.in() + "/copy.mp4"));
        const QStringList names = file_names(ws.in());

        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.trash_box()->setChecked(true);
        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);

        const QString what = QStringLiteral("không chuyển được vào Thùng rác: ");
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(closer.seen[0].title, QStringLiteral("Lỗi"));
        QCOMPARE(closer.seen[0].icon, QMessageBox::Critical);
        // The duplicate pass fails on the copy it found; otherwise a merged
        // source fails, after its group's result was written.
        const QString log = window.app.logbox()->toPlainText();
        QCOMPARE(log.contains("🎬 Đang ghép"), !duplicate);
        const QString last = log.trimmed().split('\n').last();
        QVERIFY2(last.startsWith(QStringLiteral("❌ Lỗi: ") + what), qPrintable(last));
        const QString name = last.mid(QStringLiteral("❌ Lỗi: ").size() + what.size());
        QVERIFY2(duplicate ? (name == "clip0.mp4" || name == "copy.mp4") : names.contains(name), qPrintable(name));
        QCOMPARE(closer.seen[0].text, QStringLiteral("Đã dừng ghép video: ") + what + name);
        // Nothing gone: not deleted, not parked anywhere else. Of a merged
        // group, the note tells the next run to finish the deletions.
        QStringList left = file_names(ws.in());
        QCOMPARE(left.removeIf([](const QString &name) { return is_removal_note_name(name); }), duplicate ? 0 : 1);
        QCOMPARE(left, names);
        QCOMPARE(QDir(ws.path()).entryList({"files", "info"}), QStringList());
    }

    void census_line_data()
    {
        QTest::addColumn<int>("large");   // clips of 320x240 at 25 frames a second
        QTest::addColumn<int>("small");   // clips of 160x120 at 30 frames a second
        QTest::addColumn<int>("broken");  // files named .mp4 that are no video
        QTest::addColumn<QString>("line");
        QTest::newRow("two formats, one unreadable")
            << 3 << 2 << 1 << "6 video · 2 nhóm cùng định dạng (nhiều nhất: 320x240, 25 khung/giây, 3 video) · 1 không đọc được";
        QTest::newRow("the larger set wins")
            << 1 << 2 << 0 << "3 video · 2 nhóm cùng định dạng (nhiều nhất: 160x120, 30 khung/giây, 2 video) · 0 không đọc được";
        QTest::newRow("empty folder") << 0 << 0 << 0 << "0 video · 0 nhóm cùng định dạng · 0 không đọc được";
        QTest::newRow("nothing readable") << 0 << 0 << 2 << "2 video · 0 nhóm cùng định dạng · 2 không đọc được";
    }

    void census_line()
    {
        QFETCH(int, large);
        QFETCH(int, small);
        QFETCH(int, broken);
        QFETCH(QString, line);
        Workspace ws;
        for (int i = 0; i < large; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/large%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        for (int i = 0; i < small; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/small%2.mp4").arg(ws.in()).arg(i),
                              {.width = 160, .height = 120, .rate = 30, .tone = i}));
        for (int i = 0; i < broken; ++i)
            QVERIFY(write_file(QStringLiteral("%1/broken%2.mp4").arg(ws.in()).arg(i), "no video at all"));
        QVERIFY(write_file(ws.in() + "/notes.txt", "not a video"));

        Window window;
        QCOMPARE(census_text(window.app), QString());
        window.app.input_entry()->setText(ws.in());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), line, 20000);
    }

    void census_follows_the_entry()
    {
        Workspace ws;
        QVERIFY(QDir(ws.path()).mkpath("other"));
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.file("other/b.mp4"), {.width = 160, .height = 120, .rate = 30}));
        QVERIFY(QFile::copy(ws.file("other/b.mp4"), ws.file("other/c.mp4")));
        Window window;

        window.app.input_entry()->setText(ws.in());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app),
                                  QStringLiteral("1 video · 1 nhóm cùng định dạng (nhiều nhất: 320x240, 25 "
                                                 "khung/giây, 1 video) · 0 không đọc được"),
                                  20000);
        // Chosen with the folder button, as a drop or the dialog puts it.
        select_folder(window.app.input_entry(), [&ws](QWidget *, const QString &) { return ws.file("other"); });
        QCOMPARE(census_text(window.app), QString());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app),
                                  QStringLiteral("2 video · 1 nhóm cùng định dạng (nhiều nhất: 160x120, 30 "
                                                 "khung/giây, 2 video) · 0 không đọc được"),
                                  20000);
        // Typed on to a path that names no folder: the line stays empty.
        window.app.input_entry()->setText(ws.file("other/b.mp4"));
        QCOMPARE(census_text(window.app), QString());
        QTest::qWait(3 * kCensusDelayMs);
        QCOMPARE(census_text(window.app), QString());
        window.app.input_entry()->setText("");
        QTest::qWait(3 * kCensusDelayMs);
        QCOMPARE(census_text(window.app), QString());
    }

    // A thousand clips are probed off the GUI thread: a timer there keeps
    // firing all along.
    void census_of_many_clips_keeps_the_window_responsive()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.file("one.mp4")));
        const QByteArray clip = read_file(ws.file("one.mp4"));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i, 4, 10, QLatin1Char('0')), clip));

        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QElapsedTimer since_tick, census_time;
        qint64 longest_gap = 0;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longest_gap = std::max(longest_gap, since_tick.restart());
            ++ticks;
        });
        since_tick.start();
        census_time.start();
        timer.start(10);
        window.app.input_entry()->setText(ws.in());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app),
                                  QStringLiteral("1000 video · 1 nhóm cùng định dạng (nhiều nhất: 320x240, 25 "
                                                 "khung/giây, 1000 video) · 0 không đọc được"),
                                  60000);
        const qint64 took = census_time.elapsed();
        timer.stop();
        qInfo("census of 1000 clips shown after %lld ms (%d ms of it the typing pause), longest gap between "
              "ticks %lld ms",
              took, kCensusDelayMs, longest_gap);
        // Generous: a census on the GUI thread stalls it for the whole probe.
        QVERIFY2(longest_gap < 250, qPrintable(QString::number(longest_gap)));
        QVERIFY(ticks > 10);

        // A census overtaken by a newer entry never shows.
        QVERIFY(QDir(ws.path()).mkpath("few"));
        QVERIFY(QFile::copy(ws.file("one.mp4"), ws.file("few/one.mp4")));
        window.app.input_entry()->setText(ws.in() + "/");
        QTest::qWait(kCensusDelayMs + 100);
        window.app.input_entry()->setText(ws.file("few"));
        const QString few = QStringLiteral("1 video · 1 nhóm cùng định dạng (nhiều nhất: 320x240, 25 khung/giây, 1 "
                                           "video) · 0 không đọc được");
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), few, 20000);
        QTest::qWait(std::max<int>(2000, int(took) * 2));
        QCOMPARE(census_text(window.app), few);
    }

    // The merge phase shows the time left once two groups are merged, never
    // before, and drops it when the work is done.
    void time_left_after_two_groups()
    {
        Workspace ws;
        // The ninth clip is left over: the bytes never all get done.
        for (int i = 0; i < 9; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.set_spin_text("2");
        static const QRegularExpression with_time(
            "^Ghép video: %p% · còn khoảng \\d+ (giây|phút|giờ)$");
        int shown = 0;
        QStringList early;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const QString format = window.app.progress_bar()->format();
            if (!format.contains("còn khoảng"))
                return;
            QVERIFY2(format.contains(with_time), qPrintable(format));
            ++shown;
            if (merged_groups(window.app) < 2)
                early << format;
        });
        watch.start(5);
        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        watch.stop();
        QCOMPARE(merged_groups(window.app), 4);
        QCOMPARE(early, QStringList());
        QVERIFY(shown > 0);
        QCOMPARE(window.app.progress_bar()->format(), QStringLiteral("Ghép video: %p%"));
    }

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
        next.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(next.app.start_button()->isEnabled(), 20000);
        QCOMPARE(closer.texts(), QStringList{box});

        // A fresh scope starts as the program's first start does.
        Window fresh;
        QCOMPARE(fresh.app.input_entry()->text(), QString());
        QCOMPARE(fresh.app.spin_group()->value(), 3);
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

    void time_left_text_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left shows a second") << 0 << "còn khoảng 1 giây";
        QTest::newRow("seconds") << 40 << "còn khoảng 40 giây";
        QTest::newRow("just under a minute") << 59 << "còn khoảng 59 giây";
        QTest::newRow("a minute") << 60 << "còn khoảng 1 phút";
        QTest::newRow("minutes round") << 150 << "còn khoảng 3 phút";
        QTest::newRow("just under an hour") << 3569 << "còn khoảng 59 phút";
        QTest::newRow("rounds up to an hour") << 3570 << "còn khoảng 1 giờ";
        QTest::newRow("hours") << 7200 << "còn khoảng 2 giờ";
    }

    void time_left_text()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(::time_left_text(std::chrono::seconds(seconds)), text);
    }

    void estimate_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<int>("left"); // -1: no estimate
        QTest::newRow("half in 10 s") << qint64(50) << qint64(100) << 10000 << 10;
        QTest::newRow("a quarter in 10 s") << qint64(25) << qint64(100) << 10000 << 30;
        QTest::newRow("more done than measured") << qint64(3) << qint64(1) << 1000 << -1;
        QTest::newRow("nothing done yet") << qint64(0) << qint64(100) << 5000 << -1;
        QTest::newRow("all done") << qint64(100) << qint64(100) << 5000 << -1;
        QTest::newRow("no time gone by") << qint64(10) << qint64(100) << 0 << -1;
        QTest::newRow("many gigabytes left") << qint64(1) << (qint64(100) << 30) << 1 << int((qint64(100) << 30) / 1000);
    }

    void estimate()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, elapsed_ms);
        QFETCH(int, left);
        const std::optional<std::chrono::seconds> got =
            estimate_time_left(done, total, std::chrono::milliseconds(elapsed_ms));
        if (left < 0)
            QVERIFY(!got);
        else
            QCOMPARE(got.value().count(), qint64(left));
    }
};

VELKARO_WIDGET_TEST_MAIN(ExtrasTest)
#include "tst_extras.moc"
