#include "folder_census.h"
#include "merge_run.h"
#include "names.h"
#include "platform.h"
#include "removal_note.h"
#include "support.h"
#include "test_main.h"
#include "video_listing.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// What a run yields and what it leaves: one clip that cannot join costs only
// itself, codecs MP4 cannot carry are never tried, and every clip that stays
// has its line.

namespace {


// Every entry named like a clip, whatever it is: files, folders, links.
QStringList clip_entries(const QString &folder)
{
    QStringList names;
    for (const QString &name :
         QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (has_video_suffix(name))
            names << name;
    }
    return names;
}

QString keep_originals(const Workspace &ws)
{
    const QString folder = ws.file("originals");
    QDir().mkpath(folder);
    for (const QString &name : file_names(ws.in())) {
        if (const QFileInfo entry(ws.in() + "/" + name); entry.isFile() && !entry.isSymLink())
            QFile::copy(ws.in() + "/" + name, folder + "/" + name);
    }
    return folder;
}

// The lines that say why a clip stays: a warning that ends with its name.
int lines_for(const QStringList &lines, const QString &name)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("⚠️")) && line.endsWith(QStringLiteral(": ") + name);
    }));
}

// The count the closing box gives of the clips that stay, -1 without one.
int box_count(const Recorder &recorder)
{
    static const QRegularExpression count(QStringLiteral("Còn (\\d+) video"));
    if (recorder.boxes.empty())
        return -1;
    const QString &text = recorder.boxes.back().text;
    if (text == QStringLiteral("Đã ghép xong tất cả video."))
        return 0;
    const QRegularExpressionMatch m = count.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool chattr(const QString &flag, const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("chattr"));
    return !tool.isEmpty() && QProcess::execute(tool, {flag, path}) == 0;
}

} // namespace

class MergeRunYieldTest : public QObject
{
    Q_OBJECT

    // The promise of a run, from its log and folders: each result plays as
    // the group logged for it, every clip in no result is still in the clip
    // folder byte for byte and, when the run ended well, has exactly one
    // line that says why, and the closing box counts what stays.
    void check_run(const Workspace &ws, const QString &originals, const Recorder &recorder,
                   const QString &output = {})
    {
        const QString out = output.isEmpty() ? ws.out() : output;
        const QStringList &lines = recorder.lines;
        QStringList in_results;
        for (const LoggedGroup &group : logged_groups(lines)) {
            if (!group.merged)
                continue;
            QStringList parts;
            for (const QString &part : group.parts)
                parts << originals + "/" + part;
            QString why;
            QVERIFY2(plays_as_parts(out + "/" + group.result, parts, &why), qPrintable(group.result + ": " + why));
            in_results << group.parts;
        }
        for (const QString &name : file_names(originals)) {
            if (!has_video_suffix(name))
                continue;
            if (in_results.contains(name))
                QVERIFY2(!QFileInfo::exists(ws.in() + "/" + name), qPrintable(name));
            else
                QVERIFY2(read_file(ws.in() + "/" + name) == read_file(originals + "/" + name), qPrintable(name));
        }
        // A run that ends with an error says why in its last line; the
        // clips it had yet to take have no line of their own.
        if (recorder.boxes.empty() || recorder.boxes.back().kind != BoxKind::Information)
            return;
        const QStringList left = clip_entries(ws.in());
        for (const QString &name : left)
            QVERIFY2(lines_for(lines, name) == 1, qPrintable(name + "\n" + recorder.text()));
        QCOMPARE(box_count(recorder), int(left.size()));
    }

private slots:
    // A clip that starts late (its pictures and sound 0.3 s after the
    // clock's start, as a recorder started early writes it): FFmpeg 5.1's
    // copy plays it as shot only as the last part, and the check refuses
    // it first or with a part after it, naming it (FFmpeg 4.1's copy plays
    // it anywhere). Named, it is tried once more at the back, then at the
    // front, and failing there it is set aside; the others are merged
    // without it.
    void one_clip_that_cannot_join_costs_only_itself_data()
    {
        QTest::addColumn<int>("good");
        QTest::addColumn<int>("late");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stays"); // at most, clips left in the clip folder
        QTest::newRow("one late start among four") << 4 << 1 << 5 << 0;
        // Only one of them can be last.
        QTest::newRow("two late starts among three") << 3 << 2 << 5 << 1;
        // Each fails first: one is set aside, and the other has no partner.
        QTest::newRow("two late starts alone") << 0 << 2 << 5 << 2;
    }

