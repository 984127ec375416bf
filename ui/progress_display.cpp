/*
 * Turns reports of work done into a progress bar's value and text. MainWindow queues show and
 * show_time_left onto the GUI thread, so late ones can arrive after finish, and finished_ drops
 * them. The value counts in thousandths, so the bar needs a range of 0 to 1000.
 */
#include "progress_display.h"

#include "time_left.h"

#include <QProgressBar>

#include <algorithm>
#include <chrono>

ProgressDisplay::ProgressDisplay(QProgressBar *bar) : QObject(bar), bar_(bar)
{
}

void ProgressDisplay::reset()
{
    phase_.reset();
    left_.clear();
    finished_ = false;
    bar_->setFormat(QStringLiteral("%p%"));
    bar_->setValue(0);
}

void ProgressDisplay::show(RunPhase phase, qint64 done, qint64 total)
{
    if (finished_)
        return;
    // 250 of 1000 gives 250; more done than the total counts as full, and so does a total of 0.
    const int permille = total > 0 ? int(std::min(done, total) * 1000 / total) : 1000;
    // A new phase may move the bar back, and its clock starts afresh so that earlier work does not
    // distort the estimate.
    if (phase_ != phase) {
        phase_ = phase;
        clock_.start();
        left_.clear();
        bar_->setValue(permille);
    } else {
        // When the total grows from 1000 to 1250 with 500 done, the share falls to 400 but the bar
        // stays at 500.
        bar_->setValue(std::max(bar_->value(), permille));
    }
    // The duplicate pass goes by the bytes it has read.
    if (phase == RunPhase::Duplicates)
        estimate(done, total);
    if (permille >= 1000)
        left_.clear();
    update_text();
}

void ProgressDisplay::show_time_left(std::optional<TimeLeft> left)
{
    // The duplicate pass makes its own estimate in show, which the run's must not overwrite.
    if (finished_ || !phase_ || phase_ == RunPhase::Duplicates)
        return;
    left_ = left && bar_->value() < 1000 ? time_left_text(*left) : QString();
    update_text();
}

void ProgressDisplay::finish()
{
    finished_ = true;
    left_.clear();
    if (phase_)
        update_text();
}

void ProgressDisplay::estimate(qint64 done, qint64 total)
{
    const auto left = estimate_time_left(done, total, std::chrono::milliseconds(clock_.elapsed()));
    left_ = left ? time_left_text(*left) : QString();
}

void ProgressDisplay::update_text()
{
    QString format = phase_ == RunPhase::Duplicates   ? QStringLiteral("Lọc trùng: %p%")
                     : phase_ == RunPhase::Converting ? QStringLiteral("Chuyển đổi video: %p%")
                                                      : QStringLiteral("Ghép video: %p%");
    if (!left_.isEmpty())
        format += QStringLiteral(" · ") + left_;
    bar_->setFormat(format);
}
