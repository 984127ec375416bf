#include "duplicates.h"

#include "lasting_threads.h"
#include "platform.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHashFunctions>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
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
// Room behind each block for the byte that tells a file that grew.
constexpr qint64 kSlotSlack = 64;
// Members of one alike group from which their blocks are read by several
// threads.
constexpr int kShareFrom = 256;
// What the readers of a large group may keep, together, of the blocks they
// found unlike the first member's, so that these are not read twice.
constexpr qint64 kUnlikeMemory = 4 * 1024 * 1024;

// The pool's room for one block of `request` bytes.
qint64 slot_stride(qint64 request)
{
    return (request + kSlotSlack - 1) / kSlotSlack * kSlotSlack;
}

QString read_error(const QString &name)
{
    return QStringLiteral("không đọc được video \"%1\"").arg(name);
}

// Reports progress at most every 50 ms so that a pass over many files does
// not flood the receiver. Every worker counts its bytes; only the pass's own
// thread reports them, as the receiver expects.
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

    void add(qint64 bytes, bool reporter)
    {
        const qint64 done = done_.fetch_add(bytes) + bytes;
        // The first bytes are reported at once so that the display moves.
        if (reporter && report_ && (first_ || timer_.elapsed() >= 50)) {
            first_ = false;
            // A file that grew reads one byte more than it was measured.
            report_(std::min(done, total_), total_);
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
    std::atomic<qint64> done_ = 0;
    bool first_ = true;
    QElapsedTimer timer_;
};

// How many more files the pass's workers may keep open together.
class OpenBudget
{
public:
    explicit OpenBudget(int files) : left_(files) {}
    bool take()
    {
        if (left_.fetch_sub(1) > 0)
            return true;
        left_.fetch_add(1);
        return false;
    }
    void give() { left_.fetch_add(1); }

private:
    std::atomic<int> left_;
};

#ifdef Q_OS_UNIX
// Raises the descriptor limit for the pass where it is lower than the files
// the pass would keep open, back when the pass ends; how many it may keep.
class DescriptorRoom
{
public:
    explicit DescriptorRoom(int wanted_files)
    {
        // Room for the rest of the program's files as well.
        constexpr rlim_t kOthers = 256;
        usable_ = wanted_files;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return;
        const rlim_t wanted = rlim_t(wanted_files) + kOthers;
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
            usable_ = limit.rlim_cur > kOthers ? int(limit.rlim_cur - kOthers) : 0;
    }
    ~DescriptorRoom()
    {
        if (raised_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorRoom(const DescriptorRoom &) = delete;
    DescriptorRoom &operator=(const DescriptorRoom &) = delete;
    int usable() const { return usable_; }

private:
    int usable_ = 0;
    bool raised_ = false;
    rlimit saved_{};
};
#endif

// Reading the members of one same-size group at given offsets. Members are
// kept open while the budget allows; the others are opened for each block.
class FileReads
{
public:
    virtual ~FileReads() = default;
    // The file's stamp, its size with it; not ok when it cannot be taken.
    virtual FileStamp stamp(const QString &name) const = 0;
    // Before a pass: room for the largest group's members.
    virtual void prepare(int largest_group, OpenBudget *budget) = 0;
    // Up to `length` bytes at `offset`, fewer at the end; -1 when it fails.
    virtual qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) = 0;
    // The member is settled: its file is not read again.
    virtual void release(int member) = 0;
    // Whether threads may read different members at once.
    virtual bool shareable() const { return false; }
};

#ifdef Q_OS_UNIX
// Through the folder's descriptor and pread.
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
    }

    DescriptorReads(const DescriptorReads &) = delete;
    DescriptorReads &operator=(const DescriptorReads &) = delete;

    FileStamp stamp(const QString &name) const override
    {
        return file_stamp_at(dir_, QFile::encodeName(name).constData());
    }

    void prepare(int largest_group, OpenBudget *budget) override
    {
        fds_.assign(largest_group, -1);
        budget_ = budget;
    }

    qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) override
    {
        int fd = fds_[member];
        if (fd < 0) {
            fd = ::openat(dir_, QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return -1;
            if (budget_->take())
                fds_[member] = fd;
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
            // Short of the one byte asked for past the measured end: the
            // end, without asking again (a file that grew meanwhile has
            // another stamp, and stays).
            if (done == length - 1)
                break;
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
            budget_->give();
        }
    }

    bool shareable() const override { return true; }

private:
    int dir_;
    std::vector<int> fds_; // per member of the group, -1 when closed
    OpenBudget *budget_ = nullptr;
};
#endif

