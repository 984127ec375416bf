/*
 * Turns the causes, skip reasons and events of a run into the Vietnamese lines and boxes the user
 * sees, and checks whether the output folder can take a result. Each text function picks a form by
 * its enum value, and forms with numbered blanks are filled by with_details, so the caller's
 * details must come in the order of the blanks. The functions keep no state and log nothing
 * themselves: they hand back text, or a RunIssue that pairs the cause with its text.
 */
#include "run_outcome.h"

#include "ffmpeg_libraries.h"

#include "clip_rules.h"
#include "names.h"

#include <QFileInfo>

// Every text a run writes of its own, beside the merge failures' (failure_text).

namespace {

// Units are powers of 1024, shown with one decimal. 1610612736 bytes give "1.5 GB", while one byte
// short of 2^30 is still under the GB limit and rounds to "1024.0 MB".
QString size_text(qint64 bytes)
{
    if (bytes >= qint64(1) << 30)
        return QStringLiteral("%1 GB").arg(double(bytes) / double(qint64(1) << 30), 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / double(1 << 20), 0, 'f', 1);
}

} // namespace

QString with_details(const QString &text, const QStringList &details)
{
    switch (details.size()) {
    // Without details the form is returned as it stands, so a form that has a blank would show its
    // "%1".
    case 0:
        return text;
    case 1:
        return text.arg(details[0]);
    case 2:
        // The overload with several arguments matters here. With the details "a%2.mp4" and
        // "b.mp4", chained arg calls would put the second name inside the first; a single call
        // leaves "a%2.mp4" whole.
        return text.arg(details[0], details[1]);
    // Three blanks are the most a form has (OutputFull); a fourth detail and later ones would be
    // dropped.
    default:
        return text.arg(details[0], details[1], details[2]);
    }
}

QString run_problem_text(RunProblem problem, const QStringList &details)
{
    QString text;
    switch (problem) {
    case RunProblem::None:
        return {};
    case RunProblem::OtherWindow:
        text = QStringLiteral("một cửa sổ Velkaro khác đang ghép thư mục video này (%1)");
        break;
    case RunProblem::ListingFailed:
        // The listing's message is the whole text. It goes in as a detail, so a "%1" inside it is
        // not taken for a blank.
        text = QStringLiteral("%1");
        break;
    case RunProblem::OutputGone:
        text = QStringLiteral("thư mục Output \"%1\" không còn tồn tại");
        break;
    case RunProblem::OutputFull:
        // The blanks are folder, bytes needed, bytes free. The sizes arrive as finished text from
        // size_text, so any caller that builds this problem itself has to format them first.
        text = QStringLiteral("không đủ chỗ trống trong thư mục Output \"%1\": cần %2, còn %3");
        break;
    case RunProblem::OutputNotWritable:
        text = QStringLiteral("không ghi được vào thư mục Output \"%1\" (%2)");
        break;
    case RunProblem::NoteNotWritten:
        text = QStringLiteral("không ghi được vào thư mục video \"%1\" (%2)");
        break;
    case RunProblem::SourceNotRemoved:
        text = QStringLiteral("không xóa được video gốc \"%1\"");
        break;
    case RunProblem::NoFfmpegLibraries:
        text = QStringLiteral("không nạp được thư viện FFmpeg (%1)");
        break;
    }
    return with_details(text, details);
}

QString ffmpeg_problem_text()
{
    const QString missing = ffmpeg_libraries_problem();
    // The empty string is the sign that the libraries serve: preview_run goes on only when it gets
    // one.
    return missing.isEmpty() ? QString() : run_problem_text(RunProblem::NoFfmpegLibraries, {missing});
}

