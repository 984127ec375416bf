#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

// Takes a folder dropped from the file manager; any other drop onto the
// entry does nothing.
class FolderDropFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The folder a drop onto an entry stands for: one local folder, or nothing;
// with the platform's separators, as the folder dialog's choice is shown.
std::optional<QString> dropped_folder(const QList<QUrl> &urls);

// The clip folder the program was started with (a folder dropped onto its
// icon, or named on its command line): the one argument after the program,
// when it is an existing folder; written as a dropped folder is.
std::optional<QString> folder_argument(const QStringList &arguments);

// Where the folder dialog opens for an entry's text: the folder the text
// names, or the nearest existing folder above it; `fallback` when it names
// none (nothing typed, a relative name that is not there, a drive that is
// gone). Never the working directory by default: for the zip's users that
// is the program's folder full of DLLs.
QString dialog_start_folder(const QString &text, const QString &fallback);
// The user's Videos folder, else the home folder.
QString default_dialog_folder();

// The captions of the two "Chọn" buttons' dialogs.
extern const QString kInputDialogTitle;
extern const QString kOutputDialogTitle;

// Asks for a folder in a dialog captioned `title`, starting at the one the
// entry names (else at `fallback`, else default_dialog_folder()), and puts it
// into the entry with the platform's separators; a cancelled dialog leaves
// the entry as it was. `choose` is the dialog (DesktopHooks::choose_folder);
// empty: Qt's own.
void select_folder(QLineEdit *entry, const QString &title,
                   const std::function<QString(QWidget *parent, const QString &title, const QString &start)> &choose = {},
                   const QString &fallback = {});
