#include "group_merge.h"
#include "join_pictures.h"
#include "names.h"
#include "packet_digest.h"
#include "support.h"
#include "test_main.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <future>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_DECLARE_METATYPE(Platform)
Q_DECLARE_METATYPE(ClipSpec)

namespace {

constexpr MergeFailure kMissing = MergeFailure::ResultMissesData;
constexpr MergeFailure kDiffers = MergeFailure::ResultDiffers;

QStringList paths_in(const QString &folder, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

// Merges the group with the real ffmpeg and the fixed arguments, outside
// merge_group: what the copy itself makes of it; `options` go before the
// output (how the muxer writes it).
QString copy_as_ffmpeg_does(const Workspace &ws, const QStringList &order, const QString &output,
                            const QStringList &options = {})
{
    write_file(ws.file("list.txt"), concat_list_text(order, ws.in()));
    QStringList arguments = merge_command(output).mid(1);
    arguments.removeLast();
    QProcess tool;
    tool.start(real_ffmpeg(), arguments << options << output);
    tool.waitForFinished(60000);
    return output;
}

// A merge of clips that can be joined either holds and plays as its parts,
// or was refused because what the copy made does not play as its parts
// (ffmpeg 4.1 marks the last pictures of clips with B-frames not to play).
void expect_merged_or_rightly_refused(const Workspace &ws, const QStringList &order)
{
    const MergeResult result = merge_group(order, ws.in(), ws.out());
    QString why;
    if (result.status == MergeResult::Status::Merged) {
        QVERIFY2(plays_as_parts(result.output_path, paths_in(ws.in(), order), &why), qPrintable(why));
        return;
    }
    QVERIFY(file_names(ws.out()).isEmpty());
    const QString copy = copy_as_ffmpeg_does(ws, order, ws.file("forced.mp4"));
    QVERIFY2(!plays_as_parts(copy, paths_in(ws.in(), order), &why),
             qPrintable("a merge that plays as its parts was refused: " + result.reason));
    QFile::remove(copy);
}

// A digest built by hand: one video stream whose packets have the given
// hashes (size 100 each).
MediaDigest digest_of(const QList<quint64> &hashes, bool ok = true)
{
    MediaDigest digest;
    digest.ok = ok;
    StreamDigest &video = digest.streams.emplace_back();
    video.kind = StreamKind::Video;
    video.codec_id = 27;
    for (quint64 hash : hashes)
        video.packets.push_back({.hash = hash, .size = 100});
    return digest;
}

// A part timed by hand on a 1/100 s clock: four pictures of 4 ticks from
// `picture_start`, sound in 5-tick packets up to `sound_end`, as a merged
// result whose sound outlasts its pictures looks.
MediaDigest timed_part(quint64 first_hash, qint64 picture_start, qint64 sound_end)
{
    MediaDigest digest;
    digest.ok = true;
    StreamDigest &video = digest.streams.emplace_back(StreamDigest{.kind = StreamKind::Video, .codec_id = 27,
                                                                   .time_base_den = 100});
    for (qint64 i = 0; i < 4; ++i)
        video.packets.push_back({.hash = first_hash + quint64(i), .size = 100, .pts = picture_start + 4 * i,
                                 .dts = picture_start + 4 * i, .duration = 4});
    StreamDigest &audio = digest.streams.emplace_back(StreamDigest{.kind = StreamKind::Audio, .codec_id = 86018,
                                                                   .time_base_den = 100});
    for (qint64 t = 0; t < sound_end; t += 5)
        audio.packets.push_back({.hash = first_hash + 100 + quint64(t), .size = 10, .pts = t, .dts = t, .duration = 5});
    return digest;
}

// The result of `parts` played one after the other, each moved by its
// offset; each stream's last packet lasts until the next part's first.
MediaDigest timed_result(const std::vector<MediaDigest> &parts, const QList<qint64> &offsets)
{
    MediaDigest result;
    result.ok = true;
    for (size_t s = 0; s < 2; ++s) {
        StreamDigest &stream = result.streams.emplace_back(parts[0].streams[s]);
        stream.packets.clear();
        for (size_t p = 0; p < parts.size(); ++p) {
            for (PacketDigest packet : parts[p].streams[s].packets) {
                packet.pts += offsets[qsizetype(p)];
                packet.dts += offsets[qsizetype(p)];
                stream.packets.push_back(packet);
            }
            if (p + 1 < parts.size())
                stream.packets.back().duration = parts[p + 1].streams[s].packets.front().pts
                                                 + offsets[qsizetype(p + 1)] - stream.packets.back().pts;
        }
    }
    return result;
}


// Whether two readings of a file give the same digest, field by field.
QString digest_difference(const MediaDigest &a, const MediaDigest &b)
{
    if (a.ok != b.ok || a.streams.size() != b.streams.size())
        return QStringLiteral("readable or streams differ");
    for (size_t s = 0; s < a.streams.size(); ++s) {
        const StreamDigest &x = a.streams[s], &y = b.streams[s];
        if (x.kind != y.kind || x.codec_id != y.codec_id || x.time_base_num != y.time_base_num
            || x.time_base_den != y.time_base_den || x.priming_packets != y.priming_packets
            || x.durations_given != y.durations_given || x.parameter_sets != y.parameter_sets
            || x.header_parameter_sets != y.header_parameter_sets || x.packets.size() != y.packets.size())
            return QStringLiteral("stream %1 differs").arg(s);
        for (size_t i = 0; i < x.packets.size(); ++i) {
            const PacketDigest &p = x.packets[i], &q = y.packets[i];
            if (p.hash != q.hash || p.size != q.size || p.discarded != q.discarded || p.pts != q.pts
                || p.dts != q.dts || p.duration != q.duration
                || !std::equal(p.parameter_sets.begin(), p.parameter_sets.end(), q.parameter_sets.begin(),
                               q.parameter_sets.end()))
                return QStringLiteral("stream %1, packet %2 differs").arg(s).arg(i);
        }
    }
    return {};
}

// Where the first top-level mdat box's payload lies in an MP4 file.
std::pair<qint64, qint64> mdat_payload(const QByteArray &file)
{
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        const auto byte = [&](qint64 i) { return quint64(uchar(file[qsizetype(at + i)])); };
        qint64 size = qint64((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
        qint64 header = 8;
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | qint64(byte(i));
            header = 16;
        }
        if (file.mid(qsizetype(at + 4), 4) == "mdat")
            return {at + header, at + size};
        if (size < header)
            break;
        at += size;
    }
    return {0, 0};
}
} // namespace

class GroupMergeTest : public QObject
{
    Q_OBJECT

private slots:
    void list_text_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("input_dir");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("bytes");

