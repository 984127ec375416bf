#include "duplicates.h"

#include "platform.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kFirstBlock = 4096; // most different files differ here already
constexpr qint64 kBlock = 128 * 1024;
constexpr qint64 kSmallestBlock = 4096;
// What the blocks of the alike files of one step may take together.
constexpr qint64 kCompareMemory = 16 * 1024 * 1024;
// Room behind each block for the byte that tells a file that grew.
constexpr qint64 kSlotSlack = 64;

qint64 later_block(int alike)
{
    const qint64 share = kCompareMemory / std::max(alike, 1) / kSmallestBlock * kSmallestBlock;
    return std::clamp(share, kSmallestBlock, kBlock);
}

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
        // A file that grew reads one byte more than it was measured.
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

// Reading the members of one same-size group at given offsets. At most
// `bound` of them are kept open; the others are opened for each block.
class FileReads
{
public:
    virtual ~FileReads() = default;
    // The file's size, -1 when it cannot be measured.
    virtual qint64 size(const QString &name) const = 0;
    // Before a pass: room for the largest group's members.
    virtual void prepare(int largest_group, int bound) = 0;
    // Up to `length` bytes at `offset`, fewer at the end; -1 when it fails.
    virtual qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) = 0;
    // The member is settled: its file is not read again.
    virtual void release(int member) = 0;
};

#ifdef Q_OS_UNIX
// Through the folder's descriptor and pread, with the descriptor limit
// raised for the pass where it is lower than the files it keeps open.
class DescriptorReads final : public FileReads
{
public:
    explicit DescriptorReads(const QString &folder)
        : dir_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }

    ~DescriptorReads() override
    {
        for (int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
        if (dir_ >= 0)
            ::close(dir_);
        if (raised_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }

    DescriptorReads(const DescriptorReads &) = delete;
    DescriptorReads &operator=(const DescriptorReads &) = delete;

    qint64 size(const QString &name) const override
    {
        struct stat info;
        if (::fstatat(dir_, QFile::encodeName(name).constData(), &info, 0) != 0)
            return -1;
        return info.st_size;
    }

    void prepare(int largest_group, int bound) override
    {
        fds_.assign(largest_group, -1);
        bound_ = std::min(bound, largest_group);
        // Room for the rest of the program's files as well.
        constexpr rlim_t kOthers = 256;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return;
        const rlim_t wanted = rlim_t(bound_) + kOthers;
        if (limit.rlim_cur < wanted) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                saved_ = limit;
                raised_ = true;
                limit = raised;
            }
        }
        if (limit.rlim_cur < wanted)
            bound_ = limit.rlim_cur > kOthers ? int(limit.rlim_cur - kOthers) : 0;
    }

    qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) override
    {
        int fd = fds_[member];
        if (fd < 0) {
            fd = ::openat(dir_, QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return -1;
            if (open_ < bound_) {
                fds_[member] = fd;
                ++open_;
            }
        }
        qint64 done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                done = -1;
                break;
            }
            if (got == 0)
                break;
            done += got;
        }
        if (fds_[member] != fd)
            ::close(fd);
        return done;
    }

    void release(int member) override
    {
        if (fds_[member] >= 0) {
            ::close(fds_[member]);
            fds_[member] = -1;
            --open_;
        }
    }

private:
    int dir_;
    std::vector<int> fds_; // per member of the group, -1 when closed
    int bound_ = 0;
    int open_ = 0;
    bool raised_ = false;
    rlimit saved_{};
};
#endif

// With QFile: what Windows uses, and what tests use elsewhere too.
class PortableReads final : public FileReads
{
public:
    explicit PortableReads(const QString &folder) : folder_(folder) {}

    qint64 size(const QString &name) const override
    {
        const QFileInfo info(join_path(folder_, name));
        return info.exists() ? info.size() : -1;
    }

    void prepare(int largest_group, int bound) override
    {
        bound_ = std::max(0, std::min(bound, largest_group));
        slots_.assign(largest_group, -1);
        // Made once per pass; the last one is for members without a slot.
        files_.clear();
        free_.clear();
        for (int i = 0; i <= bound_; ++i)
            files_.push_back(std::make_unique<QFile>());
        for (int i = bound_ - 1; i >= 0; --i)
            free_.push_back(i);
    }

    qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) override
    {
        int slot = slots_[member];
        if (slot < 0) {
            slot = free_.empty() ? bound_ : free_.back();
            files_[slot]->setFileName(join_path(folder_, name));
            if (!files_[slot]->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                return -1;
            if (slot != bound_) {
                free_.pop_back();
                slots_[member] = slot;
            }
        }
        QFile &file = *files_[slot];
        qint64 done = file.seek(offset) ? 0 : -1;
        while (done >= 0 && done < length) {
            const qint64 got = file.read(into + done, length - done);
            if (got <= 0) {
                done = got < 0 ? -1 : done;
                break;
            }
            done += got;
        }
        if (slots_[member] != slot)
            file.close();
        return done;
    }

    void release(int member) override
    {
        const int slot = slots_[member];
        if (slot >= 0) {
            files_[slot]->close();
            free_.push_back(slot);
            slots_[member] = -1;
        }
    }

private:
    QString folder_;
    std::vector<std::unique_ptr<QFile>> files_;
    std::vector<int> slots_; // per member of the group, -1 when closed
    std::vector<int> free_;
    int bound_ = 0;
};

std::unique_ptr<FileReads> file_reads(const QString &folder, ReadMethod method)
{
#ifdef Q_OS_UNIX
    if (method == ReadMethod::Native)
        return std::make_unique<DescriptorReads>(folder);
#else
    Q_UNUSED(method);
#endif
    return std::make_unique<PortableReads>(folder);
}

// The pass's one allocation for blocks. A large pool is put in huge pages
// where Linux offers them: faulting in thousands of fresh small pages when
// many alike files part at once costs more than comparing them.
class BlockPool
{
public:
    explicit BlockPool(qint64 bytes)
    {
#ifdef Q_OS_LINUX
        constexpr size_t kHugePage = 2 * 1024 * 1024;
        if (bytes >= qint64(kHugePage)) {
            const size_t rounded = (size_t(bytes) + kHugePage - 1) / kHugePage * kHugePage;
            void *memory = nullptr;
            if (posix_memalign(&memory, kHugePage, rounded) == 0) {
                madvise(memory, rounded, MADV_HUGEPAGE);
                data_ = static_cast<char *>(memory);
                return;
            }
        }
#endif
        data_ = static_cast<char *>(std::malloc(size_t(std::max<qint64>(bytes, 1))));
        if (!data_)
            throw std::bad_alloc();
    }
    ~BlockPool() { std::free(data_); }
    BlockPool(const BlockPool &) = delete;
    BlockPool &operator=(const BlockPool &) = delete;
    char *data() const { return data_; }

private:
    char *data_ = nullptr;
};

struct Entry
{
    qint64 size;
    int index; // position in the listing
};

// Alike files of one group: order[begin, end) have had the same bytes up to
// offset.
struct Alike
{
    int begin;
    int end;
    qint64 offset;
};

// The files that share their size with another, as [begin, end) of the
// entries sorted by size and listing order, and what comparing them takes.
struct SizeGroups
{
    std::vector<Entry> entries;
    std::vector<std::pair<int, int>> groups;
    qint64 bytes_to_read = 0;
    qint64 pool_bytes = 0; // the most any step of any group needs
    int largest = 0;
};

// Sizes first: a file whose size no other file has cannot have a twin.
// Empty with the error when a file cannot be measured.
std::optional<SizeGroups> group_by_size(const FileReads &files, const QStringList &names, QString *error)
{
    SizeGroups sized;
    sized.entries.reserve(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        const qint64 size = files.size(names[i]);
        if (size < 0) {
            *error = read_error(names[i]);
            return std::nullopt;
        }
        sized.entries.push_back({size, i});
    }
    std::sort(sized.entries.begin(), sized.entries.end(), [](const Entry &a, const Entry &b) {
        return a.size != b.size ? a.size < b.size : a.index < b.index;
    });
    const auto &entries = sized.entries;
    for (int begin = 0, end = 0; begin < int(entries.size()); begin = end) {
        while (end < int(entries.size()) && entries[end].size == entries[begin].size)
            ++end;
        const int count = end - begin;
        if (count < 2)
            continue;
        const qint64 size = entries[begin].size;
        sized.groups.emplace_back(begin, end);
        sized.bytes_to_read += size * count;
        sized.largest = std::max(sized.largest, count);
        // Fewer alike files may take larger blocks.
        for (int alike = 2; alike <= count; ++alike) {
            const qint64 slot = std::min(size, std::max(kFirstBlock, later_block(alike))) + kSlotSlack;
            sized.pool_bytes = std::max(sized.pool_bytes, slot * alike);
        }
    }
    return sized;
}

