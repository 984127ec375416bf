// Clips as cameras and cutters really write them, whose packets a merge can
// copy one by one and still not play as they did: trimmed clips whose edit
// list hides pictures, clips on different clocks, chapters that start on an
// open-GOP key picture, clips with their own timecode. Each table runs the
// real ffmpeg on tiny clips, at the level where the rule holds: the run, the
// group merge, or the check of a copy made by hand.

#include "clip_probe.h"
#include "group_merge.h"
#include "join_pictures.h"
#include "merge_check.h"
#include "merge_run.h"
#include "names.h"
#include "packet_digest.h"
#include "support.h"
#include "test_main.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

const QString kFailed = QStringLiteral("❌ Ghép thất bại, giữ nguyên video gốc: ");
const QString kTrimmed = QStringLiteral("⚠️ Bỏ qua (video đã cắt");
const QString kOpenGop = QStringLiteral(
    "⚠️ Bỏ qua (video bắt đầu giữa một GOP mở, hình đầu dựa vào hình trước đó; ghép sẽ làm hỏng hình): ");
const QString kTimecode = QStringLiteral(
    "⚠️ Mã thời gian (timecode) riêng của các video sau video đầu không được giữ trong tệp kết quả.");

constexpr MergeFailure kShowsCut = MergeFailure::ShowsCut;
constexpr MergeFailure kRetimed = MergeFailure::Retimed;
constexpr MergeFailure kOutOfSync = MergeFailure::OutOfSync;
constexpr MergeFailure kNotAlike = MergeFailure::ClipsNotAlike;
constexpr MergeFailure kShownOtherwise = MergeFailure::ShownOtherwise;
using Failures = QList<MergeFailure>;

// A clip that starts on an open-GOP key picture, first in its group: ffmpeg's
// MP4 muxer writes the result with an edit list from the first picture shown
// on, which hides the chapter's leading pictures; the chapter itself hides
// none (a player drops them either way), so check_merged finds pictures
// missing. This is why the run leaves such clips alone.
const char *const kKnownRefusal = "check_merged refuses a group that starts with an open-GOP chapter: the result "
                                  "hides the chapter's leading pictures, which the chapter does not hide";

// How a row exercises its clips:
//  run   - a whole run over a folder of them (process_thread);
//  merge - merge_group on them in the row's order;
//  check - ffmpeg's concat copy made directly, past the grouping rules, and
//          check_merged on what it wrote;
//  copy  - the same copy, shown not to play as its parts: why the rule is there.
enum class Level { Run, Merge, Check, Copy };