        const QStringList group{"b.mp4", "a.mp4"};
        QTest::newRow("windows") << Platform::Windows << "D:\\clips" << group
                                 << QByteArray("file 'D:\\clips\\b.mp4'\r\nfile 'D:\\clips\\a.mp4'\r\n");
        QTest::newRow("windows, chosen folder mixes separators")
            << Platform::Windows << "D:/My clips" << QStringList{"b.mp4"}
            << QByteArray("file 'D:/My clips\\b.mp4'\r\n");
        QTest::newRow("windows, folder ends with a separator")
            << Platform::Windows << "D:\\" << QStringList{"b.mp4"} << QByteArray("file 'D:\\b.mp4'\r\n");
        QTest::newRow("posix") << Platform::Posix << "/srv/clips" << group
                               << QByteArray("file '/srv/clips/b.mp4'\nfile '/srv/clips/a.mp4'\n");
        QTest::newRow("posix, folder ends with a separator")
            << Platform::Posix << "/srv/clips/" << QStringList{"b.mp4"} << QByteArray("file '/srv/clips/b.mp4'\n");
        QTest::newRow("single quote, blanks and Vietnamese, both platforms")
            << Platform::Posix << "/srv/Phim hay" << QStringList{QStringLiteral("Đà Lạt it's.mp4")}
            << QStringLiteral("file '/srv/Phim hay/Đà Lạt it'\\''s.mp4'\n").toUtf8();
        QTest::newRow("single quote in the folder, windows")
            << Platform::Windows << "C:\\Mom's" << QStringList{QStringLiteral("Hội An.mp4")}
            << QStringLiteral("file 'C:\\Mom'\\''s\\Hội An.mp4'\r\n").toUtf8();
    }