// Compares the members of same-size groups block by block, side by side.
// Everything it needs is made once for the pass: the block pool, with a
// slot per distinct block of a step, and per member or part bookkeeping.
class GroupComparer
{
public:
    GroupComparer(FileReads &files, const SizeGroups &sized, const QStringList &names, ProgressThrottle &throttle,
                  DuplicateSearch &search)
        : files_(files), entries_(sized.entries), names_(names), throttle_(throttle), search_(search),
          pool_(sized.pool_bytes), order_(sized.largest), regrouped_(sized.largest), part_of_(sized.largest),
          part_size_(sized.largest), part_start_(sized.largest), part_filled_(sized.largest),
          part_block_(sized.largest), part_hash_(sized.largest)
    {
        while (table_size_ < size_t(sized.largest) * 2)
            table_size_ *= 2;
        table_.assign(table_size_, -1);
        table_used_.reserve(size_t(sized.largest));
    }

    // Adds the group's copies, as (copy, kept) listing positions, to
    // `found`. False on a read error (in the search) or a stop.
    bool compare(int group_begin, int group_end, RunControl *control, std::vector<std::pair<int, int>> &found)
    {
        group_begin_ = group_begin;
        size_ = entries_[size_t(group_begin)].size;
        const int count = group_end - group_begin;
        for (int i = 0; i < count; ++i)
            order_[i] = i;
        pending_.assign(1, {0, count, 0});
        while (!pending_.empty()) {
            if (control && control->stop_requested()) {
                search_.stopped = true;
                return false;
            }
            const Alike alike = pending_.back();
            pending_.pop_back();
            const qint64 want = compare_block_length(alike.offset, size_, alike.end - alike.begin);
            const int parts = split(alike, want);
            if (parts < 0)
                return false;
            regroup(alike, parts, alike.offset + want == size_, want, found);
        }
        return true;
    }

private:
    const QString &name_of(int member) const { return names_[entries_[size_t(group_begin_ + member)].index]; }
    int index_of(int member) const { return entries_[size_t(group_begin_ + member)].index; }

    // Reads the next block of each alike file and sorts the files into
    // parts of equal blocks: the number of parts, -1 on a read error.
    int split(const Alike &alike, qint64 want)
    {
        const bool last = alike.offset + want == size_;
        // Asking for one byte more at the end tells a file that grew.
        const qint64 request = last ? want + 1 : want;
        const qint64 stride = (request + kSlotSlack - 1) / kSlotSlack * kSlotSlack;
        constexpr size_t kSeed = 0x9e3779b97f4a7c15u;
        const auto hash_of = [](const char *block, qint64 length) { return qHashBits(block, size_t(length), kSeed); };

        int parts = 0;
        int used_slots = 0;
        int previous = -1;
        bool first_hashed = false;
        for (int k = alike.begin; k < alike.end; ++k) {
            const int member = order_[k];
            char *block = pool_.data() + used_slots * stride;
            const qint64 got = files_.read(member, name_of(member), alike.offset, block, request);
            if (got < 0) {
                search_.error = read_error(name_of(member));
                return -1;
            }
            search_.bytes_read += got;
            throttle_.add(got);
            part_of_[k] = -1;
            if (got != want)
                continue; // its size changed since it was measured: no copy
            // Runs of alike files are the common case: try the last part first.
            int part = -1;
            if (previous >= 0 && std::memcmp(block, part_block_[previous], size_t(want)) == 0)
                part = previous;
            size_t slot = 0;
            size_t hash = 0;
            if (part < 0 && parts > 0) {
                if (!first_hashed) {
                    first_hashed = true;
                    part_hash_[0] = hash_of(part_block_[0], want);
                    const size_t at = part_hash_[0] & (table_size_ - 1);
                    table_[at] = 0;
                    table_used_.push_back(at);
                }
                hash = hash_of(block, want);
                for (slot = hash & (table_size_ - 1); table_[slot] >= 0; slot = (slot + 1) & (table_size_ - 1)) {
                    const int candidate = table_[slot];
                    if (candidate != previous && part_hash_[candidate] == hash
                        && std::memcmp(block, part_block_[candidate], size_t(want)) == 0) {
                        part = candidate;
                        break;
                    }
                }
            }
            if (part < 0) {
                part = parts++;
                part_block_[part] = block;
                part_size_[part] = 0;
                ++used_slots;
                if (part > 0) {
                    part_hash_[part] = hash;
                    table_[slot] = part;
                    table_used_.push_back(slot);
                }
            }
            part_of_[k] = part;
            ++part_size_[part];
            previous = part;
        }
        for (size_t at : table_used_)
            table_[at] = -1;
        table_used_.clear();
        return parts;
    }

