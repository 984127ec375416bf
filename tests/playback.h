#pragma once

// How files play, read with libavformat and libavcodec in the test itself,
// apart from the engine's own readers that the tests check.

#include "clip_probe.h"

#include <QString>
#include <QStringList>

// Whether `output` plays exactly as `parts` one after the other: the same
// decoded pictures (framemd5) and the same sound packets, in order, and no
// complaint of the decoder; each part's pictures shown at the times the part
// shows them, moved by one offset per part; its sound moved by that offset
// and as long as in the part, and the part starting where the one before it
// ends, within one picture. Fills `why` otherwise.
bool plays_as_parts(const QString &output, const QStringList &parts, QString *why);

// The MD5 of each picture the file shows, decoded in this process; empty when
// it does not decode cleanly.
QStringList picture_digests(const QString &path);

// The size of each picture the file shows, "WxH", decoded in this process
// (the Windows bundle has no ffprobe).
QStringList picture_sizes(const QString &path);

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
};
PacketFacts packet_facts(const QString &path);

// The packets of all streams of one kind in a file, as its index counts them.
qint64 packets_of(const QString &path, StreamKind kind);

// How long the first sound track lasts as its container says, which is
// where a player that goes by the track's length stops; -1 when unknown.
double sound_track_seconds(const QString &path);

// The creation_time tags libavformat reads from a file: the movie's first,
// then each stream's; empty texts where a tag is missing.
QStringList creation_time_tags(const QString &path);
