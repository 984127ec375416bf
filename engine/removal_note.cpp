#include "removal_note.h"

#include "names.h"
#include "run_outcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// 64-bit numbers as decimal text: JSON numbers are doubles.
QJsonObject stamp_json(const FileStamp &stamp)
{
    return {{QStringLiteral("size"), QString::number(stamp.size)},
            {QStringLiteral("modified_ns"), QString::number(stamp.modified_ns)},
            {QStringLiteral("changed_ns"), QString::number(stamp.changed_ns)},
            {QStringLiteral("volume"), QString::number(stamp.volume)},
            {QStringLiteral("index"), QString::number(stamp.index)}};
}

std::optional<FileStamp> stamp_from(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    FileStamp stamp;
    bool size_ok = false, modified_ok = false, volume_ok = false, index_ok = false;
    stamp.size = object.value(QStringLiteral("size")).toString().toLongLong(&size_ok);
    stamp.modified_ns = object.value(QStringLiteral("modified_ns")).toString().toLongLong(&modified_ok);
    stamp.volume = object.value(QStringLiteral("volume")).toString().toULongLong(&volume_ok);
    stamp.index = object.value(QStringLiteral("index")).toString().toULongLong(&index_ok);
    // A note written before the change time was kept has none: its clips
    // then count as changed and stay.
    stamp.changed_ns = object.value(QStringLiteral("changed_ns")).toString().toLongLong();
    if (!size_ok || !modified_ok || !volume_ok || !index_ok)
        return std::nullopt;
    stamp.ok = true;
    return stamp;
}

// Entries of a folder, all of them, unfinished results too.
QStringList mp4_entries(const QString &folder)
{
    // Name filters match regardless of case unless told otherwise.
    return QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden | QDir::System);
}

// The result a note names, found by its identity: it was renamed to its
// final name after the note was written. Empty when it is not there as it
// was verified.
QString find_result(const PendingRemoval &pending)
{
    for (const QString &name : mp4_entries(pending.output_dir)) {
        if (file_stamp(join_path(pending.output_dir, name)).unchanged_but_renamed_since(pending.result))
            return name;
    }
    return {};
}

// A part still as it was noted is what the result holds; one that changed
// since is another file now and stays.
bool part_as_noted(const QString &input_dir, const PendingRemoval::Part &part)
{
    return file_stamp(join_path(input_dir, part.name)).unchanged_since(part.stamp);
}

// An unfinished result nobody holds was left by a run that died.
bool left_unfinished(const QString &path)
{
    return is_unfinished_result_name(QFileInfo(path).fileName()) && !file_is_held(path);
}

EarlierWork::Note note_work(const QString &input_dir, const QString &note_path)
{
    EarlierWork::Note work;
    work.path = note_path;
    QFile file(note_path);
    const std::optional<PendingRemoval> pending =
        file.open(QIODevice::ReadOnly) ? parse_note(file.readAll()) : std::nullopt;
    file.close();
    // Written only in full and flushed before any deletion: a note that
    // does not parse was cut short before its group's first deletion.
    if (!pending)
        return work;
    for (const PendingRemoval::Part &part : pending->parts)
        work.parts << part.name;
    work.result = find_result(*pending);
    // Never published: the parts are all the user has.
    if (work.result.isEmpty() || is_unfinished_result_name(work.result)) {
        work.fate = EarlierWork::Note::Fate::ResultMissing;
        return work;
    }
    work.fate = EarlierWork::Note::Fate::Finish;
    for (const PendingRemoval::Part &part : pending->parts) {
        if (part_as_noted(input_dir, part))
            work.to_remove.push_back(part);
    }
    return work;
}

// Each line as the run logs it once done, and as the preview says it first.
enum class Tense { Done, Planned };

QString said(Tense tense, const QString &done, const QString &planned)
{
    return tense == Tense::Done ? done : planned;
}

QString cut_note_line(const EarlierWork::Note &note, Tense tense)
{
    return said(tense, QStringLiteral("🧹 Bỏ ghi chú ghi dở của lần chạy trước (chưa video gốc nào bị xóa): "),
                QStringLiteral("🧹 Sẽ bỏ ghi chú ghi dở của lần chạy trước (chưa video gốc nào bị xóa): "))
           + QFileInfo(note.path).fileName();
}

QString result_missing_line(const EarlierWork::Note &note, Tense tense)
{
    return said(tense, QStringLiteral("⚠️ Không thấy tệp kết quả của lần chạy trước, giữ nguyên video gốc: "),
                QStringLiteral("⚠️ Không thấy tệp kết quả của lần chạy trước, sẽ giữ nguyên video gốc: "))
           + list_form(note.parts);
}

QString part_line(const EarlierWork::Note &note, const PendingRemoval::Part &part, Tense tense)
{
    return said(tense, QStringLiteral("🧹 Xóa video gốc đã ghép vào \"%1\" ở lần chạy trước: %2"),
                QStringLiteral("🧹 Sẽ xóa video gốc đã ghép vào \"%1\" ở lần chạy trước: %2"))
        .arg(note.result, part.name);
}

QString unfinished_line(qsizetype count, Tense tense)
{
    return said(tense, QStringLiteral("🧹 Đã xóa %1 tệp ghép dở của lần chạy trước."),
                QStringLiteral("🧹 Sẽ xóa %1 tệp ghép dở của lần chạy trước."))
        .arg(count);
}

// A note that stays would be settled again by every run: say so.
void remove_note(const QString &note_path, const std::function<void(const QString &)> &log)
{
    QFile note(note_path);
    if (!note.remove())
        log(QStringLiteral("⚠️ Không xóa được ghi chú của lần chạy trước \"%1\" (%2)")
                .arg(QDir::toNativeSeparators(note_path), note.errorString()));
}

} // namespace

