#pragma once

#include "clip_probe.h"
#include "merge_failure.h"
#include "run_sink.h"

#include <QSet>
#include <QString>

#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

// The hashes of the parameter sets one H.264 packet carries in line. Most
// packets carry none, and a merge keeps every packet of its parts and of
// its result at once: an empty list is one pointer.
class InlineSets
{
public:
    InlineSets() = default;
    InlineSets(std::initializer_list<quint64> sets)
        : sets_(sets.size() ? std::make_unique<std::vector<quint64>>(sets) : nullptr)
    {
    }
    InlineSets(const InlineSets &other)
        : sets_(other.sets_ ? std::make_unique<std::vector<quint64>>(*other.sets_) : nullptr)
    {
    }
    InlineSets(InlineSets &&) noexcept = default;
    InlineSets &operator=(const InlineSets &other)
    {
        if (this != &other)
            sets_ = other.sets_ ? std::make_unique<std::vector<quint64>>(*other.sets_) : nullptr;
        return *this;
    }
    InlineSets &operator=(InlineSets &&) noexcept = default;

    bool empty() const { return !sets_ || sets_->empty(); }
    void push_back(quint64 set)
    {
        if (!sets_)
            sets_ = std::make_unique<std::vector<quint64>>();
        sets_->push_back(set);
    }
    void clear() { sets_.reset(); }
    const quint64 *begin() const { return sets_ ? sets_->data() : nullptr; }
    const quint64 *end() const { return sets_ ? sets_->data() + sets_->size() : nullptr; }

private:
    std::unique_ptr<std::vector<quint64>> sets_;
};

// One packet as the merge must keep it: a hash of its bytes, its size and
// whether the file marks it to be dropped after decoding (it then does not
// play).
struct PacketDigest
{
    quint64 hash = 0;
    qint32 size = 0; // a packet's size is an int in FFmpeg
    bool discarded = false;
    // As the file times it, in its stream's time base; pts and dts are
    // kNoTime when it does not say.
    qint64 pts = 0;
    qint64 dts = 0;
    qint64 duration = 0;
    // H.264 only: the parameter sets a packet carries in line, which the
    // merge may add (see packet_digest.cpp).
    InlineSets parameter_sets{};
};

inline constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

struct StreamDigest
{
    StreamKind kind = StreamKind::Other;
    int codec_id = 0;
    int time_base_num = 1;
    int time_base_den = 1;
    // Sound only: how many of the leading packets that the edit list hides
    // are the encoder's priming, which a merged file plays (see
    // digest_media).
    qint64 priming_packets = 0;
    // Whether the file gives any packet a duration of its own.
    bool durations_given = false;
    std::vector<PacketDigest> packets{};
    // H.264 only: every parameter set the stream has, in its header or in line,
    // and those of its header alone, which a decoder starts from.
    QSet<quint64> parameter_sets{};
    QSet<quint64> header_parameter_sets{};
};

// The picture and sound streams of a file, packet by packet, in file order.
// Data streams (camera data, timecode) are not read.
struct MediaDigest
{
    bool ok = false;
    bool stopped = false;
    std::vector<StreamDigest> streams;
};

struct AVCodecParameters;
struct AVPacket;

// Given the packets of a file's first picture stream (not a cover picture)
// as digest_media reads them, so that a reader that decodes some of them
// needs no second reading of the file.
class PictureTap
{
public:
    virtual ~PictureTap() = default;
    // Once, before its first packet; never for a file without pictures.
    virtual void picture_stream(const AVCodecParameters &parameters) = 0;
    // Each packet of that stream, in file order, numbered from 0.
    virtual void picture_packet(qint64 number, const AVPacket &packet) = 0;
};

// Reads every picture and sound packet of the file; honours a stop request
// between packets. `tap`, when given, sees the picture packets.
MediaDigest digest_media(const QString &path, RunControl *control = nullptr, PictureTap *tap = nullptr);

// digest_media for a merge's result once ffmpeg has ended, when no one
// writes it any more: the same packets with the same times and flags from
// the demuxer, but their bytes not copied out to it one by one: read in
// large windows from the file, at the places the demuxer gives, and hashed
// there on several threads. Reads it as digest_media does where its boxes
// or codecs are other than those this is shown for.
MediaDigest digest_result(const QString &path, RunControl *control = nullptr);

// What a packet lasts as the file plays: until the next one in the order
// they are shown (fragmented files may declare other durations, FFmpeg
// 4.1's copies that start after an empty edit none, and a muxer moves
// decode times), and the last one shown as it declares, or else, a picture,
// as long as the stream's usual step, or else to the stream's end (`end`, in
// its time base, kNoTime when unknown). digest_media does this for every
// file it reads, parts and results alike.
void durations_as_played(StreamDigest &stream, qint64 end = kNoTime);

// Whether the merged file holds every packet of every part, in order, with
// the same bytes, and nothing else; none of them played that its part hides
// (beyond the sound's priming); each part's packets timed as in the part,
// shifted by one offset per part and stream, and its pictures and sound
// starting together as they did alone. None when it does, else why not,
// and `failed_part` (when given) the part, in merge order, whose packets the
// result does not hold as they were: -1 where the failure names none.
MergeFailure compare_merged(const MediaDigest &output, const std::vector<MediaDigest> &parts,
                            int *failed_part = nullptr);

// For a merged file that compare_merged has found to hold its parts: whether
// the first `count` packets of part `part`'s picture stream reach a decoder
// in the result as in the part alone, so that a decoder started at that
// part's first packet from the part's own header decodes them to the same
// pictures without being run. compare_merged proved every other NAL unit
// (every byte, for other codecs) the same; here the part carries no
// parameter sets in line there, and the result only copies of the part's
// header ones, which change nothing for a decoder that has them.
bool same_decoder_input(const MediaDigest &output, const std::vector<MediaDigest> &parts, size_t part, qint64 count);
