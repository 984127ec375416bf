#include "clip_probe.h"
#include "durable_files.h"
#include "group_merge.h"
#include "merge_run.h"
#include "names.h"
#include "platform.h"
#include "run_outcome.h"
#include "support.h"
#include "test_main.h"
#include "video_listing.h"

#include <QDeadlineTimer>
#include <QDateTime>
#include <QtEndian>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FileStep)

namespace {

const QString kChecking = QStringLiteral("🔍 Đang kiểm tra video trùng lặp...");
const QString kNext = QStringLiteral("🔁 Tiếp tục vòng lặp...\n");
const QString kDone = QStringLiteral("🎉 Hoàn thành! Không còn video để ghép.");
const QString kLeftOver = QStringLiteral("⚠️ Bỏ qua (không còn video cùng định dạng để ghép): ");

QString summary(int removed)
{
    return QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa %1 video.\n").arg(removed);
}

QList<QStringList> groups_in(const QStringList &lines)
{
    QList<QStringList> groups;
    for (const QString &line : lines) {
        if (line.startsWith(kMerging))
            groups << group_of(line);
    }
    return groups;
}

// Video and audio packets of every file of a folder together.
std::pair<qint64, qint64> packets_in(const QString &folder)
{
    std::pair<qint64, qint64> sum;
    for (const QString &name : list_videos(folder).names) {
        sum.first += packets_of(folder + "/" + name, StreamKind::Video);
        sum.second += packets_of(folder + "/" + name, StreamKind::Audio);
    }
    return sum;
}

struct Clips
{
    QStringList names;
    std::pair<qint64, qint64> packets; // of all good clips
};

Clips make_clips(const QString &folder, int count, const ClipSpec &base = {})
{
    Clips clips;
    for (int i = 0; i < count; ++i) {
        ClipSpec spec = base;
        spec.tone = base.tone + i;
        const QString name = QStringLiteral("clip%1.mp4").arg(i);
        if (!make_clip(folder + "/" + name, spec))
            return {};
        clips.names << name;
    }
    clips.packets = packets_in(folder);
    return clips;
}

// An MP4 file's top-level boxes (ftyp, moov, then moof and mdat for each
// fragment of a fragmented file), as a recorder writes them one by one.
QList<QByteArray> top_level_boxes(const QByteArray &file)
{
    QList<QByteArray> boxes;
    for (qsizetype at = 0; at + 8 <= file.size();) {
        qint64 size = qFromBigEndian<quint32>(file.constData() + at);
        if (size == 1 && at + 16 <= file.size())
            size = qint64(qFromBigEndian<quint64>(file.constData() + at + 8));
        else if (size == 0)
            size = file.size() - at;
        if (size < 8 || at + size > file.size())
            return {};
        boxes << file.mid(at, size);
        at += size;
    }
    return boxes;
}

} // namespace

class MergeRunTest : public QObject
{
    Q_OBJECT

private:
    // What every run must keep: a clip gone from the input folder is inside
    // a verified output, so the outputs hold exactly the packets that left.
    void check_nothing_lost(const QString &input, const QString &output, std::pair<qint64, qint64> before)
    {
        const auto left = packets_in(input);
        const auto merged = packets_in(output);
        QCOMPARE(left.first + merged.first, before.first);
        QCOMPARE(left.second + merged.second, before.second);
    }

    // A copy of every clip of the input folder, to compare with afterwards.
    QString keep_originals(const Workspace &ws, const QString &suffix = {})
    {
        const QString folder = ws.file("originals" + suffix);
        QDir().mkpath(folder);
        for (const QString &name : file_names(ws.in()))
            QFile::copy(ws.in() + "/" + name, folder + "/" + name);
        return folder;
    }

