#pragma once

#include "run_sink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// MD5 of the file's whole content as 32 lower-case hexadecimal digits, read
// 4096 bytes at a time; nothing when the file cannot be read.
std::optional<QString> file_md5(const QString &path);

// Size groups larger than this are first split by MD5 so that no more files
// than this are open at once.
inline constexpr int kMaxOpenFiles = 64;

struct DuplicateSearch
{
    bool ok = false;
    QString error;
    bool stopped = false;
    QStringList duplicates; // names to delete, in listing order
};

// Finds the byte-identical copies among the named files of the folder. Of
// each set of identical files the one listed first is kept. Only files that
// share their size with another are read, same-size files are compared block
// by block side by side, and nothing is reported a copy unless its bytes
// equal the kept file's. `max_open_files` is a parameter for tests.
DuplicateSearch find_duplicate_videos(const QString &folder, const QStringList &names,
                                      RunControl *control = nullptr,
                                      const std::function<void(qint64, qint64)> &progress = {},
                                      int max_open_files = kMaxOpenFiles);

struct DuplicatePass
{
    bool ok = false;
    QString error;
    bool stopped = false;
    int removed = 0;
};

// The duplicate-removal pass over the folder's videos, with its log lines.
DuplicatePass remove_duplicate_videos(const QString &folder, const std::function<void(const QString &)> &log,
                                      RunControl *control = nullptr,
                                      const std::function<void(qint64, qint64)> &progress = {});
