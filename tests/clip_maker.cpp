/*
 * Makes small mp4 clips for tests by running the installed ffmpeg on generated pictures and tones,
 * as a ClipSpec describes them. make_clip looks for the clip in a cache folder; when it is not
 * there, encode_clip builds one ffmpeg command line, cuts a part out of the result if asked, and
 * sets the rotation last. The caller then gets a copy, so changing it leaves the cached clip as it
 * was. missing_for can be asked beforehand whether this ffmpeg has the encoders and filters a spec
 * needs. The path of ffmpeg, its lists and the cache are function statics, set up at first use and
 * kept until the program ends.
 */
#include "clip_maker.h"

#include "mp4_rotation.h"
#include "support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

QString real_ffmpeg()
{
    // Searched for once; the path is empty when no ffmpeg is found.
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return path;
}

QString real_ffmpeg_version()
{
    static const QString version = [] {
        QProcess ffmpeg;
        ffmpeg.start(real_ffmpeg(), {QStringLiteral("-version")});
        ffmpeg.waitForFinished(60000);
        const QString first = QString::fromUtf8(ffmpeg.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        return first.section(QLatin1Char(' '), 2, 2);
    }();
    return version;
}

namespace {


// Runs ffmpeg to its end and tells whether it succeeded. Its errors show up in the test's own
// error output, and -y lets it overwrite an existing file instead of asking.
bool run_ffmpeg(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A process that could not be created at all (seen under wine on a
    // loaded machine: "Internal error") is tried again; any other end counts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ffmpeg.start(real_ffmpeg(), QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
                                        << args);
        if (ffmpeg.waitForStarted(60000) || ffmpeg.error() != QProcess::FailedToStart)
            break;
    }
    // After three failed starts no process is running, so waitForFinished returns false and this
    // reports the failure too. An ffmpeg that takes longer than 60 s counts as failed as well.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning("make_clip: ffmpeg ended with status %d, code %d (%s)", int(ffmpeg.exitStatus()), ffmpeg.exitCode(),
                 qPrintable(ffmpeg.errorString()));
        return false;
    }
    return true;
}

// Writes the part of the clip at `whole` from its first key picture at or
// after `from` seconds on, streams copied, as a camera that splits one
// recording into files writes a later one: the pictures from that key
// picture's decode time on, in decode order, leading pictures included, and
// the sound from that time on; timestamps moved to start at 0; no edit list.
// Done here with libavformat, the way ffmpeg's segment muxer would do it,
// which the Windows bundle's ffmpeg lacks.
bool write_chapter(const QString &whole, const QString &path, double from)
{
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, whole.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket *packet = av_packet_alloc();
    // Where the chapter starts: the key picture's decode time.
    int64_t start = AV_NOPTS_VALUE;
    // Stops reading at the first fitting key picture. Without a video stream, or with no key
    // picture that late, start keeps AV_NOPTS_VALUE and the chapter fails below. The small
    // tolerance keeps a key picture exactly at `from` from being missed through rounding.
    while (video >= 0 && start == AV_NOPTS_VALUE && av_read_frame(in, packet) >= 0) {
        const AVStream *stream = in->streams[packet->stream_index];
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY)
            && double(packet->pts) * av_q2d(stream->time_base) >= from - 1e-6)
            start = packet->dts;
        av_packet_unref(packet);
    }
    AVFormatContext *out = nullptr;
    // The search above has read past the start, so the input goes back to its beginning for the
    // copying pass; sound stored ahead of the key picture would be lost otherwise.
    bool ok = start != AV_NOPTS_VALUE && avformat_seek_file(in, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0
              && avformat_alloc_output_context2(&out, nullptr, "mp4", path.toUtf8().constData()) >= 0;
    // For each input stream the index of its output stream, or -1 for streams that are left out,
    // such as subtitles.
    std::vector<int> slot(in->nb_streams, -1);
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        const AVMediaType type = in->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream *stream = avformat_new_stream(out, nullptr);
        ok = stream && avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            // With a tag of 0 the mp4 muxer picks the fitting one itself.
            stream->codecpar->codec_tag = 0;
            // Only a wish: avformat_write_header may choose another time base, so the packets are
            // rescaled to the output stream's own one further down.
            stream->time_base = in->streams[i]->time_base;
            slot[i] = stream->index;
        }
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "use_editlist", "0", 0);
    ok = ok && avio_open(&out->pb, path.toUtf8().constData(), AVIO_FLAG_WRITE) >= 0
         && avformat_write_header(out, &options) >= 0;
    // avformat_write_header leaves the options it did not use in the dictionary, which is the
    // caller's to free.
    av_dict_free(&options);
    const bool header_written = ok;
    const AVRational video_time_base = video >= 0 ? in->streams[video]->time_base : AVRational{1, 1};
    while (ok && av_read_frame(in, packet) >= 0) {
        const int index = packet->stream_index;
        if (slot[size_t(index)] >= 0) {
            const AVStream *stream = in->streams[index];
            // `start` counts in the video's time base and each stream has its own: 25600 at
            // 1/12800 is 2 s, which is 96000 at 1/48000.
            const int64_t shift = av_rescale_q(start, video_time_base, stream->time_base);
            // Pictures are chosen by decode time, because a leading picture is shown before the
            // key picture but decoded after it; by display time it could be taken for one of the
            // part before.
            const bool in_chapter = index == video ? packet->dts >= shift : packet->pts >= shift;
            if (in_chapter) {
                packet->pts -= shift;
                packet->dts -= shift;
                // The byte position belonged to the input file and says nothing about the output.
                packet->pos = -1;
                packet->stream_index = slot[size_t(index)];
                av_packet_rescale_ts(packet, stream->time_base, out->streams[slot[size_t(index)]]->time_base);
                // Takes over the packet's data and leaves the packet blank, so the unref below has
                // work only for packets that were skipped.
                ok = av_interleaved_write_frame(out, packet) >= 0;
            }
        }
        av_packet_unref(packet);
    }
    // A trailer may only follow a written header. It is written even after a failed packet, since
    // it also frees what the muxer holds, but the earlier failure still counts.
    if (header_written)
        ok = av_write_trailer(out) >= 0 && ok;
    if (out) {
        // avformat_free_context does not close the file, so that comes first; avio_closep accepts
        // a file that was never opened.
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return ok;
}