    // The promise of a run, from its log: every group logged as merged is in
    // an output that plays as its parts, and every other clip is still in the
    // input folder byte for byte (but for those a test changed itself).
    void check_nothing_lost(const Workspace &ws, const QString &originals, const QStringList &lines,
                            const QStringList &touched, QString input = {}, QString output = {})
    {
        input = input.isEmpty() ? ws.in() : input;
        output = output.isEmpty() ? ws.out() : output;
        QStringList merged;
        for (const LoggedGroup &group : logged_groups(lines)) {
            if (!group.merged)
                continue;
            QStringList parts;
            for (const QString &part : group.parts)
                parts << originals + "/" + part;
            QString why;
            QVERIFY2(plays_as_parts(output + "/" + group.result, parts, &why), qPrintable(why));
            merged << group.parts;
        }
        for (const QString &name : file_names(originals)) {
            if (merged.contains(name) || touched.contains(name))
                continue;
            QVERIFY2(read_file(input + "/" + name) == read_file(originals + "/" + name), qPrintable(name));
        }
    }

private slots:
    void road_of_one_run()
    {
        Workspace ws;
        for (const char *name : {"a", "b", "c", "e"})
            QVERIFY(make_clip(ws.in() + "/" + name + ".mp4", {.tone = name[0]}));
        QVERIFY(QFile::copy(ws.in() + "/a.mp4", ws.in() + "/d.mp4"));
        const QStringList listed = list_videos(ws.in()).names;
        // Of a and its copy d, the one listed later goes.
        const QString copy = listed.indexOf("a.mp4") < listed.indexOf("d.mp4") ? "d.mp4" : "a.mp4";
        QStringList remaining = listed;
        remaining.removeAll(copy);
        const auto before = packets_in(ws.in());

        Recorder recorder;
        QElapsedTimer timer;
        timer.start();
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.settle = {}});
        // One pause of half a second between the two cycles.
        QVERIFY(timer.elapsed() >= 500);

        QCOMPARE(recorder.lines.size(), 9);
        QCOMPARE(recorder.lines.mid(0, 3),
                 (QStringList{kChecking, QStringLiteral("⚠️ Xóa bản trùng: ") + copy, summary(1)}));
        const QStringList group = group_of(recorder.lines[3]);
        QCOMPARE(recorder.lines[3], kMerging + list_form(group));
        QCOMPARE(group.size(), 3);
        for (const QString &name : group)
            QVERIFY(remaining.contains(name));
        for (const QString &name : group)
            remaining.removeAll(name);
        QCOMPARE(remaining.size(), 1);
        // The clip left over says why it stays, and the box counts it.
        QCOMPARE(recorder.lines.mid(4),
                 (QStringList{kMerged, kNext, kLeftOver + remaining[0],
                              QStringLiteral("⚠️ Còn 1 video không ghép được trong thư mục nguồn."), kDone}));
        QCOMPARE(recorder.text(), recorder.lines.join("\n") + "\n");
        QVERIFY(recorder.text().contains(summary(1) + "\n" + kMerging));

        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Xong!"));
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Information);

        QCOMPARE(file_names(ws.in()), remaining);
        QCOMPARE(file_names(ws.out()), QStringList{base_name(group)});
        QCOMPARE(read_file(ws.file("list.txt")), concat_list_text(group, ws.in()));
        // d was a copy of a: the packets of one of them are gone for good.
        const qint64 copy_video = packets_of(ws.out() + "/" + base_name(group), StreamKind::Video);
        QVERIFY(copy_video > 0);
        QVERIFY(before.first > packets_in(ws.in()).first + copy_video);
    }

    void cycles_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("group_sizes");
        QTest::addColumn<int>("left");

        QTest::newRow("five clips, size 3") << 5 << 3 << QList<int>{3, 2} << 0;
        QTest::newRow("four clips, size 3") << 4 << 3 << QList<int>{3} << 1;
        QTest::newRow("four clips, size 10") << 4 << 10 << QList<int>{4} << 0;
    }

    void cycles()
    {
        QFETCH(int, clips);
        QFETCH(int, size);
        QFETCH(QList<int>, group_sizes);
        QFETCH(int, left);
        Workspace ws;
        const Clips made = make_clips(ws.in(), clips);
        QCOMPARE(made.names.size(), clips);

        Recorder recorder;
        process_thread(ws.in(), ws.out(), size, recorder.sink(), nullptr, {.pause = {}, .settle = {}});

        const QList<QStringList> groups = groups_in(recorder.lines);
        QList<int> sizes;
        for (const QStringList &group : groups)
            sizes << int(group.size());
        QCOMPARE(sizes, group_sizes);
        QCOMPARE(recorder.lines.count(kMerged), groups.size());
        QCOMPARE(recorder.lines.last(), kDone);
        QCOMPARE(file_names(ws.in()).size(), left);
        QCOMPARE(file_names(ws.out()).size(), groups.size());
        for (const QStringList &group : groups)
            QVERIFY(QFile::exists(ws.out() + "/" + base_name(group)));
        check_nothing_lost(ws.in(), ws.out(), made.packets);
    }

    // Names as users give them: quotes, which the list file must escape,
    // blanks and Vietnamese letters.
    void names_users_give()
    {
        Workspace ws;
        const QStringList names{"it's mine.mp4", "Đà Lạt – chiều.mp4", "'quoted'.mp4"};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_clip(ws.in() + "/" + names[i], {.tone = i}));
        const auto before = packets_in(ws.in());

        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QCOMPARE(recorder.lines.last(), kDone);
        QCOMPARE(recorder.lines.count(kMerged), 1);
        const QStringList results = file_names(ws.out());
        QCOMPARE(results.size(), 1);
        for (const QString &name : names)
            QVERIFY2(results.front().contains(name.chopped(4)), qPrintable(results.front()));
        QCOMPARE(file_names(ws.in()), QStringList{});
        check_nothing_lost(ws.in(), ws.out(), before);
    }

    void nothing_to_merge_data()
    {
        QTest::addColumn<int>("clips");
        QTest::newRow("no video") << 0;
        QTest::newRow("one video") << 1;
    }

    void nothing_to_merge()
    {
        QFETCH(int, clips);
        Workspace ws;
        make_clips(ws.in(), clips);
        QVERIFY(write_file(ws.in() + "/notes.txt", "not a video"));
        ws.install_fake_ffmpeg("touch:ran;exit:1");

        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        const QStringList left_over =
            clips == 0 ? QStringList{}
                       : QStringList{kLeftOver + "clip0.mp4", QStringLiteral("⚠️ Còn 1 video không ghép được trong thư mục nguồn.")};
        QCOMPARE(recorder.lines, (QStringList{kChecking, summary(0)} + left_over + QStringList{kDone}));
        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].text, clips == 0 ? QStringLiteral("Đã ghép xong tất cả video.")
                                                    : QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));
        QVERIFY(!QFile::exists(ws.file("ran")));
        QCOMPARE(file_names(ws.in()).size(), clips + 1);
    }

    // Copies are only what is byte for byte the same: a clip of the same
    // size that differs past the first block read is merged, not deleted.
    void copies_data()
    {
        QTest::addColumn<bool>("one_byte_apart");
        QTest::newRow("three identical copies") << false;
        QTest::newRow("one of them a byte apart, past the first block") << true;
    }

    void copies()
    {
        QFETCH(bool, one_byte_apart);
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/x.mp4"));
        QVERIFY(QFile::copy(ws.in() + "/x.mp4", ws.in() + "/y.mp4"));
        QVERIFY(QFile::copy(ws.in() + "/x.mp4", ws.in() + "/z.mp4"));
        if (one_byte_apart) {
            QByteArray bytes = read_file(ws.in() + "/y.mp4");
            QVERIFY(bytes.size() > 2 * 4096);
            bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
            QFile::remove(ws.in() + "/y.mp4");
            QVERIFY(write_file(ws.in() + "/y.mp4", bytes));
        }
        const QString originals = keep_originals(ws);
        const QStringList listed = list_videos(ws.in()).names;
        const QString first = listed.first();
        // Of x and its copy z, the one listed later goes.
        const QString copy = listed.indexOf("x.mp4") < listed.indexOf("z.mp4") ? "z.mp4" : "x.mp4";

        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QCOMPARE(recorder.lines.last(), kDone);
        const int copies = one_byte_apart ? 1 : 2;
        QCOMPARE(recorder.lines.count(summary(copies)), 1);
        QCOMPARE(recorder.lines.filter(QStringLiteral("⚠️ Xóa bản trùng: ")).size(), copies);
        if (!one_byte_apart) {
            QCOMPARE(file_names(ws.in()), QStringList{first});
            return;
        }
        // The two distinct clips are in the one result, y among them.
        QVERIFY(recorder.lines.contains(QStringLiteral("⚠️ Xóa bản trùng: ") + copy));
        check_nothing_lost(ws, originals, recorder.lines, {copy});
        QCOMPARE(file_names(ws.out()).size(), 1);
        QVERIFY2(file_names(ws.out()).first().contains("y"), qPrintable(recorder.text()));
    }

    // Merged results land among the clips and are merged again until one
    // file holds everything.
    void output_folder_is_input_folder()
    {
        Workspace ws;
        const Clips made = make_clips(ws.in(), 5);
        Recorder recorder;
        process_thread(ws.in(), ws.in(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QCOMPARE(recorder.lines.last(), kDone);
        QVERIFY2(recorder.lines.filter("❌").isEmpty(), qPrintable(recorder.text()));
        const QStringList left = file_names(ws.in());
        QVERIFY2(left.size() == 1, qPrintable(recorder.text()));
        QCOMPARE(packets_in(ws.in()), made.packets);
        QVERIFY(groups_in(recorder.lines).size() >= 4);
    }

    // Every fault leaves each clip that is in no verified output where it
    // was, byte for byte, and every output plays as the group it names.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("expected_line"); // the start of a line the log must have
        // Clips the run could not merge; -1 where that depends on the order
        // drawn: a clip that matches no other is set aside when it comes
        // first, and is the one left over when it comes last.
        QTest::addColumn<int>("stuck");
        QTest::addColumn<QStringList>("touched");   // changed behind the run's back

        const QString unreadable = QStringLiteral("⚠️ Bỏ qua video lỗi (không đọc được): bad.mp4");
        const QString drops = QStringLiteral("⚠️ Bỏ qua (có phụ đề hoặc nhiều luồng âm thanh, ghép sẽ mất dữ liệu): bad.mp4");
        const QString failed = QStringLiteral("❌ Ghép thất bại, giữ nguyên video gốc: ");
        QTest::newRow("truncated clip") << "truncated" << 10 << unreadable << 1 << QStringList{};
        QTest::newRow("truncated clip, index first") << "truncated-faststart" << 10 << unreadable << 1 << QStringList{};
        QTest::newRow("not an MP4") << "text" << 10 << unreadable << 1 << QStringList{};
        QTest::newRow("picture size differs") << "large" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("no sound") << "silent" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("frame rate differs") << "rate" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("shot upright among sideways clips") << "rotated" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("pixels not square") << "sar" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("AAC Main among AAC LC") << "aac-main" << 10 << QString() << -1 << QStringList{};
        QTest::newRow("subtitle track") << "subtitles" << 10 << drops << 1 << QStringList{};
        QTest::newRow("second sound track") << "dubbed" << 10 << drops << 1 << QStringList{};
        QTest::newRow("folder named x.mp4")
            << "folder" << 10 << QStringLiteral("⚠️ Bỏ qua (là thư mục, không phải tệp video): x.mp4") << 1 << QStringList{};
        QTest::newRow("name with a line break")
            << "newline" << 10 << QStringLiteral("⚠️ Bỏ qua (tên tệp chứa ký tự xuống dòng): 'bad\\nname.mp4'") << 1
            << QStringList{};
        QTest::newRow("ffmpeg exits non-zero") << "tool-fails" << 3 << failed + "ffmpeg thoát với mã 1" << 3
                                               << QStringList{};
        // A crash tells nothing about the clips: the group is tried once
        // more, and only a second crash keeps its clips.
        QTest::newRow("ffmpeg crashes once") << "tool-crashes-once" << 3 << failed + "ffmpeg bị dừng đột ngột" << 0
                                             << QStringList{};
        QTest::newRow("ffmpeg crashes every time")
            << "tool-crashes" << 3 << failed + "ffmpeg bị dừng đột ngột" << 3 << QStringList{};
        QTest::newRow("ffmpeg spoils its result")
            << "tool-spoils" << 3 << failed + "dữ liệu trong tệp kết quả khác video gốc" << 3 << QStringList{};
        // Every part in place, then the first once more.
        QTest::newRow("ffmpeg adds a part at the end")
            << "tool-repeats" << 3 << failed + "dữ liệu trong tệp kết quả khác video gốc" << 3 << QStringList{};
        // Only the bytes of one sound packet tell, which no decoded join sees.
        QTest::newRow("ffmpeg changes a byte of the sound")
            << "tool-flips" << 3 << failed + "dữ liệu trong tệp kết quả khác video gốc" << 3 << QStringList{};
        // The two others are merged again without it.
        QTest::newRow("clip deleted between listing and merge")
            << "vanishes" << 3 << failed << 0 << QStringList{"clip0.mp4", "clip1.mp4", "clip2.mp4"};
        // The two others are merged again without it.
        QTest::newRow("clip changed while it is merged")
            << "grows" << 3 << QStringLiteral("⚠️ Video gốc đã thay đổi trong khi ghép, giữ nguyên: clip1.mp4") << 1
            << QStringList{"clip1.mp4"};
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, size);
        QFETCH(QString, expected_line);
        QFETCH(int, stuck);
        QFETCH(QStringList, touched);
        if (fault == "newline" && host_platform() == Platform::Windows)
            QSKIP("Windows allows no line break in a file name");
        if (fault == "subtitles") {
            if (const QString missing = missing_for({.subtitles = true}); !missing.isEmpty())
                QSKIP(qPrintable(missing));
        }
        Workspace ws;
        const Clips made = make_clips(ws.in(), 3);
        QCOMPARE(made.names.size(), 3);
        const QString bad = ws.in() + "/bad.mp4";

        if (fault == "truncated" || fault == "truncated-faststart") {
            QVERIFY(make_clip(bad, {.faststart = fault == "truncated-faststart", .tone = 9}));
            QFile file(bad);
            QVERIFY(file.resize(file.size() / 2));
        } else if (fault == "text") {
            QVERIFY(write_file(bad, "this is a shopping list, not a video\n"));
        } else if (fault == "large") {
            QVERIFY(make_clip(bad, {.width = 640, .height = 480, .tone = 9}));
        } else if (fault == "rate") {
            QVERIFY(make_clip(bad, {.rate = 30, .tone = 9}));
        } else if (fault == "silent") {
            QVERIFY(make_clip(bad, {.audio = false, .tone = 9}));
        } else if (fault == "rotated") {
            QVERIFY(make_clip(bad, {.tone = 9, .rotate = 90}));
        } else if (fault == "sar") {
            QVERIFY(make_clip(bad, {.tone = 9, .sar = "4/3"}));
        } else if (fault == "aac-main") {
            QVERIFY(make_clip(bad, {.tone = 9, .audio_options = {"-c:a", "aac", "-profile:a", "aac_main"}}));
        } else if (fault == "subtitles") {
            QVERIFY(make_clip(bad, {.tone = 9, .subtitles = true}));
        } else if (fault == "dubbed") {
            QVERIFY(make_clip(bad, {.second_audio = true, .tone = 9}));
        } else if (fault == "folder") {
            QVERIFY(QDir(ws.in()).mkdir("x.mp4"));
        } else if (fault == "newline") {
            QVERIFY(make_clip(ws.in() + "/bad\nname.mp4", {.tone = 9}));
        } else if (fault == "tool-fails") {
            ws.install_fake_ffmpeg("exit:1");
        } else if (fault == "tool-crashes-once") {
            ws.install_fake_ffmpeg("once:" + ws.file("crashed") + ";crash;real");
        } else if (fault == "tool-crashes") {
            ws.install_fake_ffmpeg("crash");
        } else if (fault == "tool-spoils") {
            ws.install_fake_ffmpeg("real;spoil");
        } else if (fault == "tool-repeats") {
            ws.install_fake_ffmpeg("repeat-first;real");
        } else if (fault == "tool-flips") {
            ws.install_fake_ffmpeg("real;flip-sound");
        } else if (fault == "vanishes") {
            // Deletes the second listed clip just before the real tool first runs.
            ws.install_fake_ffmpeg("unless:removed;remove:2;touch:removed;real");
        } else if (fault == "grows") {
            // A clip still being written: it grows after ffmpeg has read it.
            ws.install_fake_ffmpeg("real;append:in/clip1.mp4");
        }
        const QString originals = keep_originals(ws);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), size, recorder.sink(), nullptr, {.pause = {}, .settle = {}});

        QCOMPARE(recorder.lines.last(), kDone);
        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Xong!"));
        if (!expected_line.isEmpty()) {
            const bool logged = std::any_of(recorder.lines.begin(), recorder.lines.end(),
                                            [&](const QString &line) { return line.startsWith(expected_line); });
            QVERIFY2(logged, qPrintable(recorder.text()));
        }
        check_nothing_lost(ws, originals, recorder.lines, touched);
        if (fault == "folder")
            QVERIFY(QFileInfo(ws.in() + "/x.mp4").isDir());
        if (fault == "vanishes") {
            // Which clip the fake removed depends on the order drawn; the two
            // others are in the result.
            QCOMPARE(file_names(ws.in()), QStringList{});
            QCOMPARE(groups_in(recorder.lines).size(), 2);
            QCOMPARE(groups_in(recorder.lines).back().size(), 2);
        }
        // Where nothing went wrong with the tool, the three good clips made
        // it into one output.
        QCOMPARE(file_names(ws.out()).size(), stuck >= 2 ? 0 : 1);
        if (stuck < 0) {
            // A clip of another format is never merged, whichever rule tells
            // it apart: the result would show it otherwise than it was shot.
            QCOMPARE(read_file(bad), read_file(originals + "/bad.mp4"));
            return;
        }

        const QString stuck_line = QStringLiteral("⚠️ Còn %1 video không ghép được trong thư mục nguồn.").arg(stuck);
        QCOMPARE(recorder.lines.contains(stuck_line), stuck > 0);
        QCOMPARE(recorder.boxes[0].text,
                 stuck > 0 ? QStringLiteral("Đã ghép xong. Còn %1 video không ghép được trong thư mục nguồn.").arg(stuck)
                           : QStringLiteral("Đã ghép xong tất cả video."));
    }

    // Camera numbering starts again: a later run's a + b must not replace
    // the first run's a_b.mp4, whose sources are long gone.
    void repeated_run_on_new_clips_of_the_same_names()
    {
        Workspace ws;
        QByteArray first_results;
        for (int run = 0; run < 2; ++run) {
            QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 10 * run + 1}));
            QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 10 * run + 2}));
            const QString originals = keep_originals(ws, QString::number(run));
            Recorder recorder;
            process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
            QCOMPARE(recorder.boxes.back().text, QStringLiteral("Đã ghép xong tất cả video."));
            check_nothing_lost(ws, originals, recorder.lines, {});
            if (run == 0) {
                // Both orders' names taken, so that the second run meets
                // one whichever order it draws.
                const QString made = file_names(ws.out()).value(0);
                const QString other = made == "a_b.mp4" ? "b_a.mp4" : "a_b.mp4";
                QVERIFY(QFile::copy(ws.out() + "/" + made, ws.out() + "/" + other));
                first_results = read_file(ws.out() + "/a_b.mp4") + read_file(ws.out() + "/b_a.mp4");
            }
        }
        const QStringList results = file_names(ws.out());
        QCOMPARE(results.size(), 3);
        QVERIFY2(results.contains("a_b (2).mp4") || results.contains("b_a (2).mp4"), qPrintable(results.join(' ')));
        QCOMPARE(read_file(ws.out() + "/a_b.mp4") + read_file(ws.out() + "/b_a.mp4"), first_results);
    }

    // What keeps results out of the output folder, for the run and the
    // group merge alike: a file that could not be made there says so even
    // where the folder is gone; a folder that is there is full only where
    // its free room is known and too small.
    void output_folder_problems_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("write_error");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("text"); // "@" the folder
        const qint64 mb = 1 << 20;
        QTest::newRow("fine") << "out" << 3 * mb << 4 * mb << "" << int(RunProblem::None) << "";
        QTest::newRow("free room unknown") << "out" << 3 * mb << qint64(-1) << "" << int(RunProblem::None) << "";
        QTest::newRow("exactly enough") << "out" << 3 * mb << 3 * mb << "" << int(RunProblem::None) << "";
        QTest::newRow("full") << "out" << 3 * mb << qint64(1) << "" << int(RunProblem::OutputFull)
                              << "không đủ chỗ trống trong thư mục Output \"@\": cần 3.0 MB, còn 0.0 MB";
        QTest::newRow("full, in GB") << "out" << (qint64(5) << 30) << (qint64(3) << 29) << ""
                                     << int(RunProblem::OutputFull)
                                     << "không đủ chỗ trống trong thư mục Output \"@\": cần 5.0 GB, còn 1.5 GB";
        QTest::newRow("gone") << "gone" << 3 * mb << qint64(1) << "" << int(RunProblem::OutputGone)
                              << "thư mục Output \"@\" không còn tồn tại";
        QTest::newRow("not writable") << "gone" << qint64(0) << qint64(-1) << "Permission denied"
                                      << int(RunProblem::OutputNotWritable)
                                      << "không ghi được vào thư mục Output \"@\" (Permission denied)";
    }

    void output_folder_problems()
    {
        QFETCH(QString, folder);
        QFETCH(qint64, bytes);
        QFETCH(qint64, free);
        QFETCH(QString, write_error);
        QFETCH(int, problem);
        QFETCH(QString, text);
        Workspace ws;
        const QString path = ws.path() + "/" + folder;
        const RunIssue issue = output_folder_problem(path, {bytes, free, write_error});
        QCOMPARE(int(issue.problem), problem);
        QCOMPARE(issue.text, QString(text).replace("@", path));
    }

    // Failures that every following merge would repeat end the run with the
    // failure report instead of failing group after group.
    void hopeless_output_folder_ends_the_run_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("what");
        QTest::newRow("output folder removed during the run") << "removed" << QStringLiteral("không còn tồn tại");
        QTest::newRow("output volume full") << "full" << QStringLiteral("không đủ chỗ trống");
    }

    void hopeless_output_folder_ends_the_run()
    {
        QFETCH(QString, fault);
        QFETCH(QString, what);
        Workspace ws;
        const Clips made = make_clips(ws.in(), 4);
        const QString originals = keep_originals(ws);
        Recorder recorder;
        RunSink sink = recorder.sink();
        RunOptions options{.pause = {}, .settle = {}};
        if (fault == "removed") {
            // The folder goes once the first group is merged.
            sink.log = [&](const QString &line) {
                recorder.lines << line;
                if (line == kMerged)
                    QDir(ws.out()).removeRecursively();
            };
        } else {
            options.free_space = [](const QString &) { return qint64(1000); };
        }
        process_thread(ws.in(), ws.out(), 2, sink, nullptr, options);

        const QString failure = recorder.lines.last();
        QVERIFY2(failure.startsWith(QStringLiteral("❌ Lỗi: ")) && failure.contains(what), qPrintable(recorder.text()));
        QVERIFY(failure.contains(ws.out()));
        if (fault == "full")
            QVERIFY2(failure.contains(QStringLiteral("cần")) && failure.contains(QStringLiteral("còn 0.0 MB")),
                     qPrintable(failure));
        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Error);
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("Đã dừng ghép video: ") + failure.mid(7));
        QCOMPARE(groups_in(recorder.lines).size(), fault == "removed" ? 1 : 0);
        QCOMPARE(file_names(ws.in()).size(), fault == "removed" ? 2 : 4);
        if (fault == "full")
            check_nothing_lost(ws, originals, recorder.lines, {});
    }

    // A second window started on a clip folder that a first is merging is
    // refused at once: it would merge and delete what the first is about to
    // merge, and count the clips the first took as failures. The first merges
    // everything; once it is over the folder is free again.
    void a_second_run_on_one_clip_folder_is_refused()
    {
        Workspace ws;
        QDir(ws.path()).mkpath("out2");
        QVERIFY(make_clips(ws.in(), 4).names.size() == 4);
        const QString originals = keep_originals(ws);
        ws.install_fake_ffmpeg("touch:" + ws.file("started") + ";sleep:1500;real");
        Recorder first, second;
        LastingResult<void> running = run_on_lasting_thread(
            [&] { process_thread(ws.in(), ws.out(), 2, first.sink(), nullptr, {.pause = {}, .settle = {}}); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("started")), 60000);
        process_thread(ws.in(), ws.file("out2"), 2, second.sink(), nullptr, {.pause = {}, .settle = {}});
        const QString refusal = QStringLiteral("một cửa sổ Velkaro khác đang ghép thư mục video này (%1)")
                                    .arg(QDir::toNativeSeparators(ws.in()));
        QCOMPARE(second.lines, QStringList{QStringLiteral("❌ Lỗi: ") + refusal});
        QCOMPARE(second.boxes.size(), size_t(1));
        QCOMPARE(second.boxes.back().text, QStringLiteral("Đã dừng ghép video: ") + refusal);
        running.get();
        QCOMPARE(first.boxes.back().text, QStringLiteral("Đã ghép xong tất cả video."));
        check_nothing_lost(ws, originals, first.lines, {});
        QVERIFY(file_names(ws.file("out2")).isEmpty());
        // Over: the next run may work on the folder.
        Recorder third;
        process_thread(ws.in(), ws.file("out2"), 2, third.sink(), nullptr, {.pause = {}, .settle = {}});
        QVERIFY(!third.text().contains(refusal));
    }

    // Two windows started from one icon share a working directory and so
    // "list.txt": each must merge only its own clips.
    void two_runs_at_once_in_one_working_directory()
    {
        Workspace ws;
        QDir(ws.path()).mkpath("in2");
        QDir(ws.path()).mkpath("out2");
        QVERIFY(make_clips(ws.in(), 4).names.size() == 4);
        QVERIFY(make_clips(ws.file("in2"), 4, {.tone = 20}).names.size() == 4);
        const QString originals = keep_originals(ws);
        QDir(ws.path()).mkpath("orig2");
        for (const QString &name : file_names(ws.file("in2")))
            QVERIFY(QFile::copy(ws.file("in2/" + name), ws.file("orig2/" + name)));
        // Slow between reading the list and writing, so that the runs overlap.
        ws.install_fake_ffmpeg("sleep:400;real");

        Recorder first, second;
        // On a lasting thread, as the window runs its run.
        LastingResult<void> other = run_on_lasting_thread(
            [&] { process_thread(ws.file("in2"), ws.file("out2"), 2, second.sink(), nullptr, {.pause = {}, .settle = {}}); });
        process_thread(ws.in(), ws.out(), 2, first.sink(), nullptr, {.pause = {}, .settle = {}});
        other.get();
        QCOMPARE(first.boxes.back().text, QStringLiteral("Đã ghép xong tất cả video."));
        QCOMPARE(second.boxes.back().text, QStringLiteral("Đã ghép xong tất cả video."));
        check_nothing_lost(ws, originals, first.lines, {});
        check_nothing_lost(ws, ws.file("orig2"), second.lines, {}, ws.file("in2"), ws.file("out2"));
        const QString waiting = QStringLiteral("⏳ Đang chờ một cửa sổ Velkaro khác ghép xong...");
        QVERIFY(first.lines.contains(waiting) || second.lines.contains(waiting));
    }

    // Another window's merge holds the list for several polls: the run says
    // once that it waits, and the wait is no merging time in its estimate
    // of the time left.
    void waiting_for_another_window()
    {
        Workspace ws;
        QVERIFY(make_clips(ws.in(), 8).names.size() == 8);
        HeldFile other_window;
        QCOMPARE(other_window.open_existing_or_new(kListLockPath), HeldFile::Outcome::Held);

        Recorder recorder;
        RunSink sink = recorder.sink();
        QSemaphore waiting;
        sink.log = [&, log = sink.log](const QString &line) {
            log(line);
            if (line.startsWith(QStringLiteral("⏳")))
                waiting.release();
        };
        QElapsedTimer since_start;
        std::optional<std::chrono::seconds> first_estimate;
        qint64 first_estimate_at = 0;
        sink.time_left = [&](std::optional<TimeLeft> left) {
            if (left && !first_estimate) {
                first_estimate = left->seconds;
                first_estimate_at = since_start.elapsed();
            }
        };
        // On a lasting thread, as the window runs its run. No settling of
        // the new clips: a wait for it, left out as well, would hide the
        // lock's wait in the time the run seems to have worked.
        since_start.start();
        LastingResult<void> run = run_on_lasting_thread(
            [&] { process_thread(ws.in(), ws.out(), 2, sink, nullptr, {.pause = {}, .settle = {}}); });
        const bool waited = waiting.tryAcquire(1, 120000);
        // Many polls of the lock.
        QElapsedTimer held;
        held.start();
        if (waited)
            std::this_thread::sleep_for(std::chrono::seconds(6));
        other_window.close();
        const qint64 wait_ms = held.elapsed();
        QVERIFY(run.wait_for(std::chrono::seconds(120)) == std::future_status::ready);
        QVERIFY(waited);
        QCOMPARE(recorder.lines.filter(QStringLiteral("⏳")),
                 QStringList{QStringLiteral("⏳ Đang chờ một cửa sổ Velkaro khác ghép xong...")});
        QCOMPARE(recorder.lines.last(), kDone);
        QCOMPARE(groups_in(recorder.lines).size(), 4);
        // Made after two merges, with two of like size to come: about the
        // time the run worked until then, at most that without the wait
        // (a quarter more for clips of other sizes, half a second for the
        // rounding). Counting the wait would add all of it.
        QVERIFY(first_estimate);
        const qint64 worked_ms = first_estimate_at - wait_ms;
        QVERIFY2(first_estimate->count() * 1000 < worked_ms * 5 / 4 + 1000,
                 qPrintable(QStringLiteral("%1 s left after %2 ms of work").arg(first_estimate->count()).arg(worked_ms)));
    }