// With QFile: what Windows uses, and what tests use elsewhere too.
class PortableReads final : public FileReads
{
public:
    explicit PortableReads(const QString &folder) : folder_(folder) {}

    FileStamp stamp(const QString &name) const override
    {
        return file_stamp(join_path(folder_, name));
    }

    void prepare(int largest_group, OpenBudget *budget) override
    {
        budget_ = budget;
        open_.clear();
        open_.resize(size_t(largest_group));
    }

    qint64 read(int member, const QString &name, qint64 offset, char *into, qint64 length) override
    {
        QFile *file = open_[member].get();
        if (!file) {
            const bool kept = budget_->take();
            if (kept)
                open_[member] = std::make_unique<QFile>();
            file = kept ? open_[member].get() : &once_;
            file->setFileName(join_path(folder_, name));
            if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                if (kept)
                    release(member);
                return -1;
            }
        }
        qint64 done = file->seek(offset) ? 0 : -1;
        while (done >= 0 && done < length) {
            const qint64 got = file->read(into + done, length - done);
            if (got <= 0) {
                done = got < 0 ? -1 : done;
                break;
            }
            done += got;
        }
        if (file == &once_)
            file->close();
        return done;
    }

    void release(int member) override
    {
        if (open_[member]) {
            open_[member].reset();
            budget_->give();
        }
    }

private:
    QString folder_;
    std::vector<std::unique_ptr<QFile>> open_; // per member of the group, null when closed
    QFile once_;                               // for members the budget leaves closed
    OpenBudget *budget_ = nullptr;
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

// Runs work(0) on this thread and work(1) .. work(count - 1) on lasting
// threads, and returns when all have ended.
void run_on_workers(int count, const std::function<void(int)> &work)
{
    std::vector<LastingResult<void>> others;
    for (int worker = 1; worker < count; ++worker)
        others.push_back(run_on_lasting_thread([&work, worker] { work(worker); }));
    work(0);
    for (LastingResult<void> &other : others)
        other.get();
}

// Workers for `items` files or groups: measuring and opening small files
// costs system calls more than reading them, and on several cores they
// overlap; one while there is little to share. The cores are those this
// process may run on (idealThreadCount follows the affinity mask on Linux),
// up to eight: on eight cores all of them still shortened the pass over
// thousands of small files.
int worker_count(qsizetype items, qsizetype per_worker)
{
    constexpr int kMostWorkers = 8;
    const int cores = std::clamp(QThread::idealThreadCount(), 1, kMostWorkers);
    return int(std::clamp<qsizetype>(items / per_worker, 1, cores));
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
    std::vector<FileStamp> stamps; // by listing position
    std::vector<Entry> entries;
    std::vector<std::pair<int, int>> groups;
    qint64 bytes_to_read = 0;
    int largest = 0;
};

// Sizes first: a file whose size no other file has cannot have a twin.
// The size comes with the stamp, taken before any file is read, so that a
// copy is deleted only while it and its kept twin are still the files that
// were compared. Empty with the error when a file cannot be measured.
std::optional<SizeGroups> group_by_size(const std::vector<std::unique_ptr<FileReads>> &workers,
                                        const QStringList &names, QString *error)
{
    SizeGroups sized;
    sized.stamps.resize(size_t(names.size()));
    // The workers stamp a share of the listing each.
    const int count = int(names.size());
    const int shares = int(workers.size());
    run_on_workers(shares, [&](int worker) {
        for (int i = count * worker / shares; i < count * (worker + 1) / shares; ++i)
            sized.stamps[size_t(i)] = workers[size_t(worker)]->stamp(names[i]);
    });
    sized.entries.reserve(size_t(names.size()));
    for (int i = 0; i < count; ++i) {
        if (!sized.stamps[size_t(i)].ok) {
            *error = read_error(names[i]);
            return std::nullopt;
        }
        sized.entries.push_back({sized.stamps[size_t(i)].size, i});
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
    }
    // The groups that take longest first: the pass's own thread takes the
    // first, so that its progress reports last as long as the work.
    std::stable_sort(sized.groups.begin(), sized.groups.end(), [&](const auto &a, const auto &b) {
        return entries[a.first].size * (a.second - a.first) > entries[b.first].size * (b.second - b.first);
    });
    return sized;
}

