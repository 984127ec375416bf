/*
 * Decodes clips inside the test process and judges whether a joined file plays like its parts. One
 * path reduces a file to digests and times by reading it three times: pictures, sound as it plays,
 * sound as it is stored. The comparison does this for the output and each part, matches the
 * digests first and the times last, because the timing check indexes the output by counts that the
 * earlier checks have matched. The functions at the end take their facts from the demuxer instead.
 * No state lasts between calls: each one opens and releases its own contexts.
 */
#include "playback.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace {

// A time on a stream's clock.
struct Stamp
{
    // May hold AV_NOPTS_VALUE, which seconds() would turn into a meaningless number, so users test
    // for it first.
    int64_t value = 0;
    AVRational time_base{0, 1};
    double seconds() const { return double(value) * av_q2d(time_base); }
};

// Exact difference of two stamps, on the clock that counts in both:
// a * an / ad - b * bn / bd, times ad * bd.
__int128 exact_difference(const Stamp &a, const Stamp &b)
{
    // The result is scaled by both denominators, so two results compare only when they come from
    // the same pair of clocks. A 64-bit value times two 32-bit factors overflows 64 bits, hence
    // the 128-bit type. 3000 at 1/90000 against 512 at 1/15360 gives 46080000 - 46080000 = 0, with
    // no rounding.
    return __int128(a.value) * a.time_base.num * b.time_base.den - __int128(b.value) * b.time_base.num * a.time_base.den;
}

struct Picture
{
    Stamp pts;
    // Read only for a clip of a single picture, where no step between pictures can be measured.
    Stamp duration;
};

// A sound packet as the player reads it, the edit list applied, and the
// samples that its decoding plays.
struct Sound
{
    QString md5;
    Stamp pts;
    bool hidden = false;
    // Filled in after the packet is stored, as its frames leave the decoder.
    int64_t samples = 0;
};

