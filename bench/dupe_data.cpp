// Data and yardsticks for the duplicate-pass part of bench/run.sh:
//   dupe_data make small DIR COUNT   COUNT files of 10-200 KiB: 10 % copies of
//                                    an earlier file, 5 % of an earlier file's
//                                    size but other bytes from some point on
//   dupe_data make tail DIR          200 files of 5 MiB alike in their first 99 %
//   dupe_data make same DIR          200 copies of one 20 MB file
//   dupe_data make copies DIR COUNT KIB  COUNT copies of one file of KIB KiB
//   dupe_data minimum DIR            the bytes the pass cannot do without
//   dupe_data bandwidth DIR          bytes per second of reading DIR's files
//                                    from the page cache as the pass reads:
//                                    opened once each, pread 128 KiB at a time
//   dupe_data limit DIR              seconds of the least work any pass must do
//                                    on DIR, on as many threads as the cores it
//                                    may run on: the folder listed, each entry
//                                    stat'ed, each file that shares its size
//                                    opened once and read for its least bytes
//                                    in the pass's blocks
#include "duplicates.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::mt19937_64 rng(20261216);

std::string random_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = rng();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

bool write(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

fs::path clip_path(const fs::path &dir, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "v%05d.mp4", i);
    return dir / name;
}

bool make_small(const fs::path &dir, int count)
{
    std::vector<std::string> originals;
    std::uniform_int_distribution<std::size_t> size_of(10 * 1024, 200 * 1024);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < count; ++i) {
        std::string bytes;
        const int roll = originals.empty() ? 99 : percent(rng);
        if (roll < 15) {
            const std::string &earlier = originals[rng() % originals.size()];
            if (roll < 10) {
                bytes = earlier;
            } else {
                // As long as the earlier file, alike up to a random point.
                const std::size_t same = rng() % earlier.size();
                bytes = earlier.substr(0, same) + random_bytes(earlier.size() - same);
                bytes[same] = char(earlier[same] ^ 1);
            }
        } else {
            bytes = random_bytes(size_of(rng));
            originals.push_back(bytes);
        }
        if (!write(clip_path(dir, i), bytes))
            return false;
    }
    return true;
}

bool make_tail(const fs::path &dir)
{
    const std::size_t size = 5 * 1024 * 1024, same = size * 99 / 100;
    const std::string head = random_bytes(same);
    for (int i = 0; i < 200; ++i) {
        if (!write(clip_path(dir, i), head + random_bytes(size - same)))
            return false;
    }
    return true;
}

bool make_same(const fs::path &dir)
{
    const std::string bytes = random_bytes(20'000'000);
    for (int i = 0; i < 200; ++i) {
        if (!write(clip_path(dir, i), bytes))
            return false;
    }
    return true;
}

bool make_copies(const fs::path &dir, int count, std::size_t kib)
{
    const std::string bytes = random_bytes(kib * 1024);
    for (int i = 0; i < count; ++i) {
        if (!write(clip_path(dir, i), bytes))
            return false;
    }
    return true;
}

std::vector<fs::path> videos(const fs::path &dir)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".mp4")
            files.push_back(entry.path());
    }
    return files;
}

std::string read_at(const fs::path &path, std::uint64_t offset, std::uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), std::streamsize(length));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// Every file of a same-size group has to be read block by block for as long
// as some other file of the group has had the same bytes so far: up to the
// end of the block in which it first differs from all the others, or to its
// end when it has a twin. Blocks are the pass's own (compare_block_length:
// 4 KiB first, then 128 KiB).
// Worked out here the plain way, a whole set of alike files at a time.
// The least bytes of each file that has to be read, by name.
std::map<std::string, std::uint64_t> least_reads(const fs::path &dir)
{
    std::map<std::string, std::uint64_t> reads;
    std::map<std::uint64_t, std::vector<fs::path>> by_size;
    for (const fs::path &file : videos(dir))
        by_size[fs::file_size(file)].push_back(file);
    for (const auto &[size, group] : by_size) {
        if (group.size() < 2)
            continue;
        struct Alike
        {
            std::vector<fs::path> files;
            std::uint64_t offset;
        };
        std::vector<Alike> pending{{group, 0}};
        while (!pending.empty()) {
            const Alike alike = std::move(pending.back());
            pending.pop_back();
            if (alike.offset >= size)
                continue;
            const auto length =
                std::uint64_t(compare_block_length(qint64(alike.offset), qint64(size)));
            std::map<std::string, std::vector<fs::path>> parts;
            for (const fs::path &file : alike.files)
                parts[read_at(file, alike.offset, length)].push_back(file);
            for (const fs::path &file : alike.files)
                reads[file.filename().string()] += length;
            for (auto &[block, files] : parts) {
                if (files.size() >= 2)
                    pending.push_back({std::move(files), alike.offset + length});
            }
        }
    }
    return reads;
}