    // Parts of two or more stay together, in the order they were found and
    // each in listing order, to be read on, or, after the last block, as
    // copies of their first member; the other files are settled.
    void regroup(const Alike &alike, int parts, bool last, qint64 want, std::vector<std::pair<int, int>> &found)
    {
        int kept = 0;
        for (int part = 0; part < parts; ++part) {
            part_start_[part] = kept;
            part_filled_[part] = 0;
            if (part_size_[part] >= 2)
                kept += part_size_[part];
        }
        for (int k = alike.begin; k < alike.end; ++k) {
            const int part = part_of_[k];
            if (part < 0 || part_size_[part] < 2)
                files_.release(order_[k]);
            else
                regrouped_[part_start_[part] + part_filled_[part]++] = order_[k];
        }
        std::copy(regrouped_.begin(), regrouped_.begin() + kept, order_.begin() + alike.begin);
        for (int part = parts - 1; part >= 0; --part) {
            if (part_size_[part] < 2)
                continue;
            const int begin = alike.begin + part_start_[part];
            const int end = begin + part_size_[part];
            if (!last) {
                pending_.push_back({begin, end, alike.offset + want});
                continue;
            }
            // Identical to the end: the first listed stays.
            for (int k = begin; k < end; ++k) {
                if (k > begin)
                    found.emplace_back(index_of(order_[k]), index_of(order_[begin]));
                files_.release(order_[k]);
            }
        }
    }

    FileReads &files_;
    const std::vector<Entry> &entries_;
    const QStringList &names_;
    ProgressThrottle &throttle_;
    DuplicateSearch &search_;
    const BlockPool pool_;
    int group_begin_ = 0;
    qint64 size_ = 0;
    std::vector<Alike> pending_;
    std::vector<int> order_, regrouped_, part_of_;
    std::vector<int> part_size_, part_start_, part_filled_;
    std::vector<const char *> part_block_;
    std::vector<size_t> part_hash_;
    // Parts by the hash of their block, open addressing; -1 is empty.
    size_t table_size_ = 16;
    std::vector<int> table_;
    std::vector<size_t> table_used_;
};

} // namespace

qint64 compare_block_length(qint64 offset, qint64 size, int alike)
{
    const qint64 block = offset == 0 ? kFirstBlock : later_block(alike);
    return std::max<qint64>(0, std::min(block, size - offset));
}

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
                                      const std::function<void(qint64, qint64)> &progress, int max_open_files,
                                      ReadMethod reads)
{
    DuplicateSearch search;
    const std::unique_ptr<FileReads> files = file_reads(folder, reads);
    const std::optional<SizeGroups> sized = group_by_size(*files, names, &search.error);
    if (!sized)
        return search;
    // Files that share their size are stamped before they are read, so
    // that a copy is deleted only while it and its kept twin are still the
    // files that were compared.
    std::vector<FileStamp> stamps(size_t(names.size()));
    for (const auto &[begin, end] : sized->groups) {
        for (int i = begin; i < end; ++i) {
            const int index = sized->entries[size_t(i)].index;
            stamps[size_t(index)] = file_stamp(join_path(folder, names[index]));
        }
    }

    ProgressThrottle throttle(progress, sized->bytes_to_read);
    files->prepare(sized->largest, max_open_files);
    GroupComparer comparer(*files, *sized, names, throttle, search);
    std::vector<std::pair<int, int>> found; // (copy, kept) listing positions
    for (const auto &[begin, end] : sized->groups) {
        if (!comparer.compare(begin, end, control, found))
            return search;
    }
    throttle.finish();

    std::sort(found.begin(), found.end());
    for (const auto &[copy, kept] : found) {
        search.duplicates << names[copy];
        search.checks.push_back({stamps[size_t(copy)], names[kept], stamps[size_t(kept)]});
    }
    search.ok = true;
    return search;
}

DuplicatePass remove_duplicate_videos(const QString &folder, const std::function<void(const QString &)> &log,
                                      RunControl *control, const std::function<void(qint64, qint64)> &progress,
                                      Removal how)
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
    for (qsizetype i = 0; i < search.duplicates.size(); ++i) {
        const QString &name = search.duplicates[i];
        const DuplicateSearch::Check &check = search.checks[size_t(i)];
        // Looked at again just before it goes: a copy or twin changed since
        // the comparison may no longer be the same clip.
        if (!file_stamp(join_path(folder, name)).unchanged_since(check.copy)
            || !file_stamp(join_path(folder, check.kept)).unchanged_since(check.kept_stamp)) {
            log(QStringLiteral("⚠️ Bản trùng đã thay đổi, giữ nguyên: ") + name);
            continue;
        }
        pass.error = remove_input_file(folder, name, how, QStringLiteral("không xóa được bản trùng \"%1\"").arg(name));
        if (!pass.error.isEmpty())
            return pass;
        ++pass.removed;
        log(QStringLiteral("⚠️ Xóa bản trùng: ") + name);
    }
    log(QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa %1 video.\n").arg(pass.removed));
    pass.ok = true;
    return pass;
}
