#include "clip_conversion.h"

#include "clip_rules.h"
#include "group_merge.h"
#include "lasting_threads.h"
#include "names.h"
#include "picture_feed.h"

#include "ffmpeg_libraries.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

const StreamInfo *stream_of(const ClipProbe &probe, StreamKind kind)
{
    for (const StreamInfo &stream : probe.streams) {
        if (stream.kind == kind && !stream.attached_picture)
            return &stream;
    }
    return nullptr;
}

// The turn ffmpeg applies to show the picture upright, in degrees 0, 90,
// 180 or 270 (as its own autorotation reckons it).
int turn_of(const StreamInfo &video)
{
    if (video.display_matrix.size() < int(9 * sizeof(int32_t)))
        return 0;
    const double rotation = av_display_rotation_get(reinterpret_cast<const int32_t *>(video.display_matrix.constData()));
    if (std::isnan(rotation))
        return 0;
    int turn = int(std::lround(-rotation)) % 360;
    if (turn < 0)
        turn += 360;
    return (turn + 45) / 90 * 90 % 360;
}

// The picture as shown: turned upright, pixels made square.
struct Shown
{
    double width = 0;
    double height = 0;
};

Shown shown_size(const StreamInfo &video)
{
    double w = video.width, h = video.height;
    if (video.sar_num > 0 && video.sar_den > 0)
        w = w * video.sar_num / video.sar_den;
    if (turn_of(video) % 180 != 0)
        std::swap(w, h);
    return {w, h};
}

// The box the target shows its pictures in, in its stored pixels turned.
void box_of(const StreamInfo &target, int *width, int *height)
{
    *width = target.width;
    *height = target.height;
    if (turn_of(target) % 180 != 0)
        std::swap(*width, *height);
}

int even_at_most(double value, int limit)
{
    int v = int(std::lround(value / 2.0)) * 2;
    return std::clamp(v, 2, limit - limit % 2);
}

QString rate_text(double rate)
{
    const AVRational q = av_d2q(rate, 1001000);
    return QStringLiteral("%1/%2").arg(q.num).arg(q.den);
}

// The upright source scaled to fit the target's box (w x h, even), placed
// at x, y in it.
struct Fit
{
    int width = 0, height = 0, box_width = 0, box_height = 0, x = 0, y = 0;
    bool fills_box() const { return width == box_width && height == box_height; }
};

Fit fit_of(const StreamInfo &source, const StreamInfo &target)
{
    Fit fit;
    box_of(target, &fit.box_width, &fit.box_height);
    const Shown shown = shown_size(source);
    const double scale = std::min(fit.box_width / shown.width, fit.box_height / shown.height);
    fit.width = even_at_most(shown.width * scale, fit.box_width);
    fit.height = even_at_most(shown.height * scale, fit.box_height);
    fit.x = (fit.box_width - fit.width) / 2 / 2 * 2;
    fit.y = (fit.box_height - fit.height) / 2 / 2 * 2;
    return fit;
}

// Scales the upright source to fit the target's box and pads it with black,
// at the target's rate: the pictures as the target shows them. Conversion
// and comparison share it, so the score counts the encode's loss alone.
QString shown_chain(const StreamInfo &source, const StreamInfo &target)
{
    const Fit fit = fit_of(source, target);
    return QStringLiteral("scale=%1:%2,setsar=1,pad=%3:%4:%5:%6:black,fps=%7")
        .arg(fit.width)
        .arg(fit.height)
        .arg(fit.box_width)
        .arg(fit.box_height)
        .arg(fit.x)
        .arg(fit.y)
        .arg(rate_text(target.frame_rate));
}

bool same_rate(double a, double b)
{
    return std::abs(a - b) <= kFrameRateTolerance * std::max(a, b);
}

// Turns the upright picture back the way the target stores it, so that the
// target's rotation shows it upright.
QString stored_turn(int turn)
{
    switch (turn) {
    case 90:
        return QStringLiteral(",transpose=cclock");
    case 180:
        return QStringLiteral(",hflip,vflip");
    case 270:
        return QStringLiteral(",transpose=clock");
    default:
        return {};
    }
}

QString layout_name(int channels)
{
    if (channels == 1)
        return QStringLiteral("mono");
    if (channels == 2)
        return QStringLiteral("stereo");
    return QStringLiteral("%1c").arg(channels);
}

QString picture_text(const StreamInfo &video)
{
    const Shown shown = shown_size(video);
    return QStringLiteral("%1x%2").arg(std::lround(shown.width)).arg(std::lround(shown.height));
}

QString rate_number(double rate)
{
    return QString::number(std::round(rate * 100.0) / 100.0, 'g', 8);
}

// Whether the platform's ffmpeg lacks a filter the conversion needs: the
// zip's ffmpeg.exe has scale and the turns but no setsar, pad or fps filter,
// so there the pictures of a clip that needs black bars or another rate
// are made here and fed to it (ffmpeg's own output rate options choose
// other pictures than the fps filter does, measured).
bool needs_feed(const StreamInfo &source, const StreamInfo &target, Platform platform)
{
    return platform == Platform::Windows
           && (!fit_of(source, target).fills_box() || !same_rate(source.frame_rate, target.frame_rate));
}

// The feed carries 8-bit 4:2:0 or 4:2:2 pictures packed as UYVY, whose
// width is even.
bool feed_serves(const StreamInfo &target)
{
    int box_width = 0, box_height = 0;
    box_of(target, &box_width, &box_height);
    return feed_carries(target.pixel_format) && box_width % 2 == 0 && box_height % 2 == 0
           && target.frame_rate > 0;
}

