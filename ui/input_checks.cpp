/*
 * Reads typed text as a whole number and turns the window's inputs into either a go-ahead or the
 * text that stops a run. Parsing judges only the form: "99" parses, and its range is judged later,
 * in inputs_problem. Nothing is stored between calls, so an answer reflects the folders and ffmpeg
 * as found at that moment.
 */
#include "input_checks.h"

#include "window_settings.h"

#include <QFileInfo>

#include <limits>

std::optional<qint64> parse_whole_number(const QString &text)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text, blanks alone and a lone sign end here.
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    bool previous_was_digit = false;
    for (; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('_')) {
            // "1_0" reads as 10; "_1", "1__0" and "1_" are refused.
            if (!previous_was_digit || i + 1 >= s.size())
                return std::nullopt;
            previous_was_digit = false;
            continue;
        }
        const int digit = s[i].digitValue();
        // digitValue() also gives 2 for a superscript two; the category test lets only decimal
        // digits through.
        if (digit < 0 || s[i].category() != QChar::Number_DecimalDigit)
            return std::nullopt;
        // Saturate: anything this large is refused by the range check anyway.
        value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                           : value * 10 + digit;
        previous_was_digit = true;
    }
    // The value saturates at the qint64 maximum, whose negation still fits.
    return negative ? -value : value;
}

QString missing_ffmpeg_text(Platform platform)
{
    QString text = QStringLiteral("Không tìm thấy ffmpeg! Hãy cài đặt FFmpeg và thêm vào PATH.");
    if (platform == Platform::Windows)
        text += QStringLiteral(" Tệp ffmpeg.exe phải nằm cùng thư mục với velkaro.exe: hãy giải nén lại toàn bộ"
                               " tệp zip.");
    return text;
}

std::optional<QString> inputs_problem(const RunInputs &inputs)
{
    if (!inputs.group_size)
        return QString();
    if (inputs.input_dir.isEmpty() || !QFileInfo::exists(inputs.input_dir))
        return QStringLiteral("Thư mục video không hợp lệ!");
    if (inputs.output_dir.isEmpty())
        return QStringLiteral("Bạn chưa chọn thư mục xuất video!");
    if (!QFileInfo(inputs.output_dir).isDir())
        return QStringLiteral("Thư mục Output không tồn tại!");
    // The first check has returned on an empty group_size, so it can be dereferenced here.
    if (!group_size_in_range(*inputs.group_size))
        return QStringLiteral("Số video ghép mỗi lần phải từ 2 đến 10!");
    if (find_program(QStringLiteral("ffmpeg")).isEmpty())
        return missing_ffmpeg_text();
    return std::nullopt;
}
