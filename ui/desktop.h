#pragma once

#include "run_end_actions.h"

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// What a taskbar button's progress shows, as Windows draws it.
enum class TaskbarProgress {
    None,   // no progress: no run, or one that ended well or was stopped
    Normal, // green: merging
    Paused, // yellow: waiting for another window's merge
    Error,  // red: the run ended with a failure
};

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
    // The folder a "Chọn" button puts into its entry, asked in a dialog with
    // the caption `title` that opens at `start`; empty when the user cancelled.
    std::function<QString(QWidget *parent, const QString &title, const QString &start)> choose_folder;
    // The file "Lưu nhật ký…" writes to; empty when the user cancelled.
    std::function<QString(QWidget *parent, const QString &suggested)> choose_log_file;
    // Shows a folder in the file manager.
    std::function<void(const QUrl &folder)> open_folder;
    // The window is about to be shown for the first time: its title bar is
    // to be drawn dark, as the window is.
    std::function<void(QWidget *window)> dark_title_bar;
    // The window's taskbar button shows how far the run is, `permille` of
    // 1000 (ignored for None).
    std::function<void(QWidget *window, TaskbarProgress state, int permille)> taskbar_progress;
    // A run ended while the window was not in front: the outcome in a
    // notification, with the system's sound.
    std::function<void(QWidget *window, const QString &title, const QString &text)> notify;
    // Sleep or shut-down after a run that ended normally; `failed` is told
    // why not.
    std::function<void(WhenDone action, const std::function<void(const QString &failure)> &failed)> power;
    // Whether another window's run is going (other_run_going).
    std::function<bool(const QString &own_lock)> other_run_going;
};

#ifdef Q_OS_WIN
// The Windows call behind keeping awake (SetThreadExecutionState, whose
// flags and result it takes and gives). Tests put in one that notes each
// call and passes it on, to see it made by a real run.
extern unsigned long (*execution_state_call)(unsigned long flags);
// The same for the title bar (DwmSetWindowAttribute with a BOOL value) and
// the taskbar button (ITaskbarList3::SetProgressState with TBPF_* flags,
// ITaskbarList3::SetProgressValue); each gives the call's HRESULT.
extern long (*window_attribute_call)(void *window, unsigned long attribute, int value);
extern long (*progress_state_call)(void *window, int flags);
extern long (*progress_value_call)(void *window, unsigned long long done, unsigned long long total);
#endif

// The real ones. Keeping awake is `SetThreadExecutionState` on Windows and
// logind's sleep inhibitor on Linux (where Qt has D-Bus and there is a
// system bus); elsewhere it does nothing. The title bar and the taskbar
// button are asked for on Windows only, for windows of Qt's windows platform
// (others have no window handle). Called on the GUI thread only.
DesktopHooks system_desktop();
