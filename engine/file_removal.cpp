#include "file_removal.h"

#include "durable_files.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString remove_input_file(const QString &folder, const QString &name, Removal how, const QString &delete_failure)
{
    const QString path = join_path(folder, name);
    if (how == Removal::Delete)
        return remove_file_patiently(path) ? QString() : delete_failure;

    const QString failure = QStringLiteral("không chuyển được vào Thùng rác: ") + name;
    QString in_trash;
    if (!move_to_trash_patiently(path, &in_trash))
        return failure;
    if (in_trash.isEmpty())
        return failure;
    // Qt 6.4 on Linux, when it cannot make the home trash, moves the file
    // into "files" under the working directory (its note into "info") and
    // says so with a relative path. That is no trash: the file goes back and
    // what Qt made there goes, as far as it is empty.
    if (QDir::isRelativePath(in_trash)) {
        if (QFileInfo::exists(in_trash) && !QFileInfo::exists(path))
            QFile::rename(in_trash, path);
        const QFileInfo parked(in_trash);
        QDir top = parked.dir();
        top.cdUp();
        QFile::remove(top.filePath(QStringLiteral("info/") + parked.fileName() + QStringLiteral(".trashinfo")));
        top.rmdir(QStringLiteral("files"));
        top.rmdir(QStringLiteral("info"));
        return failure;
    }
    return {};
}