// A worker's block pool: a block of each member of a group, or as many as
// the memory for a step holds; never fewer than two, one to read into.
qint64 pool_bytes(const SizeGroups &sized, qint64 memory)
{
    qint64 bytes = 0;
    for (const auto &[begin, end] : sized.groups) {
        const qint64 stride = slot_stride(std::min(sized.entries[size_t(begin)].size, kBlock) + 1);
        bytes = std::max(bytes, std::min(stride * (end - begin), std::max(memory, 2 * stride)));
    }
    return bytes;
}

// Compares the members of same-size groups block by block, side by side.
// Everything it needs is made once for the pass: the block pool, with a
// slot per distinct block of a step, and per member or part bookkeeping.
class GroupComparer
{
public:
    GroupComparer(FileReads &files, const SizeGroups &sized, qint64 pool_bytes, const QStringList &names,
                  ProgressThrottle &throttle, bool reporter, DuplicateSearch &search, int readers)
        : files_(files), readers_(files.shareable() ? readers : 1), entries_(sized.entries), names_(names),
          throttle_(throttle), reporter_(reporter), search_(search), pool_(pool_bytes), pool_bytes_(pool_bytes), order_(sized.largest),
          regrouped_(sized.largest), part_of_(sized.largest), part_size_(sized.largest), part_start_(sized.largest),
          part_filled_(sized.largest), part_block_(sized.largest), part_hash_(sized.largest)
    {
        while (table_size_ < size_t(sized.largest) * 2)
            table_size_ *= 2;
        table_.assign(table_size_, -1);
        table_used_.reserve(size_t(sized.largest));
        if (readers_ > 1 && sized.largest >= kShareFrom) {
            equal_first_.assign(size_t(sized.largest), 0);
            unlike_block_.assign(size_t(sized.largest), nullptr);
            reader_blocks_.resize(size_t(readers_));
            // Left unwritten, so it takes no memory until a block is kept.
            for (int reader = 0; reader < readers_; ++reader)
                unlike_kept_.push_back(std::make_unique_for_overwrite<char[]>(size_t(unlike_room())));
        }
    }

    // Adds the group's copies, as (copy, kept) listing positions, to
    // `found`. False on a read error (in the search), a stop, or another
    // worker's failure.
    bool compare(int group_begin, int group_end, RunControl *control, const std::atomic<bool> &failed,
                 std::vector<std::pair<int, int>> &found)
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
            if (failed.load())
                return false;
            const Alike alike = pending_.back();
            pending_.pop_back();
            const qint64 want = compare_block_length(alike.offset, size_);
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