// Why the platform's ffmpeg cannot convert `source` into `target`, or empty.
QString platform_refusal(const StreamInfo &source, const StreamInfo &target, Platform platform)
{
    if (!needs_feed(source, target, platform) || feed_serves(target))
        return {};
    if (const Fit fit = fit_of(source, target); !fit.fills_box())
        return QStringLiteral("ffmpeg của bản Windows không thêm được viền đen (khung %1x%2 trong %3x%4)")
            .arg(fit.width)
            .arg(fit.height)
            .arg(fit.box_width)
            .arg(fit.box_height);
    return QStringLiteral("ffmpeg của bản Windows không đổi được %1 → %2 hình/giây")
        .arg(rate_number(source.frame_rate), rate_number(target.frame_rate));
}

// The feed's pictures: the upright source fitted into the target's box, at its rate.
FeedShape feed_shape(const StreamInfo &source, const StreamInfo &target)
{
    const Fit fit = fit_of(source, target);
    const AVRational rate = av_d2q(target.frame_rate, 1001000);
    return {.turn = turn_of(source), .width = fit.width, .height = fit.height, .box_width = fit.box_width,
            .box_height = fit.box_height, .x = fit.x, .y = fit.y, .rate_num = rate.num, .rate_den = rate.den,
            .pixel_format = target.pixel_format};
}

QString codec_name(int id)
{
    return QString::fromLatin1(avcodec_get_name(AVCodecID(id)));
}

// Clips that convert: one picture stream, at most one sound stream.
bool convertible_shape(const ClipProbe &probe)
{
    int pictures = 0, sounds = 0;
    for (const StreamInfo &stream : probe.streams) {
        if (stream.kind == StreamKind::Video && !stream.attached_picture)
            ++pictures;
        else if (stream.kind == StreamKind::Audio)
            ++sounds;
        else
            return false;
    }
    return pictures == 1 && sounds <= 1;
}

struct FormatSet
{
    ClipProbe first;
    QStringList names;
};

// One clip of each set that groups of `group_size` would leave over, the
// smallest, to convert into the target's format. Converting them is
// worth it only when the target's set, with them and the `odd` clips,
// is not left with one over in turn: then the largest goes back.
QStringList left_over_clips(const std::vector<FormatSet> &sets, const FormatSet *target, bool target_joins,
                            int group_size, const std::function<qint64(const QString &)> &bytes, qsizetype odd)
{
    if (group_size < 2 || !target)
        return {};
    const auto size_of = [&](const QString &name) { return bytes ? bytes(name) : 0; };
    QStringList chosen;
    for (const FormatSet &set : sets) {
        if (&set == target || set.names.size() < 2 || set.names.size() % group_size != 1
            || !convertible_shape(set.first))
            continue;
        chosen << *std::min_element(set.names.begin(), set.names.end(), [&](const QString &a, const QString &b) {
            return size_of(a) < size_of(b);
        });
    }
    const qsizetype joining = (target_joins ? target->names.size() : 0) + odd + chosen.size();
    if (!chosen.isEmpty() && joining % group_size == 1) {
        chosen.erase(std::max_element(chosen.begin(), chosen.end(), [&](const QString &a, const QString &b) {
            return size_of(a) < size_of(b);
        }));
    }
    return chosen;
}

} // namespace

ConversionPlan plan_conversions(const QStringList &names, const std::function<ClipProbe(const QString &)> &probe_of,
                                int group_size, const std::function<qint64(const QString &)> &bytes, Platform platform)
{
    ConversionPlan plan;
    std::vector<FormatSet> sets;
    QStringList cut; // trimmed and open-GOP clips: no copy joins them
    for (const QString &name : names) {
        ClipProbe probe = probe_of(name);
        const SkipReason skip = clip_skip_reason(name, probe);
        if (skip == SkipReason::HiddenPictures || skip == SkipReason::OpenGop) {
            cut << name;
            continue;
        }
        if (skip != SkipReason::None)
            continue;
        const auto set = std::find_if(sets.begin(), sets.end(),
                                      [&probe](const FormatSet &s) { return clips_compatible(s.first, probe); });
        if (set != sets.end())
            set->names << name;
        else
            sets.push_back({std::move(probe), {name}});
    }
    if (sets.empty() && cut.isEmpty())
        return plan;

    // The largest H.264 set; without one, the largest set's format in H.264.
    const FormatSet *largest = nullptr, *largest_h264 = nullptr;
    for (const FormatSet &set : sets) {
        if (!convertible_shape(set.first))
            continue;
        if (!largest || set.names.size() > largest->names.size())
            largest = &set;
        const StreamInfo *video = stream_of(set.first, StreamKind::Video);
        if (video && video->codec_id == AV_CODEC_ID_H264
            && (!largest_h264 || set.names.size() > largest_h264->names.size()))
            largest_h264 = &set;
    }
    const FormatSet *target = largest_h264 ? largest_h264 : largest;
    if (target) {
        plan.target = target->first;
        for (StreamInfo &stream : plan.target->streams) {
            if (stream.kind == StreamKind::Video && stream.codec_id != AV_CODEC_ID_H264) {
                stream.codec_id = AV_CODEC_ID_H264;
                stream.extradata.clear();
            }
        }
    }
    const auto alone = [&](const QString &name) {
        return std::any_of(sets.begin(), sets.end(), [&](const FormatSet &set) {
            return &set != target && set.names.size() == 1 && set.names.front() == name;
        });
    };
    const QStringList left_over = left_over_clips(sets, target, target == largest_h264, group_size, bytes,
                                                  qsizetype(std::count_if(names.begin(), names.end(), [&](const QString &name) {
                                                      return cut.contains(name) || alone(name);
                                                  })));
    const StreamInfo *target_video = plan.target ? stream_of(*plan.target, StreamKind::Video) : nullptr;
    for (const QString &name : names) {
        if (!cut.contains(name) && !alone(name) && !left_over.contains(name))
            continue;
        if (!plan.target) {
            plan.cannot << name;
            plan.why << QStringLiteral("không có nhóm video H.264 để chuyển sang");
            continue;
        }
        const ClipProbe probe = probe_of(name);
        const StreamInfo *video = stream_of(probe, StreamKind::Video);
        if (const QString refusal = video && target_video ? platform_refusal(*video, *target_video, platform) : QString();
            !refusal.isEmpty()) {
            // A clip its own set's copies join stays in that set.
            if (!left_over.contains(name)) {
                plan.cannot << name;
                plan.why << refusal;
            }
            continue;
        }
        plan.odd << name;
    }
    return plan;
}

