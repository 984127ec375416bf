#include "merge_run.h"

#include "clip_probe.h"
#include "duplicates.h"
#include "group_merge.h"
#include "names.h"
#include "platform.h"
#include "video_listing.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <random>

namespace {

using namespace std::chrono_literals;

// A clip's probe stays valid while its name, size and modification time do.
class ProbeCache
{
public:
    explicit ProbeCache(const QString &folder) : folder_(folder) {}

    const ClipProbe &probe(const QString &name)
    {
        const QString path = join_path(folder_, name);
        const QFileInfo info(path);
        const QString key = name + QLatin1Char('\0') + QString::number(info.size()) + QLatin1Char('\0')
                            + QString::number(info.lastModified().toMSecsSinceEpoch());
        auto it = cache_.find(key);
        if (it == cache_.end())
            it = cache_.insert(key, probe_clip(path));
        return *it;
    }

private:
    QString folder_;
    QHash<QString, ClipProbe> cache_;
};

// The generator is seeded from the system's entropy source once per program.
std::mt19937_64 &shuffle_engine()
{
    static thread_local std::mt19937_64 engine(QRandomGenerator::system()->generate64());
    return engine;
}

struct Run
{
    Run(const QString &input, const QString &output, int size, const RunSink &run_sink, RunControl &run_control)
        : input_dir(input), output_dir(output), group_size(size), sink(run_sink), control(run_control)
    {
    }

    const QString &input_dir;
    const QString &output_dir;
    int group_size;
    const RunSink &sink;
    RunControl &control;

    QSet<QString> set_aside; // clips left in the input folder for the rest of the run
    ProbeCache probes{input_dir};
    qint64 used = 0;

    void log(const QString &line) const { sink.log(line); }

    void progress(qint64 done, qint64 total) const
    {
        if (sink.progress)
            sink.progress(RunPhase::Merging, done, total);
    }

    bool stop_requested() const { return control.stop_requested(); }

    void report_failure(const QString &what) const
    {
        log(QStringLiteral("❌ Lỗi: ") + what);
        sink.show_box(BoxKind::Error, QStringLiteral("Lỗi"), QStringLiteral("Đã dừng ghép video: ") + what);
    }

    void report_stop() const
    {
        log(QStringLiteral("⏹ Đã dừng theo yêu cầu."));
        sink.show_box(BoxKind::Information, QStringLiteral("Đã dừng"),
                      QStringLiteral("Đã dừng ghép video. Các video chưa ghép vẫn còn trong thư mục nguồn."));
    }

    void set_clip_aside(const QString &name, const QString &line)
    {
        set_aside.insert(name);
        ++used;
        if (!line.isEmpty())
            log(line);
    }

    // Walks the shuffled clips: the first usable one starts the group and the
    // following ones that can be joined to it with streams copied fill it up.
    // A starter without partner is set aside and the walk begins again.
    QStringList pick_group(QStringList order, std::vector<ClipProbe> &group_probes)
    {
        const qsizetype wanted = std::max(group_size, 1);
        const qsizetype smallest = std::min<qsizetype>(2, wanted);
        while (order.size() >= smallest) {
            QStringList group;
            group_probes.clear();
            for (const QString &name : std::as_const(order)) {
                if (set_aside.contains(name))
                    continue;
                if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))) {
                    set_clip_aside(name, QStringLiteral("⚠️ Bỏ qua (tên tệp chứa ký tự xuống dòng): ")
                                             + quoted_name(name));
                    continue;
                }
                const ClipProbe &probe = probes.probe(name);
                if (!probe.ok) {
                    set_clip_aside(name, QStringLiteral("⚠️ Bỏ qua video lỗi (không đọc được): ") + name);
                    continue;
                }
                if (group.isEmpty() || clips_compatible(group_probes.front(), probe)) {
                    group << name;
                    group_probes.push_back(probe);
                    if (group.size() == wanted)
                        break;
                }
            }
            order.removeIf([this](const QString &name) { return set_aside.contains(name); });
            if (group.size() >= smallest)
                return group;
            if (group.isEmpty())
                break;
            set_clip_aside(group.front(),
                           QStringLiteral("⚠️ Bỏ qua (không có video cùng định dạng để ghép): ") + group.front());
            order.removeAll(group.front());
        }
        return {};
    }

    void finish(const QStringList &left) const
    {
        const qsizetype stuck = std::count_if(left.begin(), left.end(),
                                              [this](const QString &name) { return set_aside.contains(name); });
        if (stuck > 0)
            log(QStringLiteral("⚠️ Còn %1 video không ghép được trong thư mục nguồn.").arg(stuck));
        log(QStringLiteral("🎉 Hoàn thành! Không còn video để ghép."));
        progress(1, 1);
        const QString text = stuck > 0
                                 ? QStringLiteral("Đã ghép xong. Còn %1 video không ghép được trong thư mục nguồn.")
                                       .arg(stuck)
                                 : QStringLiteral("Đã ghép xong tất cả video.");
        sink.show_box(BoxKind::Information, QStringLiteral("Xong!"), text);
    }

    void run()
    {
        std::function<void(qint64, qint64)> bytes_read;
        if (sink.progress)
            bytes_read = [this](qint64 done, qint64 total) { sink.progress(RunPhase::Duplicates, done, total); };
        const DuplicatePass pass = remove_duplicate_videos(input_dir, sink.log, &control, bytes_read);
        if (pass.stopped)
            return report_stop();
        if (!pass.ok)
            return report_failure(pass.error);

        for (;;) {
            if (stop_requested())
                return report_stop();
            const VideoListing listing = list_videos(input_dir);
            if (!listing.ok)
                return report_failure(listing.error);
            QStringList candidates = listing.names;
            candidates.removeIf([this](const QString &name) { return set_aside.contains(name); });
            progress(used, used + candidates.size());
            if (candidates.size() < 2)
                return finish(listing.names);

            std::shuffle(candidates.begin(), candidates.end(), shuffle_engine());
            std::vector<ClipProbe> group_probes;
            const QStringList group = pick_group(candidates, group_probes);
            if (group.isEmpty())
                continue; // everything left was set aside; the next listing ends the run

            log(QStringLiteral("🎬 Đang ghép: ") + list_form(group));
            const MergeResult merged = merge_group(group, input_dir, output_dir, group_probes);
            switch (merged.status) {
            case MergeResult::Status::Fatal:
                return report_failure(merged.reason);
            case MergeResult::Status::Failed:
                log(QStringLiteral("❌ Ghép thất bại, giữ nguyên video gốc: ") + merged.reason);
                for (const QString &name : group)
                    set_clip_aside(name, {});
                break;
            case MergeResult::Status::Merged:
                log(QStringLiteral("✔ Ghép xong → Xóa video gốc"));
                for (const QString &name : group) {
                    if (!QFile::remove(join_path(input_dir, name)))
                        return report_failure(QStringLiteral("không xóa được video gốc \"%1\"").arg(name));
                }
                used += group.size();
                break;
            }
            log(QStringLiteral("🔁 Tiếp tục vòng lặp...\n"));
            if (control.sleep_unless_stopped(500ms))
                return report_stop();
        }
    }
};

} // namespace

void process_thread(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control)
{
    RunControl own_control;
    Run run(input_dir, output_dir, group_size, sink, control ? *control : own_control);
    run.run();
}
