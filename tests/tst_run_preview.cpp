#include "durable_files.h"
#include "main_window.h"
#include "merge_run.h"
#include "platform.h"
#include "run_preview.h"
#include "support.h"
#include "widget_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Every entry under the folders, with its size, times, identity and bytes.
QStringList snapshot(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders) {
        entries << folder;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const FileStamp stamp = file_stamp(path);
            entries << QStringLiteral("%1 %2 %3 %4 %5 %6")
                           .arg(path)
                           .arg(stamp.size)
                           .arg(stamp.modified_ns)
                           .arg(stamp.changed_ns)
                           .arg(stamp.index)
                           .arg(QString::fromLatin1(
                               QCryptographicHash::hash(read_file(path), QCryptographicHash::Md5).toHex()));
        }
    }
    entries.sort();
    return entries;
}

QStringList log_lines(const MainWindow &w)
{
    return w.logbox()->toPlainText().split(QLatin1Char('\n'));
}

// The names that follow `lead` on the lines that start with it, less what
// stands in brackets after the name.
QStringList names_after(const QStringList &lines, const QString &lead)
{
    QStringList names;
    for (const QString &line : lines) {
        if (line.startsWith(lead))
            names << line.mid(lead.size()).remove(QRegularExpression(QStringLiteral(" \\(giữ lại .*\\)$")));
    }
    names.sort();
    return names;
}

// A clip left out for a reason that does not hang on the random order: the
// run words a clip without partner by when it meets it.
QStringList lines_for_kept_clips(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("⚠️ Bỏ qua")) && !line.contains(QStringLiteral("video cùng định dạng")))
            kept << line;
    }
    kept.sort();
    return kept;
}

} // namespace

