#include "support.h"

#include "mp4_rotation.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

QString real_ffmpeg()
{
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


bool encode_clip(const QString &path, const ClipSpec &spec)
{
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4")
                         .arg(spec.width).arg(spec.height).arg(spec.rate).arg(spec.seconds)};
    QStringList maps{QStringLiteral("-map"), QStringLiteral("0")};
    int inputs = 1;
    const auto add_sine = [&](int frequency) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(spec.seconds);
        maps << QStringLiteral("-map") << QString::number(inputs++);
    };
    if (spec.audio)
        add_sine(220 + 10 * spec.tone);
    if (spec.audio && spec.second_audio)
        add_sine(900 + 10 * spec.tone);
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
    args << QStringLiteral("-metadata") << QStringLiteral("comment=clip %1").arg(spec.tone);
    if (spec.faststart)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    args << QStringLiteral("-f") << QStringLiteral("mp4") << path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(real_ffmpeg(), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning("make_clip: ffmpeg ended with status %d, code %d (%s)", int(ffmpeg.exitStatus()), ffmpeg.exitCode(),
                 qPrintable(ffmpeg.errorString()));
        return false;
    }
    return spec.rotate == 0 || rotate_first_track(path, spec.rotate);
}

QString ffmpeg_lists(const QString &what)
{
    QProcess ffmpeg;
    ffmpeg.start(real_ffmpeg(), {QStringLiteral("-hide_banner"), what});
    ffmpeg.waitForFinished(60000);
    return QString::fromUtf8(ffmpeg.readAllStandardOutput());
}

bool listed(const QString &list, const QString &name)
{
    static const QHash<QString, QString> lists{{QStringLiteral("-encoders"), ffmpeg_lists(QStringLiteral("-encoders"))},
                                               {QStringLiteral("-demuxers"), ffmpeg_lists(QStringLiteral("-demuxers"))}};
    return lists.value(list).contains(QLatin1Char(' ') + name + QLatin1Char(' '));
}

QString spec_key(const ClipSpec &spec)
{
    return QStringList{QString::number(spec.width), QString::number(spec.height), QString::number(spec.rate),
                       QString::number(spec.seconds), QString::number(spec.audio), QString::number(spec.faststart),
                       QString::number(spec.second_audio), QString::number(spec.tone), spec.video_codec,
                       spec.pixel_format, spec.video_options.join(QLatin1Char(' ')),
                       spec.audio_options.join(QLatin1Char(' ')), QString::number(spec.rotate), spec.sar,
                       QString::number(spec.subtitles)}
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
        if (!shared.isEmpty() && QDir().mkpath(shared))
            dir = QDir(shared).absolutePath();
        else
            dir = own.path();
    }
    ~ClipCache() { std::fprintf(stderr, "make_clip: %d clips encoded, %d copied from the cache\n", encoded, copied); }

    QString path_for(const ClipSpec &spec) const
    {
        const QString key = spec_key(spec) + QLatin1Char('|') + real_ffmpeg();
        return QDir(dir).filePath(
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex())
            + QStringLiteral(".mp4"));
    }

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

QString missing_for(const ClipSpec &spec)
{
    QStringList missing;
    for (const QString &encoder : {spec.video_codec, QStringLiteral("aac")}) {
        if (!listed(QStringLiteral("-encoders"), encoder))
            missing << encoder;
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
        if (!QFile::rename(part, cached))
            QFile::remove(part); // another program made it meanwhile
        ++cache.encoded;
    } else {
        ++cache.copied;
    }
    QFile::remove(path);
    return QFile::copy(cached, path);
}

namespace {

struct Playback
{
    QStringList pictures;
    QStringList sounds;
    QString errors;
};

// Decodes in this process with libavcodec, the way ffmpeg's framemd5 would,
// so that the check needs no muxer or filter that an ffmpeg build may lack.
// Pictures: the MD5 of each decoded picture, as a player gets it (packets
// marked not to play give no picture). Sound: the MD5 of every stored packet,
// past the edit list, as a merged file plays each part's encoder priming.
class Decoder
{
public:
    explicit Decoder(const QString &path, bool ignore_edit_list) : path_(path)
    {
        AVDictionary *options = nullptr;
        if (ignore_edit_list)
            av_dict_set(&options, "ignore_editlist", "1", 0);
        ok_ = avformat_open_input(&format_, path.toUtf8().constData(), nullptr, &options) >= 0
              && avformat_find_stream_info(format_, nullptr) >= 0;
        av_dict_free(&options);
    }
    ~Decoder() { avformat_close_input(&format_); }

    // Reads every packet; hands those of the first stream of `type` to `take`.
    template<typename Take>
    QString for_each_packet(AVMediaType type, Take take)
    {
        if (!ok_)
            return QStringLiteral("cannot open ") + path_;
        const int index = av_find_best_stream(format_, type, -1, -1, nullptr, 0);
        if (index < 0)
            return {};
        AVPacket *packet = av_packet_alloc();
        QString errors;
        while (av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == index)
                errors += take(format_->streams[index], packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return errors;
    }

private:
    QString path_;
    AVFormatContext *format_ = nullptr;
    bool ok_ = false;
};

QString md5_of(const uint8_t *data, int size)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Md5).toHex());
}

