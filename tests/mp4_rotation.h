#pragma once

// Shared by the clip maker and the fake ffmpeg: turns an MP4 as a phone
// marks a clip shot upright, without touching its packets.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a rotation into the matrix of the file's first track header (the
// picture track), as a phone does for a clip shot upright.
inline bool rotate_first_track(const QString &path, int degrees)
{
    QByteArray bytes = read_all(path);
    const qsizetype box = bytes.indexOf("tkhd") - 4;
    if (box < 0 || bytes.at(box + 8) != 0)
        return false; // only version 0 headers are made here
    const qint32 one = 0x10000, w = 0x40000000;
    const qint32 c = degrees == 180 ? -one : 0, s = degrees == 90 ? one : degrees == 270 ? -one : 0;
    const qint32 matrix[9] = {c, s, 0, -s, c, 0, 0, 0, w};
    for (int i = 0; i < 9; ++i) {
        for (int b = 0; b < 4; ++b)
            bytes[box + 48 + 4 * i + b] = char(quint32(matrix[i]) >> (24 - 8 * b));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