// pictures and picture_times run in parallel, one entry per decoded frame. sounds and played come
// from separate passes, one without and one with the edit list, so their counts may differ.
struct Playback
{
    QStringList pictures;
    std::vector<Picture> picture_times;
    QStringList sounds;
    std::vector<Sound> played;
    // Stays 0 when no sound packet was read; code that divides by it tests for that.
    int sample_rate = 0;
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
    // A failed open is only remembered in ok_ here; for_each_packet reports it as text.
    explicit Decoder(const QString &path, bool ignore_edit_list) : path_(path)
    {
        AVDictionary *options = nullptr;
        if (ignore_edit_list)
            av_dict_set(&options, "ignore_editlist", "1", 0);
        ok_ = avformat_open_input(&format_, path.toUtf8().constData(), nullptr, &options) >= 0
              && avformat_find_stream_info(format_, nullptr) >= 0;
        // avformat_open_input leaves the options it did not use in the dictionary, which the
        // caller has to free.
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
        // A clip without this kind of stream is no error: a silent clip just yields no sound.
        if (index < 0)
            return {};
        AVPacket *packet = av_packet_alloc();
        QString errors;
        while (av_read_frame(format_, packet) >= 0) {
            if (packet->stream_index == index)
                errors += take(format_->streams[index], packet);
            // Each read hands over a new reference, so packets of other streams are released here
            // too. `take` must not keep the packet's data beyond its call.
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

// The frame's duration in ticks of the packet time base; the field's name depends on the libavutil
// version.
int64_t frame_duration(const AVFrame *frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

// Decodes the first stream of `type`; `packet_read` gets every packet before
// it is decoded, `take` every frame.
QString decode_stream(const QString &path, AVMediaType type,
                      const std::function<void(const AVStream *, const AVPacket *)> &packet_read,
                      const std::function<void(const AVFrame *, AVRational)> &take)
{
    Decoder decoder(path, false);
    AVCodecContext *codec = nullptr;
    AVRational time_base{0, 1};
    AVFrame *frame = av_frame_alloc();
    QString errors;
    // Takes out whatever the decoder has ready. EAGAIN means it wants another packet and EOF that
    // it is flushed, both normal ends; another negative code counts as a decoding error.
    const auto drain = [&] {
        int received = 0;
        while ((received = avcodec_receive_frame(codec, frame)) >= 0) {
            take(frame, time_base);
            av_frame_unref(frame);
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            errors += QStringLiteral("a frame does not decode; ");
    };
    errors += decoder.for_each_packet(type, [&](AVStream *stream, AVPacket *packet) -> QString {
        // The decoder is opened on the first packet, when the stream's parameters are at hand. A
        // stream without packets never opens one.
        if (!codec) {
            const AVCodec *found = avcodec_find_decoder(stream->codecpar->codec_id);
            codec = avcodec_alloc_context3(found);
            if (!found || avcodec_parameters_to_context(codec, stream->codecpar) < 0
                || avcodec_open2(codec, found, nullptr) < 0)
                return QStringLiteral("no decoder; ");
            // Tells the decoder the unit of the packet times; the frames' times are then passed on
            // with the same time base.
            codec->pkt_timebase = stream->time_base;
            time_base = stream->time_base;
        }
        // Must run before the packet is sent: the sound pass appends its entry here, and the
        // frames drained just below are credited to the last entry.
        packet_read(stream, packet);
        const int sent = avcodec_send_packet(codec, packet);
        drain();
        return sent < 0 && sent != AVERROR(EAGAIN) ? QStringLiteral("packet does not decode; ") : QString();
    });
    // A null packet starts the flush. Without it, the pictures a decoder holds back for reordering
    // would be missing from the end of the list.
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
    playback.errors += decode_stream(
        path, AVMEDIA_TYPE_VIDEO, [](const AVStream *, const AVPacket *) {},
        [&](const AVFrame *frame, AVRational time_base) {
            const auto format = AVPixelFormat(frame->format);
            // Alignment 1 packs the rows without padding, so the digest depends on the pixels and
            // not on the decoder's line size. A 1920x1080 picture in yuv420p gives 1920 * 1080 * 3
            // / 2 = 3110400 bytes.
            const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
            QByteArray bytes(size, Qt::Uninitialized);
            av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(bytes.data()), size, frame->data, frame->linesize,
                                    format, frame->width, frame->height, 1);
            playback.pictures << md5_of(reinterpret_cast<const uint8_t *>(bytes.constData()), size);
            // The entry is still added below to keep the two lists parallel; the error text stops
            // the comparison before that time is used.
            if (frame->pts == AV_NOPTS_VALUE)
                playback.errors += QStringLiteral("a picture without a time; ");
            playback.picture_times.push_back({{frame->pts, time_base}, {frame_duration(frame), time_base}});
        });
    // Sound as it plays: every sample a packet decodes to, the edit list
    // applied; a decoder that keeps samples back would credit them to a later
    // packet, which the comparison below allows for.
    playback.errors += decode_stream(
        path, AVMEDIA_TYPE_AUDIO,
        [&](const AVStream *stream, const AVPacket *packet) {
            playback.sample_rate = stream->codecpar->sample_rate;
            // The sample count starts at 0 and grows as frames arrive. The discard flag marks
            // packets that are decoded but not played.
            playback.played.push_back({md5_of(packet->data, packet->size), {packet->pts, stream->time_base},
                                       (packet->flags & AV_PKT_FLAG_DISCARD) != 0, 0});
        },
        [&](const AVFrame *frame, AVRational) {
            // Frames that come out only in the final flush go to the last packet.
            if (!playback.played.empty())
                playback.played.back().samples += frame->nb_samples;
        });
    // Needs a demuxer of its own, because the edit list is switched off when the file is opened.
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

// The sound is read as well, so a sound error also gives an empty list.
QStringList picture_digests(const QString &path)
{
    const Playback playback = playback_of(path);
    return playback.errors.isEmpty() ? playback.pictures : QStringList{};
}

// Only the pictures are decoded. The sizes are those of the decoded frames, so a rotation stored
// in the container does not swap width and height.
QStringList picture_sizes(const QString &path)
{
    QStringList sizes;
    const QString errors = decode_stream(
        path, AVMEDIA_TYPE_VIDEO, [](const AVStream *, const AVPacket *) {},
        [&](const AVFrame *frame, AVRational) { sizes << QStringLiteral("%1x%2").arg(frame->width).arg(frame->height); });
    return errors.isEmpty() ? sizes : QStringList{};
}

namespace {

// How long the part shows one picture, in seconds: the typical step between
// its pictures' times (the demuxer's packet durations are not to be trusted
// in every file); 0 without pictures.
double picture_duration(const Playback &part)
{
    // Frames leave the decoder in display order, so these are steps between neighbours on screen.
    std::vector<double> steps;
    for (size_t i = 1; i < part.picture_times.size(); ++i)
        steps.push_back(part.picture_times[i].pts.seconds() - part.picture_times[i - 1].pts.seconds());
    if (steps.empty())
        return part.picture_times.empty() ? 0 : part.picture_times[0].duration.seconds();
    // The median ignores a lone gap: times 0, 0.04, 0.08 and 0.5 give steps 0.04, 0.04 and 0.42,
    // and the middle one is 0.04. With an even count it is the upper of the two middle steps.
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// When a clip's pictures and sound start and end, in seconds on its own
// clock: what a merge joins end to end.
struct Span
{
    // Set together by add, so a start implies an end; both are empty while nothing plays.
    std::optional<double> start, end;
    void add(double from, double to)
    {
        start = start ? std::min(*start, from) : from;
        end = end ? std::max(*end, to) : to;
    }
};

// The last picture is held for one step. If it starts at 1.96 with a step of 0.04, the pictures
// end at 2.0; a sound packet at 1.984 with 1024 samples at 48 kHz moves the end to about 2.0053.
Span span_of(const Playback &clip, double step)
{
    Span span;
    if (!clip.picture_times.empty())
        span.add(clip.picture_times.front().pts.seconds(), clip.picture_times.back().pts.seconds() + step);
    for (const Sound &sound : clip.played) {
        // Hidden packets play nothing and packets without a time cannot be placed, so neither
        // stretches the span.
        if (!sound.hidden && sound.pts.value != AV_NOPTS_VALUE && clip.sample_rate > 0)
            span.add(sound.pts.seconds(), sound.pts.seconds() + double(sound.samples) / clip.sample_rate);
    }
    return span;
}

// Where each part of the output plays against the part alone: the same
// pictures at the part's own times, all moved by one offset; its sound
// moved by that offset too and playing as many samples; each part starting
// where the one before ends; each within one picture. Empty when it does.
QString timing_against_parts(const Playback &merged, const std::vector<Playback> &parts, const QStringList &names)
{
    // Where the current part begins in the output's lists. The caller has already matched the
    // number of pictures, so these reads stay in range; the packets that play are counted only
    // here.
    size_t picture_at = 0, sound_at = 0;
    size_t sounds = 0;
    for (const Playback &part : parts)
        sounds += part.played.size();
    if (sounds != merged.played.size())
        return QStringLiteral("%1 sound packets play, %2 expected").arg(merged.played.size()).arg(sounds);
    std::optional<double> previous_end; // where the part before ends, on the output's clock
    for (size_t p = 0; p < parts.size(); ++p) {
        const Playback &part = parts[p];
        const QString who = QFileInfo(names[qsizetype(p)]).fileName();
        const double step = picture_duration(part);
        // The small extra absorbs rounding in the seconds, so a difference of exactly one picture
        // still passes. Without pictures the step is 0 and only this extra remains.
        const double tolerance = step + 1e-9;
        std::optional<double> picture_offset;
        if (!part.picture_times.empty()) {
            const Stamp &first = merged.picture_times[picture_at].pts;
            // The part's pictures share one clock and the output's another, so the scaled offset
            // can be compared as a whole number. With output 180000 and 183000 at 1/90000 and part
            // 0 and 512 at 1/15360, both differences are 2764800000.
            const __int128 offset = exact_difference(first, part.picture_times[0].pts);
            for (size_t i = 0; i < part.picture_times.size(); ++i) {
                const Stamp &own = part.picture_times[i].pts;
                const Stamp &shown = merged.picture_times[picture_at + i].pts;
                // No tolerance here: a shift of a single tick inside a part fails.
                if (exact_difference(shown, own) != offset)
                    return QStringLiteral("%1: picture %2 is shown %3 s after the part's first, not %4 s")
                        .arg(who)
                        .arg(i)
                        .arg(shown.seconds() - first.seconds())
                        .arg(own.seconds() - part.picture_times[0].pts.seconds());
            }
            picture_at += part.picture_times.size();
            picture_offset = first.seconds() - part.picture_times[0].pts.seconds();
        }
        int64_t samples = 0, played = 0;
        std::optional<double> sound_offset;
        for (size_t i = 0; i < part.played.size(); ++i) {
            const Sound &own = part.played[i];
            const Sound &heard = merged.played[sound_at + i];
            if (heard.md5 != own.md5)
                return QStringLiteral("%1: sound packet %2 differs").arg(who).arg(i);
            // Totals are compared instead of single packets, since a decoder may credit samples to
            // a later packet.
            samples += own.samples;
            played += heard.samples;
            // The first packet that plays in the part and has a time in both files sets the
            // sound's offset; priming hidden by the edit list would not show where the sound
            // begins.
            if (!sound_offset && !own.hidden && own.pts.value != AV_NOPTS_VALUE && heard.pts.value != AV_NOPTS_VALUE)
                sound_offset = heard.pts.seconds() - own.pts.seconds();
        }
        sound_at += part.played.size();
        // With a step of 0.04 s at 48 kHz the totals may differ by 1920 samples.
        if (part.sample_rate > 0 && std::abs(double(played - samples) / part.sample_rate) > tolerance)
            return QStringLiteral("%1: its sound lasts %2 s, not %3 s")
                .arg(who)
                .arg(double(played) / part.sample_rate)
                .arg(double(samples) / part.sample_rate);
        // Each offset may look right alone; this keeps pictures and sound together.
        if (picture_offset && sound_offset && std::abs(*picture_offset - *sound_offset) > tolerance)
            return QStringLiteral("%1: its pictures moved by %2 s, its sound by %3 s")
                .arg(who)
                .arg(*picture_offset)
                .arg(*sound_offset);
        // Pictures lead, as their offset was checked exactly; a part with sound only falls back on
        // the sound's.
        const std::optional<double> offset = picture_offset ? picture_offset : sound_offset;
        const Span span = span_of(part, step);
        // A part that cannot be placed is passed over, and the next is measured against the last
        // one that could.
        if (!offset || !span.start)
            continue;
        // Catches gaps as well as overlaps. The first part has no end before it, so its start is
        // not checked.
        if (previous_end && std::abs(*span.start + *offset - *previous_end) > tolerance)
            return QStringLiteral("%1 starts %2 s after the part before it ends").arg(who).arg(*span.start + *offset - *previous_end);
        previous_end = *span.end + *offset;
    }
    return {};
}

} // namespace

// `why` must point to a string: it is written on each failure and left alone on success.
bool plays_as_parts(const QString &output, const QStringList &parts, QString *why)
{
    const Playback merged = playback_of(output);
    std::vector<Playback> each;
    Playback expected;
    for (const QString &part : parts) {
        each.push_back(playback_of(part));
        const Playback &p = each.back();
        // Joined in the order of the parts, so a swapped pair shows up as a difference.
        expected.pictures << p.pictures;
        expected.sounds << p.sounds;
        expected.errors += p.errors;
    }
    // Errors come first, as lists from a clip that failed to decode prove nothing, and the parts'
    // before the output's, since a bad part leaves nothing to compare with.
    if (!expected.errors.isEmpty())
        *why = QStringLiteral("a part does not decode: ") + expected.errors;
    else if (!merged.errors.isEmpty())
        *why = QStringLiteral("the result does not decode: ") + merged.errors.left(300);
    else if (merged.pictures != expected.pictures)
        *why = QStringLiteral("pictures differ: %1 decoded, %2 expected").arg(merged.pictures.size()).arg(expected.pictures.size());
    else if (merged.sounds != expected.sounds)
        *why = QStringLiteral("sound packets differ: %1, %2 expected").arg(merged.sounds.size()).arg(expected.sounds.size());
    else if (const QString timing = timing_against_parts(merged, each, parts); !timing.isEmpty())
        *why = QStringLiteral("timing differs: ") + timing;
    else
        return true;
    return false;
}

PacketFacts packet_facts(const QString &path)
{
    PacketFacts facts;
    AVFormatContext *format = nullptr;
    // As the engine reads a file: the header alone, no decoder to fill in
    // what the packets leave out.
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return facts;
    // Negative when there is no such stream. No packet carries a negative index, so the matching
    // counts then stay 0.
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // NAL units behind their lengths, as MP4 keeps them: the length's size
    // is in the avcC or hvcC header.
    int length_size = 0;
    // Tells the two codecs' NAL headers apart further down.
    bool hevc = false;
    if (video >= 0) {
        const AVCodecParameters *par = format->streams[video]->codecpar;
        hevc = par->codec_id == AV_CODEC_ID_HEVC;
        // The low two bits of this byte hold the size minus one: 0xff & 3 = 3 means lengths of 4
        // bytes. Without a usable header the size stays 0, the search below is skipped and
        // first_nal_type remains -1.
        if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size >= 7 && par->extradata[0] == 1)
            length_size = (par->extradata[4] & 3) + 1;
        else if (hevc && par->extradata_size >= 23 && par->extradata[0] == 1)
            length_size = (par->extradata[21] & 3) + 1;
    }
    AVPacket *packet = av_packet_alloc();
    bool first = true;
    int64_t first_pts = AV_NOPTS_VALUE;
    while (av_read_frame(format, packet) >= 0) {
        const bool hidden = packet->flags & AV_PKT_FLAG_DISCARD;
        if (packet->stream_index == audio)
            facts.hidden_sounds += hidden;
        if (packet->stream_index != video) {
            av_packet_unref(packet);
            continue;
        }
        facts.hidden_pictures += hidden;
        if (first) {
            first = false;
            first_pts = packet->pts;
            facts.first_is_key = packet->flags & AV_PKT_FLAG_KEY;
            // Steps from unit to unit until the first slice; parameter sets and SEI often stand
            // before it. The bound makes sure that the length and the first header byte lie inside
            // the packet.
            for (int at = 0; length_size > 0 && at + length_size < packet->size;) {
                int64_t length = 0;
                for (int b = 0; b < length_size; ++b)
                    length = (length << 8) | packet->data[at + b];
                const uint8_t header = packet->data[at + length_size];
                // H.264 keeps the type in the low five bits, HEVC in the six bits above the
                // lowest: 0x65 gives 5 and 0x26 gives 19.
                const int type = hevc ? (header >> 1) & 0x3f : header & 0x1f;
                // Slices are types 1 to 5 in H.264 and those below 32 in HEVC.
                if (hevc ? type < 32 : type >= 1 && type <= 5) {
                    facts.first_nal_type = type;
                    break;
                }
                at += length_size + int(length);
            }
        } else if (packet->pts != AV_NOPTS_VALUE && first_pts != AV_NOPTS_VALUE && packet->pts < first_pts) {
            // Packets arrive in decode order, so an earlier time here means shown before the
            // first: with a first time of 1024, a later packet at 512 counts.
            ++facts.leading_pictures;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    // Set only at the end; a file that cannot be opened returns with false and the defaults.
    facts.ok = true;
    return facts;
}

// A kind other than video or audio maps to the unknown type. A file that cannot be opened gives 0.
qint64 packets_of(const QString &path, StreamKind kind)
{
    const AVMediaType type = kind == StreamKind::Video ? AVMEDIA_TYPE_VIDEO
                             : kind == StreamKind::Audio ? AVMEDIA_TYPE_AUDIO
                                                         : AVMEDIA_TYPE_UNKNOWN;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    qint64 total = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream *stream = format->streams[i];
            // Cover art is a video stream to libavformat, so it is left out. Where the container
            // gives no frame count, the entries of the demuxer's index are counted.
            if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                total += stream->nb_frames > 0 ? stream->nb_frames : avformat_index_get_entries_count(stream);
        }
    }
    avformat_close_input(&format);
    return total;
}

double sound_track_seconds(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    double seconds = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        // An unknown duration is 0 or the negative AV_NOPTS_VALUE; such a track is passed over for
        // the next sound track. A duration of 96000 at 1/48000 gives 2.0 s.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->duration > 0) {
            seconds = double(stream->duration) * av_q2d(stream->time_base);
            break;
        }
    }
    avformat_close_input(&format);
    return seconds;
}

// An opened file gives one entry more than it has streams, so an empty list means it could not be
// opened.
QStringList creation_time_tags(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return {};
    const auto tag = [](const AVDictionary *metadata) {
        const AVDictionaryEntry *entry = av_dict_get(metadata, "creation_time", nullptr, 0);
        // The text is copied, as closing the file frees the dictionary.
        return entry ? QString::fromUtf8(entry->value) : QString();
    };
    QStringList tags{tag(format->metadata)};
    for (unsigned i = 0; i < format->nb_streams; ++i)
        tags << tag(format->streams[i]->metadata);
    avformat_close_input(&format);
    return tags;
}