QString conversion_changes(const ClipProbe &source, const ClipProbe &target)
{
    QStringList changes;
    const StreamInfo *sv = stream_of(source, StreamKind::Video), *tv = stream_of(target, StreamKind::Video);
    const StreamInfo *sa = stream_of(source, StreamKind::Audio), *ta = stream_of(target, StreamKind::Audio);
    if (sv && tv) {
        if (picture_text(*sv) != picture_text(*tv))
            changes << picture_text(*sv) + QStringLiteral(" → ") + picture_text(*tv);
        if (!same_rate(sv->frame_rate, tv->frame_rate))
            changes << rate_number(sv->frame_rate) + QStringLiteral(" → ") + rate_number(tv->frame_rate)
                           + QStringLiteral(" hình/giây");
        if (sv->codec_id != tv->codec_id)
            changes << codec_name(sv->codec_id) + QStringLiteral(" → ") + codec_name(tv->codec_id);
    }
    if (ta && !sa) {
        changes << QStringLiteral("thêm âm thanh im lặng");
    } else if (ta && sa) {
        if (sa->codec_id != ta->codec_id)
            changes << codec_name(sa->codec_id) + QStringLiteral(" → ") + codec_name(ta->codec_id);
        if (sa->sample_rate != ta->sample_rate || sa->channels != ta->channels)
            changes << QStringLiteral("%1 Hz %2 kênh → %3 Hz %4 kênh")
                           .arg(sa->sample_rate)
                           .arg(sa->channels)
                           .arg(ta->sample_rate)
                           .arg(ta->channels);
    }
    if (source.hides_pictures)
        changes << QStringLiteral("bỏ phần đã cắt");
    if (source.starts_open_gop)
        changes << QStringLiteral("bắt đầu bằng hình độc lập");
    return changes.join(QStringLiteral(", "));
}

