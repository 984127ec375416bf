#include "lasting_threads.h"

#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

struct LastingThreads
{
    std::mutex mutex;
    std::condition_variable work_queued;
    std::deque<std::function<void()>> queue;
    int idle = 0;
    int count = 0;

    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            work_queued.wait(lock, [this] { return !queue.empty(); });
            --idle;
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            work();
            work = nullptr; // what it holds goes before the thread waits again
            lock.lock();
        }
    }
};

// Never destroyed, and so never waits for its threads: they end with the
// process.
LastingThreads &lasting_threads()
{
    static LastingThreads *threads = new LastingThreads;
    return *threads;
}

} // namespace

void start_on_lasting_thread(std::function<void()> work)
{
    LastingThreads &threads = lasting_threads();
    std::lock_guard lock(threads.mutex);
    threads.queue.push_back(std::move(work));
    if (int(threads.queue.size()) <= threads.idle) {
        threads.work_queued.notify_one();
        return;
    }
    // A QThread, not a plain one: Qt would adopt a plain thread on its first
    // use of Qt, and adopted threads are watched for their end.
    QThread *thread = QThread::create([&threads] { threads.serve(); });
    thread->setObjectName(QStringLiteral("velkaro-%1").arg(++threads.count));
    thread->start();
}

int lasting_thread_count()
{
    LastingThreads &threads = lasting_threads();
    std::lock_guard lock(threads.mutex);
    return threads.count;
}

int finish_program(int code)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), UINT(code));
#endif
    return code;
}

void end_program_now(int code)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), UINT(code));
#endif
    std::_Exit(code);
}
