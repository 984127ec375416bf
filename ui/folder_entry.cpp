/*
 * Fills folder entries from drops and dialogs, and checks a folder given on the command line.
 * Drops and the command line accept only an existing folder, while a dialog's start is searched
 * for upwards from the entry's text. Paths put into an entry get the platform's separators.
 */
#include "folder_entry.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QStandardPaths>

bool FolderDropFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag-enter event derives from the drag-move event, so one cast serves both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        if (dropped_folder(drag->mimeData()->urls()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Handled even when refused, so the line edit never sees the URLs and cannot insert them
        // as text. Drags without URLs return false above and keep its usual text handling.
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        if (const std::optional<QString> folder = dropped_folder(drop->mimeData()->urls())) {
            // The cast is unchecked: install this filter on QLineEdit objects only.
            static_cast<QLineEdit *>(watched)->setText(*folder);
            drop->acceptProposedAction();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

std::optional<QString> dropped_folder(const QList<QUrl> &urls)
{
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    // As the folder dialog gives it: with the platform's separators.
    return QDir::toNativeSeparators(path);
}

std::optional<QString> folder_argument(const QStringList &arguments)
{
    // The first argument is the program itself, so two entries mean exactly one folder was named.
    if (arguments.size() != 2)
        return std::nullopt;
    const QFileInfo folder(arguments[1]);
    if (arguments[1].isEmpty() || !folder.isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(folder.absoluteFilePath());
}

QString dialog_start_folder(const QString &text, const QString &fallback)
{
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(text.trimmed()));
    // Up through the folders the text itself names; a relative name's walk
    // ends before the working directory.
    while (!path.isEmpty() && path != QLatin1String(".")) {
        const QFileInfo info(path);
        if (info.isDir())
            return info.absoluteFilePath();
        // With only /videos existing, /videos/trip/old goes to /videos/trip, then /videos, which
        // is returned. A missing relative old/clips goes to old, then ".", and ends at the
        // fallback. A root is its own parent, which would loop forever without the check below.
        const QString parent = info.path();
        if (parent == path)
            break;
        path = parent;
    }
    return fallback;
}

QString default_dialog_folder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return !videos.isEmpty() && QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

const QString kInputDialogTitle = QStringLiteral("Chọn thư mục chứa video");
const QString kOutputDialogTitle = QStringLiteral("Chọn thư mục Output");

void select_folder(QLineEdit *entry, const QString &title,
                   const std::function<QString(QWidget *, const QString &, const QString &)> &choose,
                   const QString &fallback)
{
    const QString start = dialog_start_folder(entry->text(), fallback.isEmpty() ? default_dialog_folder() : fallback);
    const QString folder = choose ? choose(entry->window(), title, start)
                                  : QFileDialog::getExistingDirectory(entry->window(), title, start);
    // An empty answer means cancelled; setting it would wipe the entry's text.
    if (!folder.isEmpty())
        entry->setText(QDir::toNativeSeparators(folder));
}