// Each distinct clip of these tables, by the name it has in the clip folder
// (without ".mp4").
ClipSpec fixture(const QString &name)
{
    // Clips of one kind differ by their last letter or digit: a 1, b 2, ...
    const auto number = [&name] {
        const char last = name.back().toLatin1();
        return last >= 'a' ? last - 'a' + 1 : last - '0';
    };
    // Pictures out of order and a key picture a second, as cameras record.
    const QStringList b_frames{"-preset", "veryfast", "-bf", "2", "-g", "25"};
    if (name == "cut")
        return {.seconds = 1, .tone = 9, .video_options = b_frames, .cut_from = 0.3, .cut_seconds = 0.4};
    if (name.startsWith("whole"))
        return {.tone = number(), .video_options = b_frames};
    if (name.startsWith("plain"))
        return {.tone = 20 + number()};

    // Clips of one frame rate (30000/1001 is within the grouping's
    // tolerance of 30) on the clocks that cameras, phones and editors use.
    if (name.startsWith("clock")) {
        const int clock = name.mid(5).chopped(1).toInt();
        if (clock == 30000)
            return {.rate = 30000, .tone = 40 + number(), .rate_den = 1001, .timescale = 30000};
        return {.rate = 30, .tone = 40 + number(), .timescale = clock};
    }

    // Chapters of one recording from the key picture at 0.48 s (the 13th)
    // on. With an open GOP the pictures shown just before that key picture
    // are coded after it, in the later chapter, and refer to it and to the
    // pictures before it, in the earlier one.
    const QString gop = "keyint=12:min-keyint=12:scenecut=0";
    if (name.startsWith("open264") || name.startsWith("closed264")) {
        const QString x264 = (name.startsWith("open") ? "open-gop=1:" : "") + gop + ":b-adapt=0";
        return {.seconds = 1, .tone = 50 + number() + (name.startsWith("open") ? 0 : 5),
                .video_options = {"-preset", "veryfast", "-bf", "2", "-x264-params", x264}, .chapter_from = 0.48};
    }
    if (name.startsWith("h264"))
        return {.tone = 60 + number(), .video_options = {"-preset", "veryfast", "-bf", "2"}};
    // x265 starts with an IDR and puts a CRA, an open-GOP key picture, at
    // each later key picture: its default. It writes its settings into the
    // header that a merge shares, thread counts too, which it picks from the
    // machine (under wine, from one encode to the next): fixed, so that the
    // clips of one camera have one header.
    const QStringList x265{"-preset", "ultrafast", "-x265-params",
                           "log-level=error:frame-threads=1:pools=1:" + gop};
    if (name.startsWith("openhevc"))
        return {.seconds = 1, .tone = 70 + number(), .video_codec = "libx265", .video_options = x265,
                .chapter_from = 0.48};
    if (name.startsWith("hevc"))
        return {.tone = 75 + number(), .video_codec = "libx265", .video_options = x265};

    // One format, 320x240 at 25 fps, from as many encoder settings as the
    // cameras, phones and editors of one user have: each H.264 part brings
    // its own parameter sets, which the merge puts in line at its start. The
    // open-GOP ones are short, so that their last key picture, which
    // refreshes nothing and carries no parameter sets, starts the decoding
    // of the join after them.
    if (name.startsWith("mix")) {
        const QString kind = name.mid(3).chopped(1);
        const int tone = 100 + 10 * number();
        const QStringList veryfast{"-preset", "veryfast"};
        if (kind == "baseline")
            return {.seconds = 1, .tone = tone, .video_options = veryfast + QStringList{"-profile:v", "baseline"}};
        if (kind == "high")
            return {.seconds = 1.2, .tone = tone + 1,
                    .video_options = veryfast + QStringList{"-profile:v", "high", "-bf", "3"}};
        if (kind == "main")
            return {.seconds = 0.8, .tone = tone + 2,
                    .video_options = veryfast + QStringList{"-profile:v", "main", "-g", "7", "-refs", "4"}};
        if (kind == "zerolatency")
            return {.seconds = 1.4, .faststart = true, .tone = tone + 3,
                    .video_options = veryfast + QStringList{"-tune", "zerolatency"}};
        if (kind == "veryslow")
            return {.seconds = 1, .tone = tone + 4, .video_options = {"-preset", "veryslow", "-bf", "5"}};
        if (kind == "open")
            return {.seconds = 0.6 + 0.1 * (number() - 1), .tone = tone + 5,
                    .video_options = veryfast + QStringList{"-x264-params", "open-gop=1:keyint=12"}};
        // x265's own open GOPs: a CRA at every key picture after the first.
        if (kind == "hevc")
            return {.seconds = 0.6 + 0.1 * (number() - 1), .tone = tone + 6, .video_codec = "libx265",
                    .video_options = {"-preset", "ultrafast", "-x265-params",
                                      "log-level=error:frame-threads=1:pools=1:keyint=12:min-keyint=12:scenecut=0"}};
    }

    // Sound of one rate and layout in another AAC profile: another codec
    // header, which a copy takes from its first part for every part.
    if (name.startsWith("aacmain"))
        return {.tone = 90 + number(), .audio_options = {"-c:a", "aac", "-profile:a", "aac_main"}};
    if (name.startsWith("timecode"))
        return {.tone = 80 + number(), .timecode = QStringLiteral("0%1:00:00:00").arg(number())};
    if (name.startsWith("untimed"))
        return {.tone = 85 + number()};
    qFatal("no fixture %s", qPrintable(name));
}

QString file_of(const QString &name)
{
    return name + QStringLiteral(".mp4");
}

QStringList files_of(const QStringList &names)
{
    QStringList files;
    for (const QString &name : names)
        files << file_of(name);
    return files;
}

QStringList paths_in(const QString &folder, const QStringList &files)
{
    QStringList paths;
    for (const QString &file : files)
        paths << folder + QLatin1Char('/') + file;
    return paths;
}

// Writes the list for `files` (in `folder`, by default the clip folder) and
// runs ffmpeg's concat copy on it as the merge does, but without any of its
// rules.
bool copy_as_ffmpeg_does(const Workspace &ws, const QStringList &files, const QString &output,
                         const QString &folder = {})
{
    if (!write_file(ws.file(list_path), concat_list_text(files, folder.isEmpty() ? ws.in() : folder)))
        return false;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(real_ffmpeg(), QStringList{"-loglevel", "error"} << merge_command(output).mid(1));
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

MergeFailure check_copy(const QString &output, const QStringList &parts)
{
    std::vector<PartReading> readings;
    std::vector<ClipProbe> probes;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        readings.push_back(read_part(parts[i], {.head = i > 0, .tail = i + 1 < parts.size()}, nullptr));
        probes.push_back(probe_clip(parts[i]));
    }
    return check_merged(output, readings, probes, nullptr);
}