std::uint64_t minimum(const fs::path &dir)
{
    std::uint64_t bytes = 0;
    for (const auto &[name, least] : least_reads(dir))
        bytes += least;
    return bytes;
}

#ifdef Q_OS_UNIX
// What no pass can leave out, done the cheapest way with plain system calls
// on every core this process may run on (taskset counts): one listing, then
// on each thread a share of the entries, each stat'ed once through the
// folder's descriptor, and of them each file with a same-size partner
// opened once, read for its least bytes in the pass's blocks (4 KiB, then
// 128 KiB) and closed. Files are read one after the other, kinder to caches
// than side by side; the bytes are those the pass must read.
double limit_seconds(const fs::path &dir)
{
    const std::map<std::string, std::uint64_t> reads = least_reads(dir);
    cpu_set_t cores;
    const int threads = sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(1, CPU_COUNT(&cores)) : 1;
    const auto start = std::chrono::steady_clock::now();
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = folder < 0 ? nullptr : ::fdopendir(::dup(folder));
    if (!listing)
        return -1;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_type == DT_REG && fs::path(entry->d_name).extension() == ".mp4")
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::vector<char> failed(std::size_t(threads), 0);
    const auto share = [&](int thread) {
        std::vector<char> buffer(128 * 1024);
        const std::size_t from = names.size() * std::size_t(thread) / std::size_t(threads);
        const std::size_t to = names.size() * std::size_t(thread + 1) / std::size_t(threads);
        std::vector<std::uint64_t> least(to - from, 0);
        for (std::size_t i = from; i < to; ++i) {
            struct stat st;
            if (::fstatat(folder, names[i].c_str(), &st, 0) != 0) {
                failed[std::size_t(thread)] = 1;
                return;
            }
            const auto found = reads.find(names[i]);
            least[i - from] = found == reads.end() ? 0 : found->second;
        }
        for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t bytes = least[i - from];
            if (!bytes)
                continue;
            const int in = ::openat(folder, names[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0) {
                failed[std::size_t(thread)] = 1;
                return;
            }
            for (std::uint64_t offset = 0; offset < bytes;) {
                const auto length = std::uint64_t(compare_block_length(qint64(offset), qint64(bytes)));
                if (::pread(in, buffer.data(), length, off_t(offset)) != ssize_t(length))
                    failed[std::size_t(thread)] = 1;
                offset += length;
            }
            ::close(in);
        }
    };
    std::vector<std::thread> others;
    for (int thread = 1; thread < threads; ++thread)
        others.emplace_back(share, thread);
    share(0);
    for (std::thread &other : others)
        other.join();
    ::close(folder);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return std::count(failed.begin(), failed.end(), 1) ? -1 : seconds.count();
}
#endif

double bandwidth(const fs::path &dir)
{
    std::vector<char> buffer(128 * 1024);
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path &file : videos(dir)) {
#ifdef Q_OS_UNIX
        // Plain system calls, as the pass makes them: no stdio layer.
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return 0;
        off_t offset = 0;
        ssize_t got;
        while ((got = ::pread(in, buffer.data(), buffer.size(), offset)) > 0)
            offset += got;
        bytes += std::uint64_t(offset);
        ::close(in);
#else
        std::FILE *in = std::fopen(file.string().c_str(), "rb");
        if (!in)
            return 0;
        std::setvbuf(in, nullptr, _IONBF, 0);
        std::size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            bytes += got;
        std::fclose(in);
#endif
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return double(bytes) / seconds.count();
}

} // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "make") {
        const fs::path dir = args[2];
        fs::create_directories(dir);
        bool made = false;
        if (args[1] == "small" && args.size() == 4)
            made = make_small(dir, std::stoi(args[3]));
        else if (args[1] == "tail")
            made = make_tail(dir);
        else if (args[1] == "same")
            made = make_same(dir);
        else if (args[1] == "copies" && args.size() == 5)
            made = make_copies(dir, std::stoi(args[3]), std::stoul(args[4]));
        return made ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "minimum") {
        std::printf("%llu\n", static_cast<unsigned long long>(minimum(args[1])));
        return 0;
    }
#ifdef Q_OS_UNIX
    if (args.size() == 2 && args[0] == "limit") {
        std::printf("%.6f\n", limit_seconds(args[1]));
        return 0;
    }
#endif
    if (args.size() == 2 && args[0] == "bandwidth") {
        std::printf("%.0f\n", bandwidth(args[1]));
        return 0;
    }
    std::fprintf(stderr, "usage: dupe_data make small|tail|same|copies DIR [COUNT [KIB]] | minimum DIR | bandwidth DIR | limit DIR\n");
    return 2;
}