// Decodes the first stream of `type`; `take` gets every frame.
QString decode_stream(const QString &path, AVMediaType type, const std::function<void(const AVFrame *)> &take)
{
    Decoder decoder(path, false);
    AVCodecContext *codec = nullptr;
    AVFrame *frame = av_frame_alloc();
    QString errors;
    const auto drain = [&] {
        int received = 0;
        while ((received = avcodec_receive_frame(codec, frame)) >= 0) {
            take(frame);
            av_frame_unref(frame);
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            errors += QStringLiteral("a frame does not decode; ");
    };
    errors += decoder.for_each_packet(type, [&](AVStream *stream, AVPacket *packet) -> QString {
        if (!codec) {
            const AVCodec *found = avcodec_find_decoder(stream->codecpar->codec_id);
            codec = avcodec_alloc_context3(found);
            if (!found || avcodec_parameters_to_context(codec, stream->codecpar) < 0
                || avcodec_open2(codec, found, nullptr) < 0)
                return QStringLiteral("no decoder; ");
            codec->pkt_timebase = stream->time_base;
        }
        const int sent = avcodec_send_packet(codec, packet);
        drain();
        return sent < 0 && sent != AVERROR(EAGAIN) ? QStringLiteral("packet does not decode; ") : QString();
    });
    if (codec) {
        avcodec_send_packet(codec, nullptr);
        drain();
    }
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    return errors;
}

Playback playback_of(const QString &path)
{
    Playback playback;
    playback.errors += decode_stream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame) {
        const auto format = AVPixelFormat(frame->format);
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        QByteArray bytes(size, Qt::Uninitialized);
        av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(bytes.data()), size, frame->data, frame->linesize,
                                format, frame->width, frame->height, 1);
        playback.pictures << md5_of(reinterpret_cast<const uint8_t *>(bytes.constData()), size);
    });
    playback.errors += decode_stream(path, AVMEDIA_TYPE_AUDIO, [](const AVFrame *) {});
    Decoder stored(path, true);
    playback.errors += stored.for_each_packet(AVMEDIA_TYPE_AUDIO, [&](AVStream *, AVPacket *packet) {
        playback.sounds << md5_of(packet->data, packet->size);
        return QString();
    });
    if (!playback.errors.isEmpty())
        playback.errors = path + QStringLiteral(": ") + playback.errors;
    return playback;
}

} // namespace

bool plays_as_parts(const QString &output, const QStringList &parts, QString *why)
{
    const Playback merged = playback_of(output);
    Playback expected;
    for (const QString &part : parts) {
        const Playback p = playback_of(part);
        expected.pictures << p.pictures;
        expected.sounds << p.sounds;
        expected.errors += p.errors;
    }
    if (!expected.errors.isEmpty())
        *why = QStringLiteral("a part does not decode: ") + expected.errors;
    else if (!merged.errors.isEmpty())
        *why = QStringLiteral("the result does not decode: ") + merged.errors.left(300);
    else if (merged.pictures != expected.pictures)
        *why = QStringLiteral("pictures differ: %1 decoded, %2 expected").arg(merged.pictures.size()).arg(expected.pictures.size());
    else if (merged.sounds != expected.sounds)
        *why = QStringLiteral("sound packets differ: %1, %2 expected").arg(merged.sounds.size()).arg(expected.sounds.size());
    else
        return true;
    return false;
}

qint64 packets_of(const QString &path, StreamKind kind)
{
    qint64 total = 0;
    for (const StreamInfo &stream : probe_clip(path).streams) {
        if (stream.kind == kind)
            total += stream.packets;
    }
    return total;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList file_names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool make_hard_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

bool make_symbolic_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut file on Windows, not a link. Wine 8
    // reports success and makes nothing: the link must be there.
    return CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                               reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
           && QFileInfo(link).isSymLink();
#else
    return QFile::link(target, link);
#endif
}

bool running_under_wine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

Workspace::Workspace() : old_cwd_(QDir::currentPath()), old_path_(qgetenv("PATH"))
{
    QDir(dir_.path()).mkpath(QStringLiteral("in"));
    QDir(dir_.path()).mkpath(QStringLiteral("out"));
    QDir::setCurrent(dir_.path());
}

Workspace::~Workspace()
{
    QDir::setCurrent(old_cwd_);
    qputenv("PATH", old_path_);
    qunsetenv("VELKARO_FAKE_FFMPEG");
    qunsetenv("VELKARO_REAL_FFMPEG");
}

QString executable_name(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString test_program(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + executable_name(name);
}

void Workspace::install_fake_ffmpeg(const QString &steps)
{
    const QString real = QStandardPaths::findExecutable(
        QStringLiteral("ffmpeg"), QString::fromLocal8Bit(old_path_).split(QDir::listSeparator(), Qt::SkipEmptyParts));
    QDir(dir_.path()).mkpath(QStringLiteral("bin"));
    const QString tool = file(QStringLiteral("bin/") + executable_name(QStringLiteral("ffmpeg")));
    QFile::remove(tool);
    QVERIFY2(QFile::copy(test_program(QStringLiteral("fake_ffmpeg")), tool), qPrintable(tool));
    qputenv("VELKARO_FAKE_FFMPEG", steps.toUtf8());
    qputenv("VELKARO_REAL_FFMPEG", QDir::toNativeSeparators(real).toUtf8());
    qputenv("PATH", (QDir::toNativeSeparators(file(QStringLiteral("bin"))) + QDir::listSeparator()).toLocal8Bit()
                        + old_path_);
}

RunSink Recorder::sink()
{
    RunSink sink;
    sink.log = [this](const QString &line) { lines << line; };
    sink.show_box = [this](BoxKind kind, const QString &title, const QString &text) {
        boxes.push_back({kind, title, text});
    };
    sink.progress = [this](RunPhase phase, qint64 done, qint64 total) { progress.push_back({phase, done, total}); };
    return sink;
}

QString Recorder::text() const
{
    QString all;
    for (const QString &line : lines)
        all += line + QLatin1Char('\n');
    return all;
}
