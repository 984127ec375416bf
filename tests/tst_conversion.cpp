#include "clip_conversion.h"
#include "clip_probe.h"
#include "clip_rules.h"
#include "durable_files.h"
#include "ffmpeg_libraries.h"
#include "lasting_threads.h"
#include "merge_run.h"
#include "names.h"
#include "picture_feed.h"
#include "playback.h"
#include "support.h"
#include "test_main.h"
#include "time_left.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <map>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Platform)

namespace {

const QString kConverted = QStringLiteral("🎞 Đã chuyển đổi: ");

// The set every table's odd clip meets: three clips of one camera.
ClipSpec camera(int tone)
{
    return {.seconds = 0.6, .tone = tone};
}

// Each class of clip that no stream copy joins with the camera's.
ClipSpec odd_clip(const QString &kind)
{
    if (kind == "size")
        return {.width = 640, .height = 360, .seconds = 0.6, .tone = 11};
    if (kind == "orientation")
        return {.seconds = 0.6, .tone = 12, .rotate = 90};
    if (kind == "rate")
        return {.rate = 50, .seconds = 0.6, .tone = 13};
    if (kind == "codec")
        return {.seconds = 0.6, .tone = 14, .video_codec = "libx265",
                .video_options = {"-preset", "ultrafast", "-x265-params", "log-level=error:frame-threads=1:pools=1"}};
    if (kind == "sound")
        return {.seconds = 0.6, .tone = 15, .audio_options = {"-c:a", "aac", "-ar", "22050", "-ac", "1"}};
    if (kind == "silent")
        return {.seconds = 0.6, .audio = false, .tone = 16};
    if (kind == "trimmed")
        return {.seconds = 1, .tone = 17, .video_options = {"-preset", "veryfast", "-bf", "2", "-g", "25"},
                .cut_from = 0.3, .cut_seconds = 0.4};
    // The later chapter of one recording with an open GOP.
    return {.seconds = 1, .tone = 18,
            .video_options = {"-preset", "veryfast", "-bf", "2", "-x264-params",
                              "open-gop=1:keyint=12:min-keyint=12:scenecut=0:b-adapt=0"},
            .chapter_from = 0.48};
}

QByteArray run_real_ffmpeg(const QStringList &args, bool *ok = nullptr)
{
    QProcess ffmpeg;
    ffmpeg.start(real_ffmpeg(), args);
    const bool finished = ffmpeg.waitForFinished(120000);
    if (ok)
        *ok = finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    return ffmpeg.readAllStandardOutput() + ffmpeg.readAllStandardError();
}

// The pictures ffmpeg decodes with `args` (inputs and filters), by their
// times in seconds and the digests of their brightness alone.
std::vector<std::pair<double, QByteArray>> brightness_digests(const QStringList &args, const QString &list_path)
{
    bool ok = false;
    const QByteArray said = run_real_ffmpeg(QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args
                                                + QStringList{"-an", "-vsync", "passthrough", "-pix_fmt", "gray", "-f",
                                                              "framemd5", list_path},
                                            &ok);
    if (!ok)
        qWarning("%s", said.constData());
    std::vector<std::pair<double, QByteArray>> pictures;
    double base = 0;
    QFile list(list_path);
    if (!ok || !list.open(QIODevice::ReadOnly))
        return pictures;
    for (const QByteArray &line : list.readAll().split('\n')) {
        if (line.startsWith("#tb 0: ")) {
            const QByteArrayList fraction = line.mid(7).trimmed().split('/');
            base = fraction.value(0).toDouble() / fraction.value(1).toDouble();
        } else if (!line.startsWith('#') && !line.trimmed().isEmpty()) {
            const QByteArrayList fields = line.split(',');
            pictures.emplace_back(fields.value(2).trimmed().toDouble() * base, fields.value(5).trimmed());
        }
    }
    return pictures;
}

#ifndef Q_OS_WIN
// SSIM of `count` pictures of the result from `first` on against the source
// fitted into the camera's 320x240 at 25 pictures a second, the test's own
// way of scaling (not the engine's).
double segment_similarity(const QString &result, int first, int count, const QString &source)
{
    const QString graph = QStringLiteral("[0:v:0]trim=start_frame=%1:end_frame=%2,setpts=PTS-STARTPTS,format=yuv420p,"
                                         "settb=AVTB[c];[1:v:0]scale=320:240:force_original_aspect_ratio=decrease,"
                                         "pad=320:240:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=25,setpts=PTS-STARTPTS,"
                                         "format=yuv420p,settb=AVTB[r];[c][r]ssim")
                              .arg(first)
                              .arg(first + count);
    const QByteArray said = run_real_ffmpeg(
        {"-hide_banner", "-nostats", "-i", result, "-i", source, "-filter_complex", graph, "-f", "null", "-"});
    return parse_similarity(said).value_or(0);
}
#endif

} // namespace

