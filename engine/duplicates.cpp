#include "duplicates.h"

#include "platform.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kFirstBlock = 4096;       // most different files differ here already
constexpr qint64 kBlock = 128 * 1024;

QString read_error(const QString &name)
{
    return QStringLiteral("không đọc được video \"%1\"").arg(name);
}

// Reports progress at most every 50 ms so that a pass over many files does
// not flood the receiver.
class ProgressThrottle
{
public:
    ProgressThrottle(const std::function<void(qint64, qint64)> &report, qint64 total)
        : report_(report), total_(total)
    {
        timer_.start();
        if (report_)
            report_(0, total_);
    }

    void add(qint64 bytes)
    {
        // Files narrowed down by digest are read twice: never report past the end.
        done_ = std::min(done_ + bytes, total_);
        // The first bytes are reported at once so that the display moves.
        if (report_ && (first_ || timer_.elapsed() >= 50)) {
            first_ = false;
            report_(done_, total_);
            timer_.restart();
        }
    }

    void finish()
    {
        if (report_)
            report_(total_, total_);
    }

private:
    const std::function<void(qint64, qint64)> &report_;
    qint64 total_;
    qint64 done_ = 0;
    bool first_ = true;
    QElapsedTimer timer_;
};

struct Candidate
{
    int index; // position in the listing
    QString name;
    QString path;
    qint64 size;
};

struct CompareOutcome
{
    bool ok = true;
    QString error;
    bool stopped = false;
    std::vector<std::vector<int>> identical_sets; // candidate positions, each in listing order
};

// Reads all members of one same-size group side by side, splitting the group
// whenever blocks differ, until only sets of identical files remain.
CompareOutcome compare_in_lockstep(const std::vector<Candidate> &members, RunControl *control,
                                   ProgressThrottle &progress)
{
    CompareOutcome outcome;
    std::vector<std::unique_ptr<QFile>> files;
    files.reserve(members.size());
    for (const Candidate &member : members) {
        auto file = std::make_unique<QFile>(member.path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            outcome.ok = false;
            outcome.error = read_error(member.name);
            return outcome;
        }
        files.push_back(std::move(file));
    }

    std::vector<std::vector<int>> sets(1);
    for (int i = 0; i < int(members.size()); ++i)
        sets[0].push_back(i);
    // One buffer per member, reused for every block.
    const qint64 block_size = std::min(kBlock, std::max<qint64>(members.front().size, 1));
    std::vector<QByteArray> buffers(members.size(), QByteArray(block_size, Qt::Uninitialized));
    std::vector<QByteArrayView> blocks(members.size());

    const qint64 size = members.front().size;
    qint64 offset = 0;
    while (!sets.empty() && offset < size) {
        if (control && control->stop_requested()) {
            outcome.stopped = true;
            return outcome;
        }
        const qint64 want = std::min(offset == 0 ? kFirstBlock : kBlock, size - offset);

        std::vector<std::vector<int>> next_sets;
        for (const std::vector<int> &set : sets) {
            for (int member : set) {
                // A file that shrank since it was measured reads short and splits off.
                const qint64 got = files[member]->read(buffers[member].data(), want);
                if (got < 0) {
                    outcome.ok = false;
                    outcome.error = read_error(members[member].name);
                    return outcome;
                }
                blocks[member] = QByteArrayView(buffers[member].constData(), got);
                progress.add(got);
            }
            // Split the set by block content, keeping listing order inside each part.
            std::vector<std::vector<int>> parts;
            for (int member : set) {
                auto part = std::find_if(parts.begin(), parts.end(), [&](const std::vector<int> &p) {
                    return blocks[p.front()] == blocks[member];
                });
                if (part == parts.end())
                    parts.push_back({member});
                else
                    part->push_back(member);
            }
            for (std::vector<int> &part : parts) {
                if (part.size() >= 2)
                    next_sets.push_back(std::move(part));
            }
        }
        sets = std::move(next_sets);
        offset += want;
    }
    // A file that grew since it was measured is no copy either.
    for (std::vector<int> &set : sets) {
        std::erase_if(set, [&](int member) {
            char extra;
            return files[member]->read(&extra, 1) != 0;
        });
        if (set.size() >= 2)
            outcome.identical_sets.push_back(set);
    }
    for (std::vector<int> &set : outcome.identical_sets) {
        for (int &member : set)
            member = members[member].index;
    }
    return outcome;
}

} // namespace

std::optional<QString> file_md5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    char chunk[4096];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk, n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