#ifdef Q_OS_UNIX
    // On Linux a name need not be UTF-8; such a clip cannot be opened by its
    // name as text, so it stays, and the end of the run says so.
    void names_the_platform_cannot_decode()
    {
        Workspace ws;
        QVERIFY(make_clips(ws.in(), 2).names.size() == 2);
        const QByteArray raw = QFile::encodeName(ws.in()) + "/clip\xff.mp4";
        QVERIFY(QFile::copy(ws.in() + "/clip0.mp4", ws.file("x")));
        QVERIFY(::rename(QFile::encodeName(ws.file("x")).constData(), raw.constData()) == 0);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        const QString name = QFile::decodeName(QByteArray("clip\xff.mp4"));
        QVERIFY2(recorder.lines.contains(QStringLiteral("⚠️ Bỏ qua (tên tệp không đọc được): ") + name),
                 qPrintable(recorder.text()));
        QCOMPARE(recorder.boxes.back().text,
                 QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));
        QVERIFY(::access(raw.constData(), F_OK) == 0);
        QCOMPARE(groups_in(recorder.lines).size(), 1);
    }
#endif

    void clip_without_partner_is_set_aside()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/small.mp4"));
        QVERIFY(make_clip(ws.in() + "/large.mp4", {.width = 640, .height = 480}));
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        const QStringList skipped = recorder.lines.filter(QStringLiteral("⚠️ Bỏ qua (không có video cùng định dạng để ghép): "));
        QCOMPARE(skipped.size(), 1);
        // The other is left over, and says so too.
        QCOMPARE(recorder.lines.filter(kLeftOver).size(), 1);
        QCOMPARE(recorder.lines.mid(recorder.lines.size() - 2),
                 (QStringList{QStringLiteral("⚠️ Còn 2 video không ghép được trong thư mục nguồn."), kDone}));
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("Đã ghép xong. Còn 2 video không ghép được trong thư mục nguồn."));
        QCOMPARE(file_names(ws.in()), (QStringList{"large.mp4", "small.mp4"}));
        QVERIFY(groups_in(recorder.lines).isEmpty());
    }

    void two_formats_merge_separately()
    {
        Workspace ws;
        Clips made = make_clips(ws.in(), 3);
        QVERIFY(make_clip(ws.in() + "/big1.mp4", {.width = 640, .height = 480, .tone = 7}));
        QVERIFY(make_clip(ws.in() + "/big2.mp4", {.width = 640, .height = 480, .tone = 8}));
        const auto before = packets_in(ws.in());
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QCOMPARE(file_names(ws.in()), QStringList{});
        QCOMPARE(file_names(ws.out()).size(), 2);
        QCOMPARE(packets_in(ws.out()), before);
    }

    void failed_tool_is_reported_per_group_and_run_goes_on()
    {
        Workspace ws;
        make_clips(ws.in(), 3);
        ws.install_fake_ffmpeg("exit:1");
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        const QStringList group = group_of(recorder.lines[2]);
        QCOMPARE(group.size(), 3);
        QStringList set_aside;
        for (const QString &name : group)
            set_aside << QStringLiteral("⚠️ Bỏ qua (ghép thất bại: ffmpeg thoát với mã 1): ") + name;
        QCOMPARE(recorder.lines.mid(3),
                 (QStringList{QStringLiteral("❌ Ghép thất bại, giữ nguyên video gốc: ffmpeg thoát với mã 1")} + set_aside
                  + QStringList{kNext, QStringLiteral("⚠️ Còn 3 video không ghép được trong thư mục nguồn."), kDone}));
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("Đã ghép xong. Còn 3 video không ghép được trong thư mục nguồn."));
    }

    // A source rewritten in place with its modification time put back, as
    // a tool that keeps times does, is another clip than the result holds:
    // its change time tells, wherever between pick and delete it happens.
    void source_rewritten_with_its_time_put_back_stays_data()
    {
        QTest::addColumn<FileStep>("when");
        QTest::addColumn<QString>("line");
        QTest::newRow("before the result is noted")
            << FileStep::OutputFolderFlushed << QStringLiteral("⚠️ Video gốc đã thay đổi trong khi ghép, giữ nguyên: ");
        QTest::newRow("between the note and the deletions")
            << FileStep::NoteWritten << QStringLiteral("⚠️ Video gốc đã thay đổi, giữ nguyên: ");
    }

    void source_rewritten_with_its_time_put_back_stays()
    {
        QFETCH(FileStep, when);
        QFETCH(QString, line);
        Workspace ws;
        QCOMPARE(make_clips(ws.in(), 3).names.size(), 3);
        const QString originals = keep_originals(ws);
        const QString rewritten = ws.in() + "/clip1.mp4";
        QByteArray new_bytes;
        RunOptions options{.pause = {}, .settle = {}};
        options.file_step = [&](FileStep step, const QString &) {
            if (step != when || !new_bytes.isEmpty())
                return;
            QFile file(rewritten);
            const QDateTime modified = QFileInfo(rewritten).lastModified();
            QVERIFY(file.open(QIODevice::ReadWrite));
            new_bytes = file.readAll();
            new_bytes[new_bytes.size() / 2] = char(new_bytes[new_bytes.size() / 2] ^ 0x5a);
            QVERIFY(file.seek(0));
            QCOMPARE(file.write(new_bytes), new_bytes.size());
            file.close();
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        };
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr, options);
        QVERIFY(!new_bytes.isEmpty());
        QVERIFY2(recorder.lines.contains(line + "clip1.mp4"), qPrintable(recorder.text()));
        QCOMPARE(read_file(rewritten), new_bytes);
        check_nothing_lost(ws, originals, recorder.lines, {"clip1.mp4"});
    }

    // A screen recorder writes its fragmented file a fragment at a time, and
    // at each one the file reads as a shorter, whole recording. It grows
    // while the run lists the folder and waits for it to settle: it stays,
    // as it was last written, and the clips left alone merge.
    void recording_grown_during_the_run_stays()
    {
        Workspace ws;
        QCOMPARE(make_clips(ws.in(), 3, {.fragmented = true}).names.size(), 3);
        const QString whole = ws.file("whole.mp4");
        QVERIFY(make_clip(whole, {.seconds = 4,
                                  .fragmented = true,
                                  .tone = 9,
                                  .video_options = {"-preset", "ultrafast", "-g", "10"}}));
        const QList<QByteArray> boxes = top_level_boxes(read_file(whole));
        // ftyp, moov, then a moof and an mdat for each fragment.
        QVERIFY2(boxes.size() >= 16 && boxes[2].mid(4, 4) == "moof", qPrintable(QString::number(boxes.size())));
        // Header and two fragments when the run starts; one fragment more
        // every 0.4 s, but for the last two.
        const qsizetype last_written = 2 + 2 * ((boxes.size() - 2) / 2 - 2);
        const QString recording = ws.in() + "/recording.mp4";
        QVERIFY(write_file(recording, boxes.mid(0, 6).join()));
        const QString originals = keep_originals(ws);
        LastingResult<void> recorder_program = run_on_lasting_thread([&] {
            QFile file(recording);
            if (!file.open(QIODevice::Append))
                return;
            for (qsizetype next = 6; next + 1 < last_written; next += 2) {
                QThread::msleep(400);
                file.write(boxes[next] + boxes[next + 1]);
                file.flush();
            }
        });
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr,
                       {.pause = {}, .settle = std::chrono::milliseconds(1000)});
        recorder_program.get();
        QVERIFY2(recorder.lines.contains(skip_line(SkipReason::StillWritten, "recording.mp4")),
                 qPrintable(recorder.text()));
        const QList<QStringList> groups = groups_in(recorder.lines);
        QCOMPARE(groups.size(), 1);
        QStringList merged = groups[0];
        merged.sort();
        QCOMPARE(merged, (QStringList{"clip0.mp4", "clip1.mp4", "clip2.mp4"}));
        QCOMPARE(read_file(recording), boxes.mid(0, last_written).join());
        QCOMPARE(file_names(ws.in()), QStringList{"recording.mp4"});
        QCOMPARE(recorder.boxes.back().text,
                 QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));
        check_nothing_lost(ws, originals, recorder.lines, {"recording.mp4"});
    }

    // A clip that changes after the folder is listed and before its group
    // is picked, or that another program holds open for writing, is still
    // being written: it stays as it is. Left alone, fresh clips merge after
    // the one wait for them to settle.
    void clip_written_before_its_pick_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("settle_ms");
        QTest::addColumn<bool>("stays");
        QTest::newRow("grown") << "grown" << 0 << true;
        QTest::newRow("rewritten, time put back") << "rewritten" << 0 << true;
        QTest::newRow("held open for writing") << "held" << 0 << true;
        QTest::newRow("left alone, fresh") << "none" << 300 << false;
    }

    void clip_written_before_its_pick()
    {
        QFETCH(QString, change);
        QFETCH(int, settle_ms);
        QFETCH(bool, stays);
        Workspace ws;
        const Clips made = make_clips(ws.in(), 4);
        QCOMPARE(made.names.size(), 4);
        const QString originals = keep_originals(ws);
        const QString written = ws.in() + "/clip1.mp4";
        // A time the test can put back exactly, so that only the change
        // time tells the rewrite.
        const QDateTime modified = QDateTime::currentDateTime().addSecs(-3600);
        {
            QFile file(written);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        RunOptions options{.pause = {}, .settle = std::chrono::milliseconds(settle_ms)};
        if (change == "held")
            options.held_for_writing = [](const QString &path) { return QFileInfo(path).fileName() == "clip1.mp4"; };
        Recorder recorder;
        RunSink sink = recorder.sink();
        bool changed = false;
        sink.progress = [&](RunPhase phase, qint64, qint64) {
            // Right after the folder is listed, before the first pick.
            if (phase != RunPhase::Merging || changed)
                return;
            changed = true;
            QFile file(written);
            if (change == "grown") {
                QVERIFY(file.open(QIODevice::Append));
                QVERIFY(file.write(QByteArray(1000, '\0')) == 1000);
            } else if (change == "rewritten") {
                QVERIFY(file.open(QIODevice::ReadWrite));
                QByteArray bytes = file.readAll();
                bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
                QVERIFY(file.seek(0));
                QVERIFY(file.write(bytes) == bytes.size());
                file.close();
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            }
        };
        const QByteArray before_run = read_file(written);
        process_thread(ws.in(), ws.out(), 10, sink, nullptr, options);
        QVERIFY(changed);
        const QString line = skip_line(SkipReason::StillWritten, "clip1.mp4");
        QCOMPARE(recorder.lines.contains(line), stays);
        if (stays) {
            QCOMPARE(file_names(ws.in()), QStringList{"clip1.mp4"});
            QCOMPARE(groups_in(recorder.lines).size(), 1);
            QCOMPARE(groups_in(recorder.lines)[0].size(), 3);
            QVERIFY(!groups_in(recorder.lines)[0].contains("clip1.mp4"));
            QCOMPARE(recorder.boxes.back().text,
                     QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));
            if (change == "held")
                QCOMPARE(read_file(written), before_run);
            else
                QVERIFY(read_file(written) != before_run);
        } else {
            QCOMPARE(file_names(ws.in()), QStringList{});
            QCOMPARE(groups_in(recorder.lines).size(), 1);
            QCOMPARE(recorder.boxes.back().text, QStringLiteral("Đã ghép xong tất cả video."));
        }
        check_nothing_lost(ws, originals, recorder.lines, {"clip1.mp4"});
    }

    // The wait for clips to settle ends at a stop request.
    void stop_during_the_wait_for_clips_to_settle()
    {
        Workspace ws;
        QCOMPARE(make_clips(ws.in(), 3).names.size(), 3);
        RunControl control;
        Recorder recorder;
        RunSink sink = recorder.sink();
        sink.progress = [&](RunPhase phase, qint64, qint64) {
            if (phase == RunPhase::Merging)
                control.request_stop();
        };
        QElapsedTimer timer;
        timer.start();
        process_thread(ws.in(), ws.out(), 3, sink, &control, {.pause = {}, .settle = std::chrono::minutes(1)});
        QVERIFY(timer.elapsed() < 30000);
        QCOMPARE(recorder.lines.last(), QStringLiteral("⏹ Đã dừng theo yêu cầu."));
        QVERIFY(groups_in(recorder.lines).isEmpty());
        QCOMPARE(file_names(ws.in()).size(), 3);
    }

    void failures_that_end_the_run_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("what");
        // Found before anything is deleted, with the full path.
        QTest::newRow("list file cannot be written") << "list" << QStringLiteral("không ghi được tệp \"");
        QTest::newRow("ffmpeg cannot be started") << "no-tool" << QStringLiteral("không chạy được ffmpeg");
        QTest::newRow("input folder missing") << "no-input" << QStringLiteral("không đọc được thư mục");
    }

    void failures_that_end_the_run()
    {
        QFETCH(QString, fault);
        QFETCH(QString, what);
        Workspace ws;
        make_clips(ws.in(), 3);
        QString input = ws.in();
        if (fault == "list")
            QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        else if (fault == "no-tool")
            qputenv("PATH", ws.file("nothing").toUtf8());
        else
            input = ws.file("missing");

        Recorder recorder;
        process_thread(input, ws.out(), 3, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QVERIFY2(recorder.lines.last().startsWith(QStringLiteral("❌ Lỗi: ") + what), qPrintable(recorder.lines.last()));
        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].kind, BoxKind::Error);
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Lỗi"));
        QVERIFY(recorder.boxes[0].text.startsWith(QStringLiteral("Đã dừng ghép video: ") + what));
        QCOMPARE(file_names(ws.in()).size(), 3);
    }

    void stop_between_cycles()
    {
        Workspace ws;
        const Clips made = make_clips(ws.in(), 6);
        RunControl control;
        Recorder recorder;
        RunSink sink = recorder.sink();
        auto log = sink.log;
        sink.log = [&](const QString &line) {
            log(line);
            if (line == kNext)
                control.request_stop(); // during the pause after the first merge
        };
        QElapsedTimer timer;
        timer.start();
        process_thread(ws.in(), ws.out(), 2, sink, &control, {.settle = {}});
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(recorder.lines.last(), QStringLiteral("⏹ Đã dừng theo yêu cầu."));
        QCOMPARE(groups_in(recorder.lines).size(), 1);
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Đã dừng"));
        QCOMPARE(recorder.boxes[0].text,
                 QStringLiteral("Đã dừng ghép video. Các video chưa ghép vẫn còn trong thư mục nguồn."));
        QCOMPARE(file_names(ws.in()).size(), 4);
        check_nothing_lost(ws.in(), ws.out(), made.packets);
    }

    void stop_during_the_duplicate_pass()
    {
        Workspace ws;
        // Large enough that the pass reports progress before it is through.
        QByteArray bytes(48 * 1024 * 1024, 'v');
        for (int i = 0; i < 4; ++i)
            QVERIFY(write_file(QStringLiteral("%1/same%2.mp4").arg(ws.in()).arg(i), bytes));
        RunControl control;
        Recorder recorder;
        RunSink sink = recorder.sink();
        auto progress = sink.progress;
        sink.progress = [&](RunPhase phase, qint64 done, qint64 total) {
            progress(phase, done, total);
            if (phase == RunPhase::Duplicates && done > 0 && done < total)
                control.request_stop();
        };
        process_thread(ws.in(), ws.out(), 3, sink, &control, {.settle = {}});
        QCOMPARE(recorder.lines, (QStringList{kChecking, QStringLiteral("⏹ Đã dừng theo yêu cầu.")}));
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Đã dừng"));
        QCOMPARE(file_names(ws.in()).size(), 4);
    }

    void progress_reaches_the_end()
    {
        Workspace ws;
        make_clips(ws.in(), 4);
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
        QVERIFY(!recorder.progress.empty());
        QCOMPARE(recorder.progress.front().phase, RunPhase::Duplicates);
        QCOMPARE(recorder.progress.back().phase, RunPhase::Merging);
        QCOMPARE(recorder.progress.back().done, recorder.progress.back().total);
        double last = 0;
        for (const Recorder::Progress &p : recorder.progress) {
            if (p.phase != RunPhase::Merging)
                continue;
            QVERIFY(p.done <= p.total);
            const double fraction = p.total ? double(p.done) / double(p.total) : 1.0;
            QVERIFY(fraction >= last);
            last = fraction;
        }
    }

    // While merging, progress goes by the bytes merges read: a clip set
    // aside is none of them, and a result merged again is read again.
    void merging_goes_by_bytes_merged()
    {
        const auto bytes_in = [](const QString &folder) {
            qint64 bytes = 0;
            for (const QString &name : file_names(folder))
                bytes += QFileInfo(folder + "/" + name).size();
            return bytes;
        };
        const auto merging = [](const Recorder &recorder) {
            std::vector<Recorder::Progress> reports;
            for (const Recorder::Progress &p : recorder.progress) {
                if (p.phase == RunPhase::Merging)
                    reports.push_back(p);
            }
            return reports;
        };
        {
            // Whichever order is drawn, at least one of the two is set aside.
            Workspace ws;
            make_clips(ws.in(), 4);
            const qint64 good = bytes_in(ws.in());
            QVERIFY(write_file(ws.in() + "/bad1.mp4", QByteArray(50000, 'x')));
            QVERIFY(write_file(ws.in() + "/bad2.mp4", QByteArray(50000, 'y')));
            Recorder recorder;
            process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
            QVERIFY(!recorder.lines.filter(QStringLiteral("⚠️ Bỏ qua")).isEmpty());
            const std::vector<Recorder::Progress> reports = merging(recorder);
            QVERIFY(reports.size() >= 2);
            // The last before the end: both groups merged, nothing left.
            const Recorder::Progress &merged = reports[reports.size() - 2];
            QCOMPARE(merged.done, good);
            QCOMPARE(merged.total, good);
        }
        {
            Workspace ws;
            make_clips(ws.in(), 4);
            const qint64 clips = bytes_in(ws.in());
            Recorder recorder;
            process_thread(ws.in(), ws.in(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
            QCOMPARE(recorder.lines.last(), kDone);
            const std::vector<Recorder::Progress> reports = merging(recorder);
            QVERIFY(!reports.empty());
            // Four clips make two results, which make one: all bytes twice.
            QCOMPARE(reports.front().done, qint64(0));
            QCOMPARE(reports.front().total, 2 * clips);
            QVERIFY(reports.back().done > clips);
        }
    }
};

VELKARO_TEST_MAIN(MergeRunTest)
#include "tst_merge_run.moc"