    void one_clip_that_cannot_join_costs_only_itself()
    {
        QFETCH(int, good);
        QFETCH(int, late);
        QFETCH(int, size);
        QFETCH(int, stays);
        Workspace ws;
        for (int i = 0; i < good; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/good%2.mp4").arg(ws.in()).arg(i), {.seconds = 0.6, .tone = i}));
        for (int i = 0; i < late; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/late%2.mp4").arg(ws.in()).arg(i),
                              {.seconds = 0.6, .tone = 20 + i, .start_offset = 0.3}));
        const QString originals = keep_originals(ws);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), size, recorder.sink(), nullptr, {.pause = {}});

        check_run(ws, originals, recorder);
        QVERIFY2(clip_entries(ws.in()).size() <= stays, qPrintable(recorder.text()));
        // The good clips are all in results, whatever came with them.
        for (int i = 0; i < good; ++i)
            QVERIFY2(!QFileInfo::exists(QStringLiteral("%1/good%2.mp4").arg(ws.in()).arg(i)), qPrintable(recorder.text()));
        // The tries end: each takes a clip out or moves one to an end it
        // never went to.
        QVERIFY(recorder.lines.filter(kMerging).size() <= 3 * (good + late));
    }

    // Codecs the MP4 muxer does not write end every merge with "ffmpeg thoát
    // với mã 1": such clips are set aside when groups are picked, and the
    // census counts them among the clips that cannot be merged.
    void codecs_mp4_cannot_carry_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("audio_options");
        QTest::newRow("float PCM in a QuickTime file named .mp4")
            << "mov" << QStringList{"-c:a", "pcm_f32le"};
        QTest::newRow("16-bit PCM in a QuickTime file named .mp4")
            << "mov" << QStringList{"-c:a", "pcm_s16le"};
        // Written only as experimental, which the merge does not ask for.
        QTest::newRow("FLAC") << "mp4" << QStringList{"-c:a", "flac", "-strict", "-2"};
    }

    void codecs_mp4_cannot_carry()
    {
        QFETCH(QString, container);
        QFETCH(QStringList, audio_options);
        const ClipSpec odd{.tone = 10, .audio_options = audio_options, .container = container};
        if (const QString missing = missing_for(odd); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        Workspace ws;
        for (int i = 0; i < 3; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/good%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/odd%2.mp4").arg(ws.in()).arg(i),
                              {.tone = 10 + i, .audio_options = audio_options, .container = container}));
        QCOMPARE(census_line(take_folder_census(ws.in())),
                 QStringLiteral("5 video · 1 nhóm cùng định dạng (nhiều nhất: 320x240, 25 khung/giây, 3 video) · "
                                "0 không đọc được · 2 không ghép được"));
        const QString originals = keep_originals(ws);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr, {.pause = {}});
        check_run(ws, originals, recorder);
        QCOMPARE(clip_entries(ws.in()), (QStringList{"odd0.mp4", "odd1.mp4"}));
        for (const QString name : {"odd0.mp4", "odd1.mp4"}) {
            QVERIFY2(recorder.lines.contains(
                         QStringLiteral("⚠️ Bỏ qua (định dạng hình hoặc tiếng không chép được vào MP4): ") + name),
                     qPrintable(recorder.text()));
        }
        // Never tried: no group holds them, no merge failed.
        QCOMPARE(recorder.lines.filter(kMerging).size(), 1);
        QVERIFY(recorder.lines.filter(QStringLiteral("❌")).isEmpty());
    }

    // Whatever stays in the clip folder has one line that says why, the
    // box counts it, and an output folder that went away is said to be gone.
    void every_clip_left_has_its_line_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected_line"); // the start of a line the log must have
        QTest::newRow("the last clip of a format")
            << "last" << QStringLiteral("⚠️ Bỏ qua (không còn video cùng định dạng để ghép): ");
        QTest::newRow("a link named .mp4") << "link" << QStringLiteral("⚠️ Bỏ qua (là liên kết, không phải tệp video): ");
        QTest::newRow("a folder named .mp4") << "folder" << QStringLiteral("⚠️ Bỏ qua (là thư mục, không phải tệp video): ");
        QTest::newRow("a FIFO named .mp4") << "fifo" << QStringLiteral("⚠️ Bỏ qua (không phải tệp video thông thường): ");
        QTest::newRow("an empty removal note") << "empty-note" << QStringLiteral("🧹 Bỏ ghi chú ghi dở");
        QTest::newRow("a half-written removal note") << "half-note" << QStringLiteral("🧹 Bỏ ghi chú ghi dở");
        QTest::newRow("a removal note that cannot be deleted")
            << "stuck-note" << QStringLiteral("⚠️ Không xóa được ghi chú của lần chạy trước");
        QTest::newRow("output folder moved away during the last group")
            << "output-gone" << QStringLiteral("❌ Lỗi: thư mục Output");
    }

    void every_clip_left_has_its_line()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected_line);
        Workspace ws;
        const int clips = kind == "last" ? 3 : 4;
        for (int i = 0; i < clips; ++i)
            QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), {.tone = i}));
        QString note;
        if (kind == "link") {
            QVERIFY(make_clip(ws.file("elsewhere.mp4"), {.tone = 9}));
            if (!make_symbolic_link(ws.file("elsewhere.mp4"), ws.in() + "/link.mp4"))
                QSKIP(running_under_wine() ? "wine cannot make symbolic links"
                                           : "no right to make symbolic links (Windows Developer Mode is off)");
        } else if (kind == "folder") {
            QVERIFY(QDir(ws.in()).mkdir("x.mp4"));
        } else if (kind == "fifo") {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(ws.in() + "/pipe.mp4").constData(), 0600), 0);