class ConversionTest : public QObject
{
    Q_OBJECT

private slots:
    // Each class of odd clip among three of one camera, with the choice off
    // and on, on either platform's conversion. Off: the odd clip stays byte
    // for byte. On: one result holds all four, the camera's pictures exactly
    // and the odd clip's within the threshold, as long as the parts one after
    // the other; nothing is left in either folder. Windows' ffmpeg.exe, which
    // cannot add black bars or change the rate, is fed those clips' pictures,
    // also into a camera's pixels of full range (a phone's) or 4:2:2 from the
    // odd clip's limited-range 4:2:0.
    void odd_clips_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("convert");
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("pixels"); // the camera's
        for (const char *kind : {"size", "orientation", "rate", "codec", "sound", "silent", "trimmed", "opengop"}) {
            QTest::addRow("%s, off", kind) << QString(kind) << false << host_platform() << "yuv420p";
            QTest::addRow("%s, on", kind) << QString(kind) << true << Platform::Posix << "yuv420p";
            QTest::addRow("%s, on, Windows", kind) << QString(kind) << true << Platform::Windows << "yuv420p";
        }
        // The encoder scores full-range pictures lower than the ssim filter
        // does (0.988 against 0.996 here): the turned clip that FFmpeg 4.1
        // makes scores 0.979 and stays. Its turn is the 4:2:2 row's.
        for (const char *kind : {"size", "orientation", "rate"}) {
            for (const char *pixels : {"yuvj420p", "yuv422p"}) {
                if (QByteArray(kind) != "orientation" || QByteArray(pixels) != "yuvj420p")
                    QTest::addRow("%s, on, Windows, into %s", kind, pixels) << QString(kind) << true
                                                                            << Platform::Windows << QString(pixels);
            }
        }
        QTest::addRow("size, on, Windows, into yuvj422p") << "size" << true << Platform::Windows << "yuvj422p";
    }
    void odd_clips()
    {
        QFETCH(QString, kind);
        QFETCH(bool, convert);
        QFETCH(Platform, platform);
        QFETCH(QString, pixels);
        const ClipSpec odd = odd_clip(kind);
        if (const QString missing = missing_for(odd); !missing.isEmpty())
            QSKIP(qPrintable(missing));
#ifdef Q_OS_WIN
        if (convert && platform != Platform::Windows)
            QSKIP("the Windows bundle's ffmpeg.exe has no setsar, pad or fps filter");
#endif
        Workspace ws;
        QStringList camera_clips;
        for (int i = 0; i < 3; ++i) {
            camera_clips << QStringLiteral("cam%1.mp4").arg(i);
            ClipSpec spec = camera(i);
            spec.pixel_format = pixels;
            QVERIFY(make_clip(ws.in() + "/" + camera_clips.back(), spec));
        }
        QVERIFY(make_clip(ws.in() + "/odd.mp4", odd));
        const QString originals = ws.file("originals");
        QDir().mkpath(originals);
        for (const QString &name : file_names(ws.in()))
            QVERIFY(QFile::copy(ws.in() + "/" + name, originals + "/" + name));

        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr,
                       {.pause = {}, .convert_odd_clips = convert, .conversions_side_by_side = 2,
                        .conversion_platform = platform});

        const QStringList merging = recorder.lines.filter(kMerging);
        QCOMPARE(merging.size(), 1);
        const QStringList group = group_of(merging.front());
        const QStringList outputs = file_names(ws.out());
        QVERIFY2(outputs == QStringList{base_name(group)}, qPrintable(recorder.text()));
        const QString result = ws.out() + "/" + outputs.front();
        if (!convert) {
            QCOMPARE(recorder.lines.filter(kConverted).size(), 0);
            QCOMPARE(file_names(ws.in()), QStringList{"odd.mp4"});
            QVERIFY(read_file(ws.in() + "/odd.mp4") == read_file(originals + "/odd.mp4"));
            QStringList parts;
            for (const QString &name : group)
                parts << originals + "/" + name;
            QString why;
            QVERIFY2(plays_as_parts(result, parts, &why), qPrintable(why));
            return;
        }
        QVERIFY2(recorder.lines.filter(kConverted + "odd.mp4").size() == 1, qPrintable(recorder.text()));
        QCOMPARE(group.size(), 4);
        // The conversion is a phase of its own between the two others, whose
        // bar never goes back and ends full: the clip's length.
        std::vector<Recorder::Progress> converting;
        bool order = true;
        RunPhase last = RunPhase::Duplicates;
        for (const Recorder::Progress &p : recorder.progress) {
            order = order && int(p.phase) >= int(last);
            last = p.phase;
            if (p.phase == RunPhase::Converting)
                converting.push_back(p);
        }
        QVERIFY(order);
        QVERIFY(!converting.empty());
        for (size_t i = 1; i < converting.size(); ++i)
            QVERIFY(converting[i].done >= converting[i - 1].done && converting[i].done <= converting[i].total);
        QCOMPARE(converting.back().done, converting.back().total);
        const double odd_seconds = played_times(originals + "/odd.mp4").video_seconds();
        QVERIFY2(std::abs(converting.back().total - odd_seconds * 1000) <= 1,
                 qPrintable(QStringLiteral("%1 ms of %2 s").arg(converting.back().total).arg(odd_seconds)));
        QCOMPARE(file_names(ws.in()), QStringList{});

        // The result's pictures: each camera clip's exactly, in its place;
        // between them the odd clip's, as many as it lasts at 25 a second.
        const QStringList shown = picture_digests(result);
        qsizetype at = 0;
        int odd_first = -1, odd_count = 0;
        for (const QString &name : group) {
            if (name == "odd.mp4") {
                const QStringList next = name == group.back() ? QStringList{}
                                                              : picture_digests(originals + "/" + group[group.indexOf(name) + 1]);
                qsizetype end = shown.size();
                if (!next.isEmpty()) {
                    end = at;
                    while (end < shown.size() && shown.mid(end, next.size()) != next)
                        ++end;
                }
                odd_first = int(at);
                odd_count = int(end - at);
                at = end;
                continue;
            }
            const QStringList own = picture_digests(originals + "/" + name);
            QVERIFY(!own.isEmpty());
            QCOMPARE(shown.mid(at, own.size()), own);
            at += own.size();
        }
        QCOMPARE(at, shown.size());
        const PlayedTimes source = played_times(originals + "/odd.mp4");
        QVERIFY(source.ok);
        // Windows' filter chain keeps the rate: one picture for each the
        // source shows, where the fps filter (and the feed, which picks as it
        // does) fills a trimmed clip's gaps.
        const bool fed = kind == "size" || kind == "orientation" || kind == "rate";
        const double pictures = platform == Platform::Windows && !fed
                                    ? double(picture_digests(originals + "/odd.mp4").size())
                                    : source.video_seconds() * 25;
        QVERIFY2(std::abs(odd_count - pictures) <= 1.01,
                 qPrintable(QStringLiteral("%1 pictures for %2 s").arg(odd_count).arg(source.video_seconds())));
#ifndef Q_OS_WIN
        // A second opinion on the encoder's score, which the run checked; the
        // Windows bundle's ffmpeg.exe has no ssim filter to give it.
        const double similarity = segment_similarity(result, odd_first, odd_count, originals + "/odd.mp4");
        QVERIFY2(similarity >= kMinSimilarity - 0.01, qPrintable(QString::number(similarity)));
        qInfo("%s: SSIM %s by the encoder, %.4f by the ssim filter", qPrintable(kind),
              qPrintable(recorder.lines.filter(kConverted + "odd.mp4").front().section(QStringLiteral("SSIM "), -1)),
              similarity);
