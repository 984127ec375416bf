// Stands in for ffmpeg in tests that need it to misbehave. Installed by
// Workspace::install_fake_ffmpeg as "ffmpeg" (or "ffmpeg.exe") first on PATH;
// it runs the steps in VELKARO_FAKE_FFMPEG in order, separated by ";":
//
//   exit:N         exit with code N (the steps after it do not run)
//   crash          end abnormally, the way a crashing tool does
//   rubbish        write a few bytes that are no video to the output
//   rotate:DEG     mark the output's pictures as turned by DEG degrees
//   first          copy only the first clip of the list to the output
//   remove:N       delete the N-th clip of the list (1 = first)
//   sleep:MS       sleep MS milliseconds
//   touch:PATH     create (or empty) the file PATH
//   pid:PATH       write this process's id to the file PATH
//   wait:PATH      wait until the file PATH exists (20 s at most, then fail)
//   append:PATH    append 4 KiB to the file PATH
//   unless:PATH    skip the next step when the file PATH exists
//   once:PATH      run the next step only the first time: skip it when the
//                  file PATH exists, else create PATH
//   move:FROM>TO   rename the file or folder FROM to TO, as a user moving
//                  a folder away during a run
//   real           run the real ffmpeg (VELKARO_REAL_FFMPEG) with the same
//                  arguments; a failure of it ends this one the same way
//   spoil          overwrite 64 KiB in the middle of the output with zeros
//                  (half the output when it is smaller than 128 KiB)
//   repeat-first   add the list's first clip once more at its end, so that
//                  a later "real" writes every part and then that one again
//   flip-sound     change one byte inside the output's fifth sound packet:
//                  sizes and times stay, only the packet's bytes differ
//   console:PATH   write "console" or "no console" to PATH: whether this
//                  process has a console window (Windows; elsewhere never)
//
// Without further steps it exits 0. The output is the last argument and the
// list is the argument after "-i", read from the working directory.
#include "mp4_rotation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "fake ffmpeg: %s\n", qPrintable(what));
    std::exit(97);
}

