#pragma once

#include "clip_probe.h"
#include "merge_failure.h"
#include "run_sink.h"

#include <QDir>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

Q_DECLARE_METATYPE(MergeFailure)

// A failed comparison of causes shows their texts.
inline char *toString(MergeFailure failure)
{
    return qstrdup(qPrintable(QStringLiteral("%1 (%2)").arg(int(failure)).arg(failure_text(failure, {"…", "…"}))));
}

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
    int rate_den = 1;       // the frame rate is rate / rate_den: 30000 / 1001 for NTSC
    int timescale = 0;      // the video track's clock in ticks a second; 0 leaves it to ffmpeg
    QString timecode{};     // e.g. "01:00:00:00": a timecode track, as cameras write it
    // A stream copy out of the encoded clip, as every lossless cutter makes
    // it (ffmpeg -ss cut_from -i clip -t cut_seconds -c copy): it starts at
    // the key picture before the cut, and its edit list hides the pictures
    // up to the cut.
    double cut_from = 0;
    double cut_seconds = 0;   // 0: no cut
    // The encoded clip's later chapter, from its first key picture at or
    // after this time on, split with streams copied and written without an
    // edit list, as a camera that splits one recording into files writes
    // it. 0: none.
    double chapter_from = 0;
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
// complaint of the decoder; each part's pictures shown at the times the part
// shows them, moved by one offset per part; its sound moved by that offset
// and as long as in the part, and the part starting where the one before it
// ends, within one picture. Fills `why` otherwise.
bool plays_as_parts(const QString &output, const QStringList &parts, QString *why);

// How a clip's pictures start and what its edit list hides, read packet by
// packet with libavformat (not with the engine's probe).
struct PacketFacts
{
    bool ok = false;
    // The NAL unit type of the first picture's first slice (H.264 5 IDR,
    // 1 other; HEVC 19/20 IDR, 21 CRA), -1 for other codecs.
    int first_nal_type = -1;
    bool first_is_key = false;
    // Pictures that follow the first in decode order but are shown before it.
    int leading_pictures = 0;
    int hidden_pictures = 0; // packets marked to be dropped after decoding
    int hidden_sounds = 0;
    int pictures_without_duration = 0; // as libavformat reads them
};
PacketFacts packet_facts(const QString &path);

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