DuplicateSearch find_duplicate_videos(const QString &folder, const QStringList &names, RunControl *control,
                                      const std::function<void(qint64, qint64)> &progress, int max_open_files)
{
    DuplicateSearch search;

    // Sizes first: a file whose size no other file has cannot have a twin.
    QMap<qint64, std::vector<Candidate>> by_size;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = join_path(folder, names[i]);
        const QFileInfo info(path);
        if (!info.exists()) {
            search.error = read_error(names[i]);
            return search;
        }
        by_size[info.size()].push_back({i, names[i], path, info.size()});
    }
    qint64 bytes_to_read = 0;
    for (const auto &group : std::as_const(by_size)) {
        if (group.size() >= 2)
            bytes_to_read += group.front().size * qint64(group.size());
    }
    ProgressThrottle throttle(progress, bytes_to_read);

    std::vector<int> duplicate_indexes;
    for (const auto &group : std::as_const(by_size)) {
        if (group.size() < 2)
            continue;
        std::vector<std::vector<Candidate>> batches;
        if (int(group.size()) <= max_open_files) {
            batches.push_back(group);
        } else {
            // Too many to keep open: narrow down by digest, then confirm byte for byte.
            QHash<QString, std::vector<Candidate>> by_digest;
            QStringList digest_order;
            for (const Candidate &member : group) {
                if (control && control->stop_requested()) {
                    search.stopped = true;
                    return search;
                }
                const std::optional<QString> digest = file_md5(member.path);
                if (!digest) {
                    search.error = read_error(member.name);
                    return search;
                }
                throttle.add(member.size);
                if (!by_digest.contains(*digest))
                    digest_order << *digest;
                by_digest[*digest].push_back(member);
            }
            for (const QString &digest : std::as_const(digest_order)) {
                if (by_digest[digest].size() >= 2)
                    batches.push_back(by_digest[digest]);
            }
        }
        for (const std::vector<Candidate> &batch : batches) {
            if (int(batch.size()) <= max_open_files) {
                const CompareOutcome outcome = compare_in_lockstep(batch, control, throttle);
                if (outcome.stopped || !outcome.ok) {
                    search.stopped = outcome.stopped;
                    search.error = outcome.error;
                    return search;
                }
                for (const std::vector<int> &set : outcome.identical_sets)
                    duplicate_indexes.insert(duplicate_indexes.end(), set.begin() + 1, set.end());
                continue;
            }
            // More files share one digest than may be open at once: compare each
            // with the files kept so far, two at a time.
            std::vector<Candidate> kept;
            for (const Candidate &member : batch) {
                bool is_copy = false;
                for (const Candidate &keeper : kept) {
                    const CompareOutcome outcome = compare_in_lockstep({keeper, member}, control, throttle);
                    if (outcome.stopped || !outcome.ok) {
                        search.stopped = outcome.stopped;
                        search.error = outcome.error;
                        return search;
                    }
                    if (!outcome.identical_sets.empty()) {
                        is_copy = true;
                        break;
                    }
                }
                if (is_copy)
                    duplicate_indexes.push_back(member.index);
                else
                    kept.push_back(member);
            }
        }
    }
    throttle.finish();

    std::sort(duplicate_indexes.begin(), duplicate_indexes.end());
    for (int index : duplicate_indexes)
        search.duplicates << names[index];
    search.ok = true;
    return search;
}

DuplicatePass remove_duplicate_videos(const QString &folder, const std::function<void(const QString &)> &log,
                                      RunControl *control, const std::function<void(qint64, qint64)> &progress)
{
    DuplicatePass pass;
    log(QStringLiteral("🔍 Đang kiểm tra video trùng lặp..."));

    const VideoListing listing = list_videos(folder);
    if (!listing.ok) {
        pass.error = listing.error;
        return pass;
    }
    const DuplicateSearch search = find_duplicate_videos(folder, listing.names, control, progress);
    if (search.stopped) {
        pass.stopped = true;
        return pass;
    }
    if (!search.ok) {
        pass.error = search.error;
        return pass;
    }
    for (const QString &name : search.duplicates) {
        if (!QFile::remove(join_path(folder, name))) {
            pass.error = QStringLiteral("không xóa được bản trùng \"%1\"").arg(name);
            return pass;
        }
        ++pass.removed;
        log(QStringLiteral("⚠️ Xóa bản trùng: ") + name);
    }
    log(QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa %1 video.\n").arg(pass.removed));
    pass.ok = true;
    return pass;
}
