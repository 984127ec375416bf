#include "desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QWidget>

#include <memory>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(VELKARO_HAVE_QTDBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#endif

#if defined(Q_OS_WIN)
static_assert(sizeof(EXECUTION_STATE) == sizeof(unsigned long));
unsigned long (*execution_state_call)(unsigned long) = [](unsigned long flags) -> unsigned long {
    return SetThreadExecutionState(EXECUTION_STATE(flags));
};
#endif

namespace {

#if defined(Q_OS_WIN)

// The state belongs to the calling thread, the GUI thread, which lives as
// long as the program.
class SleepBlocker
{
public:
    void hold() { execution_state_call(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
    void release() { execution_state_call(ES_CONTINUOUS); }
};

#elif defined(VELKARO_HAVE_QTDBUS)

// logind blocks sleep while the descriptor its Inhibit call returns is
// open. The call is asynchronous: the window never waits for the bus, and a
// run over before the answer comes closes the descriptor on arrival.
class SleepBlocker
{
public:
    void hold()
    {
        wanted_ = true;
        if (fd_ || pending_)
            return;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("Velkaro") << QStringLiteral("Đang ghép video")
             << QStringLiteral("block");
        pending_ = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(pending_, &QDBusPendingCallWatcher::finished, pending_,
                         [this](QDBusPendingCallWatcher *watcher) {
                             const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                             if (wanted_ && reply.isValid())
                                 fd_ = std::make_unique<QDBusUnixFileDescriptor>(reply.value());
                             pending_ = nullptr;
                             watcher->deleteLater();
                         });
    }

    void release()
    {
        wanted_ = false;
        fd_.reset();
    }

private:
    bool wanted_ = false;
    QDBusPendingCallWatcher *pending_ = nullptr;
    std::unique_ptr<QDBusUnixFileDescriptor> fd_;
};

#else

class SleepBlocker
{
public:
    void hold() {}
    void release() {}
};

#endif

} // namespace

DesktopHooks system_desktop()
{
    // One per program, held while any window's run is under way.
    static SleepBlocker *const blocker = new SleepBlocker;
    static int runs = 0;
    DesktopHooks hooks;
    hooks.keep_awake = [] {
        if (runs++ == 0)
            blocker->hold();
    };
    hooks.allow_sleep = [] {
        if (runs > 0 && --runs == 0)
            blocker->release();
    };
    hooks.alert = [](QWidget *window) { QApplication::alert(window); };
    hooks.choose_folder = [](QWidget *parent, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, QString(), start);
    };
    hooks.choose_log_file = [](QWidget *parent, const QString &suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Lưu nhật ký…"), suggested,
                                            QStringLiteral("Nhật ký (*.txt)"));
    };
    hooks.open_folder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    return hooks;
}
