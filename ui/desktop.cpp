#include "desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QWidget>

#include <algorithm>
#include <memory>

#if defined(Q_OS_WIN)
#include <QGuiApplication>

#include <windows.h>
#include <dwmapi.h>
#include <shobjidl.h>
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

long (*window_attribute_call)(void *, unsigned long, int) = [](void *window, unsigned long attribute,
                                                               int value) -> long {
    const BOOL on = value;
    return DwmSetWindowAttribute(HWND(window), attribute, &on, sizeof on);
};

namespace {

// Made once, on the GUI thread, where Qt's windows platform has set up COM;
// it lives as long as the program.
ITaskbarList3 *taskbar_list()
{
    static ITaskbarList3 *const list = []() -> ITaskbarList3 * {
        ITaskbarList3 *made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void **>(&made))))
            return nullptr;
        if (FAILED(made->HrInit())) {
            made->Release();
            return nullptr;
        }
        return made;
    }();
    return list;
}

// The window's own handle, where it has one: windows of the offscreen and
// minimal platforms have none, and Windows must not get their numbers.
HWND window_handle(QWidget *window)
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return nullptr;
    return HWND(window->window()->winId());
}

} // namespace

long (*progress_state_call)(void *, int) = [](void *window, int flags) -> long {
    ITaskbarList3 *const list = taskbar_list();
    return list ? list->SetProgressState(HWND(window), TBPFLAG(flags)) : E_NOINTERFACE;
};

long (*progress_value_call)(void *, unsigned long long, unsigned long long) =
    [](void *window, unsigned long long done, unsigned long long total) -> long {
    ITaskbarList3 *const list = taskbar_list();
    return list ? list->SetProgressValue(HWND(window), done, total) : E_NOINTERFACE;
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
    hooks.choose_folder = [](QWidget *parent, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };
    hooks.choose_log_file = [](QWidget *parent, const QString &suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Lưu nhật ký…"), suggested,
                                            QStringLiteral("Nhật ký (*.txt)"));
    };
    hooks.open_folder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    hooks.notify = system_notify;
    hooks.power = system_power_action;
    hooks.other_run_going = other_run_going;
#if defined(Q_OS_WIN)
    hooks.dark_title_bar = [](QWidget *window) {
        const HWND handle = window_handle(window);
        if (!handle)
            return;
        // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 20H1 on; the
        // builds before it knew it as 19 and refuse 20.
        if (FAILED(window_attribute_call(handle, 20, TRUE)))
            window_attribute_call(handle, 19, TRUE);
    };
    hooks.taskbar_progress = [](QWidget *window, TaskbarProgress state, int permille) {
        const HWND handle = window_handle(window);
        if (!handle)
            return;
        const TBPFLAG flags = state == TaskbarProgress::Normal   ? TBPF_NORMAL
                              : state == TaskbarProgress::Paused ? TBPF_PAUSED
                              : state == TaskbarProgress::Error  ? TBPF_ERROR
                                                                 : TBPF_NOPROGRESS;
        progress_state_call(handle, flags);
        // The value keeps a paused or failed button yellow or red.
        if (state != TaskbarProgress::None)
            progress_value_call(handle, static_cast<unsigned long long>(std::clamp(permille, 0, 1000)), 1000);
    };
#endif
    return hooks;
}
