#pragma once

#include "run_sink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QProgressBar;

// The progress bar of a run: each phase fills it from empty and, within a
// phase, it never goes back, even when merged results join the clips still
// to do. Its text adds the time left once there is enough to go by. Lives
// on the GUI thread, as a child of the bar.
class ProgressDisplay : public QObject
{
public:
    explicit ProgressDisplay(QProgressBar *bar);

    void reset();
    void show(RunPhase phase, qint64 done, qint64 total);
    // The run's own estimate while converting or merging; nothing: none shown.
    void show_time_left(std::optional<TimeLeft> left);
    // The run is over (its closing box is up): the bar keeps how far it got
    // and says no more about time left; later reports change nothing until
    // the next reset.
    void finish();

private:
    void estimate(qint64 done, qint64 total);
    void update_text();

    QProgressBar *bar_;
    std::optional<RunPhase> phase_;
    QElapsedTimer clock_;
    QString left_;
    bool finished_ = false;
};