QStringList conversion_arguments(const QString &source_path, const ClipProbe &source, const ClipProbe &target,
                                 double seconds, const QString &output_path, QString *why, Platform platform,
                                 double fed_start)
{
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return QStringList{};
    };
    const StreamInfo *sv = stream_of(source, StreamKind::Video), *tv = stream_of(target, StreamKind::Video);
    const StreamInfo *sa = stream_of(source, StreamKind::Audio), *ta = stream_of(target, StreamKind::Audio);
    if (!sv || !tv || !convertible_shape(source) || !convertible_shape(target))
        return refuse(QStringLiteral("cần đúng một luồng hình và nhiều nhất một luồng âm thanh"));
    if (sa && !ta)
        return refuse(QStringLiteral("nhóm video cùng định dạng không có âm thanh, chuyển đổi sẽ mất tiếng"));
    const char *pixels = av_get_pix_fmt_name(AVPixelFormat(tv->pixel_format));
    if (!pixels)
        return refuse(QStringLiteral("không rõ định dạng điểm ảnh của nhóm"));
    QString sound_encoder;
    if (ta) {
        const AVCodec *encoder = avcodec_find_encoder(AVCodecID(ta->codec_id));
        if (!encoder)
            return refuse(QStringLiteral("không có bộ mã hóa âm thanh %1").arg(codec_name(ta->codec_id)));
        sound_encoder = QString::fromLatin1(encoder->name);
    }

    if (const QString refusal = platform_refusal(*sv, *tv, platform); !refusal.isEmpty())
        return refuse(refusal);
    // Pictures fed on the standard input come first, as the target shows
    // them; the sound then comes from the source, its clock as ffmpeg times
    // it (from the file's start) and the pictures' put where they play.
    const bool fed = needs_feed(*sv, *tv, platform);

    // At "info" the encoder reports its SSIM at the end (the measurement);
    // no stats line, the progress comes through "-progress".
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                     QStringLiteral("-loglevel"), QStringLiteral("info"),   QStringLiteral("-y")};
    if (fed)
        args << QStringLiteral("-f") << QStringLiteral("mov") << QStringLiteral("-itsoffset")
             << QString::number(fed_start, 'f', 6) << QStringLiteral("-i") << QStringLiteral("pipe:0");
    if (!fed || sa)
        args << QStringLiteral("-i") << source_path;
    if (ta && !sa)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-t")
             << QString::number(seconds, 'f', 6) << QStringLiteral("-i")
             << QStringLiteral("anullsrc=channel_layout=%1:sample_rate=%2")
                    .arg(layout_name(ta->channels))
                    .arg(ta->sample_rate);
    // Windows' picture fills the box: scale alone makes it, where it is not fed.
    const bool scale_only = platform == Platform::Windows;
    const Fit fit = fit_of(*sv, *tv);
    // The fed pictures hold the target's values, full range too, which the
    // MOV cannot say: left to guess, the scale filter would take packed YUV
    // for limited range and stretch it.
    const QString fitted = fed ? (full_range_pixels(tv->pixel_format) ? QStringLiteral("scale=in_range=pc:out_range=pc,")
                                                                      : QString())
                           : scale_only ? QStringLiteral("scale=%1:%2,").arg(fit.width).arg(fit.height)
                                        : shown_chain(*sv, *tv) + QLatin1Char(',');
    // Turned sideways, 4:2:2's chroma would be 4:4:0, which transpose does
    // not make (it gives 4:4:4): there the pixels are made after the turn.
    const QString format = QStringLiteral("format=") + QString::fromLatin1(pixels);
    const QString turn = stored_turn(turn_of(*tv));
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(AVPixelFormat(tv->pixel_format));
    const bool format_after_turn =
        turn_of(*tv) % 180 != 0 && layout && layout->log2_chroma_w != layout->log2_chroma_h;
    const QString picture = QStringLiteral("[0:v:0]") + fitted
                            + (format_after_turn ? turn.mid(1) + QLatin1Char(',') + format : format + turn)
                            + QStringLiteral("[v]");
    args << QStringLiteral("-filter_complex") << picture;
    // In the target's stream order.
    for (const StreamInfo &stream : target.streams) {
        if (stream.kind == StreamKind::Video)
            args << QStringLiteral("-map") << QStringLiteral("[v]");
        else
            args << QStringLiteral("-map") << (sa && !fed ? QStringLiteral("0:a:0") : QStringLiteral("1:a:0"));
    }
    // The fps filter makes the rate; passthrough keeps ffmpeg from
    // repeating the first picture back to the sound's start, which would
    // show pictures the source does not.
    args << QStringLiteral("-vsync") << QStringLiteral("passthrough");
    // Square pixels where no setsar filter makes them: the stored box's shape.
    if (scale_only)
        args << QStringLiteral("-aspect") << QStringLiteral("%1:%2").arg(tv->width).arg(tv->height);
    // No B-frames: with them, FFmpeg 4.1's concat copy of a converted part
    // was refused as missing data (measured), and at this quality they only
    // save bytes.
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("fast")
         << QStringLiteral("-crf") << QStringLiteral("18") << QStringLiteral("-bf") << QStringLiteral("0");
    // The encoder scores each picture it wrote against the one it was given,
    // the source as the target shows it; H.264 decodes bit-exactly, so these
    // are the pictures a decoder shows. It costs a few per cent of the
    // encode, where a second decode of both files with the ssim filter cost
    // nearly half as much again.
    args << QStringLiteral("-ssim") << QStringLiteral("1");
    if (full_range_pixels(tv->pixel_format))
        args << QStringLiteral("-color_range") << QStringLiteral("pc");
    if (tv->time_base_num == 1 && tv->time_base_den > 0)
        args << QStringLiteral("-video_track_timescale") << QString::number(tv->time_base_den);
    if (const int turn = turn_of(*tv); turn != 0)
        args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("rotate=%1").arg(turn);
    if (ta) {
        args << QStringLiteral("-c:a") << sound_encoder << QStringLiteral("-ar") << QString::number(ta->sample_rate)
             << QStringLiteral("-ac") << QString::number(ta->channels);
        if (ta->codec_id == AV_CODEC_ID_AAC)
            args << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(std::min(96 * ta->channels, 512));
    }
    // Nothing a copy would drop or carry apart from the pictures and sound.
    args << QStringLiteral("-map_chapters") << QStringLiteral("-1") << QStringLiteral("-map_metadata")
         << QStringLiteral("-1") << QStringLiteral("-write_tmcd") << QStringLiteral("0") << QStringLiteral("-f")
         << QStringLiteral("mp4") << output_path;
    return args;
}

QStringList similarity_arguments(const QString &converted_path, const QString &source_path, const ClipProbe &source,
                                 const ClipProbe &target)
{
    const StreamInfo *sv = stream_of(source, StreamKind::Video), *tv = stream_of(target, StreamKind::Video);
    if (!sv || !tv)
        return {};
    const QString graph = QStringLiteral("[0:v:0]format=yuv420p,settb=AVTB[c];[1:v:0]") + shown_chain(*sv, *tv)
                          + QStringLiteral(",format=yuv420p,settb=AVTB[r];[c][r]ssim");
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
            QStringLiteral("-loglevel"), QStringLiteral("info"),     QStringLiteral("-i"),           converted_path,
            QStringLiteral("-i"),       source_path,                    QStringLiteral("-filter_complex"),
            graph,                      QStringLiteral("-f"),           QStringLiteral("null"),
            QStringLiteral("-")};
}

