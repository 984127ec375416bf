#include "merge_check.h"

QString check_merged(const QString &output_path, const QStringList &part_paths, const std::vector<MediaDigest> &parts,
                     const std::vector<ClipProbe> &probes, RunControl *control)
{
    if (const QString problem = compare_merged(digest_media(output_path, control), parts); !problem.isEmpty())
        return problem;
    if (control && control->stop_requested())
        return QStringLiteral("đã dừng theo yêu cầu");
    // The same packets can still be shown turned or stretched: the result
    // must present them as each of its parts does.
    const ClipProbe merged = probe_clip(output_path);
    for (const ClipProbe &probe : probes) {
        if (!same_presentation(merged, probe))
            return QStringLiteral("tệp kết quả hiển thị khác video gốc");
    }
    Q_UNUSED(part_paths);
    return {};
}