RunIssue output_folder_problem(const QString &output_dir, const OutputNeed &need)
{
    // Builds the cause and its text together, so the two cannot disagree.
    const auto issue = [](RunProblem problem, const QStringList &details) {
        return RunIssue{problem, run_problem_text(problem, details)};
    };
    // The order decides which cause is told when several hold: a failed write comes first because
    // it brings the system's own reason. With the default OutputNeed this test and the one for
    // room both pass, leaving only the folder test.
    if (!need.write_error.isEmpty())
        return issue(RunProblem::OutputNotWritable, {output_dir, need.write_error});
    if (!QFileInfo(output_dir).isDir())
        return issue(RunProblem::OutputGone, {output_dir});
    // A negative `free` means unknown and skips the test, and room exactly equal to the need is
    // enough. The comparison is in bytes but the text is rounded: a need of 1610612736 with one
    // byte less free is refused, though both print as "1.5 GB".
    if (need.free >= 0 && need.free < need.bytes)
        return issue(RunProblem::OutputFull, {output_dir, size_text(need.bytes), size_text(need.free)});
    return {};
}

// Reasons that explain themselves return at once, with the name appended by plain concatenation,
// and ignore `why`. The last four put `why` in the first blank and the name in the second, so they
// need a cause from the caller.
QString skip_line(SkipReason reason, const QString &name, const QString &why)
{
    QString text;
    switch (reason) {
    case SkipReason::None:
        // No reason gives an empty line, not a skip. The preview's keep() counts and logs whatever
        // it is given, so its callers test for None first.
        return {};
    case SkipReason::BadName:
        // This name holds a line break, so it goes through quoted_name; the other cases show the
        // name as it came.
        return QStringLiteral("⚠️ Bỏ qua (tên tệp chứa ký tự xuống dòng): ") + quoted_name(name);
    case SkipReason::Unreadable:
        return QStringLiteral("⚠️ Bỏ qua video lỗi (không đọc được): ") + name;
    case SkipReason::DroppedStreams:
        return QStringLiteral("⚠️ Bỏ qua (có phụ đề hoặc nhiều luồng âm thanh, ghép sẽ mất dữ liệu): ") + name;
    case SkipReason::HiddenPictures:
        return QStringLiteral("⚠️ Bỏ qua (video đã cắt, có khung hình bị ẩn; ghép sẽ hiện lại phần đã cắt): ") + name;
    case SkipReason::OpenGop:
        return QStringLiteral("⚠️ Bỏ qua (video bắt đầu giữa một GOP mở, hình đầu dựa vào hình trước đó; "
                              "ghép sẽ làm hỏng hình): ")
               + name;
    case SkipReason::CodecNotInMp4:
        return QStringLiteral("⚠️ Bỏ qua (định dạng hình hoặc tiếng không chép được vào MP4): ") + name;
    case SkipReason::StillWritten:
        return QStringLiteral("⚠️ Bỏ qua (video đang được ghi, có thể chưa xong): ") + name;
    case SkipReason::UnreadableName:
        return QStringLiteral("⚠️ Bỏ qua (tên tệp không đọc được): ") + name;
    case SkipReason::SymbolicLink:
        return QStringLiteral("⚠️ Bỏ qua (là liên kết, không phải tệp video): ") + name;
    case SkipReason::Folder:
        return QStringLiteral("⚠️ Bỏ qua (là thư mục, không phải tệp video): ") + name;
    case SkipReason::NotRegularFile:
        return QStringLiteral("⚠️ Bỏ qua (không phải tệp video thông thường): ") + name;
    case SkipReason::NoPartner:
        return QStringLiteral("⚠️ Bỏ qua (không có video cùng định dạng để ghép): ") + name;
    case SkipReason::NoPartnerLeft:
        return QStringLiteral("⚠️ Bỏ qua (không còn video cùng định dạng để ghép): ") + name;
    case SkipReason::ChangedWhileMerged:
        return QStringLiteral("⚠️ Video gốc đã thay đổi trong khi ghép, giữ nguyên: ") + name;
    case SkipReason::NotConvertible:
        text = QStringLiteral("⚠️ Bỏ qua (không chuyển đổi được: %1): %2");
        break;
    case SkipReason::ConversionFailed:
        text = QStringLiteral("⚠️ Bỏ qua (chuyển đổi không đạt: %1): %2");
        break;
    case SkipReason::FailsAtBothEnds:
        text = QStringLiteral("⚠️ Bỏ qua (%1): %2");
        break;
    case SkipReason::GroupFailed:
        text = QStringLiteral("⚠️ Bỏ qua (ghép thất bại: %1): %2");
        break;
    }
    // Reached only by the reasons that have a cause. Both details go in at one pass, so a "%2"
    // within `why` stays as it is.
    return with_details(text, {why, name});
}