#else
        Q_UNUSED(odd_first);
        qInfo("%s: SSIM %s by the encoder", qPrintable(kind),
              qPrintable(recorder.lines.filter(kConverted + "odd.mp4").front().section(QStringLiteral("SSIM "), -1)));
#endif

        // As long as the parts one after the other, but for the sound
        // encoder's priming, which a merged file plays at each part's start.
        const auto span = [](const PlayedTimes &t) {
            return std::max(t.video_end, t.audio_end) - std::min(t.video_start, t.has_audio ? t.audio_start : t.video_start);
        };
        const PlayedTimes whole = played_times(result);
        double parts_seconds = span(source);
        for (const QString &name : camera_clips)
            parts_seconds += span(played_times(originals + "/" + name));
        QVERIFY(whole.has_audio);
        QVERIFY2(std::abs(span(whole) - parts_seconds) <= 0.041 + 4 * 1024.0 / 44100,
                 qPrintable(QStringLiteral("%1 against %2").arg(span(whole)).arg(parts_seconds)));
    }

    // The fed route's result is the filter route's in all a copy or a player
    // reads from the stream: pixel format, range and colour tags (the source's,
    // which a MOV of raw pictures carries but for the range), into each set's
    // pixels the feed serves.
    void fed_output_is_the_filters_data()
    {
        QTest::addColumn<QString>("pixels");
        QTest::addColumn<int>("turn"); // the camera's
        for (const char *pixels : {"yuv420p", "yuvj420p", "yuv422p", "yuvj422p"})
            QTest::addRow("into %s", pixels) << QString(pixels) << 0;
        // Stored sideways, 4:2:2 turned is not 4:2:2: the pixels must be
        // made after the turn.
        for (const char *pixels : {"yuv422p", "yuvj422p"})
            QTest::addRow("into %s, camera turned", pixels) << QString(pixels) << 90;
    }
    void fed_output_is_the_filters()
    {
#ifdef Q_OS_WIN
        QSKIP("the filter route needs the pad and fps filters, which the Windows bundle's ffmpeg.exe has not");
#endif
        QFETCH(QString, pixels);
        QFETCH(int, turn);
        Workspace ws;
        ClipSpec cam = camera(1);
        cam.pixel_format = pixels;
        cam.rotate = turn;
        ClipSpec odd = odd_clip("size");
        odd.video_options = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
        QVERIFY(make_clip(ws.file("cam.mp4"), cam));
        QVERIFY(make_clip(ws.file("odd.mp4"), odd));
        const ClipProbe target = probe_clip(ws.file("cam.mp4")), source = probe_clip(ws.file("odd.mp4"));
        QVERIFY(target.ok && source.ok);
        const auto convert = [&](const QString &output, Platform platform, double fed_start) {
            QString why;
            QStringList args = conversion_arguments(ws.file("odd.mp4"), source, target, 0.6, output, &why, platform,
                                                    fed_start);
            if (args.isEmpty())
                return why;
            if (const qsizetype pipe = args.indexOf("pipe:0"); pipe >= 0)
                args[pipe] = ws.file("fed.mov");
            bool ok = false;
            const QByteArray said = run_real_ffmpeg(args, &ok);
            return ok ? QString() : QString::fromUtf8(said);
        };
        QString failure = convert(ws.file("filters.mp4"), Platform::Posix, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // 640x360 in the camera's 320x240, or 240x320 shown upright: bars
        // above and below.
        QFile fed(ws.file("fed.mov"));
        QVERIFY(fed.open(QIODevice::WriteOnly));
        double start = -1;
        const FeedShape shape =
            turn ? FeedShape{.width = 240, .height = 136, .box_width = 240, .box_height = 320, .y = 92, .rate_num = 25,
                             .pixel_format = target.streams.front().pixel_format}
                 : FeedShape{.width = 320, .height = 180, .box_width = 320, .box_height = 240, .y = 30, .rate_num = 25,
                             .pixel_format = target.streams.front().pixel_format};
        failure = feed_pictures(
            ws.file("odd.mp4"), shape, [&](double at) { start = at; },
            [&](QByteArray piece) { return fed.write(piece) == piece.size(); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        fed.close();
        failure = convert(ws.file("fed.mp4"), Platform::Windows, start);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const auto described = [](const QString &path) {
            AVFormatContext *format = nullptr;
            if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
                return QString();
            QString text;
            if (avformat_find_stream_info(format, nullptr) >= 0) {
                const AVStream *video = format->streams[av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)];
                const AVCodecParameters *p = video->codecpar;
                text = QStringLiteral("%1, range %2, matrix %3, primaries %4, transfer %5")
                           .arg(QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(p->format))))
                           .arg(p->color_range)
                           .arg(p->color_space)
                           .arg(p->color_primaries)
                           .arg(p->color_trc);
            }
            avformat_close_input(&format);
            return text;
        };
        const QString filtered = described(ws.file("filters.mp4"));
        QVERIFY(filtered.startsWith(pixels + ","));
        QCOMPARE(described(ws.file("fed.mp4")), filtered);
        // And the same pictures, values and all, each plane: a range taken
        // wrongly stretches them, which SSIM forgives and PSNR does not.
        const QByteArray said = run_real_ffmpeg({"-hide_banner", "-nostats", "-i", ws.file("fed.mp4"), "-i",
                                                 ws.file("filters.mp4"), "-filter_complex", "psnr", "-f", "null", "-"});
        const QRegularExpressionMatch psnr =
            QRegularExpression("PSNR y:([0-9.]+|inf) u:([0-9.]+|inf) v:([0-9.]+|inf)").match(QString::fromUtf8(said));
        QVERIFY2(psnr.hasMatch(), said.constData());
        qInfo("PSNR %s", qPrintable(psnr.captured(0).mid(5)));
        for (int plane = 1; plane <= 3; ++plane)
            QVERIFY2(psnr.captured(plane) == "inf" || psnr.captured(plane).toDouble() >= 35, qPrintable(psnr.captured(0)));
    }

    // A group with a converted clip whose merge fails for another of its
    // clips (one whose clock starts late joins only last) is tried again
    // with the converted clip still in it, never with its source, whose
    // pictures are of another size: every result shows pictures of one size,
    // and the odd clip is in a result or in the clip folder as it was.
    void a_failed_try_keeps_the_conversion()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Workspace ws;
            for (int i = 0; i < 2; ++i)
                QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(i)));
            ClipSpec late = camera(5);
            late.start_offset = 0.3;
            QVERIFY(make_clip(ws.in() + "/late.mp4", late));
            QVERIFY(make_clip(ws.in() + "/odd.mp4", odd_clip("size")));
            const QByteArray odd = read_file(ws.in() + "/odd.mp4");
            Recorder recorder;
            process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr,
                           {.pause = {}, .convert_odd_clips = true, .conversions_side_by_side = 2});
            bool odd_merged = false;
            for (const QString &name : file_names(ws.out())) {
                const QStringList sizes = picture_sizes(ws.out() + "/" + name);
                QVERIFY(!sizes.isEmpty());
                QVERIFY2(sizes.count(sizes.front()) == sizes.size(),
                         qPrintable(name + ": pictures of more than one size\n" + recorder.text()));
                odd_merged = odd_merged || name.contains("odd");
            }
            if (!odd_merged)
                QCOMPARE(read_file(ws.in() + "/odd.mp4"), odd);
        }
    }

    // The pictures fed to Windows' ffmpeg.exe are those ffmpeg's fps filter
    // picks, each shown from the same moment: the feed, decoded, against the
    // source through the filter, in a box of the source's own size (no
    // scaling, so that the brightness is the same bytes).
    void fed_pictures_are_the_fps_filters_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("target");
        QTest::addColumn<double>("cut_from");
        QTest::addColumn<double>("start_offset");
        QTest::addRow("50 → 25") << 50 << 25 << 0.0 << 0.0;
        QTest::addRow("25 → 30") << 25 << 30 << 0.0 << 0.0;
        QTest::addRow("60 → 30") << 60 << 30 << 0.0 << 0.0;
        QTest::addRow("25 → 30, late start") << 25 << 30 << 0.0 << 0.3;
        QTest::addRow("30 → 25, trimmed by an edit list") << 30 << 25 << 0.35 << 0.0;
    }
    void fed_pictures_are_the_fps_filters()
    {
#ifdef Q_OS_WIN
        QSKIP("the judge is the fps filter, which the Windows bundle's ffmpeg.exe has not");
#endif
        QFETCH(int, rate);
        QFETCH(int, target);
        QFETCH(double, cut_from);
        QFETCH(double, start_offset);
        Workspace ws;
        const QString source = ws.in() + "/clip.mp4";
        ClipSpec spec{.width = 64, .height = 48, .rate = rate, .seconds = 0.5, .tone = 60 + rate,
                      .start_offset = start_offset};
        if (cut_from > 0) {
            spec.seconds = 1;
            spec.video_options = {"-preset", "veryfast", "-bf", "2", "-g", "10"};
            spec.cut_from = cut_from;
            spec.cut_seconds = 0.4;
        }
        QVERIFY(make_clip(source, spec));
        const FeedShape shape{.width = 64, .height = 48, .box_width = 64, .box_height = 48, .rate_num = target};
        QFile fed(ws.file("fed.mov"));
        QVERIFY(fed.open(QIODevice::WriteOnly));
        double start = -1;
        const QString failure = feed_pictures(
            source, shape, [&](double at) { start = at; },
            [&](QByteArray piece) { return fed.write(piece) == piece.size(); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        fed.close();
        QVERIFY(start >= 0);
        const auto expected = brightness_digests({"-i", source, "-vf", QStringLiteral("fps=%1").arg(target)},
                                                 ws.file("expected.txt"));
        const auto got = brightness_digests({"-f", "mov", "-i", fed.fileName()}, ws.file("got.txt"));
        QVERIFY(!expected.empty());
        QCOMPARE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            QVERIFY2(got[i].second == expected[i].second, qPrintable(QStringLiteral("picture %1 differs").arg(i)));
            QVERIFY2(std::abs(got[i].first + start - expected[i].first) < 0.5 / target,
                     qPrintable(QStringLiteral("picture %1 at %2 s, the filter's at %3 s")
                                    .arg(i)
                                    .arg(got[i].first + start)
                                    .arg(expected[i].first)));
        }
    }

    // A clip whose pictures start after its sound (a recorder that started
    // its microphone first) keeps that lead when its pictures are fed: the
    // run's measurement takes only a conversion whose sound starts against
    // its pictures as in the source, and the merge plays it so.
    void fed_pictures_start_where_they_play()
    {
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(80 + i)));
        const QString odd = ws.in() + "/odd.mp4";
        // Pictures and sound made apart, the pictures put 0.2 s later as
        // their file is read (the Windows bundle has no setpts filter).
        QVERIFY(make_clip(ws.file("pictures.mp4"), {.rate = 50, .seconds = 0.6, .audio = false, .tone = 82}));
        QVERIFY(make_clip(ws.file("sound.mp4"), {.seconds = 0.8, .tone = 83}));
        bool made = false;
        const QByteArray said = run_real_ffmpeg({"-hide_banner", "-loglevel", "error", "-itsoffset", "0.2", "-i",
                                                 ws.file("pictures.mp4"), "-i", ws.file("sound.mp4"), "-map", "0:v",
                                                 "-map", "1:a", "-c", "copy", odd},
                                                &made);
        QVERIFY2(made, said.constData());
        const PlayedTimes source = played_times(odd);
        QVERIFY(source.ok && source.has_audio);
        QVERIFY2(source.video_start - source.audio_start > 0.15, qPrintable(QString::number(source.video_start)));
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr,
                       {.pause = {}, .convert_odd_clips = true, .conversions_side_by_side = 1,
                        .conversion_platform = Platform::Windows});
        QVERIFY2(recorder.lines.filter(kConverted + "odd.mp4").size() == 1, qPrintable(recorder.text()));
        QCOMPARE(file_names(ws.in()), QStringList{});
        QCOMPARE(file_names(ws.out()).size(), 1);
    }

    // A source whose pictures do not decode fails its feed with why; in a
    // run that clip alone stays, as it was, and the others merge.
    void a_feed_that_cannot_decode_fails()
    {
        Workspace ws;
        const QString source = ws.in() + "/odd.mp4";
        QVERIFY(make_clip(source, {.rate = 50, .seconds = 1, .tone = 70}));
        // Bytes in the middle of the pictures spoiled: the first ones decode.
        QByteArray bytes = read_file(source);
        const qsizetype mdat = bytes.indexOf("mdat");
        QVERIFY(mdat > 0);
        const qsizetype from = mdat + (bytes.size() - mdat) / 2;
        for (qsizetype i = from; i < from + 2000; ++i)
            bytes[i] = char(0xff);
        QVERIFY(write_file(source, bytes));
        const FeedShape shape{.width = 320, .height = 240, .box_width = 320, .box_height = 240, .rate_num = 25};
        bool began = false;
        const QString failure = feed_pictures(source, shape, [&](double) { began = true; }, [](QByteArray) { return true; });
        QVERIFY(began);
        QVERIFY2(failure.contains("không giải mã được"), qPrintable(failure));

        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(90 + i)));
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr,
                       {.pause = {}, .convert_odd_clips = true, .conversions_side_by_side = 1,
                        .conversion_platform = Platform::Windows});
        QVERIFY2(recorder.lines.filter("odd.mp4").filter("không giải mã được hình của video gốc").size() == 1,
                 qPrintable(recorder.text()));
        QCOMPARE(file_names(ws.in()), QStringList{"odd.mp4"});
        QVERIFY(read_file(source) == bytes);
        QCOMPARE(file_names(ws.out()).size(), 1);
        QCOMPARE(QDir(ws.out()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Which clips a set's groups would leave over are converted to join the
    // largest set. Sets: "cam 4" (the target's format), "phone 4" (upright),
    // "wide 1" (640x360); a clip's bytes fall with its number, and a wide
    // clip is larger than any phone clip.
    void left_over_data()
    {
        QTest::addColumn<QString>("sets");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("odd");
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QStringList>("cannot");
        QTest::addRow("a set's last clip joins the largest") << "cam 4, phone 4" << 3 << QStringList{"phone4"} << Platform::Posix << QStringList{};
        QTest::addRow("not when one of the largest would be left instead") << "cam 6, phone 4" << 3 << QStringList{} << Platform::Posix << QStringList{};
        QTest::addRow("it gives the largest's last clip a partner") << "cam 5, phone 3" << 2 << QStringList{"phone3"} << Platform::Posix << QStringList{};
        QTest::addRow("one of each set") << "cam 4, phone 4, wide 4" << 3 << QStringList{"phone4", "wide4"} << Platform::Posix << QStringList{};
        QTest::addRow("the larger stays when only one may go") << "cam 5, phone 4, wide 4" << 3 << QStringList{"phone4"} << Platform::Posix << QStringList{};
        QTest::addRow("odd clips count in the largest's groups")
            << "cam 5, phone 4, wide 1" << 3 << QStringList{"wide1"} << Platform::Posix << QStringList{};
        QTest::addRow("nothing is left over where results join the clips") << "cam 4, phone 4" << 0 << QStringList{} << Platform::Posix << QStringList{};
        QTest::addRow("sets the groups use up") << "cam 3, phone 3" << 3 << QStringList{} << Platform::Posix << QStringList{};
        // Windows' ffmpeg.exe is fed the pictures that need black bars...
        QTest::addRow("Windows: a set's last clip that needs bars joins the largest")
            << "cam 4, phone 4" << 3 << QStringList{"phone4"} << Platform::Windows << QStringList{};
        QTest::addRow("Windows: a lone clip that needs bars converts")
            << "cam 5, phone 4, wide 1" << 3 << QStringList{"wide1"} << Platform::Windows << QStringList{};
        // ...in 8-bit pixels of either range, 4:2:0 or 4:2:2...
        QTest::addRow("Windows: a set's last clip joins the largest of full range")
            << "jcam 4, phone 4" << 3 << QStringList{"phone4"} << Platform::Windows << QStringList{};
        QTest::addRow("Windows: a lone clip converts where the largest is full-range")
            << "jcam 5, phone 4, wide 1" << 3 << QStringList{"wide1"} << Platform::Windows << QStringList{};
        QTest::addRow("Windows: a lone clip converts where the largest is 4:2:2")
            << "hcam 5, phone 4, wide 1" << 3 << QStringList{"wide1"} << Platform::Windows << QStringList{};
        // ...only: into 10-bit pixels they do not convert.
        QTest::addRow("Windows: a set's last clip stays in its set where the largest is 10-bit")
            << "tcam 4, phone 4" << 3 << QStringList{} << Platform::Windows << QStringList{};
        QTest::addRow("Windows: a lone clip stays, with why, where the largest is 10-bit")
            << "tcam 5, phone 4, wide 1" << 3 << QStringList{} << Platform::Windows << QStringList{"wide1"};
    }
    void left_over()
    {
        QFETCH(QString, sets);
        QFETCH(int, size);
        QFETCH(QStringList, odd);
        QFETCH(Platform, platform);
        QFETCH(QStringList, cannot);
        Workspace ws;
        const std::map<QString, ClipSpec> kinds{
            {"cam", camera(1)},
            {"jcam", {.seconds = 0.6, .tone = 3, .pixel_format = "yuvj420p"}},
            {"hcam", {.seconds = 0.6, .tone = 4, .pixel_format = "yuv422p"}},
            {"tcam", {.seconds = 0.6, .tone = 5, .pixel_format = "yuv420p10le"}},
            {"phone", {.width = 240, .height = 320, .seconds = 0.6, .tone = 2}},
            {"wide", odd_clip("size")}};
        std::map<QString, ClipProbe> probes;
        QStringList names;
        for (const QString &set : sets.split(", ")) {
            const QString kind = set.section(' ', 0, 0);
            const bool made = make_clip(ws.in() + "/" + kind + ".mp4", kinds.at(kind));
            if (!made && kind == "tcam")
                QSKIP("this ffmpeg's libx264 makes no 10-bit pictures (the Windows bundle's)");
            QVERIFY(made);
            probes[kind] = probe_clip(ws.in() + "/" + kind + ".mp4");
            for (int i = 1; i <= set.section(' ', 1).toInt(); ++i)
                names << kind + QString::number(i);
        }
        const ConversionPlan plan = plan_conversions(
            names, [&](const QString &name) { return probes.at(name.chopped(1)); }, size,
            [](const QString &name) { return qint64(10 - name.right(1).toInt() + (name.startsWith("wide") ? 100 : 0)); },
            platform);
        QVERIFY(plan.target);
        QVERIFY(clips_compatible(*plan.target, probes.at(sets.section(' ', 0, 0))));
        QStringList got = plan.odd;
        got.sort();
        QCOMPARE(got, odd);
        QCOMPARE(plan.cannot, cannot);
        QCOMPARE(plan.why.size(), cannot.size());
        for (const QString &why : plan.why)
            QVERIFY2(why.contains("viền đen"), qPrintable(why));
    }

    // A folder of two sets of four, in groups of three: each set's groups
    // leave one clip over. With the choice on, the upright set's smallest is
    // converted and the landscape set's clips take it in.
    void left_over_clips_are_used_up_data()
    {
        QTest::addColumn<bool>("convert");
        QTest::addRow("off") << false;
        QTest::addRow("on") << true;
    }
    void left_over_clips_are_used_up()
    {
        QFETCH(bool, convert);
        Workspace ws;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(30 + i)));
            const ClipSpec phone{.width = 240, .height = 320, .seconds = 0.6, .tone = 40 + i};
            QVERIFY(make_clip(ws.in() + QStringLiteral("/phone%1.mp4").arg(i), phone));
        }
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 3, recorder.sink(), nullptr,
                       {.pause = {}, .convert_odd_clips = convert, .conversions_side_by_side = 2});
        const QStringList converted = recorder.lines.filter(kConverted);
        if (!convert) {
            QCOMPARE(file_names(ws.in()).size(), 2);
            QCOMPARE(converted.size(), 0);
            return;
        }
        QVERIFY2(file_names(ws.in()).isEmpty(), qPrintable(recorder.text()));
        QCOMPARE(converted.size(), 1);
        QVERIFY2(converted.front().startsWith(kConverted + "phone"), qPrintable(converted.front()));
        QCOMPARE(file_names(ws.out()).size(), 3);
        for (const QString &name : QDir(ws.out()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!is_unfinished_result_name(name), qPrintable(name));
        // The converted clip went into a group of the landscape clips.
        const QString holder = file_names(ws.out()).filter(converted.front().section(' ', 3, 3).chopped(4)).value(0);
        QVERIFY2(holder.contains("cam"), qPrintable(holder));
    }

    // The measurement refuses what a visually lossless conversion is not: a
    // conversion that lost detail, one cut short, one whose sound starts
    // late. The good conversion passes.
    void measurement_data()
    {
        QTest::addColumn<QStringList>("spoil");
        QTest::addColumn<QString>("refusal");
        QTest::addRow("good") << QStringList{} << QString();
        QTest::addRow("blurred") << QStringList{"-crf", "51"} << QString("SSIM");
        QTest::addRow("short") << QStringList{"-t", "0.4"} << QString("độ dài");
        QTest::addRow("sound late") << QStringList{"-af", "asetpts=PTS+0.2/TB"} << QString("âm thanh lệch");
    }
    void measurement()
    {
        QFETCH(QStringList, spoil);
        QFETCH(QString, refusal);
#ifdef Q_OS_WIN
        if (spoil.contains("-af"))
            QSKIP("the Windows bundle's ffmpeg.exe has no asetpts filter");
        // A source that fills the camera's box: ffmpeg.exe's own filters convert it.
        const ClipSpec odd{.width = 640, .height = 480, .seconds = 0.8, .tone = 21};
#else
        const ClipSpec odd{.width = 640, .height = 360, .seconds = 0.8, .tone = 21};
#endif
        Workspace ws;
        const QString target_path = ws.in() + "/cam.mp4", source_path = ws.in() + "/odd.mp4";
        QVERIFY(make_clip(target_path, camera(1)));
        QVERIFY(make_clip(source_path, odd));
        const ClipProbe target = probe_clip(target_path), source = probe_clip(source_path);
        const PlayedTimes source_times = played_times(source_path);
        QVERIFY(source_times.ok);
        const QString converted = ws.out() + "/converted.mp4";
        QStringList args = conversion_arguments(source_path, source, target, source_times.video_seconds(), converted);
        QVERIFY(!args.isEmpty());
        // Later options win: the spoiling ones go just before the output.
        args = args.mid(0, args.size() - 3) + spoil + args.mid(args.size() - 3);
        bool ok = false;
        const QByteArray said = run_real_ffmpeg(args, &ok);
        QVERIFY2(ok, said.constData());
        // The encoder's own score, as the run takes it, and the ssim filter's
        // from both files decoded: the second opinion must agree.
        const std::optional<double> own = parse_similarity(said);
        QVERIFY2(own, said.constData());
        const double similarity = *own;
#ifdef Q_OS_WIN
        // No ssim filter in the bundle's ffmpeg.exe: the encoder's score alone.
        const double decoded = similarity;
#else
        const double decoded =
            parse_similarity(run_real_ffmpeg(similarity_arguments(converted, source_path, source, target))).value_or(0);
#endif
        const QString shortfall = conversion_shortfall(
            source_times, played_times(converted, nullptr, PictureTimes::FromPackets), similarity, 25, 25);
        if (refusal.isEmpty()) {
            QVERIFY2(shortfall.isEmpty(), qPrintable(shortfall));
            QVERIFY(similarity >= kMinSimilarity);
            QVERIFY2(std::abs(similarity - decoded) < 0.005,
                     qPrintable(QStringLiteral("%1 against %2 decoded").arg(similarity).arg(decoded)));
            QVERIFY(clips_compatible(probe_clip(converted), target));
        } else {
            QVERIFY2(shortfall.contains(refusal), qPrintable(shortfall + " / SSIM " + QString::number(similarity)));
            if (refusal == "SSIM")
                QVERIFY2(decoded < kMinSimilarity, qPrintable(QString::number(decoded)));
        }
    }

    // Windows' conversion squares the pixels without the setsar filter: a clip
    // scaled to the camera's box whole (638x480 to 320x240, pixels a shade
    // wider than square from scale alone) comes out in the camera's format.
    void windows_pictures_are_square()
    {
        Workspace ws;
        const QString target_path = ws.in() + "/cam.mp4", source_path = ws.in() + "/odd.mp4";
        QVERIFY(make_clip(target_path, camera(1)));
        QVERIFY(make_clip(source_path, {.width = 638, .height = 480, .seconds = 0.6, .tone = 19}));
        const ClipProbe target = probe_clip(target_path), source = probe_clip(source_path);
        const QString converted = ws.out() + "/converted.mp4";
        QString why;
        const QStringList args = conversion_arguments(source_path, source, target,
                                                      played_times(source_path).video_seconds(), converted, &why,
                                                      Platform::Windows);
        QVERIFY2(!args.isEmpty(), qPrintable(why));
        bool ok = false;
        const QByteArray said = run_real_ffmpeg(args, &ok);
        QVERIFY2(ok, said.constData());
        QVERIFY(clips_compatible(probe_clip(converted), target));
    }

    // Timing pictures from their packets is only a shortcut: every kind of
    // clip, and a conversion, plays as long and from the same moment as its
    // decoded pictures say.
    void picture_times_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"size", "orientation", "rate", "codec", "sound", "silent", "trimmed", "open GOP"})
            QTest::addRow("%s", kind) << QString(kind);
        QTest::addRow("converted") << QString("converted");
    }
    void picture_times()
    {
        QFETCH(QString, kind);
        Workspace ws;
        QString path = ws.in() + "/clip.mp4";
        if (kind == "converted") {
            const QString source_path = ws.in() + "/odd.mp4", target_path = ws.in() + "/cam.mp4";
#ifdef Q_OS_WIN
            // One ffmpeg.exe's own filters convert (the rate's pictures are fed).
            QVERIFY(make_clip(source_path, odd_clip("sound")));
#else
            QVERIFY(make_clip(source_path, odd_clip("rate")));
#endif
            QVERIFY(make_clip(target_path, camera(1)));
            const ClipProbe source = probe_clip(source_path);
            bool ok = false;
            const QByteArray said = run_real_ffmpeg(
                conversion_arguments(source_path, source, probe_clip(target_path),
                                     played_times(source_path).video_seconds(), path),
                &ok);
            QVERIFY2(ok, said.constData());
        } else {
            if (const QString missing = missing_for(odd_clip(kind)); !missing.isEmpty())
                QSKIP(qPrintable(missing));
            QVERIFY(make_clip(path, odd_clip(kind)));
        }
        const PlayedTimes decoded = played_times(path);
        // An edit list's cut pictures are marked in their packets: the
        // shortcut would serve a trimmed clip too.
        const PlayedTimes taken = played_times(
            path, nullptr,
            kind == "converted" || kind == "trimmed" ? PictureTimes::FromPackets : picture_times_for(probe_clip(path)));
        QVERIFY(decoded.ok && taken.ok);
        QVERIFY2(std::abs(taken.video_start - decoded.video_start) < 0.001
                     && std::abs(taken.video_end - decoded.video_end) < 0.001,
                 qPrintable(QStringLiteral("%1–%2 s against %3–%4 s decoded")
                                .arg(taken.video_start)
                                .arg(taken.video_end)
                                .arg(decoded.video_start)
                                .arg(decoded.video_end)));
        QCOMPARE(taken.has_audio, decoded.has_audio);
    }

    // A source changed after its conversion read it is another clip: the
    // merge that holds its conversion does not delete it, nor its group.
    void source_changed_after_conversion_stays()
    {
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(i)));
        QVERIFY(make_clip(ws.in() + "/odd.mp4", odd_clip("size")));
        Recorder recorder;
        RunSink sink = recorder.sink();
        QByteArray changed;
        sink.log = [&, log = sink.log](const QString &line) {
            log(line);
            if (line.startsWith(kConverted)) {
                changed = read_file(ws.in() + "/odd.mp4") + "more";
                QVERIFY(write_file(ws.in() + "/odd.mp4", changed));
            }
        };
        process_thread(ws.in(), ws.out(), 10, sink, nullptr, {.pause = {}, .convert_odd_clips = true});
        QVERIFY(!changed.isEmpty());
        QCOMPARE(read_file(ws.in() + "/odd.mp4"), changed);
        for (const QString &name : file_names(ws.out()))
            QVERIFY2(!name.contains("odd") && !is_unfinished_result_name(name), qPrintable(name));
    }

    // A stop while a clip encodes ends its ffmpeg there and then (this one
    // would sleep for a minute first) and removes what it wrote; every clip
    // stays as it was. Fed pictures stop too: a clip longer than the feed
    // may hold waits on the encode that does not read.
    void stop_during_conversion_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<double>("seconds");
        QTest::addRow("filters") << Platform::Posix << 0.6;
        QTest::addRow("fed pictures") << Platform::Windows << 6.0;
    }
    void stop_during_conversion()
    {
#ifdef Q_OS_WIN
        QSKIP("the fake's process id is checked with a POSIX call");
#else
        QFETCH(Platform, platform);
        QFETCH(double, seconds);
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(i)));
        ClipSpec odd = odd_clip("size");
        odd.seconds = seconds;
        QVERIFY(make_clip(ws.in() + "/odd.mp4", odd));
        QByteArrayList bytes;
        const QStringList before = file_names(ws.in());
        for (const QString &name : before)
            bytes << read_file(ws.in() + "/" + name);
        const QString pid_file = ws.file("encoding.pid");
        ws.install_fake_ffmpeg("pid:" + pid_file + ";sleep:60000;real");
        RunControl control;
        Recorder recorder;
        LastingResult<void> run = run_on_lasting_thread([&] {
            process_thread(ws.in(), ws.out(), 10, recorder.sink(), &control,
                           {.pause = {}, .convert_odd_clips = true, .conversions_side_by_side = 1,
                            .conversion_platform = platform});
        });
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pid_file).size() > 0; }, 60000));
        const pid_t encoding = pid_t(read_file(pid_file).trimmed().toLongLong());
        QVERIFY(encoding > 0);
        // Time for the feed to fill what it may hold and wait (a tenth would do).
        if (platform == Platform::Windows)
            QTest::qWait(1000);
        control.request_stop();
        QVERIFY(run.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY2(::kill(encoding, 0) != 0, "the encode still runs");
        QCOMPARE(recorder.lines.last(), QStringLiteral("⏹ Đã dừng theo yêu cầu."));
        QCOMPARE(recorder.lines.filter(kConverted).size(), 0);
        QCOMPARE(file_names(ws.out()), QStringList{});
        QCOMPARE(QDir(ws.out()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        QCOMPARE(file_names(ws.in()), before);
        for (qsizetype i = 0; i < before.size(); ++i)
            QVERIFY(read_file(ws.in() + "/" + before[i]) == bytes[i]);
#endif
    }

    // The time left shown while converting is the whole run's: with an
    // hour's pause after each merge, the first one reported holds the
    // conversion's own time and at least the pause of the one group ahead,
    // told as the least it can be; with a merge speed an earlier run
    // measured, also the merge's own time, told as an estimate. Every ffmpeg
    // waits first, so that the first clip's encode reports once the encodes
    // have worked long enough to show their speed, with the second clip
    // still to encode.
    void time_left_while_converting_counts_the_merges_data()
    {
        QTest::addColumn<std::optional<double>>("remembered"); // seconds per byte
        QTest::addColumn<QString>("words");
        QTest::newRow("no speed remembered") << std::optional<double>() << QStringLiteral("còn hơn ");
        QTest::newRow("a speed remembered") << std::optional<double>(0.01) << QStringLiteral("còn khoảng ");
    }

    void time_left_while_converting_counts_the_merges()
    {
        QFETCH(std::optional<double>, remembered);
        QFETCH(QString, words);
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(i)));
        // Kinds ffmpeg's own filters convert on every platform.
        QVERIFY(make_clip(ws.in() + "/odd1.mp4", odd_clip("sound")));
        QVERIFY(make_clip(ws.in() + "/odd2.mp4", odd_clip("silent")));
        qint64 bytes = 0; // all four merge in the one group
        for (const QFileInfo &clip : QDir(ws.in()).entryInfoList(QDir::Files))
            bytes += clip.size();
        const auto waits = std::chrono::ceil<std::chrono::milliseconds>(kEncodingBeforeEstimate) + 500ms;
        ws.install_fake_ffmpeg(QStringLiteral("sleep:%1;real").arg(waits.count()));
        constexpr auto pause = std::chrono::hours(1);
        RunControl control;
        Recorder recorder;
        RunSink sink = recorder.sink();
        std::optional<TimeLeft> first;
        RunPhase phase = RunPhase::Duplicates;
        sink.time_left = [&](std::optional<TimeLeft> left) {
            if (left && !first) {
                first = left;
                phase = recorder.progress.back().phase;
                control.request_stop(); // the hour's pause is not waited for
            }
        };
        process_thread(ws.in(), ws.out(), 10, sink, &control,
                       {.pause = pause, .convert_odd_clips = true, .conversions_side_by_side = 1,
                        .merge_speed = remembered});
        QVERIFY2(first, qPrintable(recorder.text()));
        QCOMPARE(phase, RunPhase::Converting);
        QVERIFY2(time_left_text(*first).startsWith(words), qPrintable(time_left_text(*first)));
        // More than the pause and the merge: the second clip's encode is in it too.
        const auto merging = std::chrono::seconds(qint64(remembered.value_or(0) * double(bytes)));
        QVERIFY2(first->seconds > pause + merging, qPrintable(QString::number(first->seconds.count())));
    }

    // A run killed while it converts leaves its unfinished file; the next
    // run removes it and loses no clip.
    void kill_during_conversion()
    {
#ifdef Q_OS_WIN
        QSKIP("killed from outside with a POSIX signal");
#else
        Workspace ws;
        for (int i = 0; i < 2; ++i)
            QVERIFY(make_clip(ws.in() + QStringLiteral("/cam%1.mp4").arg(i), camera(i)));
        QVERIFY(make_clip(ws.in() + "/odd.mp4", odd_clip("size")));
        const QStringList before = file_names(ws.in());
        QByteArrayList bytes;
        for (const QString &name : before)
            bytes << read_file(ws.in() + "/" + name);
        // Every ffmpeg waits first, so that the kill finds one encoding.
        ws.install_fake_ffmpeg("sleep:60000;real");
        QProcess helper;
        helper.start(test_program("crash_helper"), {ws.in(), ws.out(), "never", "convert"});
        QVERIFY(helper.waitForStarted());
        // The converted file is the first file the run makes in the output folder.
        const auto written = [&] { return QDir(ws.out()).entryList(QDir::Files | QDir::Hidden); };
        QVERIFY(QTest::qWaitFor([&] { return !written().isEmpty(); }, 60000));
        QVERIFY(is_unfinished_result_name(written().front()));
        helper.kill();
        QVERIFY(helper.waitForFinished());
        QCOMPARE(file_names(ws.in()), before);
        // A child the helper was forking when it died holds the file until
        // it ends itself (it sees its parent gone before it runs ffmpeg).
        const QString left_behind = ws.out() + "/" + written().value(0);
        QVERIFY(QTest::qWaitFor([&] { return !file_is_held(left_behind); }, 20000));
        ws.install_fake_ffmpeg("real");
        Recorder recorder;
        process_thread(ws.in(), ws.out(), 10, recorder.sink(), nullptr, {.pause = {}, .convert_odd_clips = true});
        QVERIFY2(recorder.lines.filter(QStringLiteral("🧹")).size() == 1, qPrintable(recorder.text()));
        // All three merged into the one file left, or still in the clip folder as they were.
        const QStringList left = file_names(ws.in());
        for (const QString &name : left)
            QVERIFY(read_file(ws.in() + "/" + name) == bytes[before.indexOf(name)]);
        QCOMPARE(written().size(), left.isEmpty() ? 1 : 0);
        for (const QString &name : written())
            QVERIFY(!is_unfinished_result_name(name));
        QCOMPARE(recorder.lines.filter(kConverted).size(), 1);
#endif
    }
};

VELKARO_TEST_MAIN(ConversionTest)
#include "tst_conversion.moc"
