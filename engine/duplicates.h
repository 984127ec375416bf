#pragma once

#include "file_removal.h"
#include "platform.h"
#include "run_sink.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// MD5 of the file's whole content as 32 lower-case hexadecimal digits, read
// 4096 bytes at a time; nothing when the file cannot be read. The pass does
// not use it (it compares bytes side by side); tests and tools do.
std::optional<QString> file_md5(const QString &path);

// At most this many files are kept open by the pass, fewer where the system
// allows fewer; the other files of a larger same-size group are opened again
// for every block they are read.
inline constexpr int kMaxOpenFiles = 8192;

// How many bytes of same-size files are compared at `offset`: 4 KiB first,
// where most different files already differ, then blocks of 128 KiB
// however many files are still alike.
qint64 compare_block_length(qint64 offset, qint64 size);

// What the blocks kept in one step of the pass may take together. Past it,
// the blocks of files that match no kept block are hashed only; files whose
// hashes meet are read again at that offset, the others differ.
inline constexpr qint64 kCompareMemory = 16 * 1024 * 1024;

struct DuplicateSearch
{
    bool ok = false;
    QString error;
    bool stopped = false;
    QStringList duplicates; // names to delete, in listing order
    // For each of them: its stamp and its kept twin's, taken before reading.
    struct Check
    {
        FileStamp copy;
        QString kept;
        FileStamp kept_stamp;
    };
    std::vector<Check> checks;
    qint64 bytes_read = 0;
};

// How the pass reads files: on Unix through the folder's descriptor with
// pread, or portably with QFile, as on Windows (for tests of that route).
enum class ReadMethod { Native, Portable };

// Finds the byte-identical copies among the named files of the folder. Of
// each set of identical files the one listed first is kept. Each file is
// looked at once for its size and stamp; only files that share their size
// with another are read, same-size files are compared block by block side
// by side, each byte read at most once (but for the hashed-only blocks
// above), and nothing is reported a copy unless its bytes equal the kept
// file's and its size has not changed since it was measured.
// `max_open_files`, `reads` and `compare_memory` are parameters for tests.
DuplicateSearch find_duplicate_videos(const QString &folder, const QStringList &names,
                                      RunControl *control = nullptr,
                                      const std::function<void(qint64, qint64)> &progress = {},
                                      int max_open_files = kMaxOpenFiles, ReadMethod reads = ReadMethod::Native,
                                      qint64 compare_memory = kCompareMemory);

struct DuplicatePass
{
    bool ok = false;
    QString error;
    bool stopped = false;
    int removed = 0;
};

// The duplicate-removal pass over the folder's videos, with its log lines.
// The copies are deleted or moved to the trash as `how` says.
DuplicatePass remove_duplicate_videos(const QString &folder, const std::function<void(const QString &)> &log,
                                      RunControl *control = nullptr,
                                      const std::function<void(qint64, qint64)> &progress = {},
                                      Removal how = Removal::Delete);
