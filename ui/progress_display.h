#pragma once

#include "run_sink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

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
    // Merging goes by the bytes of the clips done, once a few groups have
    // shown how fast merges go.
    void show_merge_volume(qint64 bytes_done, qint64 bytes_total, int groups_merged);

private:
    void estimate(qint64 done, qint64 total);
    void update_text();

    QProgressBar *bar_;
    std::optional<RunPhase> phase_;
    QElapsedTimer clock_;
    QString left_;
};
