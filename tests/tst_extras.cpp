#include "folder_census.h"
#include "main_window.h"
#include "names.h"
#include "pictograph_button.h"
#include "support.h"
#include "time_left.h"
#include "widget_support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>


namespace {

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
// Controls are the labels, entries, buttons, boxes, the "when done" choice,
// the log and the bar;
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
                             || qobject_cast<const QComboBox *>(widget)
                             || qobject_cast<const QPlainTextEdit *>(widget)
                             || qobject_cast<const QProgressBar *>(widget);
        bool part = false;
        for (const QWidget *up = widget->parentWidget(); up && up != &w; up = up->parentWidget())
            part = part || controls.contains(up) || qobject_cast<const QAbstractSpinBox *>(up)
                   || qobject_cast<const QComboBox *>(up);
        if (control && !part && widget->isVisible())
            controls << widget;
    }
    if (controls.size() != 19)
        faults << QStringLiteral("%1 controls, not 19").arg(controls.size());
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
    void controls_keep_apart_data()
    {
        QTest::addColumn<QString>("census");
        QTest::newRow("at start") << QString();
        // As long as the line under the panel gets, with the conversion on.
        QTest::newRow("longest census line")
            << QStringLiteral("1250 video · 14 nhóm cùng định dạng (nhiều nhất: 1920x1080, 29,97 khung/giây, "
                              "640 video) · 12 không đọc được · 125 video sẽ được chuyển đổi");
    }

    void controls_keep_apart()
    {
        if (running_under_wine() && QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("wine's offscreen platform draws wider fonts than Windows (see the trash box's test); "
                  "test-windows.sh runs this on wine's windows platform");
        QFETCH(QString, census);
        Window window;
        window.app.census_line()->setText(census);
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QStringList faults = layout_faults(window.app);
        // All of the line shows, in as many lines as it takes.
        const QLabel *line = window.app.census_line();
        if (line->heightForWidth(line->width()) > line->height())
            faults << QStringLiteral("census line %1x%2 cut off").arg(line->width()).arg(line->height());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    // A pictograph is drawn as it would be alone, whatever was drawn before
    // it: the canvas they share keeps nothing of the one before.
    void pictograph_alone_data()
    {
        QTest::addColumn<QString>("pictograph");
        QTest::addColumn<QString>("before");
        QTest::newRow("emoji after another") << QStringLiteral("⏹") << QStringLiteral("🚀");
        QTest::newRow("small mark after a wide letter") << QStringLiteral(".") << QStringLiteral("W");
    }

    void pictograph_alone()
    {
        QFETCH(QString, pictograph);
        QFETCH(QString, before);
        const QFont font = QApplication::font();
        const auto draw = [&font](const QString &text) {
            return pictograph_pixmap(text, font, Qt::white, 24, 1.0).toImage();
        };
        const QImage alone = draw(pictograph);
        if (alone.isNull())
            QSKIP("no font here draws this pictograph");
        // Fonts without these glyphs (wine's offscreen platform) draw one
        // box for both: nothing left over could then be seen.
        if (draw(before) == alone)
            QSKIP("no font here draws these two apart");
        QCOMPARE(draw(pictograph), alone);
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
        // The rows block the trash through HOME and XDG_DATA_HOME, which only
        // Qt's Linux trash reads; Windows' recycle bin, and wine's, ignore
        // them (under wine this test crashed once in about thirty runs).
        if (host_platform() == Platform::Windows)
            QSKIP("the trash is blocked through the desktop's XDG folders, which Windows has not");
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

    // The conversion's choice: off at start, with a tooltip; ticked, the
    // census line also counts the clips it would convert: the odd one, and
    // the one the upright set's groups would leave over when they are of 2,
    // unless results join the clips.
    void conversion_choice_and_its_census()
    {
        Workspace ws;
        for (int i = 0; i < 4; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/large%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        // Sets apart by their sound, which ffmpeg's own filters convert on
        // every platform.
        for (int i = 0; i < 3; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/mono%2.mp4").arg(ws.in()).arg(i),
                              {.tone = 10 + i, .audio_options = {"-c:a", "aac", "-ar", "22050", "-ac", "1"}}));
        QVERIFY(make_clip(ws.in() + "/silent.mp4", {.audio = false, .tone = 20}));
        Window window;
        QCheckBox *box = window.app.convert_box();
        QCOMPARE(box->text(), QStringLiteral("🎞 Chuyển đổi video khác định dạng để ghép (chậm hơn)"));
        QVERIFY(!box->isChecked());
        QVERIFY(box->toolTip().endsWith(QLatin1Char('.')));
        const QString line = "8 video · 3 nhóm cùng định dạng (nhiều nhất: 320x240, 25 khung/giây, 4 video) · 0 không đọc được";
        window.app.output_entry()->setText(ws.out());
        window.app.input_entry()->setText(ws.in());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), line, 20000);
        box->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), line + " · 1 video sẽ được chuyển đổi", 20000);
        window.app.spin_group()->setValue(2);
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), line + " · 2 video sẽ được chuyển đổi", 20000);
        window.app.output_entry()->setText(ws.in());
        QTRY_COMPARE_WITH_TIMEOUT(census_text(window.app), line + " · 1 video sẽ được chuyển đổi", 20000);
        box->setChecked(false);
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
        select_folder(window.app.input_entry(), kInputDialogTitle,
                      [&ws](QWidget *, const QString &, const QString &) { return ws.file("other"); });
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
    // before, and drops it when the work is done. A merge speed the last
    // window's run measured over two groups, remembered with the settings,
    // shows it from the first group on.
    void time_left_after_two_groups_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("first start") << false;
        QTest::newRow("a speed from the last start") << true;
    }

    void time_left_after_two_groups()
    {
        QFETCH(bool, remembered);
        if (remembered) {
            Workspace last;
            for (int i = 0; i < 4; ++i)
                QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(last.in()).arg(i), {.tone = i}));
            Window window;
            window.app.input_entry()->setText(last.in());
            window.app.output_entry()->setText(last.out());
            window.set_spin_text("2");
            BoxCloser closer;
            window.app.start_button()->click();
            QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
            QCOMPARE(merged_groups(window.app), 2);
            window.app.show();
            QVERIFY(window.app.close());
            QVERIFY(WindowSettings::load().merge_speed);
        }
        Workspace ws;
        // The ninth clip is left over: the bytes never all get done.
        for (int i = 0; i < 9; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        Window window(remembered ? Settings::Remembered : Settings::Fresh);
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
        QCOMPARE(!early.isEmpty(), remembered);
        QVERIFY(shown > 0);
        QCOMPARE(window.app.progress_bar()->format(), QStringLiteral("Ghép video: %p%"));
    }

    void time_left_text_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("at_least");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left shows a second") << 0 << false << "còn khoảng 1 giây";
        QTest::newRow("seconds") << 40 << false << "còn khoảng 40 giây";
        QTest::newRow("just under a minute") << 59 << false << "còn khoảng 59 giây";
        QTest::newRow("a minute") << 60 << false << "còn khoảng 1 phút";
        QTest::newRow("minutes round") << 150 << false << "còn khoảng 3 phút";
        QTest::newRow("just under an hour") << 3569 << false << "còn khoảng 59 phút";
        QTest::newRow("rounds up to an hour") << 3570 << false << "còn khoảng 1 giờ";
        QTest::newRow("hours") << 7200 << false << "còn khoảng 2 giờ";
        // The least the run takes is never rounded up.
        QTest::newRow("at least seconds") << 40 << true << "còn hơn 40 giây";
        QTest::newRow("at least minutes, rounded down") << 150 << true << "còn hơn 2 phút";
        QTest::newRow("at least just under an hour") << 3599 << true << "còn hơn 59 phút";
        QTest::newRow("at least hours, rounded down") << 7199 << true << "còn hơn 1 giờ";
    }

    void time_left_text()
    {
        QFETCH(int, seconds);
        QFETCH(bool, at_least);
        QFETCH(QString, text);
        QCOMPARE(::time_left_text({std::chrono::seconds(seconds), at_least}), text);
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