std::optional<double> parse_similarity(const QByteArray &ffmpeg_errors)
{
    static const QRegularExpression score(QStringLiteral("SSIM (?:Mean Y:|Y:.* All:)([0-9.]+)"));
    const QRegularExpressionMatch match = score.match(QString::fromUtf8(ffmpeg_errors));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

PlayedTimes played_times(const QString &path, RunControl *control, PictureTimes pictures)
{
    PlayedTimes times;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return times;
    struct Closer
    {
        AVFormatContext *&format;
        std::vector<AVCodecContext *> decoders{};
        ~Closer()
        {
            for (AVCodecContext *decoder : decoders)
                avcodec_free_context(&decoder);
            avformat_close_input(&format);
        }
    } closer{format};
    if (avformat_find_stream_info(format, nullptr) < 0)
        return times;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0)
        return times;
    std::vector<AVCodecContext *> decoders(format->nb_streams, nullptr);
    const bool from_packets = pictures == PictureTimes::FromPackets;
    for (int index : {video, audio}) {
        if (index < 0 || (index == video && from_packets))
            continue;
        const AVCodecParameters *parameters = format->streams[index]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoder)
            return times;
        closer.decoders.push_back(decoder);
        avcodec_parameters_to_context(decoder, parameters);
        decoder->pkt_timebase = format->streams[index]->time_base;
        decoder->thread_count = std::clamp(QThread::idealThreadCount(), 1, 8);
        if (avcodec_open2(decoder, codec, nullptr) < 0)
            return times;
        decoders[size_t(index)] = decoder;
    }
    bool seen[2] = {false, false};
    double start[2] = {0, 0}, end[2] = {0, 0};
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    const auto played = [&](int index, int64_t ts, int64_t duration, const AVFrame *sound) {
        if (ts == AV_NOPTS_VALUE)
            return;
        const int which = index == video ? 0 : 1;
        const AVRational base = format->streams[index]->time_base;
        const double at = double(ts) * av_q2d(base);
        double lasts = double(duration) * av_q2d(base);
        if (which == 0 && lasts <= 0 && format->streams[index]->avg_frame_rate.num > 0)
            lasts = 1.0 / av_q2d(format->streams[index]->avg_frame_rate);
        if (sound && sound->sample_rate > 0)
            lasts = double(sound->nb_samples) / sound->sample_rate;
        if (!seen[which] || at < start[which])
            start[which] = at;
        end[which] = std::max(end[which], at + lasts);
        seen[which] = true;
    };
    const auto take_frames = [&](int index) {
        AVCodecContext *decoder = decoders[size_t(index)];
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            played(index, frame->best_effort_timestamp, frame->pkt_duration, index == video ? nullptr : frame);
            av_frame_unref(frame);
        }
    };
    bool stopped = false;
    while (av_read_frame(format, packet) >= 0) {
        const int index = packet->stream_index;
        if (index == video && from_packets) {
            // What an edit list cuts, the demuxer marks; a decoder drops it.
            if (!(packet->flags & AV_PKT_FLAG_DISCARD))
                played(index, packet->pts, packet->duration, nullptr);
        } else if (index < int(decoders.size()) && decoders[size_t(index)]) {
            if (avcodec_send_packet(decoders[size_t(index)], packet) >= 0)
                take_frames(index);
        }
        av_packet_unref(packet);
        if (control && control->stop_requested()) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        for (int index : {video, audio}) {
            if (index >= 0 && decoders[size_t(index)]) {
                avcodec_send_packet(decoders[size_t(index)], nullptr);
                take_frames(index);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (stopped || !seen[0])
        return times;
    times.ok = true;
    times.video_start = start[0];
    times.video_end = end[0];
    times.has_audio = seen[1];
    times.audio_start = start[1];
    times.audio_end = end[1];
    return times;
}

PictureTimes picture_times_for(const ClipProbe &probe)
{
    return probe.hides_pictures || probe.starts_open_gop ? PictureTimes::Decoded : PictureTimes::FromPackets;
}

QString conversion_shortfall(const PlayedTimes &source, const PlayedTimes &converted, double similarity,
                             double source_rate, double target_rate)
{
    if (!source.ok)
        return QStringLiteral("không giải mã được video gốc");
    if (!converted.ok)
        return QStringLiteral("không giải mã được video đã chuyển đổi");
    // One picture, the longer of the two, and a millisecond for rounding.
    double picture = 0;
    for (double rate : {source_rate, target_rate}) {
        if (rate > 0)
            picture = std::max(picture, 1.0 / rate);
    }
    picture += 0.001;
    if (std::abs(converted.video_seconds() - source.video_seconds()) > picture)
        return QStringLiteral("độ dài %1 giây khác video gốc (%2 giây)")
            .arg(converted.video_seconds(), 0, 'f', 3)
            .arg(source.video_seconds(), 0, 'f', 3);
    if (!converted.has_audio && source.has_audio)
        return QStringLiteral("mất âm thanh");
    if (converted.has_audio) {
        const double lead_before = source.has_audio ? source.audio_start - source.video_start : 0;
        const double lead_after = converted.audio_start - converted.video_start;
        if (std::abs(lead_after - lead_before) > picture)
            return QStringLiteral("âm thanh lệch %1 giây so với hình")
                .arg(lead_after - lead_before, 0, 'f', 3);
        if (!source.has_audio
            && std::abs((converted.audio_end - converted.audio_start) - converted.video_seconds()) > picture)
            return QStringLiteral("âm thanh im lặng không dài bằng hình");
    }
    if (!(similarity >= kMinSimilarity))
        return QStringLiteral("SSIM %1 thấp hơn %2").arg(similarity, 0, 'f', 4).arg(kMinSimilarity, 0, 'f', 2);
    return {};
}

namespace {

// One clip through its stages: the encode (an ffmpeg that also scores its
// pictures), then the comparison of its times with the source's.
struct Job
{
    ConvertedClip clip;
    ClipProbe source;
    QString source_path;
    PlayedTimes source_times;
    double seconds = 0; // of video, for progress: the container's, then as played
    double encoded = 0; // of those, as far as the encode has come
    bool source_decoded = false;
    bool encoded_whole = false;
    std::unique_ptr<QProcess> process;
    enum class Stage { Waiting, Encoding, Comparing, Settled } stage = Stage::Waiting;
    std::shared_ptr<struct FeedHandOver> feed; // where the encode's pictures are fed
    QString feed_failure;
    bool feed_ended = false;
    bool input_closed = false;
};

// Pieces of the fed pictures on their way from the feeding thread to the
// encode's standard input. A few wait at most, and the encode's own buffer
// is filled only as it drains: a clip's pictures are never held whole.
constexpr qsizetype kFeedWaiting = qsizetype(8) << 20;
constexpr qsizetype kFeedWriting = qsizetype(4) << 20;

struct FeedHandOver
{
    std::mutex mutex;
    std::condition_variable room;
    std::deque<QByteArray> pieces;
    qsizetype bytes = 0;
    bool cancelled = false;

    // On the feeding thread: waits for room; false once cancelled.
    bool put(QByteArray piece)
    {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return cancelled || bytes < kFeedWaiting; });
        if (cancelled)
            return false;
        bytes += piece.size();
        pieces.push_back(std::move(piece));
        return true;
    }
    std::optional<QByteArray> take()
    {
        std::optional<QByteArray> piece;
        {
            std::lock_guard lock(mutex);
            if (pieces.empty())
                return piece;
            piece = std::move(pieces.front());
            pieces.pop_front();
            bytes -= piece->size();
        }
        room.notify_all();
        return piece;
    }
    bool empty()
    {
        std::lock_guard lock(mutex);
        return pieces.empty();
    }
    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            pieces.clear();
            bytes = 0;
        }
        room.notify_all();
    }
};

