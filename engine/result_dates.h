#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A merged result keeps its parts' dates: a folder sorted by date shows it
// where its clips were. ffmpeg's concat demuxer carries neither, and the
// merge command stays as it is, so the dates are written into the result
// after ffmpeg has made it.

// The movie's creation time as the MP4 header keeps it (mvhd, seconds since
// 1904-01-01 UTC, what ffmpeg shows as creation_time); nothing when the
// file has none or is no MP4.
std::optional<quint64> movie_creation_time(const QString &path);

// Writes `seconds` as the creation time of the movie and of each of its
// tracks (mvhd, tkhd, mdhd), in place: the header keeps its size and no
// other byte changes. Empty on success, else the failure.
QString write_movie_creation_time(const QString &path, quint64 seconds);

// The first part's creation time, written into the result; nothing to do
// when the first part has none. Empty on success, else the failure. Run
// before the result is verified, so that the check reads the bytes kept.
QString keep_creation_time(const QString &result_path, const QStringList &part_paths);

// The newest modification time of the parts, given to the result. Run
// after the last write into the result. Empty on success, else the failure.
QString keep_modification_time(const QString &result_path, const QStringList &part_paths);