// The preview: what a run would delete, merge and keep, said before it
// does anything, and nothing changed by saying it.
class RunPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    // A folder with a copy, two formats (one of five clips, one of two), a
    // clip of a third format alone, a clip with subtitles and a folder named
    // like a clip, at size 3. The preview leaves every byte, time and name
    // of both folders and the working directory as they were and takes no
    // lock; the run after it deletes the copies it named, leaves the clips
    // it said it would, for the reasons it gave, and makes as many results
    // of as many clips as it said.
    void preview_changes_nothing_and_is_what_the_run_does()
    {
        Workspace ws;
        QDir in(ws.in());
        for (int i = 0; i < 5; ++i)
            QVERIFY(make_clip(in.filePath(QStringLiteral("a%1.mp4").arg(i)), {.tone = i}));
        QVERIFY(QFile::copy(in.filePath("a2.mp4"), in.filePath("a2 (bản sao).mp4")));
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(in.filePath(QStringLiteral("b%1.mp4").arg(i)), {.width = 480, .height = 272, .tone = i}));
        QVERIFY(make_clip(in.filePath("c.mp4"), {.rate = 30}));
        // Where the ffmpeg at hand can make one (the Windows bundle's cannot).
        const bool subtitled = missing_for({.subtitles = true}).isEmpty();
        if (subtitled)
            QVERIFY(make_clip(in.filePath("subtitled.mp4"), {.tone = 9, .subtitles = true}));
        QVERIFY(in.mkdir("folder.mp4"));
        const QString locks = QFileInfo(clip_folder_lock_path(ws.in())).absolutePath();
        QDir().mkpath(locks);
        const QStringList before = snapshot({ws.path(), locks});

        Window window;
        MainWindow &w = window.app;
        w.input_entry()->setText(ws.in());
        w.output_entry()->setText(ws.out());
        QCOMPARE(w.preview_button()->text(), QStringLiteral("👁 Xem trước"));
        BoxCloser closer;
        w.preview_button()->click();
        QVERIFY(!w.start_button()->isEnabled()); // one run or preview at a time
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 30000);
        QCOMPARE(snapshot({ws.path(), locks}), before);
        QCOMPARE(closer.texts(), QStringList());

        const QStringList plan = log_lines(w);
        const int kept = subtitled ? 3 : 2;
        QVERIFY2(plan.contains(
                     QStringLiteral("📋 Sẽ xóa 1 bản trùng, ghép 7 video thành 3 video, giữ lại %1 video").arg(kept)),
                 qPrintable(plan.join('\n')));

        w.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 60000);
        const QStringList run = log_lines(w);
        QCOMPARE(names_after(run, QStringLiteral("⚠️ Xóa bản trùng: ")),
                 names_after(plan, QStringLiteral("⚠️ Sẽ xóa bản trùng: ")));
        QCOMPARE(lines_for_kept_clips(run), lines_for_kept_clips(plan));
        QCOMPARE(lines_for_kept_clips(plan).size(), subtitled ? 2 : 1); // the subtitles and the folder
        QCOMPARE(int(QDir(ws.out()).entryList(QDir::Files).size()), 3);
        QCOMPARE(QDir(ws.in()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), kept);
        QCOMPARE(run.count(QStringLiteral("✔ Ghép xong → Xóa video gốc")), 3);
    }

    // With the conversion chosen, the preview names the clip it would
    // convert, with what changes, and counts it into its set's results, as
    // the run then converts and merges it.
    void conversion_in_the_preview()
    {
#ifdef Q_OS_WIN
        QSKIP("the Windows bundle's ffmpeg.exe cannot convert (no setsar, pad, fps or ssim filter)");
#endif
        Workspace ws;
        for (int i = 0; i < 3; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), {.tone = i}));
        QVERIFY(make_clip(ws.in() + "/odd.mp4", {.width = 480, .height = 272, .tone = 5}));
        Window window;
        MainWindow &w = window.app;
        w.convert_box()->setChecked(true);
        w.spin_group()->setValue(2);
        w.input_entry()->setText(ws.in());
        w.output_entry()->setText(ws.out());
        BoxCloser closer;
        w.preview_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 30000);
        const QStringList plan = log_lines(w);
        const QStringList converting = plan.filter(QStringLiteral("🎞 Sẽ chuyển đổi để ghép: odd.mp4 ("));
        QCOMPARE(converting.size(), 1);
        QVERIFY2(plan.contains(QStringLiteral("📋 Sẽ xóa 0 bản trùng, ghép 4 video thành 2 video, giữ lại 0 video")),
                 qPrintable(plan.join('\n')));
        QCOMPARE(file_names(ws.out()), QStringList());

        w.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 120000);
        const QStringList run = log_lines(w);
        const QString changes = converting.front().section(QLatin1Char('('), 1).chopped(1);
        QVERIFY2(!run.filter(QStringLiteral("🎞 Đã chuyển đổi: odd.mp4 (%1) · SSIM").arg(changes)).isEmpty(),
                 qPrintable(run.join('\n')));
        QCOMPARE(file_names(ws.out()).size(), 2);
        QCOMPARE(file_names(ws.in()), QStringList());
    }

    // A clip that grows while the preview waits out the settle window after
    // the listing is one the run would leave alone, and the preview says so
    // with the run's line; the clips left alone before it are fine.
    void clip_still_written()
    {
        Workspace ws;
        for (int i = 0; i < 3; ++i) {
            // Just written, as a recorder leaves them.
            QFile clip(ws.in() + QStringLiteral("/%1.mp4").arg(i));
            QVERIFY(make_clip(clip.fileName(), {.tone = i}));
            QVERIFY(clip.open(QIODevice::ReadWrite));
            QVERIFY(clip.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
        }
        Window window;
        MainWindow &w = window.app;
        w.set_run_options({.pause = {}, .settle = std::chrono::milliseconds(1500)});
        w.input_entry()->setText(ws.in());
        w.output_entry()->setText(ws.out());
        w.preview_button()->click();
        QTimer::singleShot(300, [&ws] {
            QFile clip(ws.in() + "/2.mp4");
            QVERIFY(clip.open(QIODevice::Append));
            clip.write("more of the recording");
        });
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 30000);
        const QStringList plan = log_lines(w);
        QVERIFY2(plan.contains(QStringLiteral("⚠️ Bỏ qua (video đang được ghi, có thể chưa xong): 2.mp4")),
                 qPrintable(plan.join('\n')));
        QVERIFY(plan.contains(QStringLiteral("📋 Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 1 video")));
    }

    // The sizes of the groups a set of clips makes, as the run's cycles
    // take them, and when results land among the clips.
    void results_of_one_format_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("output_is_input");
        QTest::addColumn<int>("results");
        QTest::addColumn<int>("kept");
        QTest::newRow("alone") << 1 << 3 << false << 0 << 1;
        QTest::newRow("5 by 3: 3 and 2") << 5 << 3 << false << 2 << 0;
        QTest::newRow("4 by 3: one left") << 4 << 3 << false << 1 << 1;
        QTest::newRow("4 by 10: all at once") << 4 << 10 << false << 1 << 0;
        QTest::newRow("6 by 2") << 6 << 2 << false << 3 << 0;
        QTest::newRow("merged again into one") << 7 << 3 << true << 1 << 0;
        QTest::newRow("alone, results beside it") << 1 << 3 << true << 0 << 1;
    }

    void results_of_one_format()
    {
        QFETCH(int, clips);
        QFETCH(int, size);
        QFETCH(bool, output_is_input);
        QFETCH(int, results);
        QFETCH(int, kept);
        const SetOutcome outcome = set_outcome(clips, size, output_is_input);
        QCOMPARE(outcome.results, results);
        QCOMPARE(outcome.kept, kept);
    }

    // The stop button ends a preview as it ends a run, before its plan.
    void preview_can_be_stopped()
    {
        Workspace ws;
        for (int i = 0; i < 3; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/%1.mp4").arg(i), {.tone = i}));
        Window window;
        MainWindow &w = window.app;
        // The preview looks at the first clip and waits there until told.
        std::atomic_bool looking = false, go_on = false;
        RunOptions options{.pause = {}, .settle = {}};
        options.held_for_writing = [&](const QString &) {
            looking = true;
            while (!go_on)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        };
        w.set_run_options(options);
        w.input_entry()->setText(ws.in());
        w.output_entry()->setText(ws.out());
        w.preview_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(looking.load(), 20000);
        QVERIFY(w.stop_button()->isEnabled());
        w.stop_button()->click();
        go_on = true;
        QTRY_VERIFY_WITH_TIMEOUT(w.start_button()->isEnabled(), 20000);
        const QStringList lines = log_lines(w);
        QVERIFY2(lines.contains(QStringLiteral("⏹ Đã dừng xem trước.")), qPrintable(lines.join('\n')));
        QVERIFY(!lines.filter(QStringLiteral("📋")).size());
    }
};

VELKARO_WIDGET_TEST_MAIN(RunPreviewTest)
#include "tst_run_preview.moc"
