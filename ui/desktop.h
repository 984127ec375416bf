#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// What the window asks of the desktop around a run. Each one is a seam:
// tests put in their own and note the calls.
struct DesktopHooks
{
    // Called when a run starts and when it is over (ended, stopped or
    // failed): the computer must not go to sleep in between. The display
    // may still turn off.
    std::function<void()> keep_awake;
    std::function<void()> allow_sleep;
    // The window's taskbar button asks for attention.
    std::function<void(QWidget *window)> alert;
    // The folder a "Chọn" button puts into its entry, asked in a dialog that
    // opens at `start`; empty when the user cancelled.
    std::function<QString(QWidget *parent, const QString &start)> choose_folder;
    // The file "Lưu nhật ký…" writes to; empty when the user cancelled.
    std::function<QString(QWidget *parent, const QString &suggested)> choose_log_file;
    // Shows a folder in the file manager.
    std::function<void(const QUrl &folder)> open_folder;
};

#ifdef Q_OS_WIN
// The Windows call behind keeping awake (SetThreadExecutionState, whose
// flags and result it takes and gives). Tests put in one that notes each
// call and passes it on, to see it made by a real run.
extern unsigned long (*execution_state_call)(unsigned long flags);
#endif

// The real ones. Keeping awake is `SetThreadExecutionState` on Windows and
// logind's sleep inhibitor on Linux (where Qt has D-Bus and there is a
// system bus); elsewhere it does nothing. Called on the GUI thread only.
DesktopHooks system_desktop();
