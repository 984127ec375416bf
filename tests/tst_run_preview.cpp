#include "durable_files.h"
#include "main_window.h"
#include "merge_run.h"
#include "names.h"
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
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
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

// What the run says of an earlier run's work as it does it.
QStringList earlier_work_lines(const QStringList &lines)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("🧹")) || line.startsWith(QStringLiteral("⚠️ Không thấy tệp kết quả"))
            || line.startsWith(QStringLiteral("⚠️ Không xóa được ghi chú")))
            found << line;
    }
    return found;
}

// A preview's line about an earlier run's work in the words the run logs
// once it has done it.
QString as_done(QString line)
{
    static const std::pair<QString, QString> tenses[] = {
        {QStringLiteral("🧹 Sẽ bỏ "), QStringLiteral("🧹 Bỏ ")},
        {QStringLiteral("🧹 Sẽ xóa video gốc "), QStringLiteral("🧹 Xóa video gốc ")},
        {QStringLiteral("🧹 Sẽ xóa "), QStringLiteral("🧹 Đã xóa ")},
        {QStringLiteral(", sẽ giữ nguyên "), QStringLiteral(", giữ nguyên ")},
    };
    for (const auto &[planned, done] : tenses) {
        if (const qsizetype at = line.indexOf(planned); at >= 0)
            return line.replace(at, planned.size(), done);
    }
    return line;
}