// Copies the cut or the chapter that `spec` asks for out of the clip at `whole`.
bool cut_clip(const QString &whole, const QString &path, const ClipSpec &spec)
{
    // A cut wins when the spec asks for both. With -ss before -i and the streams copied, ffmpeg
    // starts from a key picture at or before the time asked for. The format is named because the
    // path may end in ".part", which tells ffmpeg nothing.
    if (spec.cut_seconds > 0) {
        return run_ffmpeg({QStringLiteral("-ss"), QString::number(spec.cut_from), QStringLiteral("-i"), whole,
                           QStringLiteral("-t"), QString::number(spec.cut_seconds), QStringLiteral("-c"),
                           QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("mp4"), path});
    }
    return write_chapter(whole, path, spec.chapter_from);
}

// Builds the command line in the order ffmpeg needs: all inputs first, then the maps and the
// output's options, then the output path. Options placed before a later -i would apply to that
// input instead.
bool encode_clip(const QString &path, const ClipSpec &spec)
{
    const QString rate = spec.rate_den == 1 ? QString::number(spec.rate)
                                            : QStringLiteral("%1/%2").arg(spec.rate).arg(spec.rate_den);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4")
                         .arg(spec.width).arg(spec.height).arg(rate).arg(spec.seconds)};
    QStringList maps{QStringLiteral("-map"), QStringLiteral("0")};
    // The index the next -i will get. Each added input must raise it, or the maps after it point
    // at the wrong one: with two tones, the subtitles are input 3.
    int inputs = 1;
    const auto add_sine = [&](int frequency) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(spec.seconds);
        maps << QStringLiteral("-map") << QString::number(inputs++);
    };
    // The tone number shifts both pitches, so clips alike in all else still differ: tone 3 gives
    // 250 Hz here and 930 Hz for the second track.
    if (spec.audio)
        add_sine(220 + 10 * spec.tone);
    if (spec.audio && spec.second_audio)
        add_sine(900 + 10 * spec.tone);
    // Holds the subtitle text and the uncut clip, and is deleted with them when the function
    // returns.
    QTemporaryDir scratch;
    if (spec.subtitles) {
        const QString srt = scratch.filePath(QStringLiteral("s.srt"));
        write_file(srt, "1\n00:00:00,000 --> 00:00:00,300\nXin chào\n");
        args << QStringLiteral("-i") << srt;
        maps << QStringLiteral("-map") << QString::number(inputs++) << QStringLiteral("-c:s")
             << QStringLiteral("mov_text");
    }
    args << maps << QStringLiteral("-c:v") << spec.video_codec << spec.video_options << QStringLiteral("-pix_fmt")
         << spec.pixel_format;
    if (!spec.sar.isEmpty()) {
        // As a display aspect, which needs no filter: 320x240 at 4/3 is 1280:720.
        const QStringList sar = spec.sar.split(QLatin1Char('/'));
        args << QStringLiteral("-aspect")
             << QStringLiteral("%1:%2").arg(spec.width * sar.value(0).toInt()).arg(spec.height * sar.value(1).toInt());
    }
    if (spec.audio)
        args << spec.audio_options;
    // Makes clips of different tone differ in their bytes even without sound.
    args << QStringLiteral("-metadata") << QStringLiteral("comment=clip %1").arg(spec.tone);
    if (!spec.creation_time.isEmpty())
        args << QStringLiteral("-metadata") << QStringLiteral("creation_time=") + spec.creation_time;
    if (spec.timescale > 0)
        args << QStringLiteral("-video_track_timescale") << QString::number(spec.timescale);
    if (!spec.timecode.isEmpty())
        args << QStringLiteral("-timecode") << spec.timecode;
    if (spec.faststart)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    if (spec.start_offset > 0)
        args << QStringLiteral("-output_ts_offset") << QString::number(spec.start_offset);
    // The plus sign adds these flags to those already set rather than replacing them.
    if (spec.fragmented)
        args << QStringLiteral("-movflags") << QStringLiteral("+frag_keyframe+empty_moov");
    // The uncut clip goes to the scratch folder, and only the part cut out of it is written to
    // `path`.
    const bool cut = spec.cut_seconds > 0 || spec.chapter_from > 0;
    const QString whole = cut ? scratch.filePath(QStringLiteral("whole.mp4")) : path;
    args << QStringLiteral("-f") << spec.container << whole;
    if (!run_ffmpeg(args) || (cut && !cut_clip(whole, path, spec)))
        return false;
    // Done last and on the final file, since cutting writes a new one. A rotation of 0 leaves the
    // file as ffmpeg wrote it.
    return spec.rotate == 0 || rotate_first_track(path, spec.rotate);
}

