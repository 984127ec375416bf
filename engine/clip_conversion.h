#pragma once

#include "clip_probe.h"
#include "durable_files.h"
#include "platform.h"
#include "run_sink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Converting the clips no stream copy can join into the format of a set
// that copies join, so that they merge with it by the same copy. Only what
// differs is re-encoded: the picture with libx264 (fast preset, visually
// lossless), the sound with the set's codec; every conversion is measured
// against its source before the source may go.

// The odd clips of a folder and the format they are converted into.
struct ConversionPlan
{
    // A clip of the set the odd clips join, as probed; its video codec is
    // H.264 (an HEVC set's configuration cannot be met by an encoder: the
    // odd clips then take its format in H.264 and join each other).
    std::optional<ClipProbe> target;
    QStringList odd; // in the order given
    QStringList cannot; // odd clips that no conversion serves, with `why` in order
    QStringList why;
};

// Sorts the clips into sets of one format by the run's rule (a clip joins the
// first set whose first clip it is compatible with) and picks the largest
// H.264 set as the target. Odd: clips without partner, trimmed ones and
// open-GOP cuts. Clips the run leaves out for other reasons are not odd.
// With a `group_size` of 2 or more (0: results join the clips, so nothing
// is left over), a set that groups of that size would leave one clip of
// gives up its smallest (`bytes`) to the target, unless that would only
// leave one of the target's over instead.
// Clips the platform's ffmpeg cannot convert (conversion_arguments) are in
// `cannot`, with why, but for left-over clips, which stay in their set.
ConversionPlan plan_conversions(const QStringList &names, const std::function<ClipProbe(const QString &)> &probe,
                                int group_size = 0, const std::function<qint64(const QString &)> &bytes = {},
                                Platform platform = host_platform());

// What a conversion changes, for the log: "1080x1920 → 1920x1080, 60 → 30
// hình/giây"; "" when only the encoding differs.
QString conversion_changes(const ClipProbe &source, const ClipProbe &target);

// The ffmpeg arguments (without the program) that convert `source` into the
// target's format at `output_path`: picture scaled to fit and padded, turned
// upright and stored as the target stores it, at its rate, pixel format and
// clock; sound in the target's codec, rate and channels, silence of
// `seconds` where the source has none. Empty, with `why`, when no command
// can meet the target. On Windows, for the zip's ffmpeg.exe (scale and the
// turns, no setsar, pad or fps filter), a clip that needs black bars or
// another rate has its pictures fed on the standard input (feed_pictures),
// first shown `fed_start` seconds after the source's start; the target's
// pixels must then be 8-bit 4:2:0 or 4:2:2, of either range.
QStringList conversion_arguments(const QString &source_path, const ClipProbe &source, const ClipProbe &target,
                                 double seconds, const QString &output_path, QString *why = nullptr,
                                 Platform platform = host_platform(), double fed_start = 0);

// The ffmpeg arguments that score `converted` against `source` scaled the
// same way with the ssim filter: a second opinion, decoded from both files,
// that the checks use against the encoder's own score.
QStringList similarity_arguments(const QString &converted_path, const QString &source_path, const ClipProbe &source,
                                 const ClipProbe &target);
// The score in ffmpeg's standard error: the encoder's "SSIM Mean Y:" (a
// conversion's own measurement) or the ssim filter's "All:".
std::optional<double> parse_similarity(const QByteArray &ffmpeg_errors);

// The lowest SSIM a conversion may score. libx264 at CRF 18 scores above
// 0.98 on the clips measured (0.99 and more on most), in the picture's
// brightness as the encoder measures it and in all three planes as the ssim
// filter does; an encode that lost detail or shows other pictures scores
// below.
inline constexpr double kMinSimilarity = 0.98;

// When a file's pictures and sound play, in seconds, as a decoder shows them
// (an edit list applied, what an open-GOP start cannot show left out).
struct PlayedTimes
{
    bool ok = false;
    double video_start = 0, video_end = 0;
    bool has_audio = false;
    double audio_start = 0, audio_end = 0;
    double video_seconds() const { return video_end - video_start; }
};
// Pictures are decoded to learn which ones play, or, for a file whose every
// picture plays (no hidden leading pictures, no open-GOP start: what the
// probe calls neither), read from their packets at a fraction of the cost.
// Sound is always decoded: it is cheap, and its edit list trims samples.
enum class PictureTimes { Decoded, FromPackets };
PlayedTimes played_times(const QString &path, RunControl *control = nullptr,
                         PictureTimes pictures = PictureTimes::Decoded);
// How a clip's pictures must be timed: from packets unless the probe saw
// pictures that do not play.
PictureTimes picture_times_for(const ClipProbe &probe);

// Why a conversion falls short of its source, or empty: its length differs by
// more than one picture, its sound starts otherwise against its pictures, it
// has no sound where the source has (or silence not as long as its
// pictures), or it scores below kMinSimilarity.
QString conversion_shortfall(const PlayedTimes &source, const PlayedTimes &converted, double similarity,
                             double source_rate, double target_rate);

// One odd clip converted, or why not.
struct ConvertedClip
{
    QString name;
    FileStamp source_stamp; // the source as the conversion read it
    QString path;           // under an unfinished name in the output folder
    std::shared_ptr<HeldFile> file; // held while the run lives
    ClipProbe probe;        // of the converted file
    QString changes;
    double similarity = 0;
    QString failure;        // empty when converted and measured good
    bool stopped = false;
};

// Converts the clips, `side_by_side` encodes at a time (each on all cores;
// each comparison runs beside the next encodes), into unfinished files in
// `output_dir`. `done` is told of each clip as it is settled, `converting`
// of the seconds of video converted out of all as the encodes go (a clip
// settled counts whole), both on this thread. A stop request ends every
// ffmpeg at once and removes what it wrote. Every clip is given back, good,
// failed or stopped.
std::vector<ConvertedClip> convert_clips(const QString &input_dir, const QStringList &names,
                                         const std::vector<ClipProbe> &probes, const ClipProbe &target,
                                         const QString &output_dir, int side_by_side, RunControl *control,
                                         const std::function<void(const ConvertedClip &)> &done,
                                         const std::function<void(double done, double total)> &converting = {},
                                         Platform platform = host_platform());

// The log line for a clip converted, or set aside because its conversion fell short.
QString conversion_line(const ConvertedClip &clip);

// Removes a converted file (once its merge is settled).
void drop_converted(ConvertedClip &clip);

// The converted clips of a run, by their sources' names; their files go
// when the run ends, however it ends (a crash leaves them to the next run,
// which removes unfinished files nobody holds).
struct ConvertedClips
{
    std::map<QString, ConvertedClip> clips;
    ConvertedClips() = default;
    ConvertedClips(const ConvertedClips &) = delete;
    ConvertedClips &operator=(const ConvertedClips &) = delete;
    ~ConvertedClips();
    const ConvertedClip *find(const QString &name) const;
    void drop(const QString &name);
};
