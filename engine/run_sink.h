#pragma once

#include "time_left.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

enum class BoxKind { Information, Error };

// The stretches of a run that progress is reported for.
enum class RunPhase { Duplicates, Converting, Merging };

// How a run ended and what it made, for whoever is told away from the window.
struct RunOutcome
{
    enum class End { Finished, Stopped, Failed };
    End end = End::Finished;
    int merged = 0;  // clips that went into results
    int results = 0;
    int kept = 0;    // videos left in the clip folder; counted when finished
    // Seconds of merging per byte merged, once the run made enough merges
    // to go by (MergeEstimate::speed), for the next run's time left.
    std::optional<double> merge_speed;
};

// How a run talks to whoever started it. Every call is synchronous: it
// returns once the line has been shown or the box has been closed.
struct RunSink
{
    std::function<void(const QString &line)> log;
    std::function<void(BoxKind kind, const QString &title, const QString &text)> show_box;
    // Optional: work done out of work in all, for a progress display: bytes
    // read in the duplicate pass; while converting odd clips, milliseconds
    // of video converted out of all; while merging, the bytes of the clips
    // merged out of those and the bytes still to merge, a result that will
    // be merged again counted again. Need not wait; it is called at most
    // every few dozen milliseconds.
    std::function<void(RunPhase phase, qint64 done, qint64 total)> progress;
    // Optional, while converting and while merging, right after each
    // progress call: the time the run still needs, the merges after a
    // conversion included (the least they take, until merges have shown
    // their speed or one is remembered); nothing until the encodes, or a few
    // groups or a remembered speed, tell how fast they go, and once the
    // phase has nothing left.
    std::function<void(std::optional<TimeLeft> left)> time_left;
    // Optional: a line for the run's record only, where the window's lines
    // leave out what a record read later needs (the parts of a result whose
    // name was shortened, say). Synchronous, as `log` is.
    std::function<void(const QString &line)> record;
    // Optional: how the run ended, just before its closing box.
    std::function<void(const RunOutcome &outcome)> ended;
    // Optional: true when the run starts waiting for another copy of the
    // program to finish its merge, false when the wait is over.
    std::function<void(bool waiting)> waiting_for_other;
};

// A stop request from the user, honoured by the run at its next safe point.
struct RunControl
{
    void request_stop()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
            if (stop_child)
                stop_child();
        }
        woken.notify_all();
    }

    // While a child process runs: how to end it at once, from any thread.
    // Set before the child can outlive a stop request; cleared, with an empty
    // function, once the child has ended and what it left behind is cleaned
    // up. Runs the action at once when a stop was requested already.
    void set_stop_child(std::function<void()> action)
    {
        {
            std::lock_guard lock(mutex);
            stop_child = std::move(action);
            if (stop && stop_child)
                stop_child();
        }
        woken.notify_all();
    }

    // Asks the run to stop and waits, at most `limit`, until no child of it
    // is left running: for a program that is about to end.
    void stop_and_wait_for_child(std::chrono::milliseconds limit)
    {
        request_stop();
        std::unique_lock lock(mutex);
        woken.wait_for(lock, limit, [this] { return !stop_child; });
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
    std::function<void()> stop_child;
};
