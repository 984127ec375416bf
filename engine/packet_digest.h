#pragma once

#include "clip_probe.h"
#include "run_sink.h"

#include <QSet>
#include <QString>

#include <vector>

// One packet as the merge must keep it: a hash of its bytes, its size and
// whether the file marks it to be dropped after decoding (it then does not
// play).
struct PacketDigest
{
    quint64 hash = 0;
    qint64 size = 0;
    bool discarded = false;
    // H.264 only: the parameter sets a packet carries in line, which the
    // merge may add (see packet_digest.cpp).
    std::vector<quint64> parameter_sets{};
};

struct StreamDigest
{
    StreamKind kind = StreamKind::Other;
    int codec_id = 0;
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

// Reads every picture and sound packet of the file; honours a stop request
// between packets.
MediaDigest digest_media(const QString &path, RunControl *control = nullptr);

// Whether the merged file holds every packet of every part, in order, with
// the same bytes, and nothing else. Empty when it does, else the reason in
// Vietnamese.
QString compare_merged(const MediaDigest &output, const std::vector<MediaDigest> &parts);