    void list_text()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, input_dir);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, bytes);
        const QByteArray text = concat_list_text(files, input_dir, platform);
        QCOMPARE(text, bytes);
        QVERIFY(!text.startsWith("\xEF\xBB\xBF"));
    }

    void command_is_fixed()
    {
        QCOMPARE(merge_command("/o/b_a.mp4"),
                 (QStringList{"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy",
                              "/o/b_a.mp4"}));
    }

    // The real ffmpeg reads names with quotes, blanks and Vietnamese letters
    // from a folder given with a trailing separator, and the result plays as
    // its parts, picture for picture and packet for packet.
    void real_round_trip()
    {
        Workspace ws;
        const QStringList names{QStringLiteral("it's here.mp4"), QStringLiteral("Đà Lạt.mp4"),
                                QStringLiteral("b.MP4")};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_clip(ws.in() + "/" + names[i], {.tone = i}));

        const QString input_dir = ws.in() + "/";
        const MergeResult result = merge_group(names, input_dir, ws.out());
        QCOMPARE(result.failure, MergeFailure::None);
        QCOMPARE(result.status, MergeResult::Status::Merged);
        QCOMPARE(QDir::fromNativeSeparators(result.output_path), ws.out() + QStringLiteral("/it's here_Đà Lạt_b.mp4"));
        QCOMPARE(read_file(ws.file("list.txt")), concat_list_text(names, input_dir));
        QString why;
        QVERIFY2(plays_as_parts(result.output_path, paths_in(ws.in(), names), &why), qPrintable(why));
        // merge_group leaves deleting to the run.
        QCOMPARE(file_names(ws.in()).size(), 3);
    }

    // Clips with pictures that refer to later ones (B-frames), as most
    // cameras record them: every picture of every part must still play.
    void pictures_out_of_order_all_play()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4"};
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(make_clip(ws.in() + "/" + names[i],
                              {.seconds = 1, .tone = i, .video_options = {"-preset", "medium", "-bf", "3"}}));
        }
        expect_merged_or_rightly_refused(ws, names);
    }

    void fake_tool_failures_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<MergeFailure>("failure");

        QTest::newRow("exits non-zero") << "exit:1" << MergeFailure::ToolExitCode;
        QTest::newRow("crashes") << "crash" << MergeFailure::ToolCrashed;
        QTest::newRow("claims success, writes nothing") << "exit:0" << MergeFailure::NoResult;
        QTest::newRow("claims success, writes rubbish") << "rubbish" << kMissing;
        QTest::newRow("writes only the first clip") << "first" << kMissing;
        // Counts and durations match; only the bytes tell.
        QTest::newRow("merges, then spoils 64 KiB of the result") << "real;spoil" << kDiffers;
        // Every packet in place, shown turned: an upright clip played sideways.
        QTest::newRow("merges, then turns the result") << "real;rotate:90" << MergeFailure::ShownOtherwise;
    }

    void fake_tool_failures()
    {
        QFETCH(QString, steps);
        QFETCH(MergeFailure, failure);
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        ws.install_fake_ffmpeg(steps);

        const MergeResult result = merge_group(names, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QCOMPARE(result.failure, failure);
        QVERIFY2(!QFile::exists(ws.out() + "/a_b.mp4"), "a failed result is removed");
    }

    void clip_gone_before_the_merge()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4", "c.mp4"};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(make_clip(ws.in() + "/" + names[i], {.tone = i}));
        MergeContext context;
        for (const QString &name : names)
            context.probes.push_back(probe_clip(ws.in() + "/" + name));
        QVERIFY(QFile::remove(ws.in() + "/b.mp4"));

        const MergeResult result = merge_group(names, ws.in(), ws.out(), context);
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(!QFile::exists(result.output_path));
    }

    void mismatched_clips_are_not_accepted()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "big.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.in() + "/big.mp4", {.width = 640, .height = 480}));
        const MergeResult result = merge_group(names, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(file_names(ws.out()).isEmpty());
    }

    // ffmpeg copies one sound track: clips with two must keep theirs.
    void second_sound_track_is_not_lost()
    {
        Workspace ws;
        const QStringList names{"a.mp4", "b.mp4"};
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.second_audio = true, .tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.second_audio = true, .tone = 2}));
        QCOMPARE(probe_clip(ws.in() + "/a.mp4").streams.size(), size_t(3));
        const MergeResult result = merge_group(names, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(file_names(ws.out()).isEmpty());
    }

    // The comparison itself, on digests built by hand: two parts of two
    // packets each.
    void compare_merged_data()
    {
        QTest::addColumn<QList<quint64>>("merged");
        QTest::addColumn<bool>("merged_ok");
        QTest::addColumn<MergeFailure>("reason");
        QTest::newRow("every packet in order") << QList<quint64>{1, 2, 3, 4} << true << MergeFailure::None;
        QTest::newRow("last packet missing") << QList<quint64>{1, 2, 3} << true << kMissing;
        QTest::newRow("a packet changed") << QList<quint64>{1, 2, 3, 5} << true << kDiffers;
        QTest::newRow("parts swapped") << QList<quint64>{3, 4, 1, 2} << true << kDiffers;
        QTest::newRow("a packet more") << QList<quint64>{1, 2, 3, 4, 4} << true << kDiffers;
        QTest::newRow("result unreadable to the end") << QList<quint64>{1, 2, 3, 4} << false << kMissing;
    }

    void compare_merged()
    {
        QFETCH(QList<quint64>, merged);
        QFETCH(bool, merged_ok);
        QFETCH(MergeFailure, reason);
        QCOMPARE(::compare_merged(digest_of(merged, merged_ok), {digest_of({1, 2}), digest_of({3, 4})}), reason);
    }

    // What plays is what counts: a packet the result marks as dropped, a
    // parameter set that none of the part's is, or a part of another
    // configuration that starts without its own, spoils the merge; a sound
    // stream that the result lacks is missing.
    void compare_merged_beyond_bytes()
    {
        const std::vector<MediaDigest> parts{digest_of({1, 2}), digest_of({3, 4})};
        MediaDigest dropped = digest_of({1, 2, 3, 4});
        dropped.streams[0].packets[3].discarded = true;
        QCOMPARE(::compare_merged(dropped, parts), kMissing);

        MediaDigest foreign_set = digest_of({1, 2, 3, 4});
        foreign_set.streams[0].packets[2].parameter_sets = {77};
        QCOMPARE(::compare_merged(foreign_set, parts), kDiffers);
        std::vector<MediaDigest> parts_with_set = parts;
        parts_with_set[1].streams[0].parameter_sets.insert(77);
        QCOMPARE(::compare_merged(foreign_set, parts_with_set), MergeFailure::None);

        // Parts of two H.264 configurations: the second plays with its own
        // parameter sets only if they come in line at its start; the
        // result's header is the first part's.
        std::vector<MediaDigest> configured = parts;
        configured[0].streams[0].header_parameter_sets = configured[0].streams[0].parameter_sets = {10};
        configured[1].streams[0].header_parameter_sets = configured[1].streams[0].parameter_sets = {20};
        MediaDigest first_header = digest_of({1, 2, 3, 4});
        first_header.streams[0].header_parameter_sets = first_header.streams[0].parameter_sets = {10};
        first_header.streams[0].packets[0].parameter_sets = {10};
        QCOMPARE(::compare_merged(first_header, configured), kDiffers);
        first_header.streams[0].packets[2].parameter_sets = {20};
        QCOMPARE(::compare_merged(first_header, configured), MergeFailure::None);
        first_header.streams[0].packets[0].parameter_sets = {};
        QCOMPARE(::compare_merged(first_header, configured), MergeFailure::None);
        // A result whose header is the second part's: the first part starts
        // without its own sets.
        first_header.streams[0].header_parameter_sets = first_header.streams[0].parameter_sets = {20};
        QCOMPARE(::compare_merged(first_header, configured), kDiffers);

        std::vector<MediaDigest> with_sound = parts;
        for (MediaDigest &part : with_sound)
            part.streams.push_back({.kind = StreamKind::Audio, .codec_id = 86018, .packets = {{.hash = 9}}});
        QCOMPARE(::compare_merged(digest_of({1, 2, 3, 4}), with_sound), kMissing);
    }

    // A part's last picture lasts until the next part's first: as long as
    // playing the two files back to back holds it (its own sound running
    // on, the next part's sound starting before its pictures), not longer.
    void join_timing_data()
    {
        QTest::addColumn<qint64>("second_offset");
        // A result read without packet durations, as FFmpeg 4.1 writes some,
        // filled in as digest_media fills them: a packet then lasts until the
        // next one's decode time.
        QTest::addColumn<bool>("durations_left_out");
        // Where the pictures end as FFmpeg reads the track (kNoTime: not
        // known): FFmpeg 4.1's copies of B-frame pictures give an end counted
        // from the first decode time, pictures after the last one's.
        QTest::addColumn<qint64>("pictures_end");
        QTest::addColumn<MergeFailure>("expected");
        // Both parts: pictures from 0.05 s to 0.21 s, sound to 0.25 s.
        QTest::newRow("back to back") << qint64(25) << false << kNoTime << MergeFailure::None;
        QTest::newRow("a gap of 0.2 s at the join") << qint64(45) << false << kNoTime << MergeFailure::Retimed;
        QTest::newRow("back to back, no durations") << qint64(25) << true << kNoTime << MergeFailure::None;
        QTest::newRow("a gap of 0.2 s, no durations") << qint64(45) << true << kNoTime << MergeFailure::Retimed;
        QTest::newRow("back to back, no durations, the end read late")
            << qint64(25) << true << qint64(25 + 21 + 12) << MergeFailure::None;
        QTest::newRow("a gap of 0.2 s, no durations, the end read late")
            << qint64(45) << true << qint64(45 + 21 + 12) << MergeFailure::Retimed;
    }

    void join_timing()
    {
        QFETCH(qint64, second_offset);
        QFETCH(bool, durations_left_out);
        QFETCH(qint64, pictures_end);
        QFETCH(MergeFailure, expected);
        const std::vector<MediaDigest> parts{timed_part(1, 5, 25), timed_part(11, 5, 25)};
        MediaDigest result = timed_result(parts, {0, second_offset});
        if (durations_left_out) {
            for (StreamDigest &stream : result.streams) {
                for (PacketDigest &packet : stream.packets)
                    packet.duration = 0;
                durations_as_played(stream, stream.kind == StreamKind::Video ? pictures_end : kNoTime);
            }
        }
        QCOMPARE(::compare_merged(result, parts), expected);
    }

    // The decoder judges the joins: a part whose first pictures refer to
    // pictures before it (a cut of an open-GOP recording, starting on a key
    // picture that is no refresh) decodes otherwise after another part than
    // alone, however right its packets are.
    void pictures_at_the_joins_data()
    {
        QTest::addColumn<bool>("open_gop_cut");
        QTest::addColumn<MergeFailure>("expected");
        QTest::newRow("a clip after a clip") << false << MergeFailure::None;
        QTest::newRow("an open-GOP cut after a clip") << true << MergeFailure::JoinsDiffer;
    }

    void pictures_at_the_joins()
    {
        QFETCH(bool, open_gop_cut);
        QFETCH(MergeFailure, expected);
        Workspace ws;
        const QStringList open_gop{"-preset", "veryfast", "-bf", "2", "-x264-params",
                                   "open-gop=1:keyint=10:min-keyint=10:scenecut=0"};
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.seconds = 0.8, .audio = false, .video_options = open_gop}));
        QVERIFY(make_clip(ws.file("long.mp4"), {.seconds = 1.6, .audio = false, .tone = 1, .video_options = open_gop}));
        QStringList cut{"-v", "error", "-y"};
        if (open_gop_cut)
            cut << "-ss" << "0.4"; // on the second key picture, which refreshes nothing
        cut << "-i" << ws.file("long.mp4") << "-c" << "copy" << ws.in() + "/b.mp4";
        QProcess tool;
        tool.start(real_ffmpeg(), cut);
        QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
        QCOMPARE(probe_clip(ws.in() + "/b.mp4").starts_open_gop, open_gop_cut);

        const QString merged = copy_as_ffmpeg_does(ws, {"a.mp4", "b.mp4"}, ws.file("ab.mp4"));
        std::vector<PartPictures> parts;
        for (const QString name : {"a.mp4", "b.mp4"})
            parts.push_back(decode_part_pictures(ws.in() + "/" + name));
        QCOMPARE(compare_join_pictures(merged, parts), expected);
    }

    // A join whose decoder starts afresh at the part (the part before ends
    // in a long group of pictures) is left undecoded only where the bytes
    // that decoder gets are the part's own: the part's own parameter sets in
    // line, which the copy need not keep in place, or a set in the result
    // that the part's header lacks, have it decoded.
    void joins_proven_by_their_bytes_data()
    {
        QTest::addColumn<bool>("headers_in_line");
        QTest::addColumn<bool>("foreign_set");
        QTest::addColumn<bool>("proven");
        QTest::newRow("a clip after a clip") << false << false << true;
        QTest::newRow("a clip with its parameter sets in line") << true << false << false;
        QTest::newRow("a set in the result that the clip's header lacks") << false << true << false;
    }

    void joins_proven_by_their_bytes()
    {
        QFETCH(bool, headers_in_line);
        QFETCH(bool, foreign_set);
        QFETCH(bool, proven);
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.audio = false}));
        ClipSpec second{.audio = false, .tone = 1};
        if (headers_in_line)
            second.video_options << "-x264-params" << "repeat-headers=1";
        QVERIFY(make_clip(ws.in() + "/b.mp4", second));
        std::vector<MediaDigest> parts;
        for (const QString name : {"a.mp4", "b.mp4"})
            parts.push_back(digest_media(ws.in() + "/" + name));
        QCOMPARE(!parts[1].streams.front().packets.front().parameter_sets.empty(), headers_in_line);
        MediaDigest merged = digest_media(copy_as_ffmpeg_does(ws, {"a.mp4", "b.mp4"}, ws.file("ab.mp4")));
        QCOMPARE(::compare_merged(merged, parts), MergeFailure::None);
        if (foreign_set) {
            PacketDigest &start = merged.streams.front().packets[parts[0].streams.front().packets.size()];
            start.parameter_sets.push_back(0x5e7);
            merged.streams.front().parameter_sets.insert(0x5e7);
        }
        QCOMPARE(same_decoder_input(merged, parts, 1, kJoinHeadPackets), proven);
    }

    // A result is read with its packets' bytes hashed from the file in
    // windows, not copied out by the demuxer: the same digest as
    // digest_media's for every kind of file a merge may write or meet, and
    // a byte changed inside a packet is seen. The second clip may have
    // another frame rate: its sample times are then no longer regular, which
    // FFmpeg's guessed durations go by where no parser gives it a rate.
    void result_read_in_windows_data()
    {
        QTest::addColumn<ClipSpec>("spec");
        QTest::addColumn<QStringList>("result_options");
        QTest::addColumn<int>("second_rate");
        const QStringList none;
        QTest::newRow("H.264 and AAC") << ClipSpec{} << none << 0;
        QTest::newRow("B-frames") << ClipSpec{.video_options = {"-preset", "medium"}} << none << 0;
        QTest::newRow("no sound") << ClipSpec{.audio = false} << none << 0;
        QTest::newRow("parameter sets in line")
            << ClipSpec{.video_options = {"-preset", "ultrafast", "-x264-params", "repeat-headers=1"}} << none << 0;
        QTest::newRow("a trimmed clip") << ClipSpec{.seconds = 2, .cut_from = 0.5, .cut_seconds = 1} << none << 0;
        QTest::newRow("two sound tracks and a timecode")
            << ClipSpec{.second_audio = true, .timecode = "01:00:00:00"} << none << 0;
        QTest::newRow("HEVC") << ClipSpec{.video_codec = "libx265",
                                          .video_options = {"-preset", "ultrafast", "-x265-params", "log-level=error"}}
                              << none << 0;
        QTest::newRow("Motion JPEG, whose packets are copied")
            << ClipSpec{.video_codec = "mjpeg", .pixel_format = "yuvj420p", .video_options = {}} << none << 0;
        QTest::newRow("MP3 sound, which the demuxer looks into")
            << ClipSpec{.audio_options = {"-c:a", "libmp3lame"}} << none << 0;
        QTest::newRow("pictures larger than a window")
            << ClipSpec{.width = 1280, .height = 720, .seconds = 0.2,
                        .video_options = {"-preset", "ultrafast", "-qp", "0", "-vf", "noise=alls=100:allf=t"}}
            << none << 0;
        QTest::newRow("index before the packets") << ClipSpec{} << QStringList{"-movflags", "+faststart"} << 0;
        QTest::newRow("B-frames at two frame rates")
            << ClipSpec{.video_options = {"-preset", "medium"}} << none << 30;
        QTest::newRow("a fragmented result") << ClipSpec{} << QStringList{"-movflags", "frag_keyframe+empty_moov"} << 0;
    }

    void result_read_in_windows()
    {
        QFETCH(ClipSpec, spec);
        QFETCH(QStringList, result_options);
        QFETCH(int, second_rate);
        if (const QString missing = missing_for(spec); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", spec));
        spec.tone = 1;
        if (second_rate)
            spec.rate = second_rate;
        QVERIFY(make_clip(ws.in() + "/b.mp4", spec));
        const QString result = copy_as_ffmpeg_does(ws, {"a.mp4", "b.mp4"}, ws.file("ab.mp4"), result_options);
        const MediaDigest read = digest_result(result);
        QVERIFY(read.ok);
        QString difference = digest_difference(read, digest_media(result));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // One byte changed in the middle of the packets.
        QFile file(result);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const auto [begin, end] = mdat_payload(file.readAll());
        QVERIFY(end > begin);
        char byte = 0;
        QVERIFY(file.seek((begin + end) / 2) && file.getChar(&byte) && file.seek((begin + end) / 2));
        QVERIFY(file.putChar(char(~byte)));
        file.close();
        const MediaDigest changed = digest_result(result);
        QVERIFY(!digest_difference(changed, read).isEmpty());
        difference = digest_difference(changed, digest_media(result));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // No merge writes over a file that exists: an older result of the same
    // name, a clip waiting in the same folder, or the group's own clip.
    void existing_files_are_never_replaced()
    {
        Workspace ws;
        for (const QString name : {"a.mp4", "b.mp4", "a_b.mp4"})
            QVERIFY(make_clip(ws.in() + "/" + name, {.tone = int(name.size())}));
        QVERIFY(write_file(ws.out() + "/a_b.mp4", "an older result"));
        QVERIFY(write_file(ws.out() + "/a_b (2).mp4", "another one"));
        const QByteArray waiting = read_file(ws.in() + "/a_b.mp4");

        const MergeResult third = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(third.status, MergeResult::Status::Merged);
        QCOMPARE(third.output_path, join_path(ws.out(), "a_b (3).mp4"));
        QCOMPARE(read_file(ws.out() + "/a_b.mp4"), QByteArray("an older result"));
        QCOMPARE(read_file(ws.out() + "/a_b (2).mp4"), QByteArray("another one"));

        const MergeResult beside_waiting = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.in());
        QCOMPARE(beside_waiting.output_path, join_path(ws.in(), "a_b (2).mp4"));
        QCOMPARE(read_file(ws.in() + "/a_b.mp4"), waiting);

        const MergeResult onto_itself = merge_group({"a.mp4"}, ws.in(), ws.in());
        QCOMPARE(onto_itself.status, MergeResult::Status::Merged);
        QCOMPARE(onto_itself.output_path, join_path(ws.in(), "a (2).mp4"));
        QString why;
        QVERIFY2(plays_as_parts(onto_itself.output_path, {ws.in() + "/a.mp4"}, &why), qPrintable(why));

        // A merge that fails leaves an older file of its name as it was.
        ws.install_fake_ffmpeg("rubbish;exit:1");
        QCOMPARE(merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out()).status, MergeResult::Status::Failed);
        QCOMPARE(read_file(ws.out() + "/a_b.mp4"), QByteArray("an older result"));
        QCOMPARE(file_names(ws.out()).size(), 3);
    }

    // Names too long for the file system are shortened to fit, with room for
    // a copy number; both platforms' limits, counted in their own units.
    void output_names_fit_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("copy");
        QTest::addColumn<QString>("name");

        const QString stem60 = QString(60, QLatin1Char('x'));
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << stem60 + QString::number(i) + ".mp4";
        const QString three = QStringList{stem60 + "0", stem60 + "1", stem60 + "2"}.join('_');
        QTest::newRow("short names stay") << Platform::Posix << "/o" << QStringList{"a.mp4", "b.mp4"} << 1
                                          << "a_b.mp4";
        QTest::newRow("copy number") << Platform::Posix << "/o" << QStringList{"a.mp4", "b.mp4"} << 2
                                     << "a_b (2).mp4";
        // Four stems of 61 and "_…+6.mp4" are 244 + 3 + 10 bytes: 257 > 255.
        QTest::newRow("posix, ten long names") << Platform::Posix << "/o" << ten << 1 << three + "_…+7.mp4";
        QTest::newRow("windows, ten long names, short folder")
            << Platform::Windows << "C:/o" << ten << 1 << three + "_…+7.mp4";
        QTest::newRow("windows, a deep folder leaves less room")
            << Platform::Windows << "C:/" + QString(100, QLatin1Char('d')) << ten << 1 << QStringList{stem60 + "0", stem60 + "1"}.join('_') + "_…+8.mp4";
        // Vietnamese letters take two or three bytes in UTF-8.
        const QString viet = QString(130, QChar(0x1EA1)); // ạ
        QTest::newRow("posix, one name too long by itself")
            << Platform::Posix << "/o" << QStringList{viet + ".mp4", "b.mp4"} << 1
            << QString(81, QChar(0x1EA1)) + "_…+1.mp4";
    }

    void output_names_fit()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(int, copy);
        QFETCH(QString, name);
        const QString fitted = output_name(files, folder, copy, platform);
        QCOMPARE(fitted, name);
        const NameLimits limits = name_limits(platform);
        QVERIFY(name_units(fitted, platform) <= limits.max_name_units);
    }

    // Ten clips with long names merge on this file system under a name it takes.
    void long_names_merge()
    {
        Workspace ws;
        QStringList names;
        for (int i = 0; i < 10; ++i) {
            names << QStringLiteral("Chuyến đi chơi Đà Lạt cùng cả nhà mùa hè năm hai nghìn %1.mp4").arg(i);
            QVERIFY(make_clip(ws.in() + "/" + names.back(), {.seconds = 0.2, .tone = i}));
        }
        QVERIFY(base_name(names).toUtf8().size() > 255);
        const MergeResult result = merge_group(names, ws.in(), ws.out());
        QCOMPARE(result.failure, MergeFailure::None);
        QCOMPARE(result.status, MergeResult::Status::Merged);
        const QString name = QFileInfo(result.output_path).fileName();
        QVERIFY2(name.contains(QRegularExpression(QStringLiteral("^Chuyến.*_…\\+[1-9]\\.mp4$"))), qPrintable(name));
        QVERIFY(name.toUtf8().size() <= 255);
        QString why;
        QVERIFY2(plays_as_parts(result.output_path, paths_in(ws.in(), names), &why), qPrintable(why));
    }

    // Which differences of codec configuration a copy carries, measured with
    // the real ffmpeg. A pair the grouping keeps together must play as its
    // parts in both orders; a pair it keeps apart is shown to be spoiled by
    // the copy, so that the rule is neither too loose nor needlessly strict.
    void codec_configurations_data()
    {
        QTest::addColumn<ClipSpec>("first");
        QTest::addColumn<ClipSpec>("second");
        QTest::addColumn<bool>("compatible");

        const ClipSpec h264;
        const auto x264 = [](QStringList options) {
            return ClipSpec{.tone = 3, .video_options = QStringList{"-preset", "veryfast"} << options};
        };
        const auto x265 = [](const QString &preset) {
            return ClipSpec{.tone = 3, .video_codec = "libx265",
                            .video_options = {"-preset", preset, "-x265-params", "log-level=error"}};
        };
        const auto aac = [](QStringList options) {
            return ClipSpec{.tone = 3, .audio_options = QStringList{"-c:a", "aac"} << options};
        };
        // H.264 parameter sets travel in line: profile, level and entropy
        // coder may differ.
        QTest::newRow("h264 level 3.0 / 4.1") << x264({"-level", "3.0"}) << x264({"-level", "4.1"}) << true;
        QTest::newRow("h264 baseline / high")
            << x264({"-profile:v", "baseline"}) << x264({"-profile:v", "high"}) << true;
        QTest::newRow("h264 cavlc / cabac") << x264({"-x264-params", "cabac=0"}) << h264 << true;
        // HEVC decodes every part with the first part's parameter sets.
        QTest::newRow("hevc, same settings") << x265("ultrafast") << ClipSpec{x265("ultrafast")} << true;
        QTest::newRow("hevc ultrafast / medium") << x265("ultrafast") << x265("medium") << false;
        // AAC decodes with the first part's AudioSpecificConfig.
        QTest::newRow("aac lc, 64k / 192k") << aac({"-b:a", "64k"}) << aac({"-b:a", "192k"}) << true;
        QTest::newRow("aac lc / main") << aac({"-profile:a", "aac_low"}) << aac({"-profile:a", "aac_main"}) << false;
        // MPEG-4 Part 2 keeps its configuration in the header too.
        QTest::newRow("mpeg-4 simple / advanced simple")
            << ClipSpec{.video_codec = "mpeg4", .video_options = {"-q:v", "2"}}
            << ClipSpec{.tone = 3, .video_codec = "mpeg4", .video_options = {"-q:v", "10", "-bf", "2"}} << false;
    }

    void codec_configurations()
    {
        QFETCH(ClipSpec, first);
        QFETCH(ClipSpec, second);
        QFETCH(bool, compatible);
        for (const ClipSpec &spec : {first, second}) {
            if (const QString missing = missing_for(spec); !missing.isEmpty())
                QSKIP(qPrintable(missing));
        }
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", first));
        second.tone = 7;
        QVERIFY(make_clip(ws.in() + "/b.mp4", second));
        // Stricter than measured here is allowed only where the copy really
        // spoils the pair (another ffmpeg may write the headers differently);
        // looser never.
        const bool together = clips_compatible(probe_clip(ws.in() + "/a.mp4"), probe_clip(ws.in() + "/b.mp4"));
        QVERIFY2(!together || compatible, "the grouping keeps together a pair that the copy spoils");
        if (compatible && !together && !real_ffmpeg_version().startsWith("5."))
            QSKIP(qPrintable("kept apart: this table was measured with FFmpeg 5.1, not " + real_ffmpeg_version()));

        for (const QStringList &order : {QStringList{"a.mp4", "b.mp4"}, QStringList{"b.mp4", "a.mp4"}}) {
            if (compatible) {
                expect_merged_or_rightly_refused(ws, order);
                for (const QString &name : file_names(ws.out()))
                    QFile::remove(ws.out() + "/" + name);
                continue;
            }
            QString why;
            if (!plays_as_parts(copy_as_ffmpeg_does(ws, order, ws.out() + "/" + base_name(order)),
                                paths_in(ws.in(), order), &why))
                return; // spoiled in at least one order: kept apart for a reason
        }
        QVERIFY2(compatible, "the copy carried this pair in both orders: the grouping could keep it together");
    }

    // Recordings whose packets declare other durations than their times
    // give them (fragmented files), and sound formats other than AAC: the
    // merge is kept when it plays as its parts, refused only when it plays
    // otherwise, as the decoder tells either way.
    void timing_of_recordings_data()
    {
        QTest::addColumn<ClipSpec>("first");
        QTest::addColumn<ClipSpec>("second");
        QTest::addColumn<MergeFailure>("expected");
        const auto recording = [](int rate, QStringList options = {}) {
            return ClipSpec{.rate = rate, .seconds = 0.6, .fragmented = true, .tone = 3,
                            .video_options = QStringList{"-preset", "ultrafast"} << options, .timescale = 1000};
        };
        const QStringList vfr{"-vf", "setpts='(N*33+if(eq(mod(N\\,3)\\,0)\\,5\\,0))/1000/TB'", "-vsync", "vfr"};
        QTest::newRow("fragmented, 1/1000 clock, 30 fps") << recording(30) << recording(30) << MergeFailure::None;
        QTest::newRow("fragmented, 1/1000 clock, 60 fps") << recording(60) << recording(60) << MergeFailure::None;
        QTest::newRow("fragmented, 1/1000 clock, variable rate")
            << recording(30, vfr) << recording(30, vfr) << MergeFailure::None;
        const ClipSpec b_frames{.seconds = 0.6, .fragmented = true, .tone = 3,
                                .video_options = {"-preset", "medium", "-g", "6"}};
        QTest::newRow("fragmented, B-frames, a fragment every 6 pictures") << b_frames << b_frames << MergeFailure::None;
        const auto sound = [](QStringList options, bool fragmented = false) {
            return ClipSpec{.seconds = 0.8, .fragmented = fragmented, .tone = 3, .audio_options = options};
        };
        const QStringList eac3{"-c:a", "eac3", "-ac", "6"};
        QTest::newRow("E-AC-3 5.1") << sound(eac3) << sound(eac3) << MergeFailure::None;
        // FFmpeg reads the last sound packet of a fragmented DTS track
        // without a duration, and the copy writes it so when it ends the
        // result: the result's sound track ends a frame early.
        const QStringList dts{"-c:a", "dca", "-strict", "-2", "-ac", "2"};
        QTest::newRow("DTS, then fragmented DTS") << sound(dts) << sound(dts, true) << MergeFailure::Retimed;
        QTest::newRow("fragmented DTS, then DTS") << sound(dts, true) << sound(dts) << MergeFailure::None;
    }

    void timing_of_recordings()
    {
        QFETCH(ClipSpec, first);
        QFETCH(ClipSpec, second);
        QFETCH(MergeFailure, expected);
        for (const ClipSpec &spec : {first, second}) {
            if (const QString missing = missing_for(spec); !missing.isEmpty())
                QSKIP(qPrintable(missing));
        }
#ifdef Q_OS_WIN
        // The bundle's libavcodec, which the checks decode with, has no
        // E-AC-3 or DTS decoder (FFmpeg 4.1's ffmpeg.exe can make them).
        for (const ClipSpec &spec : {first, second}) {
            if (spec.audio_options.contains(QStringLiteral("eac3")) || spec.audio_options.contains(QStringLiteral("dca")))
                QSKIP("the Windows bundle's libavcodec has no E-AC-3 or DTS decoder");
        }
#endif
        Workspace ws;
        const bool made = make_clip(ws.in() + "/a.mp4", first);
#ifdef Q_OS_WIN
        // The bundle's ffmpeg.exe has no setpts filter to vary the rate with.
        if (!made && first.video_options.contains(QStringLiteral("-vf")))
            QSKIP("this ffmpeg cannot make such a clip (no setpts filter)");
#endif
        QVERIFY(made);
        second.tone = 7;
        QVERIFY(make_clip(ws.in() + "/b.mp4", second));
        const QStringList order{"a.mp4", "b.mp4"};
        const MergeResult result = merge_group(order, ws.in(), ws.out());
        QCOMPARE(result.failure, expected);
        QString why;
        if (expected == MergeFailure::None) {
            QVERIFY2(plays_as_parts(result.output_path, paths_in(ws.in(), order), &why), qPrintable(why));
            return;
        }
        QVERIFY(file_names(ws.out()).isEmpty());
        // The decoder gives every packet of the copy, but its sound track
        // ends before the parts' together: cut short for a player.
        const QString copy = copy_as_ffmpeg_does(ws, order, ws.file("forced.mp4"));
        const double parts = sound_track_seconds(ws.in() + "/a.mp4") + sound_track_seconds(ws.in() + "/b.mp4");
        const double merged = sound_track_seconds(copy);
        QVERIFY2(merged > 0 && merged < parts - 0.001, qPrintable(QStringLiteral("sound %1 s, parts %2 s").arg(merged).arg(parts)));
    }

    // A copy keeps only the first part's rotation and pixel shape: an
    // upright phone clip after a sideways one would play turned, stretched.
    void rotation_and_pixel_shape_keep_clips_apart_data()
    {
        QTest::addColumn<ClipSpec>("other");
        QTest::newRow("shot upright") << ClipSpec{.tone = 2, .rotate = 90};
        QTest::newRow("turned the other way") << ClipSpec{.tone = 2, .rotate = 270};
        QTest::newRow("pixels not square") << ClipSpec{.tone = 2, .sar = "4/3"};
    }

    void rotation_and_pixel_shape_keep_clips_apart()
    {
        QFETCH(ClipSpec, other);
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.in() + "/b.mp4", other));
        const ClipProbe a = probe_clip(ws.in() + "/a.mp4"), b = probe_clip(ws.in() + "/b.mp4");
        QVERIFY(!clips_compatible(a, b));
        QVERIFY(clips_compatible(b, probe_clip(ws.in() + "/b.mp4")));
        const MergeResult result = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(file_names(ws.out()).isEmpty());
    }

    // A stop while ffmpeg runs ends it at once: no half-written result, the
    // clips untouched.
    void stop_ends_a_running_ffmpeg()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        const QByteArray a = read_file(ws.in() + "/a.mp4");
        ws.install_fake_ffmpeg("touch:" + ws.file("started") + ";rubbish;sleep:60000;real");
        RunControl control;
        auto merging = run_on_lasting_thread([&] {
            return merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out(), {.control = &control});
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("started")), 20000);
        control.request_stop();
        // Far less than the fake's minute; generous for a loaded machine.
        QVERIFY(merging.wait_for(std::chrono::seconds(15)) == std::future_status::ready);
        const MergeResult result = merging.get();
        QCOMPARE(result.status, MergeResult::Status::Stopped);
        QVERIFY(file_names(ws.out()).isEmpty());
        QCOMPARE(read_file(ws.in() + "/a.mp4"), a);
    }

    // Two copies of the program in one working directory take turns with the
    // list file: the second waits, says so once, and both results hold their
    // own clips. A lock left by a copy that died does not block anyone.
    void list_file_is_one_merge_at_a_time()
    {
        Workspace ws;
        QDir(ws.path()).mkpath("in2");
        for (int i = 0; i < 2; ++i) {
            QVERIFY(make_clip(ws.in() + QStringLiteral("/a%1.mp4").arg(i), {.tone = i}));
            QVERIFY(make_clip(ws.file(QStringLiteral("in2/b%1.mp4").arg(i)), {.tone = 5 + i}));
        }
        // The first merge holds on between reading the list and writing the
        // result until the second has found the list taken.
        ws.install_fake_ffmpeg("touch:" + ws.file("started") + ";wait:" + ws.file("second-waits") + ";real");
        // On a lasting thread, as the window runs its run.
        MergeResult one;
        LastingResult<void> first = run_on_lasting_thread([&] { one = merge_group({"a0.mp4", "a1.mp4"}, ws.in(), ws.out()); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("started")), 20000);
        QStringList lines;
        const MergeResult second = merge_group({"b0.mp4", "b1.mp4"}, ws.file("in2"), ws.out(),
                                               {.log = [&](const QString &line) {
                                                   lines << line;
                                                   write_file(ws.file("second-waits"), "");
                                               }});
        first.get();
        QCOMPARE(lines, QStringList{QStringLiteral("⏳ Đang chờ một cửa sổ Velkaro khác ghép xong...")});
        // The wait is told apart from the merge, for the time left: at least
        // the one look again it took.
        QVERIFY(second.waited >= std::chrono::milliseconds(200));
        QVERIFY(one.waited < second.waited);
        QString why;
        QCOMPARE(one.status, MergeResult::Status::Merged);
        QCOMPARE(second.status, MergeResult::Status::Merged);
        QVERIFY2(plays_as_parts(one.output_path, paths_in(ws.in(), {"a0.mp4", "a1.mp4"}), &why), qPrintable(why));
        QVERIFY2(plays_as_parts(second.output_path, paths_in(ws.file("in2"), {"b0.mp4", "b1.mp4"}), &why),
                 qPrintable(why));

        // A lock file whose owner is gone, as a crash leaves it.
        QVERIFY(write_file(ws.file(kListLockPath),
                           "999999999\nvelkaro\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
        lines.clear();
        QFile::remove(one.output_path);
        const MergeResult after_crash = merge_group({"a0.mp4", "a1.mp4"}, ws.in(), ws.out(),
                                                    {.log = [&](const QString &line) { lines << line; }});
        QCOMPARE(after_crash.status, MergeResult::Status::Merged);
    }

    // A file's identity, by which a source replaced during its merge is told
    // apart: two names of one file are one, whatever the names look like;
    // two files with equal bytes are still two.
    void same_file_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("windows_only");
        QTest::newRow("the same name") << "in/a.mp4" << true << false;
        QTest::newRow("a hard link") << "in/hard.mp4" << true << false;
        QTest::newRow("a copy") << "in/copy.mp4" << false << false;
        QTest::newRow("a missing file") << "in/gone.mp4" << false << false;
        QTest::newRow("through a dot-dot") << "out/../in/a.mp4" << true << false;
        QTest::newRow("other letter case") << "IN/A.MP4" << true << true;
        QTest::newRow("backslashes") << "in\\a.mp4" << true << true;
    }

    void same_file()
    {
        QFETCH(QString, second);
        QFETCH(bool, same);
        QFETCH(bool, windows_only);
        if (windows_only && host_platform() != Platform::Windows)
            QSKIP("names differ here only on Windows");
        Workspace ws;
        QVERIFY(write_file(ws.in() + "/a.mp4", "clip"));
        QVERIFY(QFile::copy(ws.in() + "/a.mp4", ws.in() + "/copy.mp4"));
        QVERIFY(make_hard_link(ws.in() + "/a.mp4", ws.in() + "/hard.mp4"));
        const FileStamp a = file_stamp(ws.in() + "/a.mp4"), b = file_stamp(ws.file(second));
        QCOMPARE(a.same_file(b), same);
        QCOMPARE(b.same_file(a), same);
    }

    // A console program started from the window would flash a console
    // window for every merge.
    void tool_gets_no_console_window()
    {
        if (host_platform() != Platform::Windows)
            QSKIP("only Windows gives console programs a window");
#ifdef Q_OS_WIN
        // What the child is started with, seen where wine cannot show the
        // window itself.
        QProcess process;
        hide_console_window(process);
        QVERIFY(process.createProcessArgumentsModifier());
        QProcess::CreateProcessArguments args{};
        process.createProcessArgumentsModifier()(&args);
        QVERIFY(args.flags & CREATE_NO_WINDOW);
#endif
        if (running_under_wine())
            QSKIP("wine gives no console program a window (GetConsoleWindow() is null with or without "
                  "CREATE_NO_WINDOW); the flag itself was checked");
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));
        ws.install_fake_ffmpeg("console:" + ws.file("console.txt") + ";exit:1");
        const MergeResult result = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(result.failure, MergeFailure::ToolExitCode);
        QCOMPARE(read_file(ws.file("console.txt")), QByteArray("no console"));
    }

    void fatal_failures()
    {
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4", {.tone = 1}));
        QVERIFY(make_clip(ws.in() + "/b.mp4", {.tone = 2}));

        QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        const MergeResult unwritable = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(unwritable.status, MergeResult::Status::Fatal);
        QCOMPARE(unwritable.failure, MergeFailure::ListNotWritten);
        QVERIFY(unwritable.reason.contains("list.txt")); // the user is told which file
        QVERIFY(QDir(ws.path()).rmdir("list.txt"));

        qputenv("PATH", ws.file("empty-bin").toUtf8());
        const MergeResult missing_tool = merge_group({"a.mp4", "b.mp4"}, ws.in(), ws.out());
        QCOMPARE(missing_tool.status, MergeResult::Status::Fatal);
        QCOMPARE(missing_tool.failure, MergeFailure::ToolNotStarted);
    }

    // A result is dated as its parts: created when the first part was
    // (its creation_time, movie and tracks), modified when the newest part
    // was. The first part is neither the oldest nor the newest.
    void dates_are_kept_data()
    {
        QTest::addColumn<QString>("first_created");
        QTest::addColumn<bool>("faststart");
        QTest::newRow("index at the end") << QStringLiteral("2021-06-01T08:30:00Z") << false;
        QTest::newRow("index at the front") << QStringLiteral("2021-06-01T08:30:00Z") << true;
        // A first part without one gives the result none, whatever the others have.
        QTest::newRow("first part undated") << QString() << false;
    }

    void dates_are_kept()
    {
        QFETCH(QString, first_created);
        QFETCH(bool, faststart);
        Workspace ws;
        const QStringList created{first_created, QStringLiteral("2020-01-05T10:00:00Z"),
                                  QStringLiteral("2022-03-09T17:45:00Z")};
        const QList<QDateTime> modified{QDateTime(QDate(2023, 5, 1), QTime(9, 0), Qt::UTC),
                                        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC),
                                        QDateTime(QDate(2019, 12, 31), QTime(12, 0), Qt::UTC)};
        const QStringList names{"a.mp4", "b.mp4", "c.mp4"};
        for (int i = 0; i < 3; ++i) {
            const QString path = ws.in() + "/" + names[i];
            QVERIFY(make_clip(path, {.faststart = faststart, .tone = i, .creation_time = created[i]}));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified[i], QFileDevice::FileModificationTime));
        }
        const MergeResult result = merge_group(names, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Merged);
        QCOMPARE(QFileInfo(result.output_path).lastModified().toUTC(), modified[1]);
        const QStringList tags = creation_time_tags(result.output_path);
        QCOMPARE(tags.size(), 3); // the movie, its pictures and its sound
        const QString expected = first_created.isEmpty() ? QString() : QString(first_created).replace("Z", ".000000Z");
        for (const QString &tag : tags)
            QCOMPARE(tag, expected);
        QString why;
        QVERIFY2(plays_as_parts(result.output_path, paths_in(ws.in(), names), &why), qPrintable(why));
    }

    void names_with_line_breaks_are_refused()
    {
        if (host_platform() == Platform::Windows)
            QSKIP("Windows allows no line break in a file name");
        Workspace ws;
        QVERIFY(make_clip(ws.in() + "/a.mp4"));
        QVERIFY(make_clip(ws.in() + "/x\nfile 'evil.mp4", {.tone = 4}));
        const MergeResult result = merge_group({"a.mp4", "x\nfile 'evil.mp4"}, ws.in(), ws.out());
        QCOMPARE(result.status, MergeResult::Status::Failed);
        QVERIFY(!QFile::exists(ws.file("list.txt")));
    }
};

VELKARO_TEST_MAIN(GroupMergeTest)
#include "tst_group_merge.moc"