[[noreturn]] void crash()
{
#ifdef Q_OS_WIN
    // To its parent a crashed process is one that ended with an exception
    // code; ending it so keeps wine's and Windows' crash reporters out.
    TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

// The clips named in the concat list, in order, with '\'' undone.
QStringList listed_clips(const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("-i"));
    if (at < 0 || at + 1 >= args.size())
        fail(QStringLiteral("no -i argument"));
    QFile list(args[at + 1]);
    if (!list.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the list ") + list.fileName());
    QStringList clips;
    for (QByteArray line : list.readAll().split('\n')) {
        line = line.trimmed(); // also the \r of Windows line ends
        if (line.startsWith("file '") && line.endsWith('\''))
            clips << QString::fromUtf8(line.mid(6, line.size() - 7)).replace(QStringLiteral("'\\''"),
                                                                              QStringLiteral("'"));
    }
    return clips;
}

void write_bytes(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    if (!file.open(mode) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write ") + path);
}

int run_real(const QStringList &args)
{
    const QString real = qEnvironmentVariable("VELKARO_REAL_FFMPEG");
    if (real.isEmpty())
        fail(QStringLiteral("VELKARO_REAL_FFMPEG is not set"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    // A conversion may feed its pictures on the standard input.
    tool.setInputChannelMode(QProcess::ForwardedInputChannel);
    tool.start(real, args);
    if (!tool.waitForStarted(-1))
        fail(QStringLiteral("cannot start ") + real);
    tool.waitForFinished(-1);
    if (tool.exitStatus() != QProcess::NormalExit)
        crash();
    return tool.exitCode();
}

void spoil(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("cannot open ") + path);
    // Tests' clips are tiny: then the middle half of the file.
    const qint64 size = std::min<qint64>(64 * 1024, file.size() / 2);
    if (size <= 0)
        fail(QStringLiteral("nothing to spoil: ") + path);
    if (!file.seek((file.size() - size) / 2) || file.write(QByteArray(size, '\0')) != size)
        fail(QStringLiteral("cannot spoil ") + path);
}

void flip_sound(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        fail(QStringLiteral("cannot read ") + path);
    qint64 at = -1;
    int seen = 0;
    AVPacket *packet = av_packet_alloc();
    while (at < 0 && av_read_frame(format, packet) >= 0) {
        const bool sound = format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (sound && packet->pos >= 0 && packet->size > 8 && ++seen == 5)
            at = packet->pos + packet->size / 2;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    QFile file(path);
    char byte = 0;
    if (at < 0 || !file.open(QIODevice::ReadWrite) || !file.seek(at) || !file.getChar(&byte) || !file.seek(at)
        || !file.putChar(char(~byte)))
        fail(QStringLiteral("cannot change a sound packet of ") + path);
}

bool has_console_window()
{
#ifdef Q_OS_WIN
    return GetConsoleWindow() != nullptr;
#else
    return false;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString output = args.isEmpty() ? QString() : args.last();

    bool skip = false;
    for (const QString &step : qEnvironmentVariable("VELKARO_FAKE_FFMPEG").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (std::exchange(skip, false))
            continue;
        // Only the first ':' separates: arguments may be Windows paths.
        const qsizetype colon = step.indexOf(QLatin1Char(':'));
        const QString name = step.left(colon);
        const QString value = colon < 0 ? QString() : step.mid(colon + 1);
        if (name == QLatin1String("exit")) {
            return value.toInt();
        } else if (name == QLatin1String("crash")) {
            crash();
        } else if (name == QLatin1String("rubbish")) {
            write_bytes(output, "rubbish\n", QIODevice::WriteOnly);
        } else if (name == QLatin1String("first")) {
            // Written over the output as ffmpeg's -y does: the merge holds
            // that file, so on Windows it cannot be removed and made anew.
            const QStringList clips = listed_clips(args);
            QFile first(clips.value(0));
            if (clips.isEmpty() || !first.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read the first clip"));
            write_bytes(output, first.readAll(), QIODevice::WriteOnly | QIODevice::Truncate);
        } else if (name == QLatin1String("remove")) {
            const QStringList clips = listed_clips(args);
            const int n = value.toInt();
            if (n < 1 || n > clips.size() || !QFile::remove(clips[n - 1]))
                fail(QStringLiteral("cannot remove clip ") + value);
        } else if (name == QLatin1String("sleep")) {
            QThread::msleep(value.toULong());
        } else if (name == QLatin1String("wait")) {
            QDeadlineTimer deadline(20000);
            while (!QFileInfo::exists(value)) {
                if (deadline.hasExpired())
                    fail(QStringLiteral("waited 20 s for ") + value);
                QThread::msleep(10);
            }
        } else if (name == QLatin1String("touch")) {
            write_bytes(value, {}, QIODevice::WriteOnly);
        } else if (name == QLatin1String("pid")) {
            write_bytes(value, QByteArray::number(QCoreApplication::applicationPid()), QIODevice::WriteOnly);
        } else if (name == QLatin1String("append")) {
            write_bytes(value, QByteArray(4096, 'x'), QIODevice::Append);
        } else if (name == QLatin1String("unless")) {
            skip = QFileInfo::exists(value);
        } else if (name == QLatin1String("once")) {
            skip = QFileInfo::exists(value);
            if (!skip)
                write_bytes(value, {}, QIODevice::WriteOnly);
        } else if (name == QLatin1String("move")) {
            const QStringList paths = value.split(QLatin1Char('>'));
            if (paths.size() != 2 || !QFile::rename(paths[0], paths[1]))
                fail(QStringLiteral("cannot move ") + value);
        } else if (name == QLatin1String("real")) {
            if (const int code = run_real(args); code != 0)
                return code;
        } else if (name == QLatin1String("rotate")) {
            if (!rotate_first_track(output, value.toInt()))
                fail(QStringLiteral("cannot turn ") + output);
        } else if (name == QLatin1String("spoil")) {
            spoil(output);
        } else if (name == QLatin1String("repeat-first")) {
            const qsizetype at = args.indexOf(QStringLiteral("-i"));
            QFile list(at < 0 ? QString() : args.value(at + 1));
            if (!list.open(QIODevice::ReadWrite))
                fail(QStringLiteral("cannot open the list"));
            const QByteArray text = list.readAll();
            const QByteArray first = text.left(text.indexOf('\n') + 1);
            if (!first.startsWith("file '") || !list.seek(list.size()) || list.write(first) != first.size())
                fail(QStringLiteral("cannot add to the list"));
        } else if (name == QLatin1String("flip-sound")) {
            flip_sound(output);
        } else if (name == QLatin1String("console")) {
            write_bytes(value, has_console_window() ? "console" : "no console", QIODevice::WriteOnly);
        } else {
            fail(QStringLiteral("unknown step ") + step);
        }
    }
    return 0;
}