// Counts, too, are passed as strings: StuckClips with {"2"} reports two clips left. A form without
// blanks is called with no details and comes back unchanged.
QString run_text(RunText text, const QStringList &details)
{
    QString form;
    switch (text) {
    case RunText::Merging:
        form = QStringLiteral("🎬 Đang ghép: %1");
        break;
    case RunText::TimecodesLost:
        form = QStringLiteral("⚠️ Mã thời gian (timecode) riêng của các video sau video đầu không được giữ trong "
                              "tệp kết quả.");
        break;
    case RunText::SavedAs:
        form = QStringLiteral("💾 Lưu với tên: %1");
        break;
    case RunText::PartsOf:
        form = QStringLiteral("📄 Các video trong \"%1\": %2");
        break;
    case RunText::MergedRemovingSources:
        form = QStringLiteral("✔ Ghép xong → Xóa video gốc");
        break;
    case RunText::NextCycle:
        // This form ends in a line break of its own, unlike the others here.
        form = QStringLiteral("🔁 Tiếp tục vòng lặp...\n");
        break;
    case RunText::MergeFailed:
        form = QStringLiteral("❌ Ghép thất bại, giữ nguyên video gốc: %1");
        break;
    case RunText::SourceChanged:
        form = QStringLiteral("⚠️ Video gốc đã thay đổi, giữ nguyên: %1");
        break;
    case RunText::StillInSource:
        form = QStringLiteral("⚠️ Đã có trong \"%1\" nhưng vẫn còn trong thư mục nguồn (lần chạy sau sẽ xóa nốt): %2");
        break;
    case RunText::SourcesChangedWhileMerged:
        // Worded as a bare cause, in lower case and without an icon, unlike the log lines around
        // it.
        form = QStringLiteral("video gốc đã thay đổi trong khi ghép");
        break;
    case RunText::ConvertingOdd:
        form = QStringLiteral("🎞 Đang chuyển đổi %1 video khác định dạng để ghép...");
        break;
    case RunText::StuckClips:
        form = QStringLiteral("⚠️ Còn %1 video không ghép được trong thư mục nguồn.");
        break;
    case RunText::Done:
        form = QStringLiteral("🎉 Hoàn thành! Không còn video để ghép.");
        break;
    case RunText::ErrorLine:
        // The detail can be a text that run_problem_text has already filled; a path with a "%1" in
        // it still comes through intact, since the form is filled only once.
        form = QStringLiteral("❌ Lỗi: %1");
        break;
    case RunText::ErrorTitle:
        form = QStringLiteral("Lỗi");
        break;
    case RunText::ErrorBox:
        form = QStringLiteral("Đã dừng ghép video: %1");
        break;
    case RunText::StoppedLine:
        form = QStringLiteral("⏹ Đã dừng theo yêu cầu.");
        break;
    case RunText::StoppedTitle:
        form = QStringLiteral("Đã dừng");
        break;
    case RunText::StoppedBox:
        form = QStringLiteral("Đã dừng ghép video. Các video chưa ghép vẫn còn trong thư mục nguồn.");
        break;
    case RunText::DoneTitle:
        form = QStringLiteral("Xong!");
        break;
    case RunText::DoneBox:
        form = QStringLiteral("Đã ghép xong tất cả video.");
        break;
    case RunText::DoneWithStuckBox:
        form = QStringLiteral("Đã ghép xong. Còn %1 video không ghép được trong thư mục nguồn.");
        break;
    }
    return with_details(form, details);
}
