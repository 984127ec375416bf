#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

enum class BoxKind { Information, Error };

// The two stretches of a run that progress is reported for.
enum class RunPhase { Duplicates, Merging };

// How a run talks to whoever started it. Every call is synchronous: it
// returns once the line has been shown or the box has been closed.
struct RunSink
{
    std::function<void(const QString &line)> log;
    std::function<void(BoxKind kind, const QString &title, const QString &text)> show_box;
    // Optional: work done out of work in all, for a progress display: bytes
    // read in the duplicate pass, clips merged or set aside while merging.
    // Need not wait; it is called at most every few dozen milliseconds.
    std::function<void(RunPhase phase, qint64 done, qint64 total)> progress;
};

// A stop request from the user, honoured by the run at its next safe point.
struct RunControl
{
    void request_stop()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        woken.notify_all();
    }

    bool stop_requested() const { return stop.load(); }

    // Sleeps for the given time or until a stop is requested; true when stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, duration, [this] { return stop.load(); });
    }

private:
    std::atomic_bool stop = false;
    std::mutex mutex;
    std::condition_variable woken;
};