// The clips of the groups a run merged.
int clips_merged(const QStringList &lines)
{
    int clips = 0;
    for (const LoggedGroup &group : logged_groups(lines))
        clips += group.merged ? int(group.parts.size()) : 0;
    return clips;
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
        Workspace ws;
        for (int i = 0; i < 3; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), {.tone = i}));
        // One that needs black bars: on Windows its pictures are fed to ffmpeg.exe.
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

    // Folders as a run that died leaves them (killed at a step of its first
    // group of two, of four clips), or with a note cut short. The preview
    // changes nothing and says, before its plan, what the run then finishes
    // or undoes, in the words the run logs as it does it; what it counts
    // is what the run then merges.
    void earlier_run_previewed_then_run_data()
    {
        QTest::addColumn<QString>("kill_at");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("summary");
        QTest::newRow("result published, no source deleted")
            << "published" << 2 << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 0 video";
        QTest::newRow("between two deletions")
            << "removed" << 1 << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 0 video";
        QTest::newRow("noted, result not yet renamed")
            << "noted" << 2 << "Sẽ xóa 0 bản trùng, ghép 4 video thành 2 video, giữ lại 0 video";
        QTest::newRow("result flushed, not noted")
            << "flushed" << 1 << "Sẽ xóa 0 bản trùng, ghép 4 video thành 2 video, giữ lại 0 video";
        QTest::newRow("note cut short") << "" << 1 << "Sẽ xóa 0 bản trùng, ghép 4 video thành 2 video, giữ lại 0 video";
    }

    void earlier_run_previewed_then_run()
    {
        QFETCH(QString, kill_at);
        QFETCH(int, lines);
        QFETCH(QString, summary);
        Workspace ws;
        for (int i = 0; i < 4; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/c%1.mp4").arg(i), {.tone = 40 + i}));
        if (kill_at.isEmpty()) {
            QVERIFY(write_file(ws.in() + "/" + removal_note_name(), "{\"output_dir\": \""));
        } else {
            QProcess helper;
            helper.setWorkingDirectory(ws.path());
            helper.start(test_program(QStringLiteral("crash_helper")), {ws.in(), ws.out(), kill_at});
            QVERIFY(helper.waitForFinished(120000));
            QVERIFY2(helper.exitStatus() == QProcess::CrashExit || helper.exitCode() != 0,
                     qPrintable(QString::fromUtf8(helper.readAllStandardOutput())));
        }
        const QString locks = QFileInfo(clip_folder_lock_path(ws.in())).absolutePath();
        QDir().mkpath(locks);
        const QStringList before = snapshot({ws.path(), locks});

        const RunOptions options{.pause = {}, .settle = {}};
        Recorder previewed;
        const RunPlan plan = preview_run(ws.in(), ws.out(), 2, previewed.sink(), nullptr, options);
        QVERIFY2(plan.ok, qPrintable(previewed.text()));
        QCOMPARE(snapshot({ws.path(), locks}), before);
        QVERIFY2(previewed.lines.contains(QStringLiteral("📋 ") + summary), qPrintable(previewed.text()));
        QStringList said = earlier_work_lines(previewed.lines);
        QCOMPARE(said.size(), lines);
        // Said first, as the run does it first.
        QCOMPARE(previewed.lines.mid(1, lines), said);
        for (QString &line : said)
            line = as_done(line);

        Recorder ran;
        process_thread(ws.in(), ws.out(), 2, ran.sink(), nullptr, options);
        QVERIFY2(ran.text().contains(QStringLiteral("🎉")), qPrintable(ran.text()));
        QCOMPARE(earlier_work_lines(ran.lines), said);
        QCOMPARE(int(ran.lines.count(kMerged)), plan.results);
        QCOMPARE(clips_merged(ran.lines), plan.merged);
    }

    // The room the output folder's volume has, as the run's seam tells it:
    // the preview says the run would stop for want of it, in the run's own
    // words, and counts what it makes before; the run then stops so.
    void output_volume_too_small_data()
    {
        QTest::addColumn<bool>("output_is_input");
        QTest::addColumn<bool>("trash");
        QTest::addColumn<int>("clips");
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("summary");
        QTest::newRow("none for the first group")
            << false << false << 2 << "none"
            << "Sẽ xóa 0 bản trùng, ghép 0 video thành 0 video, giữ lại 2 video; sẽ dừng vì lỗi";
        // Each group of two fits; merging the result with the third does not.
        QTest::newRow("for the clips, not for their results merged again")
            << true << false << 3 << "two"
            << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 1 video; sẽ dừng vì lỗi";
        // Sources in the trash keep their room: the results' room adds up.
        QTest::newRow("for one group of two, sources to the trash")
            << false << true << 4 << "all but half a clip"
            << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 2 video; sẽ dừng vì lỗi";
        // Two long clips and a short one: the long two do not fit together,
        // a long one and the short one do; which two go first is random.
        QTest::newRow("for some groupings only")
            << false << false << 3 << "some"
            << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 1 video; có thể dừng vì lỗi";
        QTest::newRow("for everything")
            << false << false << 2 << "plenty" << "Sẽ xóa 0 bản trùng, ghép 2 video thành 1 video, giữ lại 0 video";
    }

    void output_volume_too_small()
    {
        QFETCH(bool, output_is_input);
        QFETCH(bool, trash);
        QFETCH(int, clips);
        QFETCH(QString, room);
        QFETCH(QString, summary);
        if (trash && running_under_wine())
            QSKIP("wine's shell cannot move files to a Recycle Bin");
        Workspace ws;
        std::optional<PrivateTrash> own_trash;
        if (trash)
            own_trash.emplace(ws);
        std::vector<qint64> sizes;
        for (int i = 0; i < clips; ++i) {
            const QString path = ws.in() + QStringLiteral("/c%1.mp4").arg(i);
            // Long enough for sizes the run's text shows (tenths of a megabyte).
            const bool short_one = room == "some" && i == clips - 1;
            QVERIFY(make_clip(path, {.seconds = short_one ? 0.4 : 4, .tone = i}));
            sizes.push_back(QFileInfo(path).size());
        }
        std::sort(sizes.begin(), sizes.end());
        const qint64 all = std::accumulate(sizes.begin(), sizes.end(), qint64(0));
        const qint64 free = room == "none"  ? sizes[0]
                            : room == "two" ? sizes[1] + sizes[2] + sizes[0] / 2
                            : room == "some"   ? sizes[0] + sizes[2] + (sizes[1] - sizes[0]) / 2
                            : room == "plenty" ? qint64(1) << 40
                                               : all - sizes[0] / 2;
        const QString out = output_is_input ? ws.in() : ws.out();
        RunOptions options{.pause = {}, .settle = {}};
        options.move_to_trash = trash;
        // The volume's room less the results written, as a volume the
        // deleted sources give nothing back to.
        options.free_space = [&](const QString &) {
            qint64 written = 0;
            if (trash)
                for (const QFileInfo &result : QDir(ws.out()).entryInfoList(QDir::Files))
                    written += result.size();
            return free - written;
        };

        Recorder previewed;
        const RunPlan plan = preview_run(ws.in(), out, 2, previewed.sink(), nullptr, options);
        QVERIFY2(previewed.lines.contains(QStringLiteral("📋 ") + summary), qPrintable(previewed.text()));
        const QStringList stop = previewed.lines.filter(QStringLiteral("dừng vì lỗi: "));
        QVERIFY(previewed.boxes.empty());

        Recorder ran;
        process_thread(ws.in(), out, 2, ran.sink(), nullptr, options);
        if (plan.may_stop) {
            // Either the long two first, refused as the preview said, or
            // everything the plan counts.
            QCOMPARE(stop, QStringList{QStringLiteral("⚠️ Có thể dừng vì lỗi: ") + plan.stops_with});
            if (ran.lines.last() == QStringLiteral("❌ Lỗi: ") + plan.stops_with)
                QCOMPARE(int(ran.lines.count(kMerged)), 0);
            else
                QVERIFY2(ran.text().contains(QStringLiteral("🎉")) && ran.lines.count(kMerged) == plan.results,
                         qPrintable(ran.text()));
            return;
        }
        QCOMPARE(int(ran.lines.count(kMerged)), plan.results);
        QCOMPARE(clips_merged(ran.lines), plan.merged);
        if (room == "plenty") {
            QCOMPARE(stop, QStringList());
            QVERIFY2(ran.text().contains(QStringLiteral("🎉")), qPrintable(ran.text()));
            return;
        }
        QCOMPARE(stop.size(), 1);
        QVERIFY2(stop[0].startsWith(QStringLiteral("❌ Sẽ dừng vì lỗi: không đủ chỗ trống trong thư mục Output \"")),
                 qPrintable(stop[0]));
        QCOMPARE(plan.stops_with, stop[0].section(QStringLiteral("dừng vì lỗi: "), 1));
        QString stopped = ran.lines.last(), expected = QStringLiteral("❌ Lỗi: ") + plan.stops_with;
        // Which group meets the shortfall is random, and a result is not
        // quite the size of its parts: the amounts are the run's first
        // group's only with nothing merged before it.
        if (plan.merged > 0) {
            static const QRegularExpression amounts(QStringLiteral("(cần|còn) [0-9.]+ [MG]B"));
            stopped.replace(amounts, QStringLiteral("\\1 …"));
            expected.replace(amounts, QStringLiteral("\\1 …"));
        }
        QCOMPARE(stopped, expected);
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
        w.set_run_options(options_waiting_at_first_clip(looking, go_on));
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
