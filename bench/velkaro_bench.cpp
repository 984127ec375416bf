// Drives the engine the way the window does, without a window, for the
// benchmark script:
//   velkaro_bench dupes FOLDER            finds the duplicates, deletes nothing;
//                                         prints the bytes it read and its time
//   velkaro_bench run IN OUT SIZE [PAUSE] one whole run with PAUSE ms between
//                                         cycles (500 by default); prints its
//                                         time less the pauses and its own CPU
//   velkaro_bench copies FROM TO COUNT    fills TO with COUNT clips made from
//                                         those of FROM, each of its own size
//   velkaro_bench probe FILE COUNT        probes the file COUNT times with the
//                                         headers and with the decoders; prints
//                                         milliseconds a probe
//   velkaro_bench convert IN OUT SIZE     one whole run with odd clips converted,
//                                         no pauses; prints its time, the time
//                                         and seconds of video converted, the scores
//   velkaro_bench conversions IN OUT      the ffmpeg conversion commands such a
//                                         run would start, one a line, arguments
//                                         separated by tabs, for the shell loop
#include "clip_conversion.h"
#include "clip_probe.h"
#include "duplicates.h"
#include "durable_files.h"
#include "merge_check.h"
#include "side_by_side.h"
#include "merge_run.h"
#include "video_listing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

// CPU seconds this process has used, user and system together.
double own_cpu_seconds()
{
#ifdef Q_OS_WIN
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME &t) {
        return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7; // 100 ns units
    };
    return seconds(kernel) + seconds(user);
#else
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    return double(own.ru_utime.tv_sec + own.ru_stime.tv_sec)
           + double(own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
#endif
}

// The largest resident size the process has had, in KiB.
qint64 peak_memory_kib()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.PeakWorkingSetSize / 1024);
#else
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    return qint64(own.ru_maxrss); // KiB on Linux
#endif
}

} // namespace

