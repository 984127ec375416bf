/*
 * Carries out what follows a run: the choice of sleep or shut-down, the summary sentence, the
 * check for other runs, the count-down, the notification and the power action itself. MainWindow
 * calls count_down_to while the run's closing box is due and keeps the action it confirmed;
 * system_power_action comes later, after the run has finished and other runs were checked again.
 * The functions share no state, and those that show something belong on the GUI thread.
 */
#include "run_end_actions.h"

#include "durable_files.h"
#include "merge_run.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <powrprof.h>
#elif defined(VELKARO_HAVE_QTDBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

// The order matters beyond when_done_choice: MainWindow fetches an action's text with
// itemText(int(action)) and puts it into its log lines.
QComboBox *make_when_done_box(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItem(QStringLiteral("không làm gì"));
    box->addItem(QStringLiteral("cho máy ngủ"));
    box->addItem(QStringLiteral("tắt máy"));
    box->setCurrentIndex(0);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setAccessibleName(QStringLiteral("Khi xong:"));
    return box;
}

// No selection, index -1, falls to Nothing as well, so the computer stays on when in doubt.
WhenDone when_done_choice(const QComboBox *box)
{
    switch (box->currentIndex()) {
    case 1:
        return WhenDone::Sleep;
    case 2:
        return WhenDone::ShutDown;
    default:
        return WhenDone::Nothing;
    }
}

QString outcome_sentence(const RunOutcome &outcome)
{
    QString sentence = QStringLiteral("Đã ghép %1 video thành %2 video").arg(outcome.merged).arg(outcome.results);
    // The clips kept are named for a finished run alone; a stopped or failed one tells why it
    // ended instead.
    switch (outcome.end) {
    case RunOutcome::End::Finished:
        if (outcome.kept > 0)
            sentence += QStringLiteral("; %1 video giữ lại").arg(outcome.kept);
        break;
    case RunOutcome::End::Stopped:
        sentence += QStringLiteral("; đã dừng theo yêu cầu");
        break;
    case RunOutcome::End::Failed:
        sentence += QStringLiteral("; đã dừng vì lỗi");
        break;
    }
    return sentence;
}

bool other_run_going(const QString &own_lock)
{
    // Every run holds the lock of its clip folder; they share one folder.
    const QDir locks = QFileInfo(clip_folder_lock_path(QStringLiteral("."))).absoluteDir();
    // Absolute, to compare equal with the listed paths. Without an own lock the string stays empty
    // and excludes no file.
    const QString own = own_lock.isEmpty() ? QString() : QFileInfo(own_lock).absoluteFilePath();
    for (const QFileInfo &lock : locks.entryInfoList({QStringLiteral("*.lock")}, QDir::Files)) {
        // A lock file's presence is not enough, since one may be left behind; it has to be held.
        // The own lock is skipped first, or the ending run would block its own action.
        if (lock.absoluteFilePath() != own && file_is_held(lock.absoluteFilePath()))
            return true;
    }
    return false;
}

// Runs the box in a nested event loop, so the caller waits here while the window still handles
// events.
bool count_down_to(QWidget *parent, WhenDone action, const QString &title, const QString &text,
                   std::chrono::milliseconds delay)
{
    const QString what = action == WhenDone::Sleep ? QStringLiteral("Máy sẽ ngủ sau %1 giây.")
                                                   : QStringLiteral("Máy sẽ tắt sau %1 giây.");
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    QPushButton *cancel = box.addButton(QStringLiteral("Hủy"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    // Enter and Escape both cancel, so a key pressed in haste cannot confirm the shut-down.
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::WindowModal);
    // The steady clock keeps the count right when the system's time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    const auto show_left = [&] {
        // Rounded up: 9.2 seconds left shows as 10, and 0 appears when the time is really over. A
        // late tick would give a negative number, hence the floor of 0.
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        box.setInformativeText(what.arg(std::max<qint64>(left.count(), 0)));
    };
    show_left();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &box, show_left);
    // Four ticks a second, so that the number shown lags by about a quarter of a second at most.
    tick.start(std::chrono::milliseconds(250));
    bool ran_out = false;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &box, [&] {
        // Set before the box closes, because this flag is what tells a timeout from the user's own
        // close.
        ran_out = true;
        box.done(QMessageBox::Ok);
    });
    end.start(delay);
    box.exec();
    // Any other close is the user's: cancelled.
    return ran_out;
}

