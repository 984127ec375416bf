/*
 * Finds the creation-time fields in an MP4's headers, reads or overwrites them where they stand,
 * and passes the parts' dates on to the merged result. Reading and writing share one walk of the
 * box tree, which yields offsets and widths rather than values, so both accept the same files. The
 * creation time comes from the first part alone, the modification time from the newest one.
 * Writing the header changes the file, so the modification time has to be set after it.
 */
#include "result_dates.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <limits>
#include <vector>

namespace {

// Where a header keeps a creation time: mvhd, tkhd and mdhd alike start
// with a version byte and three of flags, then the time in 4 bytes
// (version 0) or 8 (version 1).
struct TimeField
{
    QByteArray box; // "mvhd", "tkhd", "mdhd"
    qint64 offset = 0;
    int width = 0;
};

bool read_exactly(QFile &file, qint64 offset, char *into, qint64 length)
{
    return file.seek(offset) && file.read(into, length) == length;
}

// Walks the boxes between `from` and `to`, into the containers that lead to
// the three headers. False when the structure does not hold together.
bool find_time_fields(QFile &file, qint64 from, qint64 to, int depth, std::vector<TimeField> &fields)
{
    qint64 at = from;
    while (at + 8 <= to) {
        uchar head[16];
        if (!read_exactly(file, at, reinterpret_cast<char *>(head), 8))
            return false;
        qint64 size = qFromBigEndian<quint32>(head);
        const QByteArray type(reinterpret_cast<const char *>(head + 4), 4);
        qint64 header = 8;
        if (size == 1) {
            if (!read_exactly(file, at + 8, reinterpret_cast<char *>(head + 8), 8))
                return false;
            const quint64 large = qFromBigEndian<quint64>(head + 8);
            if (large > quint64(std::numeric_limits<qint64>::max()))
                return false;
            size = qint64(large);
            header = 16;
        } else if (size == 0) {
            size = to - at; // to the end of its container
        }
        // The size counts the box's own header, so a smaller one is refused, which also keeps `at`
        // moving forward. Comparing with `to - at` instead of adding first avoids an overflow when
        // a 64-bit size is close to the limit of qint64.
        if (size < header || size > to - at)
            return false;
        const qint64 end = at + size;
        // Depth is part of the match: moov, trak and mdia lead further down only at levels 0, 1
        // and 2, so the recursion ends at depth 3. Other boxes are stepped over by their size.
        const bool container = (depth == 0 && type == "moov") || (depth == 1 && type == "trak")
                               || (depth == 2 && type == "mdia");
        if (container) {
            if (!find_time_fields(file, at + header, end, depth + 1, fields))
                return false;
        } else if ((depth == 1 && type == "mvhd") || (depth == 2 && type == "tkhd")
                   || (depth == 3 && type == "mdhd")) {
            char version = 0;
            if (!read_exactly(file, at + header, &version, 1))
                return false;
            const int width = version == 1 ? 8 : 4;
            // With an 8-byte box header, version 0 needs 8 + 4 + 4 = 16 bytes and version 1 needs
            // 8 + 4 + 8 = 20. In a shorter box the time field would reach into its neighbour.
            if (header + 4 + width > size)
                return false;
            fields.push_back({type, at + header + 4, width});
        }
        at = end;
    }
    return true;
}

std::optional<std::vector<TimeField>> time_fields(QFile &file)
{
    std::vector<TimeField> fields;
    // Callers take the front entry for the movie's, so a file where a track's field is found first
    // is refused, as is one with no field.
    if (!find_time_fields(file, 0, file.size(), 0, fields) || fields.empty() || fields.front().box != "mvhd")
        return std::nullopt;
    return fields;
}

} // namespace

std::optional<quint64> movie_creation_time(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<std::vector<TimeField>> fields = time_fields(file);
    if (!fields)
        return std::nullopt;
    const TimeField &movie = fields->front();
    uchar bytes[8];
    if (!read_exactly(file, movie.offset, reinterpret_cast<char *>(bytes), movie.width))
        return std::nullopt;
    const quint64 seconds = movie.width == 8 ? qFromBigEndian<quint64>(bytes) : qFromBigEndian<quint32>(bytes);
    // Zero is how a muxer says it was told no time.
    return seconds == 0 ? std::nullopt : std::optional<quint64>(seconds);
}

QString write_movie_creation_time(const QString &path, quint64 seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    const std::optional<std::vector<TimeField>> fields = time_fields(file);
    if (!fields)
        return QStringLiteral("không đọc được phần đầu MP4");
    for (const TimeField &field : *fields) {
        uchar bytes[8];
        // Each box has its own version, so one file can mix widths: 5000000000 goes into the
        // 8-byte fields and leaves the 4-byte ones alone.
        if (field.width == 8) {
            qToBigEndian<quint64>(seconds, bytes);
        } else {
            // A time past 2040 does not fit a version 0 header: that one keeps its own.
            if (seconds > 0xFFFFFFFFu)
                continue;
            qToBigEndian<quint32>(quint32(seconds), bytes);
        }
        if (!file.seek(field.offset) || file.write(reinterpret_cast<const char *>(bytes), field.width) != field.width)
            return file.errorString();
    }
    // QFile buffers what is written, so a failure such as a full disk may show only here.
    if (!file.flush())
        return file.errorString();
    return {};
}

QString keep_creation_time(const QString &result_path, const QStringList &part_paths)
{
    if (part_paths.isEmpty())
        return {};
    const std::optional<quint64> seconds = movie_creation_time(part_paths.front());
    // An unreadable first part and one with a zero time look alike here: both leave the result
    // untouched and count as success.
    if (!seconds)
        return {};
    return write_movie_creation_time(result_path, *seconds);
}

QString keep_modification_time(const QString &result_path, const QStringList &part_paths)
{
    QDateTime newest;
    for (const QString &path : part_paths) {
        // A part that no longer exists gives an invalid date and is passed over.
        const QDateTime modified = QFileInfo(path).lastModified().toUTC();
        if (modified.isValid() && (!newest.isValid() || modified > newest))
            newest = modified;
    }
    if (!newest.isValid())
        return {};
    QFile file(result_path);
    // setFileTime needs an open file. ReadWrite opens it without emptying it, which WriteOnly
    // alone would do.
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    if (!file.setFileTime(newest, QFileDevice::FileModificationTime))
        return file.errorString();
    return {};
}
