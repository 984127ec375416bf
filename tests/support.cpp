#include "support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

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

namespace {

// Writes a rotation into the matrix of the file's first track header (the
// picture track), as a phone does for a clip shot upright.
bool rotate_first_track(const QString &path, int degrees)
{
    QByteArray bytes = read_file(path);
    const qsizetype box = bytes.indexOf("tkhd") - 4;
    if (box < 0 || bytes.at(box + 8) != 0)
        return false; // only version 0 headers are made here
    const qint32 one = 0x10000, w = 0x40000000;
    const qint32 c = degrees == 180 ? -one : 0, s = degrees == 90 ? one : degrees == 270 ? -one : 0;
    const qint32 matrix[9] = {c, s, 0, -s, c, 0, 0, 0, w};
    for (int i = 0; i < 9; ++i) {
        for (int b = 0; b < 4; ++b)
            bytes[box + 48 + 4 * i + b] = char(quint32(matrix[i]) >> (24 - 8 * b));
    }
    return write_file(path, bytes);
}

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
    if (!spec.sar.isEmpty())
        args << QStringLiteral("-vf") << QStringLiteral("setsar=") + spec.sar;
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

// Each distinct clip is encoded once per test program and copied after that.
struct ClipCache
{
    QTemporaryDir dir;
    int encoded = 0;
    int copied = 0;
    ~ClipCache() { std::fprintf(stderr, "make_clip: %d clips encoded, %d copied from the cache\n", encoded, copied); }
};

ClipCache &clip_cache()
{
    static ClipCache cache;
    return cache;
}

} // namespace

bool make_clip(const QString &path, const ClipSpec &spec)
{
    ClipCache &cache = clip_cache();
    const QString cached = cache.dir.filePath(
        QString::fromLatin1(QCryptographicHash::hash(spec_key(spec).toUtf8(), QCryptographicHash::Md5).toHex())
        + QStringLiteral(".mp4"));
    if (!QFile::exists(cached)) {
        if (!encode_clip(cached, spec)) {
            QFile::remove(cached);
            return false;
        }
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

// The last field of each framemd5 line: the hash of a decoded picture or of
// a packet.
QStringList frame_hashes(const QByteArray &framemd5)
{
    QStringList hashes;
    for (const QByteArray &line : framemd5.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        hashes << QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed());
    }
    return hashes;
}

Playback playback_of(const QString &path)
{
    QTemporaryDir scratch;
    const QString pictures = scratch.filePath(QStringLiteral("v")), sounds = scratch.filePath(QStringLiteral("a"));
    Playback playback;
    const auto run = [&](const QStringList &args) {
        QProcess ffmpeg;
        ffmpeg.start(real_ffmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error")} << args);
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
            playback.errors += QStringLiteral("ffmpeg could not read ") + path + QLatin1Char(' ');
        playback.errors += QString::fromUtf8(ffmpeg.readAllStandardError());
    };
    // Pictures decoded as a player shows them, and the sound decoded so that
    // the decoder says what it cannot read.
    run({QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v?"), QStringLiteral("-f"),
         QStringLiteral("framemd5"), pictures, QStringLiteral("-map"), QStringLiteral("0:a?"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")});
    // Sound packets as stored, all of them: a merged file plays each part's
    // encoder priming, which the part alone hides by its edit list.
    run({QStringLiteral("-ignore_editlist"), QStringLiteral("1"), QStringLiteral("-i"), path, QStringLiteral("-map"),
         QStringLiteral("0:a?"), QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
         QStringLiteral("framemd5"), sounds});
    playback.pictures = frame_hashes(read_file(pictures));
    playback.sounds = frame_hashes(read_file(sounds));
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