void system_notify(QWidget *window, const QString &title, const QString &text)
{
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        // One icon for the program; it stays while its message may be read.
        static QSystemTrayIcon *const tray = new QSystemTrayIcon(qApp);
        static QTimer *const hide_later = [] {
            auto *timer = new QTimer(qApp);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, tray, &QSystemTrayIcon::hide);
            return timer;
        }();
        // A tray icon without a picture may not be visible, so the style's information icon stands
        // in when there is no window or it has no icon.
        QIcon icon = window ? window->windowIcon() : QIcon();
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
        tray->setIcon(icon);
        tray->setToolTip(QStringLiteral("Velkaro"));
        // The icon has to be visible before showMessage, which does nothing for a hidden one.
        tray->show();
        tray->showMessage(title, text, QSystemTrayIcon::Information, 10000);
        // Starting a running timer again restarts it: messages at 0 and 20 seconds hide the icon
        // at 50, not at 30.
        hide_later->start(std::chrono::seconds(30));
    }
#if !defined(Q_OS_WIN)
    // Windows' notification plays its own sound.
    QApplication::beep();
#endif
}

#if defined(Q_OS_WIN)
namespace {

// Call it right after the failure; another Windows call in between may replace the error code.
QString last_error_text()
{
    return qt_error_string(int(GetLastError()));
}

// Sleep and shut-down need the privilege enabled in the program's token.
bool enable_shutdown_privilege(QString *error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        *error = last_error_text();
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The lookup fills in the privilege's Luid that the adjustment then uses, so the order is
    // fixed and a failed lookup skips the adjustment.
    bool ok = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)
              && AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges succeeds also when it assigned nothing.
    if (ok && GetLastError() != ERROR_SUCCESS)
        ok = false;
    // The text is taken before CloseHandle, which could change the last error.
    if (!ok)
        *error = last_error_text();
    CloseHandle(token);
    return ok;
}

} // namespace
#endif

// A failure may be reported before this returns or, over D-Bus, later from the event loop, so
// `failed` must not rely on the caller's locals.
void system_power_action(WhenDone action, const std::function<void(const QString &)> &failed)
{
    if (action == WhenDone::Nothing)
        return;
#if defined(Q_OS_WIN)
    QString error;
    if (!enable_shutdown_privilege(&error))
        return failed(error);
    if (action == WhenDone::Sleep) {
        // The first FALSE asks for sleep rather than hibernation.
        if (!SetSuspendState(FALSE, FALSE, FALSE))
            failed(last_error_text());
        return;
    }
    // Programs with unsaved work may still ask the user: nothing is forced.
    const DWORD result = InitiateShutdownW(nullptr, nullptr, 0, SHUTDOWN_POWEROFF,
                                           SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED);
    // InitiateShutdownW returns its error code directly, so GetLastError is not consulted here.
    if (result != ERROR_SUCCESS)
        failed(qt_error_string(int(result)));
#elif defined(VELKARO_HAVE_QTDBUS)
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return failed(QStringLiteral("không kết nối được D-Bus của hệ thống"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        action == WhenDone::Sleep ? QStringLiteral("Suspend") : QStringLiteral("PowerOff"));
    call << true; // interactive: logind may ask for a password
    // Asynchronous, because a password prompt may take long and would freeze the window. The
    // application owns the watcher until the reply comes.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // `failed` is captured by copy, since the caller's reference may be gone by the time of the
    // reply.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, failed] {
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError())
            failed(reply.error().message());
        // Deleted later, as the watcher is still emitting its signal here.
        watcher->deleteLater();
    });
#else
    failed(QStringLiteral("hệ thống này không cho Velkaro cho máy ngủ hay tắt máy"));
#endif
}