bool create_held(const QString &output_dir, ConvertedClip &clip, QString *error)
{
    auto file = std::make_shared<HeldFile>();
    QString path;
    if (!create_unfinished(output_dir, *file, &path, error))
        return false;
    clip.path = path;
    clip.file = std::move(file);
    return true;
}

// How long the clip lasts as its container says: read from its header
// alone, for the work ahead before each clip is decoded.
double container_seconds(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    const double seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
    avformat_close_input(&format);
    return seconds;
}

// The output time in an encode's "-progress" report ("out_time_us=…", or
// "out_time_ms=…" in FFmpeg 4, microseconds both), in seconds.
std::optional<double> reported_seconds(const QByteArray &line)
{
    for (const char *key : {"out_time_us=", "out_time_ms="}) {
        if (line.startsWith(key)) {
            bool ok = false;
            const qint64 us = line.mid(qsizetype(qstrlen(key))).trimmed().toLongLong(&ok);
            return ok && us >= 0 ? std::optional<double>(double(us) / 1e6) : std::nullopt;
        }
    }
    return std::nullopt;
}

QString process_failure(QProcess &process)
{
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("ffmpeg dừng bất thường");
    if (process.exitCode() != 0) {
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
        return QStringLiteral("ffmpeg thoát với mã %1%2")
            .arg(process.exitCode())
            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said.left(200));
    }
    return {};
}

} // namespace