    // A large group: opening and reading its members is system calls more
    // than bytes, so several threads make them at once, each comparing its
    // blocks with the first member's (read into the pool's first slot).
    // equal_first_ marks the members found equal; a block found unlike it
    // is kept while the readers' room allows (unlike_block_), for split()
    // to sort without reading it again. A member equal to the first in its
    // last block is a copy of it: its file is closed at once. 0 when not
    // read, -1 on a read error.
    int read_shared(const Alike &alike, qint64 want, qint64 request)
    {
        if (readers_ < 2 || alike.end - alike.begin < kShareFrom)
            return 0;
        char *first = pool_.data();
        const qint64 got = files_.read(order_[alike.begin], name_of(order_[alike.begin]), alike.offset, first, request);
        if (got < 0) {
            search_.error = read_error(name_of(order_[alike.begin]));
            return -1;
        }
        search_.bytes_read += got;
        throttle_.add(got, reporter_);
        if (got != want)
            return 0;
        const bool last = alike.offset + want == size_;
        std::atomic<qint64> bytes = 0;
        std::atomic<int> failed_at = std::numeric_limits<int>::max();
        const int others = alike.end - alike.begin - 1;
        run_on_workers(readers_, [&](int reader) {
            std::vector<char> &block = reader_blocks_[size_t(reader)];
            block.resize(size_t(request));
            char *kept = unlike_kept_[size_t(reader)].get();
            qint64 kept_used = 0;
            qint64 done = 0;
            const int from = alike.begin + 1 + others * reader / readers_;
            const int to = alike.begin + 1 + others * (reader + 1) / readers_;
            for (int k = from; k < to; ++k) {
                const int member = order_[k];
                unlike_block_[size_t(k)] = nullptr;
                const qint64 read = files_.read(member, name_of(member), alike.offset, block.data(), request);
                if (read < 0) {
                    int expected = failed_at.load();
                    while (k < expected && !failed_at.compare_exchange_weak(expected, k)) {
                    }
                    break;
                }
                done += read;
                throttle_.add(read, reporter_ && reader == 0);
                const bool equal = read == want && std::memcmp(block.data(), first, size_t(want)) == 0;
                equal_first_[size_t(k)] = equal;
                if (equal && last) {
                    files_.release(member);
                } else if (!equal && read == want && kept_used + want <= unlike_room()) {
                    std::memcpy(kept + kept_used, block.data(), size_t(want));
                    unlike_block_[size_t(k)] = kept + kept_used;
                    kept_used += want;
                }
            }
            bytes += done;
        });
        search_.bytes_read += bytes.load();
        if (failed_at.load() != std::numeric_limits<int>::max()) {
            search_.error = read_error(name_of(order_[failed_at.load()]));
            return -1;
        }
        return 1;
    }

