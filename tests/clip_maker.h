#pragma once

// Tiny clips made with the real ffmpeg for the tests, cached by what they
// are asked to be.

#include <QString>
#include <QStringList>

// What a generated clip looks like; the defaults match one camera's clips.
struct ClipSpec
{
    int width = 320;
    int height = 240;
    int rate = 25;
    double seconds = 0.4;
    bool audio = true;
    bool faststart = false; // index at the front, as phones write it
    // Fragments, each from a key picture, after an empty header, as screen
    // recorders write so that a crash keeps the recording.
    bool fragmented = false;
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
    // Pictures and sound start this many seconds after the clip's clock, as
    // a recorder started before its camera writes them (-output_ts_offset).
    double start_offset = 0;
    QString container = QStringLiteral("mp4"); // "mov": a QuickTime file named .mp4
    QString creation_time{}; // e.g. "2020-01-05T10:00:00Z", as a camera stamps its recording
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