#else
            QSKIP("no FIFOs on Windows");
#endif
        } else if (kind.endsWith("-note")) {
            note = ws.in() + "/" + removal_note_name();
            PendingRemoval pending{ws.out(), {}, {{"clip0.mp4", {}}}};
            const QByteArray text = note_text(pending);
            QVERIFY(write_file(note, kind == "half-note" ? text.left(text.size() / 2) : QByteArray()));
            if (kind == "stuck-note" && !chattr("+i", note))
                QSKIP("no immutable files here (chattr)");
        } else if (kind == "output-gone") {
            if (host_platform() == Platform::Windows)
                QSKIP("Windows moves no folder in which a file is open (the merge holds its unfinished result)");
            // Moved away once ffmpeg has started, as a user tidying up might.
            ws.install_fake_ffmpeg(QStringLiteral("move:out>moved;real"));
        }
        const QString originals = keep_originals(ws);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), kind == "last" ? 2 : 10, recorder.sink(), nullptr, {.pause = {}});
        if (kind == "stuck-note")
            chattr("-i", note);

        QVERIFY2(!recorder.lines.filter(QRegularExpression("^" + QRegularExpression::escape(expected_line))).isEmpty(),
                 qPrintable(recorder.text()));
        QCOMPARE(recorder.boxes.size(), size_t(1));
        check_run(ws, originals, recorder, kind == "output-gone" ? ws.file("moved") : QString());
        if (kind == "output-gone") {
            QCOMPARE(recorder.boxes[0].kind, BoxKind::Error);
            QVERIFY2(recorder.boxes[0].text.contains(QStringLiteral("không còn tồn tại")), qPrintable(recorder.boxes[0].text));
            QCOMPARE(int(file_names(ws.in()).size()), clips);
            return;
        }
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Information);
        const qsizetype left = clip_entries(ws.in()).size();
        QCOMPARE(int(left), kind == "last" || kind == "link" || kind == "folder" || kind == "fifo" ? 1 : 0);
        if (kind == "link")
            QVERIFY(QFileInfo(ws.in() + "/link.mp4").isSymLink());
    }
};

VELKARO_TEST_MAIN(MergeRunYieldTest)
#include "tst_merge_run_yield.moc"