    // Reads the next block of each alike file and sorts the files into
    // parts of equal blocks: the number of parts, -1 on a read error. A new
    // part keeps its block while the pool has room for it and for the next
    // file's; after that its block is only hashed (part_block_ null), and
    // files with that hash join it, to be compared again.
    int split(const Alike &alike, qint64 want)
    {
        const bool last = alike.offset + want == size_;
        // Asking for one byte more at the end tells a file that grew.
        const qint64 request = last ? want + 1 : want;
        const qint64 stride = slot_stride(request);
        const qint64 room = pool_bytes_ / stride;
        constexpr size_t kSeed = 0x9e3779b97f4a7c15u;
        const auto hash_of = [](const char *block, qint64 length) { return qHashBits(block, size_t(length), kSeed); };

        int parts = 0;
        int used_slots = 0;
        int previous = -1;
        bool first_hashed = false;
        const int shared = read_shared(alike, want, request);
        if (shared < 0)
            return -1;
        for (int k = alike.begin; k < alike.end; ++k) {
            const int member = order_[k];
            char *block = pool_.data() + used_slots * stride;
            if (shared && k > alike.begin && equal_first_[size_t(k)]) {
                // Compared equal with the first member's block, kept by part 0.
                part_of_[k] = 0;
                ++part_size_[0];
                previous = 0;
                continue;
            }
            // The first member's block is in the first slot already; a
            // reader may have kept this one's.
            const bool have = shared && (k == alike.begin || unlike_block_[size_t(k)]);
            if (shared && k > alike.begin && unlike_block_[size_t(k)])
                std::memcpy(block, unlike_block_[size_t(k)], size_t(want));
            const qint64 got = have ? want : files_.read(member, name_of(member), alike.offset, block, request);
            if (got < 0) {
                search_.error = read_error(name_of(member));
                return -1;
            }
            if (!have) {
                search_.bytes_read += got;
                throttle_.add(got, reporter_);
            }
            part_of_[k] = -1;
            if (got != want)
                continue; // its size changed since it was measured: no copy
            // Runs of alike files are the common case: try the last part first.
            int part = -1;
            if (previous >= 0 && part_block_[previous]
                && std::memcmp(block, part_block_[previous], size_t(want)) == 0)
                part = previous;
            size_t slot = 0;
            size_t hash = 0;
            int same_hash = -1; // a hashed-only part, taken if no kept block is equal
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
                    if (part_hash_[candidate] != hash)
                        continue;
                    if (!part_block_[candidate]) {
                        same_hash = candidate;
                        continue;
                    }
                    if (candidate != previous && std::memcmp(block, part_block_[candidate], size_t(want)) == 0) {
                        part = candidate;
                        break;
                    }
                }
                if (part < 0 && same_hash >= 0)
                    part = same_hash;
            }
            if (part < 0) {
                part = parts++;
                part_size_[part] = 0;
                const bool kept = used_slots + 1 < room || k + 1 == alike.end;
                part_block_[part] = kept ? block : nullptr;
                used_slots += kept ? 1 : 0;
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
            if (!part_block_[part]) {
                // Only their hashes met: read again at this offset, without
                // the first part, so that the group shrinks.
                pending_.push_back({begin, end, alike.offset});
                continue;
            }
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
    const int readers_; // threads that may read one group's block
    std::vector<char> equal_first_;
    std::vector<const char *> unlike_block_;
    std::vector<std::vector<char>> reader_blocks_;
    std::vector<std::unique_ptr<char[]>> unlike_kept_; // per reader
    qint64 unlike_room() const { return kUnlikeMemory / readers_; }
    const std::vector<Entry> &entries_;
    const QStringList &names_;
    ProgressThrottle &throttle_;
    const bool reporter_;
    DuplicateSearch &search_;
    const BlockPool pool_;
    const qint64 pool_bytes_;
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

qint64 compare_block_length(qint64 offset, qint64 size)
{
    const qint64 block = offset == 0 ? kFirstBlock : kBlock;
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
                                      ReadMethod reads, qint64 compare_memory)
{
    DuplicateSearch search;
    std::vector<std::unique_ptr<FileReads>> workers;
    // A stat costs a few microseconds: 4,000 files took 10 ms on two of
    // eight cores, 2.5 ms on all of them.
    for (int i = worker_count(names.size(), 250); i > 0; --i)
        workers.push_back(file_reads(folder, reads));
    const std::optional<SizeGroups> sized = group_by_size(workers, names, &search.error);
    if (!sized)
        return search;

    ProgressThrottle throttle(progress, sized->bytes_to_read);
    const int comparers = worker_count(qsizetype(sized->groups.size()), 64);
    workers.resize(std::min(workers.size(), size_t(comparers)));
    while (int(workers.size()) < comparers)
        workers.push_back(file_reads(folder, reads));
    int open_files = std::min(max_open_files, int(std::min<qint64>(names.size(), std::numeric_limits<int>::max())));
#ifdef Q_OS_UNIX
    const DescriptorRoom room(std::max(open_files, 0));
    open_files = std::min(open_files, room.usable());
#endif
    OpenBudget budget(std::max(open_files, 0));
    const qint64 pool = pool_bytes(*sized, compare_memory / comparers);
    // Cores the comparers leave idle read for a large group.
    const int readers = std::max(1, worker_count(std::numeric_limits<qsizetype>::max(), 1) / comparers);
    std::vector<DuplicateSearch> shares(static_cast<size_t>(comparers));
    std::vector<std::vector<std::pair<int, int>>> found_by(static_cast<size_t>(comparers)); // (copy, kept) listing positions
    std::atomic<int> next_group = 0;
    std::atomic<bool> failed = false;
    run_on_workers(comparers, [&](int worker) {
        FileReads &files = *workers[size_t(worker)];
        files.prepare(sized->largest, &budget);
        GroupComparer comparer(files, *sized, pool, names, throttle, worker == 0, shares[size_t(worker)], readers);
        for (int group = next_group++; group < int(sized->groups.size()); group = next_group++) {
            const auto [begin, end] = sized->groups[size_t(group)];
            if (!comparer.compare(begin, end, control, failed, found_by[size_t(worker)])) {
                failed = true;
                return;
            }
        }
    });
    std::vector<std::pair<int, int>> found;
    for (const DuplicateSearch &share : shares) {
        search.bytes_read += share.bytes_read;
        search.stopped = search.stopped || share.stopped;
        if (search.error.isEmpty())
            search.error = share.error;
    }
    if (search.stopped || !search.error.isEmpty())
        return search;
    for (const auto &pairs : found_by)
        found.insert(found.end(), pairs.begin(), pairs.end());
    throttle.finish();

    std::sort(found.begin(), found.end());
    const std::vector<FileStamp> &stamps = sized->stamps;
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
