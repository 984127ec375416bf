#pragma once

#include "run_sink.h"

#include <QString>

#include <chrono>
#include <functional>

class QComboBox;
class QWidget;

// What the computer does once a run has ended normally: chosen for each
// window, never remembered, "không làm gì" at start.
enum class WhenDone { Nothing, Sleep, ShutDown };

// The "Khi xong:" box with its three choices, in WhenDone's order.
QComboBox *make_when_done_box(QWidget *parent);
WhenDone when_done_choice(const QComboBox *box);

// The outcome in a sentence, for a notification: "Đã ghép 41 video thành 14
// video; 5 video giữ lại".
QString outcome_sentence(const RunOutcome &outcome);

// Whether a run of another window (of this program or another copy of it)
// is going: it holds a clip folder's lock other than `own_lock`, the lock of
// this window's run while it ends.
bool other_run_going(const QString &own_lock = {});

// The box that announces sleep or shut-down after the run's closing text,
// counting down `delay`; true when the time ran out, false when the user
// closed it first.
bool count_down_to(QWidget *parent, WhenDone action, const QString &title, const QString &text,
                   std::chrono::milliseconds delay);

// The system's own notification: a message from the program's icon in the
// notification area (a Windows notification on Windows 10 and 11, with its
// sound), and the desktop's sound elsewhere. Nothing where there is no
// notification area.
void system_notify(QWidget *window, const QString &title, const QString &text);

// Puts the computer to sleep or shuts it down: SetSuspendState or
// InitiateShutdownW, with the shut-down privilege, on Windows; logind's
// Suspend or PowerOff over D-Bus on Linux, where Qt has D-Bus. `failed` is
// told why not, on the GUI thread, when the system refuses.
void system_power_action(WhenDone action, const std::function<void(const QString &failure)> &failed);
