#pragma once

#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <stop_token>

class QLabel;
class QLineEdit;

// How long after the input entry last changed its folder is looked at, so
// that typing a path does not probe every folder on the way.
inline constexpr int kCensusDelayMs = 300;

// Keeps the census line up to date with the input entry. Each census runs
// on a thread of its own; a newer entry stops the one under way, and only
// the latest one's result is shown. The threads are not waited for: a
// probe of a slow drive would hold up the window.
class CensusWatcher : public QObject
{
public:
    CensusWatcher(QLineEdit *entry, QLabel *line);
    ~CensusWatcher() override;

    // Takes the census again, at once: after a run, say, has changed the folder.
    void refresh();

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
    std::stop_source running_{std::nostopstate};
    quint64 generation_ = 0;
};