// What ffmpeg prints for a listing option; empty when it could not run, so that listed() then
// finds nothing.
QString ffmpeg_lists(const QString &what)
{
    QProcess ffmpeg;
    ffmpeg.start(real_ffmpeg(), {QStringLiteral("-hide_banner"), what});
    ffmpeg.waitForFinished(60000);
    return QString::fromUtf8(ffmpeg.readAllStandardOutput());
}

// The first call runs ffmpeg for all three lists, later ones only search the text. The spaces
// around the name keep "aac" from matching inside a longer name such as "aac_fixed". A list other
// than these three comes back empty, so nothing is found in it.
bool listed(const QString &list, const QString &name)
{
    static const QHash<QString, QString> lists{{QStringLiteral("-encoders"), ffmpeg_lists(QStringLiteral("-encoders"))},
                                               {QStringLiteral("-demuxers"), ffmpeg_lists(QStringLiteral("-demuxers"))},
                                               {QStringLiteral("-filters"), ffmpeg_lists(QStringLiteral("-filters"))}};
    return lists.value(list).contains(QLatin1Char(' ') + name + QLatin1Char(' '));
}

// Joins the fields that shape a clip into one text. A field that encode_clip uses has to be in
// here: two specs that differ only in a field left out would share one cached file.
QString spec_key(const ClipSpec &spec)
{
    return QStringList{QString::number(spec.width), QString::number(spec.height), QString::number(spec.rate),
                       QString::number(spec.seconds), QString::number(spec.audio), QString::number(spec.faststart), QString::number(spec.fragmented),
                       QString::number(spec.second_audio), QString::number(spec.tone), spec.video_codec,
                       spec.pixel_format, spec.video_options.join(QLatin1Char(' ')),
                       spec.audio_options.join(QLatin1Char(' ')), QString::number(spec.rotate), spec.sar,
                       QString::number(spec.subtitles), QString::number(spec.rate_den),
                       QString::number(spec.timescale), spec.timecode, QString::number(spec.cut_from),
                       QString::number(spec.cut_seconds), QString::number(spec.chapter_from),
                       QString::number(spec.start_offset), spec.container, spec.creation_time}
        .join(QLatin1Char('|'));
}