std::vector<ConvertedClip> convert_clips(const QString &input_dir, const QStringList &names,
                                         const std::vector<ClipProbe> &probes, const ClipProbe &target,
                                         const QString &output_dir, int side_by_side, RunControl *control,
                                         const std::function<void(const ConvertedClip &)> &done,
                                         const std::function<void(double done, double total)> &converting,
                                         Platform platform)
{
    std::deque<Job> jobs;
    for (qsizetype i = 0; i < names.size(); ++i) {
        Job &job = jobs.emplace_back();
        job.clip.name = names[i];
        job.source = probes[size_t(i)];
        job.source_path = join_path(input_dir, names[i]);
        job.clip.changes = conversion_changes(job.source, target);
        job.seconds = container_seconds(job.source_path);
    }
    const StreamInfo *target_video = stream_of(target, StreamKind::Video);
    const double target_rate = target_video ? target_video->frame_rate : 0;
    side_by_side = std::max(side_by_side, 1);

    // Made before any process: it gives this thread the event dispatcher
    // that the processes' notifiers need.
    QEventLoop loop;
    QObject context;
    RunControl own_control;
    RunControl &stop = control ? *control : own_control;
    size_t next = 0;
    int encoding = 0, busy = 0;

    const auto report = [&] {
        if (!converting)
            return;
        double done_seconds = 0, total_seconds = 0;
        for (const Job &job : jobs) {
            done_seconds += std::min(job.encoded, job.seconds);
            total_seconds += job.seconds;
        }
        converting(done_seconds, total_seconds);
    };
    const auto settle = [&](Job &job, const QString &failure) {
        job.stage = Job::Stage::Settled;
        if (job.feed)
            job.feed->cancel();
        job.encoded = job.seconds;
        report();
        job.clip.stopped = stop.stop_requested();
        if (!failure.isEmpty() || job.clip.stopped) {
            job.clip.failure = job.clip.stopped ? QStringLiteral("đã dừng") : failure;
            drop_converted(job.clip);
        }
        if (done)
            done(job.clip);
    };
    std::function<void()> start_more;
    // Processes that ended stay until the loop is over: one may still be
    // inside the slot that its own signal called.
    std::vector<std::unique_ptr<QProcess>> ended;
    const auto run_stage = [&](Job &job, const QStringList &args, std::function<void(QProcess &)> finished,
                               std::function<void()> fed = {}) {
        if (job.process)
            ended.push_back(std::move(job.process));
        job.process = std::make_unique<QProcess>();
        QProcess *process = job.process.get();
        process->setProgram(QStringLiteral("ffmpeg"));
        process->setArguments(args);
        if (fed) {
            // More pictures as soon as it has taken some.
            QObject::connect(process, &QProcess::started, &context, fed);
            QObject::connect(process, &QProcess::bytesWritten, &context, fed);
        } else {
            process->setStandardInputFile(QProcess::nullDevice());
        }
        hide_console_window(*process);
        end_with_this_program(*process);
        ++busy;
        const bool encoding_stage = job.stage == Job::Stage::Encoding;
        if (encoding_stage) {
            // The encode's "-progress" report: how far it has come.
            QObject::connect(process, &QProcess::readyReadStandardOutput, &context, [&, process] {
                while (process->canReadLine()) {
                    if (const std::optional<double> at = reported_seconds(process->readLine()))
                        job.encoded = std::max(job.encoded, *at);
                }
                report();
            });
        } else {
            process->setStandardOutputFile(QProcess::nullDevice());
        }
        QObject::connect(process, &QProcess::finished, &context, [&, process, finished = std::move(finished)] {
            --busy;
            finished(*process);
            start_more();
        }, Qt::QueuedConnection);
        QObject::connect(process, &QProcess::errorOccurred, &context, [&, process, encoding_stage](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            --busy;
            if (encoding_stage)
                --encoding;
            settle(job, QStringLiteral("không chạy được ffmpeg (%1)").arg(process->errorString()));
            start_more();
        }, Qt::QueuedConnection);
        process->start();
    };
    // Decodes on a lasting thread, so that this one goes on starting and
    // ending ffmpegs meanwhile; `then` runs back here.
    const auto decode = [&](const QString &path, PictureTimes pictures, std::function<void(const PlayedTimes &)> then) {
        ++busy;
        start_on_lasting_thread([&context, &stop, &busy, &start_more, path, pictures, then = std::move(then)] {
            const PlayedTimes times = played_times(path, &stop, pictures);
            QMetaObject::invokeMethod(&context, [&busy, &start_more, then, times] {
                --busy;
                then(times);
                start_more();
            }, Qt::QueuedConnection);
        });
    };
    const auto compare = [&](Job &job) {
        if (!job.source_times.ok)
            return settle(job, QStringLiteral("không giải mã được video gốc"));
        job.stage = Job::Stage::Comparing;
        // The encode starts with a picture that stands alone and has no
        // B-frames: every packet is a picture that plays.
        decode(job.clip.path, PictureTimes::FromPackets, [&](const PlayedTimes &converted) {
            if (stop.stop_requested())
                return settle(job, {});
            const StreamInfo *source_video = stream_of(job.source, StreamKind::Video);
            QString shortfall = conversion_shortfall(job.source_times, converted, job.clip.similarity,
                                                     source_video ? source_video->frame_rate : 0, target_rate);
            if (shortfall.isEmpty()) {
                job.clip.probe = probe_clip(job.clip.path);
                if (!clips_compatible(job.clip.probe, target))
                    shortfall = QStringLiteral("tệp chuyển đổi vẫn khác định dạng của nhóm");
            }
            settle(job, shortfall);
        });
    };
    // Fed pictures go to the encode's standard input as far as it drains;
    // it is closed once the feed has ended and all is written.
    const auto pump = [&](Job &job) {
        QProcess *process = job.process.get();
        if (!process || process->state() != QProcess::Running || job.input_closed)
            return;
        while (process->bytesToWrite() < kFeedWriting) {
            const std::optional<QByteArray> piece = job.feed->take();
            if (!piece)
                break;
            process->write(*piece);
        }
        if (job.feed_ended && job.feed_failure.isEmpty() && job.feed->empty()) {
            process->closeWriteChannel();
            job.input_closed = true;
        }
    };
    const auto encoded = [&](Job &job, QProcess &process) {
        --encoding;
        const QString failure = job.feed_failure.isEmpty() ? process_failure(process) : job.feed_failure;
        if (!failure.isEmpty() || stop.stop_requested())
            return settle(job, failure);
        const std::optional<double> score = parse_similarity(process.readAllStandardError());
        if (!score)
            return settle(job, QStringLiteral("không đo được SSIM"));
        job.clip.similarity = *score;
        job.encoded_whole = true;
        if (job.source_decoded)
            compare(job);
    };
    // The encode of fed pictures starts once the first is decoded: where it
    // plays is an input option.
    const auto begin_fed = [&](Job &job, double start) {
        if (job.stage == Job::Stage::Settled || stop.stop_requested())
            return job.feed->cancel();
        QString why;
        const QStringList args = conversion_arguments(job.source_path, job.source, target,
                                                      job.source_times.video_seconds(), QString(), &why, platform,
                                                      start);
        if (args.isEmpty() || !create_held(output_dir, job.clip, &why)) {
            job.feed_failure = why;
            return job.feed->cancel();
        }
        QStringList with_output = QStringList{QStringLiteral("-progress"), QStringLiteral("pipe:1")} + args;
        with_output.back() = job.clip.path;
        run_stage(job, with_output, [&](QProcess &process) { encoded(job, process); }, [&] { pump(job); });
    };
    const auto fed_ended = [&](Job &job, const QString &failure) {
        job.feed_ended = true;
        if (job.feed_failure.isEmpty())
            job.feed_failure = failure;
        if (job.stage == Job::Stage::Settled)
            return;
        if (!job.process) {
            --encoding;
            if (job.feed_failure.isEmpty() && !stop.stop_requested())
                job.feed_failure = QStringLiteral("không giải mã được hình của video gốc");
            return settle(job, job.feed_failure);
        }
        // A feed that failed ends its encode, which settles the clip with why.
        if (!job.feed_failure.isEmpty())
            return job.process->kill();
        pump(job);
    };
    const auto start_feed = [&](Job &job, const FeedShape &shape) {
        auto feed = std::make_shared<FeedHandOver>();
        job.feed = feed;
        ++busy;
        start_on_lasting_thread([&, feed, shape, path = job.source_path, job = &job] {
            const QString failure = feed_pictures(
                path, shape,
                [&](double start) {
                    QMetaObject::invokeMethod(&context, [&, job, start] { begin_fed(*job, start); }, Qt::QueuedConnection);
                },
                [&](QByteArray piece) {
                    if (!feed->put(std::move(piece)))
                        return false;
                    QMetaObject::invokeMethod(&context, [&, job] { pump(*job); }, Qt::QueuedConnection);
                    return true;
                },
                &stop);
            QMetaObject::invokeMethod(&context, [&, job, failure] {
                --busy;
                fed_ended(*job, failure);
                start_more();
            }, Qt::QueuedConnection);
        });
    };
    // The encode itself; it holds its place among those side by side from
    // the start of the clip's stage.
    const auto start_encode = [&](Job &job) {
        const StreamInfo *source_video = stream_of(job.source, StreamKind::Video);
        if (source_video && target_video && needs_feed(*source_video, *target_video, platform)
            && platform_refusal(*source_video, *target_video, platform).isEmpty())
            return start_feed(job, feed_shape(*source_video, *target_video));
        QString why;
        const QStringList args = conversion_arguments(job.source_path, job.source, target,
                                                      job.source_times.video_seconds(), QString(), &why, platform);
        if (args.isEmpty() || !create_held(output_dir, job.clip, &why)) {
            --encoding;
            return settle(job, why);
        }
        QStringList with_output = QStringList{QStringLiteral("-progress"), QStringLiteral("pipe:1")} + args;
        with_output.back() = job.clip.path;
        run_stage(job, with_output, [&](QProcess &process) { encoded(job, process); });
    };
    const auto encode = [&](Job &job) {
        job.stage = Job::Stage::Encoding;
        job.clip.source_stamp = file_stamp(job.source_path);
        ++encoding;
        // The source's own times, for the measurement, are decoded while it
        // encodes; first only where the silence added must last as long.
        const bool silence = stream_of(target, StreamKind::Audio) && !stream_of(job.source, StreamKind::Audio);
        decode(job.source_path, picture_times_for(job.source), [&, silence](const PlayedTimes &times) {
            if (job.stage == Job::Stage::Settled)
                return;
            job.source_times = times;
            job.source_decoded = true;
            if (times.ok)
                job.seconds = times.video_seconds();
            report();
            if (!silence) {
                // A stop ends the encode, which settles the clip.
                if (job.encoded_whole && !stop.stop_requested())
                    compare(job);
                return;
            }
            if (stop.stop_requested() || !times.ok) {
                --encoding;
                return settle(job, stop.stop_requested() ? QString() : QStringLiteral("không giải mã được video gốc"));
            }
            start_encode(job);
        });
        if (!silence)
            start_encode(job);
    };
    start_more = [&] {
        while (!stop.stop_requested() && encoding < side_by_side && next < jobs.size())
            encode(jobs[next++]);
        if (busy == 0)
            loop.quit();
    };

    // A stop ends every ffmpeg at once; the kill runs on this thread, where
    // the processes live.
    stop.set_stop_child([&] {
        QMetaObject::invokeMethod(&context, [&] {
            for (Job &job : jobs) {
                if (job.feed)
                    job.feed->cancel();
                if (job.process && job.process->state() != QProcess::NotRunning)
                    job.process->kill();
            }
        }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(&context, start_more, Qt::QueuedConnection);
    loop.exec();
    stop.set_stop_child({});

    std::vector<ConvertedClip> clips;
    for (Job &job : jobs) {
        if (job.stage != Job::Stage::Settled) {
            job.clip.stopped = true;
            job.clip.failure = QStringLiteral("đã dừng");
            drop_converted(job.clip);
        }
        clips.push_back(std::move(job.clip));
    }
    return clips;
}

QString conversion_line(const ConvertedClip &clip)
{
    const QString changes = clip.changes.isEmpty() ? QStringLiteral("mã hóa lại") : clip.changes;
    if (clip.failure.isEmpty())
        return QStringLiteral("🎞 Đã chuyển đổi: %1 (%2) · SSIM %3")
            .arg(clip.name, changes)
            .arg(clip.similarity, 0, 'f', 4);
    return skip_line(SkipReason::ConversionFailed, clip.name, clip.failure);
}

void drop_converted(ConvertedClip &clip)
{
    if (clip.file)
        clip.file->close();
    clip.file.reset();
    if (!clip.path.isEmpty())
        QFile::remove(clip.path);
    clip.path.clear();
}

ConvertedClips::~ConvertedClips()
{
    for (auto &[name, clip] : clips)
        drop_converted(clip);
}

const ConvertedClip *ConvertedClips::find(const QString &name) const
{
    const auto it = clips.find(name);
    return it == clips.end() ? nullptr : &it->second;
}

void ConvertedClips::drop(const QString &name)
{
    if (const auto it = clips.find(name); it != clips.end()) {
        drop_converted(it->second);
        clips.erase(it);
    }
}
