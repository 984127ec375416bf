#pragma once

#include "clip_probe.h"
#include "run_sink.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// What a generated clip looks like; the defaults match one camera's clips.
struct ClipSpec
{
    int width = 320;
    int height = 240;
    int rate = 25;
    double seconds = 0.4;
    bool audio = true;
    bool faststart = false; // index at the front, as phones write it
    bool second_audio = false; // a second sound track, as in dubbed clips
    int tone = 0;           // makes clips distinct: each value gives other bytes
    QString video_codec = QStringLiteral("libx264");
    QString pixel_format = QStringLiteral("yuv420p");
    QStringList video_options{QStringLiteral("-preset"), QStringLiteral("ultrafast")};
    QStringList audio_options{QStringLiteral("-c:a"), QStringLiteral("aac")};
    int rotate = 0;         // degrees, shown as the phone held it
    QString sar{};          // e.g. "4/3" for pixels that are not square
    bool subtitles = false; // a subtitle track
};

// Why the ffmpeg at hand cannot make such a clip (an encoder it was built
// without, as the Windows test bundle's is), or nothing when it can.
QString missing_for(const ClipSpec &spec);

// Generates a tiny clip with the real ffmpeg, or copies the one made before
// from the same spec; false when it cannot.
bool make_clip(const QString &path, const ClipSpec &spec = {});

// The ffmpeg that PATH finds before any fake is installed, and its version
// as it states it ("5.1.4-0+deb12u1", or a build's own name).
QString real_ffmpeg();
QString real_ffmpeg_version();

// Whether `output` plays exactly as `parts` one after the other: the same
// decoded pictures (framemd5) and the same sound packets, in order, and no
// complaint of the decoder. Fills `why` otherwise.
bool plays_as_parts(const QString &output, const QStringList &parts, QString *why);

// The packets of all streams of one kind in a file, as its index counts them.
qint64 packets_of(const QString &path, StreamKind kind);

// Writes arbitrary bytes to a file.
bool write_file(const QString &path, const QByteArray &bytes);

QByteArray read_file(const QString &path);

// The sorted names of a folder's files.
QStringList file_names(const QString &folder);

// A program's file name on this platform: "name" or "name.exe".
QString executable_name(const QString &name);

// A program built with the tests, from the tests' own folder.
QString test_program(const QString &name);

// A second name for a file (a hard link); false where it cannot be made.
bool make_hard_link(const QString &target, const QString &link);

// A symbolic link to a file; false where it cannot be made (Windows without
// Developer Mode or the right to create them).
bool make_symbolic_link(const QString &target, const QString &link);

// Whether this Windows program runs under wine, which lacks a few things
// Windows has; false elsewhere.
bool running_under_wine();

// A scratch folder that is also the working directory while it lives, with
// "in" and "out" folders inside.
class Workspace
{
public:
    Workspace();
    ~Workspace();
    bool ok() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString in() const { return dir_.path() + QStringLiteral("/in"); }
    QString out() const { return dir_.path() + QStringLiteral("/out"); }
    QString file(const QString &relative) const { return dir_.path() + QLatin1Char('/') + relative; }

    // Puts the fake ffmpeg first on PATH, running `steps` (see
    // fake_ffmpeg.cpp), e.g. "sleep:1000;real". Its "real" step runs the
    // ffmpeg that PATH found before.
    void install_fake_ffmpeg(const QString &steps);

private:
    QTemporaryDir dir_;
    QString old_cwd_;
    QByteArray old_path_;
};

struct RecordedBox
{
    BoxKind kind;
    QString title;
    QString text;
};

// A sink that keeps what the run says.
struct Recorder
{
    QStringList lines;
    std::vector<RecordedBox> boxes;
    struct Progress
    {
        RunPhase phase;
        qint64 done;
        qint64 total;
    };
    std::vector<Progress> progress;
    RunSink sink();
    // The log as the window would show it: every line followed by a line break.
    QString text() const;
};