// Each distinct clip is encoded once and copied after that: once per test
// run when CTest names a folder for the whole run in VELKARO_CLIP_CACHE (and
// empties it first), else once per test program. Clips are told apart by
// their spec and by the ffmpeg that made them.
struct ClipCache
{
    ClipCache()
    {
        const QString shared = qEnvironmentVariable("VELKARO_CLIP_CACHE");
        // When the shared folder cannot be made, the program falls back to its own temporary one.
        if (!shared.isEmpty() && QDir().mkpath(shared))
            dir = QDir(shared).absolutePath();
        else
            dir = own.path();
    }
    // Runs as the program ends, because the cache is a static object, and only if a clip was asked
    // for.
    ~ClipCache() { std::fprintf(stderr, "make_clip: %d clips encoded, %d copied from the cache\n", encoded, copied); }

    QString path_for(const ClipSpec &spec) const
    {
        const QString key = spec_key(spec) + QLatin1Char('|') + real_ffmpeg();
        // The hash turns a key of any length, with slashes and spaces in it, into a short valid
        // file name.
        return QDir(dir).filePath(
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex())
            + QStringLiteral(".mp4"));
    }

    // Deleted with its clips when the program ends, so only a shared folder outlives one test
    // program.
    QTemporaryDir own;
    QString dir;
    int encoded = 0;
    int copied = 0;
};

ClipCache &clip_cache()
{
    static ClipCache cache;
    return cache;
}

} // namespace

// Returns an empty text when this ffmpeg can make the clip, else a sentence naming what it lacks.
QString missing_for(const ClipSpec &spec)
{
    QStringList missing;
    const qsizetype sound = spec.audio_options.indexOf(QStringLiteral("-c:a"));
    // The word after -c:a names the sound encoder; without that option, aac is assumed.
    const QString sound_codec = sound >= 0 ? spec.audio_options.value(sound + 1) : QStringLiteral("aac");
    for (const QString &encoder : {spec.video_codec, QStringLiteral("aac"), sound_codec}) {
        if (!listed(QStringLiteral("-encoders"), encoder))
            missing << encoder;
    }
    // Filters a spec's own picture options name (the Windows bundle has few).
    if (const qsizetype vf = spec.video_options.indexOf(QStringLiteral("-vf")); vf >= 0) {
        // A chain such as "scale=64:64,setsar=1" is split at the commas and each part cut at its
        // first equals sign, which leaves "scale" and "setsar" to look up.
        for (const QString &filter : spec.video_options.value(vf + 1).split(QLatin1Char(','))) {
            if (const QString name = filter.section(QLatin1Char('='), 0, 0); !listed(QStringLiteral("-filters"), name))
                missing << name;
        }
    }
    if (spec.subtitles && (!listed(QStringLiteral("-encoders"), QStringLiteral("mov_text"))
                           || !listed(QStringLiteral("-demuxers"), QStringLiteral("srt"))))
        missing << QStringLiteral("mov_text/srt");
    return missing.isEmpty() ? QString() : QStringLiteral("this ffmpeg cannot make such a clip (no %1)").arg(missing.join(QStringLiteral(", ")));
}

bool make_clip(const QString &path, const ClipSpec &spec)
{
    ClipCache &cache = clip_cache();
    const QString cached = cache.path_for(spec);
    if (!QFile::exists(cached)) {
        // Made under another name and renamed: a program that finds the clip
        // finds it whole.
        const QString part = cached + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
        if (!encode_clip(part, spec)) {
            QFile::remove(part);
            return false;
        }
        // QFile::rename does not overwrite, so it fails when the cached clip is already there; the
        // copy below then uses that one. If it failed for another reason, the copy fails and the
        // caller gets false.
        if (!QFile::rename(part, cached))
            QFile::remove(part); // another program made it meanwhile
        ++cache.encoded;
    } else {
        ++cache.copied;
    }
    // QFile::copy refuses to overwrite, so an older file at `path` has to go first. That there may
    // be none is no error, and the result is not checked.
    QFile::remove(path);
    return QFile::copy(cached, path);
}