QByteArray note_text(const PendingRemoval &pending)
{
    QJsonArray parts;
    for (const PendingRemoval::Part &part : pending.parts)
        parts.append(QJsonObject{{QStringLiteral("name"), part.name}, {QStringLiteral("stamp"), stamp_json(part.stamp)}});
    const QJsonObject note{{QStringLiteral("output_dir"), pending.output_dir},
                           {QStringLiteral("result"), stamp_json(pending.result)},
                           {QStringLiteral("parts"), parts}};
    return QJsonDocument(note).toJson();
}

std::optional<PendingRemoval> parse_note(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject note = document.object();
    PendingRemoval pending;
    pending.output_dir = note.value(QStringLiteral("output_dir")).toString();
    const std::optional<FileStamp> result = stamp_from(note.value(QStringLiteral("result")));
    if (pending.output_dir.isEmpty() || !result)
        return std::nullopt;
    pending.result = *result;
    for (const QJsonValue &value : note.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        const QString name = part.value(QStringLiteral("name")).toString();
        const std::optional<FileStamp> stamp = stamp_from(part.value(QStringLiteral("stamp")));
        // A name with a folder in it is no clip of this folder.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || !stamp)
            return std::nullopt;
        pending.parts.push_back({name, *stamp});
    }
    if (pending.parts.empty())
        return std::nullopt;
    return pending;
}

bool RemovalNote::write(const QString &input_dir, const PendingRemoval &pending, QString *error)
{
    drop();
    auto file = std::make_unique<HeldFile>();
    for (int attempt = 0; attempt < 16; ++attempt) {
        path_ = join_path(input_dir, removal_note_name());
        const HeldFile::Outcome opened = file->create_new(path_);
        if (opened == HeldFile::Outcome::Exists)
            continue;
        if (opened != HeldFile::Outcome::Held)
            break;
        PendingRemoval absolute = pending;
        absolute.output_dir = QFileInfo(pending.output_dir).absoluteFilePath();
        if (file->append(note_text(absolute)) && file->flush() && flush_folder(input_dir, error)) {
            file_ = std::move(file);
            return true;
        }
        break;
    }
    if (error && error->isEmpty())
        *error = file->error();
    file->close();
    QFile::remove(path_);
    return false;
}

void RemovalNote::drop()
{
    if (!file_)
        return;
    file_->close();
    file_.reset();
    QFile::remove(path_);
}

EarlierWork find_earlier_work(const QString &input_dir, const QString &output_dir)
{
    EarlierWork work;
    const QStringList notes = QDir(input_dir).entryList({QStringLiteral("~*.json")}, QDir::Files | QDir::Hidden);
    for (const QString &name : notes) {
        const QString path = join_path(input_dir, name);
        if (!is_removal_note_name(name) || file_is_held(path))
            continue; // another run's, still under way
        work.notes.push_back(note_work(input_dir, path));
    }
    QStringList folders{input_dir};
    if (QFileInfo(output_dir).absoluteFilePath() != QFileInfo(input_dir).absoluteFilePath())
        folders << output_dir;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &name : mp4_entries(folder)) {
            if (const QString path = join_path(folder, name); left_unfinished(path))
                work.unfinished << path;
        }
    }
    return work;
}

QStringList planned_lines(const EarlierWork &work)
{
    QStringList lines;
    for (const EarlierWork::Note &note : work.notes) {
        switch (note.fate) {
        case EarlierWork::Note::Fate::CutShort:
            lines << cut_note_line(note, Tense::Planned);
            break;
        case EarlierWork::Note::Fate::ResultMissing:
            lines << result_missing_line(note, Tense::Planned);
            break;
        case EarlierWork::Note::Fate::Finish:
            for (const PendingRemoval::Part &part : note.to_remove)
                lines << part_line(note, part, Tense::Planned);
            break;
        }
    }
    if (!work.unfinished.isEmpty())
        lines << unfinished_line(work.unfinished.size(), Tense::Planned);
    return lines;
}

EarlierRuns settle_earlier_runs(const QString &input_dir, const QString &output_dir, Removal how,
                                const std::function<void(const QString &line)> &log)
{
    EarlierRuns earlier;
    const EarlierWork work = find_earlier_work(input_dir, output_dir);
    for (const EarlierWork::Note &note : work.notes) {
        switch (note.fate) {
        case EarlierWork::Note::Fate::CutShort:
            log(cut_note_line(note, Tense::Done));
            break;
        case EarlierWork::Note::Fate::ResultMissing:
            log(result_missing_line(note, Tense::Done));
            break;
        case EarlierWork::Note::Fate::Finish:
            for (const PendingRemoval::Part &part : note.to_remove) {
                // Looked at again just before it goes: the deletions before
                // it take time, the trash's most of all.
                if (!part_as_noted(input_dir, part))
                    continue;
                const QString error = remove_input_file(input_dir, part.name, how,
                                                        run_problem_text(RunProblem::SourceNotRemoved, {part.name}));
                if (!error.isEmpty()) {
                    earlier.ok = false;
                    earlier.error = error;
                    return earlier; // the note stays for the next run
                }
                ++earlier.parts_removed;
                log(part_line(note, part, Tense::Done));
            }
            break;
        }
        remove_note(note.path, log);
    }
    for (const QString &path : work.unfinished) {
        if (left_unfinished(path) && QFile::remove(path))
            ++earlier.unfinished_removed;
    }
    if (earlier.unfinished_removed > 0)
        log(unfinished_line(earlier.unfinished_removed, Tense::Done));
    return earlier;
}
