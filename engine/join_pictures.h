#pragma once

#include "merge_failure.h"
#include "packet_digest.h"
#include "run_sink.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// The first pictures of a merge's picture stream are where one part meets
// the part before it: a decoder carries what it holds of the earlier part
// into the next one. Packets and timing can all be right while what plays
// there is not (a part whose first pictures refer to the part before it, a
// reorder delay the earlier part set too short), so the pictures on both
// sides of every join are decoded in the result and compared with the same
// pictures decoded from the part alone.

// At least this many packets, in decode order, of each part are decoded at
// its start.
inline constexpr int kJoinHeadPackets = 16;
// The last pictures of the part before a join are decoded from the part's
// last key picture before its last kJoinTailPackets packets, when that key
// picture is at most kJoinTailReach packets before the part's end (phone
// clips, with a key picture every second or two, always). Further back, its
// packets are proven by their bytes and the decoder starts at the join:
// decoding a whole long group of pictures would cost more than the merge.
inline constexpr int kJoinTailPackets = 4;
inline constexpr int kJoinTailReach = 32;

// One decoded picture: a hash of its planes and of its size and format, and
// whether the decoder said it is damaged.
struct PictureDigest
{
    quint64 hash = 0;
    bool damaged = false;
    bool operator==(const PictureDigest &) const = default;
};

// What a part alone decodes to at its two ends.
struct PartPictures
{
    bool ok = false;
    bool stopped = false;
    bool has_pictures = false; // false for a clip without a picture stream
    // The picture stream's codec header (for H.264 its parameter sets),
    // which its decoding starts from.
    QByteArray header{};
    qint64 packets = 0; // of its picture stream
    // From its first packet through its first kJoinHeadPackets, then the
    // decoder drained: decoded when a join first needs it (head_pictures),
    // since where the bytes prove a join none is decoded. Shared by copies.
    std::shared_ptr<class PartHead> head{};
    // From packet tail_start (a key picture) to its end, drained; empty with
    // tail_start -1 when the last key picture is out of reach.
    qint64 tail_start = -1;
    std::vector<PictureDigest> tail{};
    int tail_errors = 0;
};

// What a part's first packets decode to, and the decoder's error count;
// nothing for a part read without its head.
struct HeadPictures
{
    std::vector<PictureDigest> pictures{};
    int errors = 0;
};
HeadPictures head_pictures(const PartPictures &part);

// Which ends of a part meet another part: the first part's head and the
// last part's tail are never compared.
struct PartEnds
{
    bool head = true;
    bool tail = true;
};

// Decodes a part's ends from its picture packets as digest_media reads
// them: the part is read once for its packets and its pictures.
class PartPictureReader : public PictureTap
{
public:
    explicit PartPictureReader(PartEnds ends);
    ~PartPictureReader() override;
    void picture_stream(const AVCodecParameters &parameters) override;
    void picture_packet(qint64 number, const AVPacket &packet) override;
    // Once the reading has ended; `read`: whether it reached the file's end.
    PartPictures finish(bool read);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a part's ends, reading its picture stream alone; honours a stop
// request between packets.
PartPictures decode_part_pictures(const QString &path, PartEnds ends = {}, RunControl *control = nullptr);

// Whether the merged file at `output_path`, whose picture packets are the
// parts' in order (compare_merged has said so), decodes around each part's
// start as the parts do alone. None when it does, else why not, and
// `failed_part` (when given) the part that could not be decoded or at whose
// start the result decodes otherwise (-1 for a stop).
// `starts`, when not empty, holds one flag per part: only the starts of the
// parts flagged are decoded.
MergeFailure compare_join_pictures(const QString &output_path, const std::vector<PartPictures> &parts,
                                   RunControl *control = nullptr, int *failed_part = nullptr,
                                   const std::vector<bool> &starts = {});
