#pragma once

#include "lasting_threads.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class QLabel;
class QLineEdit;

// How long after the input entry last changed its folder is looked at, so
// that typing a path does not probe every folder on the way.
inline constexpr int kCensusDelayMs = 300;

// Keeps the census line up to date with the input entry. Each census runs
// on a lasting thread of its own; a newer entry stops the one under way, and only
// the latest one's result is shown. The window never waits for a census;
// the watcher's end stops them all and waits for them, which waits at most for
// the probe of the one clip each is reading, so that none is still reading
// a folder while the program ends.
class CensusWatcher : public QObject
{
public:
    CensusWatcher(QLineEdit *entry, QLabel *line);
    ~CensusWatcher() override;

    // Takes the census again, at once: after a run, say, has changed the folder.
    void refresh();
    // Whether the line counts the clips the conversion would convert.
    void set_converting(bool converting);
    // The run's group size and output folder, which tell the clips its
    // groups would leave over for the conversion.
    void set_grouping(int group_size, const QString &output_folder);

private:
    // What the threads share with the window: where to send the result,
    // cleared when the window goes.
    struct Shared
    {
        std::mutex mutex;
        CensusWatcher *receiver = nullptr;
    };

    void restart();
    void start();

    QLineEdit *entry_;
    QLabel *line_;
    QTimer delay_;
    std::shared_ptr<Shared> shared_;
    quint64 generation_ = 0;
    bool converting_ = false;
    int group_size_ = 0;
    QString output_folder_;
    struct Census
    {
        std::shared_ptr<std::atomic_bool> done;
        std::stop_source stop;
        LastingResult<void> ended; // last: waited for first
    };
    // Last: destroyed first, so the threads end before what they may reach.
    std::vector<Census> censuses_;
};
