/*
 * Maps each merge failure cause to a fixed Vietnamese sentence or a template with numbered blanks,
 * then hands that and the caller's details to with_details for the finished text.
 */
#include "merge_failure.h"

#include "run_outcome.h"

QString failure_text(MergeFailure failure, const QStringList &details)
{
    QString text;
    // There is no default case: a cause added to the enum without a case here would leave the text
    // empty, and a compiler that warns about unhandled enum values can point it out.
    switch (failure) {
    // Returns before with_details, so success gives an empty string whatever details came along.
    case MergeFailure::None:
        return {};
    case MergeFailure::NameWithLineBreak:
        text = QStringLiteral("tên tệp chứa ký tự xuống dòng");
        break;
    case MergeFailure::ClipsNotAlike:
        text = QStringLiteral("các video không cùng định dạng");
        break;
    case MergeFailure::LockNotCreated:
        // Takes two details, path first and then error; swapped, the error would stand between the
        // quotes as the file name.
        text = QStringLiteral("không tạo được tệp khóa \"%1\" (%2)");
        break;
    // These three have no wording of their own: the first detail is the whole message, so a caller
    // has to supply it.
    case MergeFailure::OutputNotWritable:
    case MergeFailure::NotNoted:
    case MergeFailure::NotPublished:
        text = QStringLiteral("%1");
        break;
    case MergeFailure::ListNotWritten:
        text = QStringLiteral("không ghi được tệp danh sách \"%1\"");
        break;
    case MergeFailure::ToolNotStarted:
        text = QStringLiteral("không chạy được ffmpeg (%1)");
        break;
    case MergeFailure::Stopped:
        text = QStringLiteral("đã dừng theo yêu cầu");
        break;
    case MergeFailure::ToolCrashed:
        text = QStringLiteral("ffmpeg bị dừng đột ngột");
        break;
    case MergeFailure::ToolExitCode:
        // With the details {"1"} this reads "ffmpeg thoát với mã 1".
        text = QStringLiteral("ffmpeg thoát với mã %1");
        break;
    case MergeFailure::NoResult:
        text = QStringLiteral("không tìm thấy tệp kết quả");
        break;
    case MergeFailure::PartUnreadable:
        text = QStringLiteral("không đọc được video gốc");
        break;
    case MergeFailure::ResultMissesData:
        text = QStringLiteral("tệp kết quả thiếu dữ liệu");
        break;
    case MergeFailure::ResultDiffers:
        text = QStringLiteral("dữ liệu trong tệp kết quả khác video gốc");
        break;
    case MergeFailure::ShowsCut:
        text = QStringLiteral("tệp kết quả phát lại phần đã cắt khỏi video gốc");
        break;
    case MergeFailure::Retimed:
        text = QStringLiteral("thời gian trong tệp kết quả khác video gốc");
        break;
    case MergeFailure::OutOfSync:
        text = QStringLiteral("hình và tiếng trong tệp kết quả lệch nhau");
        break;
    case MergeFailure::ShownOtherwise:
        text = QStringLiteral("tệp kết quả hiển thị khác video gốc");
        break;
    case MergeFailure::PartUndecodable:
        text = QStringLiteral("không giải mã được video gốc để kiểm tra chỗ nối");
        break;
    case MergeFailure::JoinsDiffer:
        text = QStringLiteral("hình ở chỗ nối trong tệp kết quả khác video gốc");
        break;
    // worse_join in the merge check ranks this above JoinsDiffer, so where its two verdicts are
    // one of each, this is the one reported.
    case MergeFailure::JoinsUndecodable:
        text = QStringLiteral("không giải mã được tệp kết quả để kiểm tra chỗ nối");
        break;
    case MergeFailure::ResultNotFlushed:
        text = QStringLiteral("không ghi được tệp kết quả xuống đĩa (%1)");
        break;
    case MergeFailure::OutputFolderNotFlushed:
        text = QStringLiteral("không ghi được thư mục Output xuống đĩa (%1)");
        break;
    }
    return with_details(text, details);
}
