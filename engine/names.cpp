/*
 * Builds the file names a merge writes and recognises some of them again later, and turns names
 * into quoted text for messages. Result names come from the sources' stems joined with
 * underscores; output_name shortens that join until it meets the platform's limits. Temporary
 * results and removal notes instead get a fixed prefix, a random tag and an ending, and the
 * matching checks accept just that shape, so both sides must change together. Nothing here creates
 * or opens a file; same_folder does ask the file system to resolve paths.
 */
#include "names.h"

#include <QFileInfo>

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

bool is_printable(char32_t code_point)
{
    // The plain space is in category Separator_Space too, so without this early return it would be
    // escaped as \x20. A no-break space does get escaped, as \xa0.
    if (code_point == U' ')
        return true;
    switch (QChar::category(code_point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t code_point)
{
    if (code_point < 0x100)
        return QStringLiteral("\\x%1").arg(uint(code_point), 2, 16, QLatin1Char('0'));
    if (code_point < 0x10000)
        return QStringLiteral("\\u%1").arg(uint(code_point), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(code_point), 8, 16, QLatin1Char('0'));
}

} // namespace

// Cuts at the last dot, so "a.b.mp4" gives "a.b". A name with no dot, or with nothing but dots
// before the last one, such as ".mp4" or "..mp4", is returned whole, so a non-empty name never
// yields an empty stem.
QString file_stem(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.left(dot);
    }
    return name;
}

namespace {

QStringList stems_of(const QStringList &files)
{
    QStringList stems;
    stems.reserve(files.size());
    for (const QString &name : files)
        stems << file_stem(name);
    return stems;
}

} // namespace

// The full join with no length limit; output_name gives the same name for copy 1 when it fits.
QString base_name(const QStringList &files)
{
    return stems_of(files).join(QLatin1Char('_')) + QStringLiteral(".mp4");
}

QString output_name(const QStringList &files, const QString &output_dir, int copy_number, Platform platform)
{
    const QString ending = (copy_number > 1 ? QStringLiteral(" (%1)").arg(copy_number) : QString())
                           + QStringLiteral(".mp4");
    const NameLimits limits = name_limits(platform);
    // Measures the complete name, copy number and extension included, so shortening eats into the
    // stems and never the ending. A max_path_units of 0 means there is no path limit.
    const auto fits = [&](const QString &stem) {
        const QString name = stem + ending;
        if (name_units(name, platform) > limits.max_name_units)
            return false;
        return limits.max_path_units == 0
               || name_units(join_path(output_dir, name, platform), platform) <= limits.max_path_units;
    };

    const QStringList stems = stems_of(files);
    const QString whole = stems.join(QLatin1Char('_'));
    if (fits(whole))
        return whole + ending;
    // The leading stems that fit, and how many were left out.
    for (qsizetype kept = stems.size() - 1; kept >= 1; --kept) {
        // Tries the longest shortening first: of five stems with three kept, "a_b_c_…+2". With a
        // single file the loop is skipped.
        const QString stem = QStringList(stems.mid(0, kept)).join(QLatin1Char('_'))
                             + QStringLiteral("_…+%1").arg(stems.size() - kept);
        if (fits(stem))
            return stem + ending;
    }
    // Even the first stem is too long: cut it between code points.
    const QString rest = stems.size() > 1 ? QStringLiteral("_…+%1").arg(stems.size() - 1) : QStringLiteral("…");
    QString first = stems.front();
    while (!first.isEmpty() && !fits(first + rest)) {
        // A surrogate pair takes two units and goes as a whole, so no half character is left at
        // the cut.
        first.chop(first.size() >= 2 && first.back().isLowSurrogate() ? 2 : 1);
    }
    return first + rest + ending;
}

QString quoted_name(const QString &name)
{
    // Double quotes are used just when the name has a single quote and no double one. With both
    // present, single quotes stay and the inner ones are escaped.
    const bool use_double_quotes = name.contains(QLatin1Char('\'')) && !name.contains(QLatin1Char('"'));
    const QChar quote = use_double_quotes ? QLatin1Char('"') : QLatin1Char('\'');

    QString out;
    out.reserve(name.size() + 2);
    out += quote;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t code_point = name.at(i).unicode();
        // A lone surrogate (possible in a Windows file name) stays one code point.
        if (QChar::isHighSurrogate(code_point) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            code_point = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        }
        if (code_point == U'\\')
            out += QStringLiteral("\\\\");
        else if (code_point == U'\'' && !use_double_quotes)
            out += QStringLiteral("\\'");
        else if (code_point == U'\t')
            out += QStringLiteral("\\t");
        else if (code_point == U'\n')
            out += QStringLiteral("\\n");
        else if (code_point == U'\r')
            out += QStringLiteral("\\r");
        else if (!is_printable(code_point))
            out += hex_escape(code_point);
        else
            out += QString::fromUcs4(&code_point, 1);
    }
    out += quote;
    return out;
}

QString list_form(const QStringList &names)
{
    QStringList quoted;
    quoted.reserve(names.size());
    for (const QString &name : names)
        quoted << quoted_name(name);
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace {

const QString kUnfinishedPrefix = QStringLiteral("~đang-ghép-");
const QString kNotePrefix = QStringLiteral("~velkaro-đang-xóa-");

QString random_tag()
{
    // Padding keeps the tag at eight lowercase digits, which has_tagged_form requires.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

bool has_tagged_form(const QString &name, const QString &prefix, const QString &ending)
{
    static const QRegularExpression tag(QStringLiteral("^[0-9a-f]{8}$"));
    // The ending may differ in case, but the prefix and the tag must match exactly.
    if (!name.startsWith(prefix) || !name.endsWith(ending, Qt::CaseInsensitive))
        return false;
    return tag.match(name.mid(prefix.size(), name.size() - prefix.size() - ending.size())).hasMatch();
}

} // namespace

QString unfinished_result_name()
{
    return kUnfinishedPrefix + random_tag() + QStringLiteral(".mp4");
}

bool is_unfinished_result_name(const QString &name)
{
    return has_tagged_form(name, kUnfinishedPrefix, QStringLiteral(".mp4"));
}

QString removal_note_name()
{
    return kNotePrefix + random_tag() + QStringLiteral(".json");
}

bool is_removal_note_name(const QString &name)
{
    return has_tagged_form(name, kNotePrefix, QStringLiteral(".json"));
}

bool same_folder(const QString &input_dir, const QString &output_dir)
{
    const QFileInfo input(input_dir), output(output_dir);
    const QString a = input.canonicalFilePath(), b = output.canonicalFilePath();
    // A canonical path is empty when the folder does not exist; absolute paths then decide. If
    // just the output is missing, the two differ.
    return a.isEmpty() ? input.absoluteFilePath() == output.absoluteFilePath() : a == b;
}