// The bytes the process has read as the kernel counts them (Linux) before
// this call's own reading; -1 where it cannot be told.
qint64 kernel_bytes_read()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = io.readAll();
    const qsizetype at = text.indexOf("rchar: ");
    return at < 0 ? -1 : text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("dupes")) {
        // Timed from here: loading FFmpeg's libraries happens once when the
        // program starts, not per pass.
        // Twice, to tell what one look at the count reads itself.
        const qint64 look = kernel_bytes_read();
        const qint64 read_before = kernel_bytes_read();
        QElapsedTimer timer;
        timer.start();
        const VideoListing listing = list_videos(args[2]);
        const DuplicateSearch search = find_duplicate_videos(args[2], listing.names);
        const qint64 nanoseconds = timer.nsecsElapsed();
        if (!search.ok)
            return 1;
        const qint64 read_after = kernel_bytes_read();
        const qint64 read = read_before >= 0 ? read_after - 2 * read_before + look : search.bytes_read;
        std::printf("duplicates=%lld read=%lld seconds=%.4f\n", qlonglong(search.duplicates.size()),
                    qlonglong(read), double(nanoseconds) / 1e9);
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("copies")) {
        // A trailing "free" box of a length all its own: players skip it,
        // and no two copies have one size, so none is a duplicate.
        const QStringList clips = list_videos(args[2]).names;
        const int count = args[4].toInt();
        for (int k = 0; k < count && !clips.isEmpty(); ++k) {
            QFile from(args[2] + QLatin1Char('/') + clips[k % clips.size()]);
            QFile to(args[3] + QStringLiteral("/c%1.mp4").arg(k, 5, 10, QLatin1Char('0')));
            if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly))
                return 1;
            QByteArray bytes = from.readAll();
            const quint32 box = quint32(8 + k);
            bytes += char(box >> 24);
            bytes += char(box >> 16);
            bytes += char(box >> 8);
            bytes += char(box);
            bytes += "free";
            bytes += QByteArray(k, '\0');
            if (to.write(bytes) != bytes.size())
                return 1;
        }
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("probe")) {
        const int count = std::max(args[3].toInt(), 1);
        const auto per_probe = [&](ProbeDepth depth, bool *decoded) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < count; ++i) {
                const ClipProbe probe = probe_clip(args[2], depth);
                if (!probe.ok)
                    return -1.0;
                *decoded = probe.decoders_opened;
            }
            return double(timer.nsecsElapsed()) / 1e6 / count;
        };
        bool decoded = false, always = false;
        // FFmpeg's libraries load with the first probe, once a run: not a
        // probe's own cost.
        probe_clip(args[2], ProbeDepth::Codecs);
        const double headers = per_probe(ProbeDepth::Codecs, &decoded);
        const double decoders = per_probe(ProbeDepth::Decoders, &always);
        if (headers < 0 || decoders < 0)
            return 1;
        std::printf("headers_ms=%.3f decoded=%d decoders_ms=%.3f\n", headers, int(decoded), decoders);
        return 0;
    }
    if ((args.size() == 5 || args.size() == 6) && args[1] == QLatin1String("run")) {
        RunOptions options;
        // The folder is made just before: its clips are whole, and the one
        // wait for them to settle is no part of the figure.
        options.settle = {};
        if (args.size() == 6)
            options.pause = std::chrono::milliseconds(args[5].toInt());
        int cycles = 0;
        bool failed = false;
        RunSink sink;
        sink.log = [&cycles, &failed](const QString &line) {
            if (line.startsWith(QStringLiteral("🔁")))
                ++cycles;
            if (line.startsWith(QStringLiteral("❌")))
                failed = true;
        };
        sink.show_box = [](BoxKind, const QString &, const QString &) {};
        QElapsedTimer timer;
        timer.start();
        const double cpu_before = own_cpu_seconds();
        process_thread(args[2], args[3], args[4].toInt(), sink, nullptr, options);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double own_cpu = own_cpu_seconds() - cpu_before;
        // without_pauses last: bench/run.sh takes the rest of the line.
        std::printf("cycles=%d seconds=%.3f own_cpu=%.3f own_ms_per_cycle=%.3f peak_kib=%lld without_pauses=%.3f\n",
                    cycles, seconds, own_cpu, cycles > 0 ? own_cpu * 1e3 / cycles : 0.0,
                    qlonglong(peak_memory_kib()),
                    seconds - std::chrono::duration<double>(options.pause).count() * cycles);
        return failed ? 1 : 0;
    }
    if ((args.size() == 5 || args.size() == 6) && args[1] == QLatin1String("convert")) {
        RunOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.convert_odd_clips = true;
        // "windows": the Windows route, bars and rates fed to ffmpeg.
        if (args.size() == 6 && args[5] == QLatin1String("windows"))
            options.conversion_platform = Platform::Windows;
        double video_seconds = 0; // of the clips converted
        QElapsedTimer timer;
        qint64 converting_from = -1, converted_at = -1;
        QStringList scores;
        QStringList converted;
        RunSink sink;
        sink.log = [&](const QString &line) {
            if (line.startsWith(QStringLiteral("🎞 Đang chuyển đổi")))
                converting_from = timer.nsecsElapsed();
            if (line.startsWith(QStringLiteral("🎞 Đã chuyển đổi: ")) || line.startsWith(QStringLiteral("⚠️ Bỏ qua (chuyển đổi"))) {
                converted_at = timer.nsecsElapsed();
                std::printf("%s\n", line.toUtf8().constData());
            }
            if (line.startsWith(QStringLiteral("🎞 Đã chuyển đổi: ")))
                scores << line.section(QStringLiteral("SSIM "), 1);
        };
        sink.show_box = [](BoxKind, const QString &, const QString &) {};
        // The sources' lengths, before the run deletes them.
        const QStringList names = list_videos(args[2]).names;
        std::vector<std::pair<QString, double>> lengths;
        for (const QString &name : names)
            lengths.emplace_back(name, played_times(args[2] + QLatin1Char('/') + name).video_seconds());
        sink.log = [&, log = sink.log](const QString &line) {
            log(line);
            if (line.startsWith(QStringLiteral("🎞 Đã chuyển đổi: "))) {
                for (const auto &[name, seconds] : lengths) {
                    if (line.startsWith(QStringLiteral("🎞 Đã chuyển đổi: ") + name + QStringLiteral(" (")))
                        video_seconds += seconds;
                }
            }
        };
        timer.start();
        process_thread(args[2], args[3], args[4].toInt(), sink, nullptr, options);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double converting = converting_from >= 0 && converted_at > converting_from
                                      ? double(converted_at - converting_from) / 1e9
                                      : 0;
        std::printf("converted_seconds=%.3f converting=%.3f speed=%.3f peak_kib=%lld scores=%s seconds=%.3f\n",
                    video_seconds, converting, converting > 0 ? video_seconds / converting : 0.0,
                    qlonglong(peak_memory_kib()), scores.join(QLatin1Char(',')).toUtf8().constData(), seconds);
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("conversions")) {
        const QStringList names = list_videos(args[2]).names;
        const ConversionPlan plan = plan_conversions(names, [&](const QString &name) {
            return probe_clip(args[2] + QLatin1Char('/') + name);
        });
        if (!plan.target)
            return 0;
        for (const QString &name : plan.odd) {
            const QString path = args[2] + QLatin1Char('/') + name;
            const QStringList command =
                conversion_arguments(path, probe_clip(path), *plan.target, played_times(path).video_seconds(),
                                     args[3] + QLatin1Char('/') + name);
            std::printf("%s\n", command.join(QLatin1Char('\t')).toUtf8().constData());
        }
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("lock")) {
        // The list lock as a merge cycle takes it: right after ffmpeg wrote
        // a result that is not yet on the disk (a file of the given MiB),
        // once with the lock file Qt writes and syncs, once held under an
        // operating-system lock.
        const int cycles = std::max(args[2].toInt(), 1);
        const QByteArray result(args[3].toInt() << 20, 'r');
        const auto per_cycle_ms = [&](const std::function<bool()> &lock_once) {
            qint64 spent = 0;
            for (int i = 0; i < cycles; ++i) {
                QFile written(QStringLiteral("bench-result.bin"));
                if (!written.open(QIODevice::WriteOnly) || written.write(result) != result.size())
                    return -1.0;
                written.close();
                QElapsedTimer timer;
                timer.start();
                if (!lock_once())
                    return -1.0;
                spent += timer.nsecsElapsed();
            }
            QFile::remove(QStringLiteral("bench-result.bin"));
            return double(spent) / 1e6 / cycles;
        };
        const double qt_lock = per_cycle_ms([] {
            QLockFile lock(QStringLiteral("bench-list.txt.lock"));
            lock.setStaleLockTime(0);
            return lock.tryLock(0);
        });
        const double held = per_cycle_ms([] {
            HeldFile lock;
            return lock.open_existing_or_new(QStringLiteral("bench-held.txt.lock")) == HeldFile::Outcome::Held;
        });
        QFile::remove(QStringLiteral("bench-held.txt.lock"));
        if (qt_lock < 0 || held < 0)
            return 1;
        std::printf("qlockfile_ms=%.3f held_ms=%.3f\n", qt_lock, held);
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("digest")) {
        // One file's packets read as a part is read and as a result is
        // read once ffmpeg has ended (medians, milliseconds).
        const int runs = std::max(args[2].toInt(), 1);
        std::vector<double> media_ms, result_ms;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            if (!digest_media(args[3]).ok)
                return 1;
            media_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            if (!digest_result(args[3]).ok)
                return 1;
            result_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(media_ms.begin(), media_ms.end());
        std::sort(result_ms.begin(), result_ms.end());
        std::printf("media_ms=%.1f result_ms=%.1f\n", media_ms[media_ms.size() / 2], result_ms[result_ms.size() / 2]);
        return 0;
    }
    if (args.size() >= 5 && args[1] == QLatin1String("joins")) {
        // The check of one merge, step by step: the parts as a merge reads
        // them while ffmpeg runs, side by side; then the result's packets
        // alone, read as the check reads them; then the whole check that
        // follows ffmpeg (the result's packets and the joins it decodes).
        // Medians over the given number of runs.
        const int runs = std::max(args[2].toInt(), 1);
        const QString result = args[3];
        const QStringList part_paths = args.mid(4);
        std::vector<ClipProbe> probes;
        for (const QString &path : part_paths)
            probes.push_back(probe_clip(path));
        std::vector<double> parts_ms, result_ms, check_ms;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            std::vector<std::function<PartReading()>> readings;
            for (qsizetype i = 0; i < part_paths.size(); ++i) {
                const PartEnds ends{.head = i > 0, .tail = i + 1 < part_paths.size()};
                readings.push_back([path = part_paths[i], ends] { return read_part(path, ends, nullptr); });
            }
            const std::vector<PartReading> parts = run_side_by_side(readings);
            parts_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            std::vector<MediaDigest> digests;
            for (const PartReading &part : parts)
                digests.push_back(part.digest);
            timer.restart();
            if (compare_merged(digest_result(result), digests) != MergeFailure::None)
                return 1;
            result_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            if (check_merged(result, parts, probes, nullptr) != MergeFailure::None)
                return 1;
            check_ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf("parts_ms=%.1f result_ms=%.1f check_ms=%.1f\n", median(parts_ms), median(result_ms),
                    median(check_ms));
        return 0;
    }
    std::fprintf(stderr, "usage: velkaro_bench dupes FOLDER | run IN OUT SIZE [PAUSE] | copies FROM TO COUNT | probe FILE COUNT"
                         " | lock CYCLES MIB | joins RUNS RESULT PART...\n");
    return 2;
}