// The pictures a player shows, one hash a picture, as the ffmpeg at hand
// decodes the file's first picture stream (framemd5, every picture passed as
// decoded): apart from the engine's readers and from this test's libavcodec.
// None when ffmpeg fails, as the Windows bundle's, built without that muxer,
// does.
std::optional<QStringList> framemd5_of(const QString &path)
{
    // FFmpeg 5.1 names the option -fps_mode, 4.1 -vsync.
    for (const QString option : {"-fps_mode", "-vsync"}) {
        QProcess tool;
        tool.start(real_ffmpeg(), {"-loglevel", "error", "-i", path, "-map", "0:v:0", option, "passthrough", "-f",
                                   "framemd5", "-"});
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            continue;
        QStringList hashes;
        for (const QByteArray &line : tool.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                hashes << QString::fromLatin1(line.split(',').last().trimmed());
        }
        return hashes;
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(Level)

class WhatPlaysTest : public QObject
{
    Q_OBJECT

private:
    // The clips of a row in the clip folder, each checked to be the clip the
    // row needs by `check`; false (with the test failed or skipped) when not.
    template<typename Check>
    bool make_row_clips(const Workspace &ws, const QStringList &names, Check check)
    {
        for (const QString &name : names) {
            if (const QString missing = missing_for(fixture(name)); !missing.isEmpty()) {
                QTest::qSkip(qPrintable(missing), __FILE__, __LINE__);
                return false;
            }
        }
        for (const QString &name : names) {
            const QString path = ws.in() + "/" + file_of(name);
            if (!QTest::qVerify(make_clip(path, fixture(name)), "make_clip", qPrintable(name), __FILE__, __LINE__))
                return false;
            check(name, path);
            if (QTest::currentTestFailed())
                return false;
        }
        return true;
    }

    // A merge that the engine refused must be one that ffmpeg's copy spoils
    // (FFmpeg 4.1, say, marks the last pictures of clips with B-frames not to
    // play): a refusal of a copy that plays as its parts loses nothing but
    // leaves clips unmerged. `known` marks the group whose refusal of that
    // kind is known and waits for a fix of the check.
    static void expect_rightly_refused(const QString &copy, const QStringList &parts, const QString &reason,
                                       bool known)
    {
        QString why;
        const bool plays = plays_as_parts(copy, parts, &why);
        if (!plays)
            qDebug().noquote() << "rightly refused:" << reason << "/" << why;
        else if (known)
            QTest::qExpectFail("", kKnownRefusal, QTest::Continue, __FILE__, __LINE__);
        QStringList names;
        for (const QString &part : parts)
            names << QFileInfo(part).fileName();
        QTest::qVerify(!plays, "rightly refused",
                       qPrintable(QStringLiteral("%1 refused (%2) though ffmpeg's copy plays as its parts")
                                      .arg(names.join(' '), reason)),
                       __FILE__, __LINE__);
    }

    // The same for a merge the engine refused: ffmpeg's copy made again, of
    // the clips as they were (a run may have merged some of them since, in
    // another group).
    static void expect_rightly_refused(const Workspace &ws, const QStringList &files, const QString &reason,
                                       bool known, const QString &folder = {})
    {
        const QString copy = ws.file("forced.mp4");
        const QString clips = folder.isEmpty() ? ws.in() : folder;
        if (QTest::qVerify(copy_as_ffmpeg_does(ws, files, copy, clips), "ffmpeg's copy", "", __FILE__, __LINE__))
            expect_rightly_refused(copy, paths_in(clips, files), reason, known);
        QFile::remove(copy);
    }

    struct RunLog
    {
        QStringList lines;
        QList<LoggedGroup> groups;
    };

    // Runs the row at its level. For a run: every group it logs as merged
    // plays as its parts, every other clip is in the clip folder byte for
    // byte, the output folder holds nothing else, and every group that
    // failed was rightly refused. For a merge or a check: refused with one
    // of `refused` and not playing as its parts, or, with none, merged into
    // a file that plays as its parts (or rightly refused). For a copy: it
    // does not play as its parts. `known` tells the groups whose refusal is
    // the known one.
    RunLog exercise(const Workspace &ws, Level level, const QStringList &names, const Failures &refused,
                    const std::function<bool(const QStringList &files)> &known = {})
    {
        const QStringList files = files_of(names);
        const QStringList parts = paths_in(ws.in(), files);
        const auto is_known = [&](const QStringList &group) { return known && known(group); };
        QString why;
        switch (level) {
        case Level::Run: {
            const QString originals = ws.file("originals");
            QDir().mkpath(originals);
            for (const QString &file : files)
                QFile::copy(ws.in() + "/" + file, originals + "/" + file);
            Recorder recorder;
            process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
            const QList<LoggedGroup> groups = logged_groups(recorder.lines);
            QStringList merged, results;
            for (const LoggedGroup &group : groups) {
                if (!group.merged) {
                    const QStringList failure = group.lines.filter(kFailed);
                    expect_rightly_refused(ws, group.parts, failure.value(0), is_known(group.parts), originals);
                    continue;
                }
                const bool plays = plays_as_parts(ws.out() + "/" + group.result, paths_in(originals, group.parts), &why);
                QTest::qVerify(plays, "plays_as_parts", qPrintable(group.result + ": " + why), __FILE__, __LINE__);
                merged << group.parts;
                results << group.result;
            }
            for (const QString &file : files) {
                if (!merged.contains(file) && read_file(ws.in() + "/" + file) != read_file(originals + "/" + file))
                    QTest::qFail(qPrintable(file + " changed without being merged"), __FILE__, __LINE__);
            }
            results.sort();
            QTest::qCompare(file_names(ws.out()), results, "output folder", "merged groups", __FILE__, __LINE__);
            return {recorder.lines, groups};
        }
        case Level::Merge: {
            const MergeResult result = merge_group(files, ws.in(), ws.out());
            if (!refused.isEmpty()) {
                QTest::qVerify(result.status == MergeResult::Status::Failed && refused.contains(result.failure),
                               "refused", qPrintable(result.reason), __FILE__, __LINE__);
                QTest::qCompare(file_names(ws.out()), QStringList{}, "output folder", "empty", __FILE__, __LINE__);
                return {};
            }
            if (result.status == MergeResult::Status::Merged)
                QTest::qVerify(plays_as_parts(result.output_path, parts, &why), "plays_as_parts", qPrintable(why),
                               __FILE__, __LINE__);
            else
                expect_rightly_refused(ws, files, result.reason, is_known(files));
            return {};
        }
        case Level::Check:
        case Level::Copy: {
            const QString output = ws.out() + "/copy.mp4";
            if (!QTest::qVerify(copy_as_ffmpeg_does(ws, files, output), "ffmpeg's copy", "", __FILE__, __LINE__))
                return {};
            const bool plays = plays_as_parts(output, parts, &why);
            if (level == Level::Copy) {
                QTest::qVerify(!plays, "!plays_as_parts", "the copy plays as its parts: the rule is not needed",
                               __FILE__, __LINE__);
                qDebug().noquote() << "the copy does not play as its parts:" << why;
                return {};
            }
            const MergeFailure reason = check_copy(output, parts);
            if (!refused.isEmpty()) {
                QTest::qVerify(refused.contains(reason), "refused", qPrintable("check_merged: " + failure_text(reason)), __FILE__,
                               __LINE__);
                // Refused for a reason: what the copy made does not play as the parts did.
                QTest::qVerify(!plays, "!plays_as_parts", "the refused copy plays as its parts", __FILE__, __LINE__);
                qDebug().noquote() << "refused:" << failure_text(reason) << "/" << why;
                return {};
            }
            if (reason == MergeFailure::None)
                QTest::qVerify(plays, "plays_as_parts", qPrintable("check_merged passed a copy: " + why), __FILE__,
                               __LINE__);
            else
                expect_rightly_refused(output, parts, failure_text(reason), is_known(files));
            return {};
        }
        }
        return {};
    }

    static void add_columns()
    {
        QTest::addColumn<Level>("level");
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<Failures>("refused");
    }

private slots:
    // A clip trimmed with a stream copy keeps the pictures from the key
    // picture before the cut on, hidden by its edit list; a merge cannot
    // carry the edit list and would show them again. The sound encoder's
    // priming, which ordinary clips hide the same way, may play.
    void trimmed_clips_data()
    {
        add_columns();
        QTest::newRow("run: a cut among whole clips")
            << Level::Run << QStringList{"cut", "whole1", "whole2", "whole3"} << Failures{};
        // FFmpeg 4.1's copy also moves the cut's packets: its timing is seen
        // first there.
        QTest::newRow("check: a cut after a whole clip")
            << Level::Check << QStringList{"whole1", "cut"} << Failures{kShowsCut, kRetimed};
        QTest::newRow("check: a cut before a whole clip")
            << Level::Check << QStringList{"cut", "whole1"} << Failures{kShowsCut};
        QTest::newRow("check: two whole clips") << Level::Check << QStringList{"whole1", "whole2"} << Failures{};
        QTest::newRow("merge: clips whose sound hides the encoder's priming")
            << Level::Merge << QStringList{"plain1", "plain2", "plain3"} << Failures{};
    }

    void trimmed_clips()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        QFETCH(Failures, refused);
        Workspace ws;
        std::optional<ClipProbe> whole;
        const bool made = make_row_clips(ws, clips, [&](const QString &name, const QString &path) {
            const PacketFacts facts = packet_facts(path);
            const ClipProbe probe = probe_clip(path);
            QVERIFY(facts.ok && probe.ok);
            // Every clip here hides the AAC encoder's priming.
            QVERIFY2(facts.hidden_sounds > 0, qPrintable(name));
            if (name == "cut") {
                QVERIFY(facts.hidden_pictures > 0);
                QVERIFY(probe.hides_pictures);
                QVERIFY(!probe.starts_open_gop);
            } else {
                QCOMPARE(facts.hidden_pictures, 0);
                QVERIFY(!probe.hides_pictures);
                if (name.startsWith("whole"))
                    whole = probe;
            }
        });
        if (!made)
            return;
        // Only its hidden pictures keep the cut apart.
        if (clips.contains("cut") && whole)
            QVERIFY(clips_compatible(*whole, probe_clip(ws.in() + "/cut.mp4")));

        const RunLog run = exercise(ws, level, clips, refused);
        if (QTest::currentTestFailed() || level != Level::Run)
            return;
        // Set aside with its reason; the whole clips merged.
        QCOMPARE(run.lines.filter(QRegularExpression("^" + QRegularExpression::escape(kTrimmed) + ".*: cut\\.mp4$")).size(),
                 1);
        QCOMPARE(file_names(ws.in()), QStringList{"cut.mp4"});
        QCOMPARE(run.groups.size(), 1);
        QCOMPARE(run.groups[0].parts.size(), 3);
    }

    // The concat demuxer counts every part's timestamps in the first part's
    // clock: a part on another clock plays at another speed, or its pictures
    // at other times than its sound. Clips of one codec and frame rate on
    // the clocks that cameras, phones and editors write.
    void clocks_data()
    {
        add_columns();
        QTest::newRow("run: 1/600 and 1/90000")
            << Level::Run << QStringList{"clock600a", "clock600b", "clock90000a", "clock90000b"} << Failures{};
        QTest::newRow("run: 1/15360 and 1001/30000")
            << Level::Run << QStringList{"clock15360a", "clock15360b", "clock30000a", "clock30000b"} << Failures{};
        QTest::newRow("merge: 1/600 then 1/90000")
            << Level::Merge << QStringList{"clock600a", "clock90000a"} << Failures{kNotAlike};
        QTest::newRow("check: 1/600 then 1/90000")
            << Level::Check << QStringList{"clock600a", "clock90000a"} << Failures{kRetimed, kOutOfSync};
        QTest::newRow("check: 1/90000 then 1/600")
            << Level::Check << QStringList{"clock90000a", "clock600a"} << Failures{kRetimed, kOutOfSync};
        QTest::newRow("check: 1/15360 then 1001/30000")
            << Level::Check << QStringList{"clock15360a", "clock30000a"} << Failures{kRetimed, kOutOfSync};
        for (const char *clock : {"600", "15360", "90000", "30000"}) {
            QTest::addRow("check: two clips on %s", clock)
                << Level::Check << QStringList{QStringLiteral("clock%1a").arg(clock), QStringLiteral("clock%1b").arg(clock)}
                << Failures{};
        }
    }

    void clocks()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        QFETCH(Failures, refused);
        Workspace ws;
        std::optional<ClipProbe> first;
        const bool made = make_row_clips(ws, clips, [&](const QString &name, const QString &path) {
            const ClipProbe probe = probe_clip(path);
            QVERIFY(probe.ok);
            const StreamInfo &video = probe.streams.front();
            QCOMPARE(video.kind, StreamKind::Video);
            const int clock = name.mid(5).chopped(1).toInt();
            QCOMPARE(video.time_base_num, 1);
            QCOMPARE(video.time_base_den, clock);
            if (!first) {
                first = probe;
                return;
            }
            // Only the clock tells them apart.
            ClipProbe same_clock = probe;
            for (size_t i = 0; i < probe.streams.size(); ++i) {
                same_clock.streams[i].time_base_num = first->streams[i].time_base_num;
                same_clock.streams[i].time_base_den = first->streams[i].time_base_den;
            }
            QVERIFY2(clips_compatible(*first, same_clock), qPrintable(name));
        });
        if (!made)
            return;

        const RunLog run = exercise(ws, level, clips, refused);
        if (QTest::currentTestFailed() || level != Level::Run)
            return;
        // Each clock merged on its own: no result mixes them, none is left.
        QCOMPARE(file_names(ws.in()), QStringList{});
        QCOMPARE(run.groups.size(), 2);
        for (const LoggedGroup &group : run.groups) {
            for (const QString &part : group.parts)
                QVERIFY2(part.chopped(5) == group.parts.front().chopped(5), qPrintable(group.parts.join(' ')));
        }
    }

    // A chapter that starts on an open-GOP key picture (a non-IDR H.264 I
    // picture, an HEVC CRA) carries leading pictures that refer to the
    // chapter before: alone a player drops them, after another part it
    // decodes them from that part's pictures, and first in a group ffmpeg's
    // result hides them with an edit list that the check cannot tell from a
    // cut. Such clips are left alone; a chapter that starts on an IDR may
    // stand anywhere. The check rows go past the grouping rule: the check
    // alone must refuse what would play otherwise.
    void open_gop_chapters_data()
    {
        add_columns();
        constexpr MergeFailure joins = MergeFailure::JoinsDiffer;
        QTest::newRow("copy: h264 open-GOP chapter after a clip")
            << Level::Copy << QStringList{"h264a", "open264a"} << Failures{};
        // The packet check already refuses ffmpeg's copy of this one; either
        // refusal will do.
        QTest::newRow("check: h264 open-GOP chapter after a clip")
            << Level::Check << QStringList{"h264a", "open264a"}
            << Failures{MergeFailure::ResultDiffers, joins};
        QTest::newRow("merge: h264 open-GOP chapter after a clip")
            << Level::Merge << QStringList{"h264a", "open264a"} << Failures{kNotAlike};
        QTest::newRow("check: h264 open-GOP chapter first")
            << Level::Check << QStringList{"open264a", "h264a", "h264b"} << Failures{};
        QTest::newRow("merge: h264 open-GOP chapter first")
            << Level::Merge << QStringList{"open264a", "h264a", "h264b"} << Failures{kNotAlike};
        QTest::newRow("merge: h264 closed-GOP chapter after a clip")
            << Level::Merge << QStringList{"h264a", "closed264a"} << Failures{};
        QTest::newRow("run: h264 open-GOP chapters among clips")
            << Level::Run << QStringList{"open264a", "open264b", "h264a", "h264b", "h264c"} << Failures{};
        QTest::newRow("run: h264 closed-GOP chapters among clips")
            << Level::Run << QStringList{"closed264a", "closed264b", "h264a", "h264b"} << Failures{};
        QTest::newRow("copy: hevc CRA chapter after a clip")
            << Level::Copy << QStringList{"hevca", "openhevca"} << Failures{};
        QTest::newRow("check: hevc CRA chapter after a clip")
            << Level::Check << QStringList{"hevca", "openhevca"} << Failures{joins};
        QTest::newRow("merge: hevc CRA chapter after a clip")
            << Level::Merge << QStringList{"hevca", "openhevca"} << Failures{kNotAlike};
        QTest::newRow("merge: hevc CRA chapter first")
            << Level::Merge << QStringList{"openhevca", "hevca", "hevcb"} << Failures{kNotAlike};
        QTest::newRow("run: hevc CRA chapters among clips")
            << Level::Run << QStringList{"openhevca", "openhevcb", "hevca", "hevcb", "hevcc"} << Failures{};
    }

    void open_gop_chapters()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        QFETCH(Failures, refused);
        Workspace ws;
        std::optional<ClipProbe> first;
        const bool made = make_row_clips(ws, clips, [&](const QString &name, const QString &path) {
            const PacketFacts facts = packet_facts(path);
            const ClipProbe probe = probe_clip(path);
            QVERIFY(facts.ok && probe.ok);
            QVERIFY(facts.first_is_key);
            // Nothing hidden: only where the chapter starts sets it apart.
            QCOMPARE(facts.hidden_pictures, 0);
            QVERIFY(!probe.hides_pictures);
            const bool hevc = name.contains("hevc");
            if (name.startsWith("open")) {
                QCOMPARE(facts.first_nal_type, hevc ? 21 : 1);
                QVERIFY2(facts.leading_pictures > 0, qPrintable(name));
                QVERIFY(probe.starts_open_gop);
            } else {
                QVERIFY2(hevc ? facts.first_nal_type == 19 || facts.first_nal_type == 20 : facts.first_nal_type == 5,
                         qPrintable(QStringLiteral("%1: NAL type %2").arg(name).arg(facts.first_nal_type)));
                QCOMPARE(facts.leading_pictures, 0);
                QVERIFY(!probe.starts_open_gop);
            }
            if (!first)
                first = probe;
            QVERIFY2(clips_compatible(*first, probe), qPrintable(name));
        });
        if (!made)
            return;

        const RunLog run = exercise(ws, level, clips, refused,
                                    [](const QStringList &files) { return files.front().startsWith("open"); });
        if (QTest::currentTestFailed() || level != Level::Run)
            return;
        for (const LoggedGroup &group : run.groups)
            QVERIFY2(group.parts.filter(QRegularExpression("^open")).isEmpty(), qPrintable(group.parts.join(' ')));
        for (const QString &name : clips) {
            if (name.startsWith("open"))
                QVERIFY2(run.lines.contains(kOpenGop + file_of(name)), qPrintable(run.lines.join('\n')));
        }
        if (clips.front().startsWith("closed"))
            QCOMPARE(file_names(ws.in()), QStringList{});
    }

    // Clips of one format from other encoder settings carry their own
    // parameter sets and reorder depths; short open-GOP clips end on a key
    // picture that refreshes nothing. Wherever they stand, the joins check
    // refuses ffmpeg's copy exactly when the pictures a player decodes from
    // it (ffmpeg's framemd5) are not the parts' one after the other, and the
    // whole check exactly when it does not play as its parts.
    void encoder_mixes_data()
    {
        QTest::addColumn<Level>("level");
        QTest::addColumn<QStringList>("clips");
        const QStringList six{"mixbaseline1", "mixhigh1", "mixmain1", "mixzerolatency1", "mixveryslow1", "mixopen1"};
        QTest::newRow("check: open GOP first") << Level::Check << QStringList{"mixopen1", "mixbaseline1", "mixhigh1"};
        QTest::newRow("check: open GOP after baseline")
            << Level::Check << QStringList{"mixbaseline1", "mixopen1", "mixhigh1"};
        QTest::newRow("check: open GOP between B-frames")
            << Level::Check << QStringList{"mixveryslow1", "mixopen1", "mixmain1"};
        QTest::newRow("check: open GOP last") << Level::Check << QStringList{"mixzerolatency1", "mixmain1", "mixopen1"};
        QTest::newRow("check: two short open GOPs next to each other")
            << Level::Check << QStringList{"mixbaseline1", "mixopen1", "mixopen2", "mixzerolatency1"};
        QTest::newRow("check: a short clip between open GOPs")
            << Level::Check << QStringList{"mixopen2", "mixmain1", "mixopen1", "mixbaseline1"};
        QTest::newRow("check: six, open GOP second")
            << Level::Check << QStringList{"mixzerolatency1", "mixopen1", "mixveryslow1", "mixbaseline1", "mixmain1",
                                           "mixhigh1"};
        QTest::newRow("check: six, open GOP fifth")
            << Level::Check << QStringList{"mixbaseline1", "mixhigh1", "mixmain1", "mixzerolatency1", "mixopen1",
                                           "mixveryslow1"};
        QTest::newRow("check: six, open GOP last") << Level::Check << six;
        QTest::newRow("check: hevc, short CRA clips next to each other")
            << Level::Check << QStringList{"hevca", "mixhevc1", "mixhevc2", "hevcb"};
        // What does play otherwise stays refused: a chapter that starts on an
        // open-GOP key picture, whose first pictures refer to the part before.
        QTest::newRow("check: h264 open-GOP chapter between short open GOPs")
            << Level::Check << QStringList{"mixopen1", "open264a", "mixopen2"};
        QTest::newRow("check: hevc CRA chapter after short CRA clips")
            << Level::Check << QStringList{"mixhevc1", "mixhevc2", "openhevca"};
        QTest::newRow("run: six, group size 10") << Level::Run << six;
    }

    void encoder_mixes()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        Workspace ws;
        std::optional<ClipProbe> first;
        const bool made = make_row_clips(ws, clips, [&](const QString &name, const QString &path) {
            const ClipProbe probe = probe_clip(path);
            QVERIFY(probe.ok);
            QVERIFY(!probe.hides_pictures);
            QCOMPARE(probe.starts_open_gop, name.startsWith("open"));
            if (!first)
                first = probe;
            // One format for the grouping, except x265's headers, which
            // differ with the settings written into them.
            if (name.startsWith("mix") && !name.contains("hevc"))
                QVERIFY2(clips_compatible(*first, probe), qPrintable(name));
        });
        if (!made)
            return;
        if (level == Level::Run) {
            exercise(ws, level, clips, {});
            if (!QTest::currentTestFailed())
                QCOMPARE(file_names(ws.in()), QStringList{});
            return;
        }

        const QStringList parts = paths_in(ws.in(), files_of(clips));
        const QString output = ws.out() + "/copy.mp4";
        QVERIFY(copy_as_ffmpeg_does(ws, files_of(clips), output));
        QString why;
        const bool plays_here = plays_as_parts(output, parts, &why);
        // Without ffmpeg's framemd5 this test's own decoding of the pictures
        // stands in for it.
        bool pictures_alike = plays_here;
        if (const std::optional<QStringList> decoded = framemd5_of(output)) {
            QVERIFY(!decoded->isEmpty());
            QStringList expected;
            for (const QString &part : parts)
                expected << framemd5_of(part).value_or(QStringList{});
            pictures_alike = *decoded == expected;
            if (!pictures_alike)
                why = QStringLiteral("%1 pictures decoded, %2 expected, first other at %3")
                          .arg(decoded->size())
                          .arg(expected.size())
                          .arg(std::mismatch(decoded->begin(), decoded->end(), expected.begin(), expected.end()).first
                               - decoded->begin());
        } else {
            qDebug("ffmpeg has no framemd5: the pictures as this test decodes them");
        }
        const bool plays = pictures_alike && plays_here;

        std::vector<PartPictures> pictures;
        for (qsizetype i = 0; i < parts.size(); ++i)
            pictures.push_back(decode_part_pictures(parts[i], {.head = i > 0, .tail = i + 1 < parts.size()}));
        const MergeFailure joins = compare_join_pictures(output, pictures);
        const MergeFailure whole = check_copy(output, parts);
        qDebug().noquote() << "joins:" << failure_text(joins) << "/ check:" << failure_text(whole) << "/ ffmpeg:"
                           << (plays ? QStringLiteral("plays as its parts") : why);
        QVERIFY2(joins == MergeFailure::None || !pictures_alike,
                 qPrintable("the joins check refused a copy whose pictures are the parts': " + failure_text(joins)));
        QCOMPARE(whole == MergeFailure::None, plays);
    }

    // A part whose codec header is not the result's decodes with the wrong
    // one: the check compares every part's with the result's, as the
    // grouping compares them with each other.
    void codec_headers_data()
    {
        add_columns();
        QTest::newRow("copy: AAC Main after AAC LC")
            << Level::Copy << QStringList{"plain1", "aacmain1"} << Failures{};
        QTest::newRow("check: AAC Main after AAC LC")
            << Level::Check << QStringList{"plain1", "aacmain1"} << Failures{kShownOtherwise};
        QTest::newRow("merge: AAC Main after AAC LC")
            << Level::Merge << QStringList{"plain1", "aacmain1"} << Failures{kNotAlike};
        QTest::newRow("run: AAC Main among AAC LC")
            << Level::Run << QStringList{"aacmain1", "aacmain2", "plain1", "plain2", "plain3"} << Failures{};
    }

    void codec_headers()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        QFETCH(Failures, refused);
        Workspace ws;
        if (!make_row_clips(ws, clips, [](const QString &, const QString &path) { QVERIFY(probe_clip(path).ok); }))
            return;
        const RunLog run = exercise(ws, level, clips, refused);
        if (QTest::currentTestFailed() || level != Level::Run)
            return;
        for (const LoggedGroup &group : run.groups) {
            QVERIFY2(group.merged, qPrintable(group.lines.join('\n')));
            QCOMPARE(group.parts.filter(QRegularExpression("^aacmain")).isEmpty(),
                     !group.parts.filter(QRegularExpression("^plain")).isEmpty());
        }
    }

    // A merge keeps one timecode track, the first part's, running on: the
    // run says so, once a group, where a later part had its own.
    void timecodes_data()
    {
        add_columns();
        QTest::newRow("run: every clip has its own timecode")
            << Level::Run << QStringList{"timecode1", "timecode2", "timecode3"} << Failures{};
        QTest::newRow("run: clips with and without timecodes")
            << Level::Run << QStringList{"timecode1", "timecode2", "untimed1", "untimed2"} << Failures{};
        QTest::newRow("run: no clip has one") << Level::Run << QStringList{"untimed1", "untimed2", "untimed3"}
                                              << Failures{};
    }

    void timecodes()
    {
        QFETCH(Level, level);
        QFETCH(QStringList, clips);
        QFETCH(Failures, refused);
        Workspace ws;
        std::optional<ClipProbe> first;
        const bool made = make_row_clips(ws, clips, [&](const QString &name, const QString &path) {
            const ClipProbe probe = probe_clip(path);
            QVERIFY(probe.ok);
            QCOMPARE(probe.has_timecode, name.startsWith("timecode"));
            // Clips with their own timecodes are alike for the grouping.
            if (!probe.has_timecode)
                return;
            if (!first)
                first = probe;
            QVERIFY2(clips_compatible(*first, probe), qPrintable(name));
        });
        if (!made)
            return;

        const RunLog run = exercise(ws, level, clips, refused);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(file_names(ws.in()), QStringList{});
        int said = 0;
        for (const LoggedGroup &group : run.groups) {
            const bool later_timecode = std::any_of(group.parts.begin() + 1, group.parts.end(),
                                                    [](const QString &part) { return part.startsWith("timecode"); });
            QVERIFY2(group.lines.count(kTimecode) == (later_timecode ? 1 : 0), qPrintable(run.lines.join('\n')));
            said += group.lines.count(kTimecode);
        }
        QCOMPARE(run.lines.count(kTimecode), said);
        QCOMPARE(said, clips.front().startsWith("timecode") ? 1 : 0);
    }
};

VELKARO_TEST_MAIN(WhatPlaysTest)
#include "tst_what_plays.moc"
