/*
 * Reckons how long a run still needs, from bytes merged and from seconds of video converted, and
 * puts the result into Vietnamese words. work_left plays the listings to come through on a
 * Backlog; MergeEstimate keeps that backlog current as the run lists, takes and merges clips, then
 * multiplies the bytes left by seconds per byte and adds the pauses. ConversionEstimate learns its
 * own speed and puts a MergeEstimate's time on top. Both take their times from the caller, so
 * start has to come before the calls that measure work, and nothing here locks.
 */
#include "time_left.h"

#include <algorithm>
#include <cmath>

std::optional<std::chrono::seconds> estimate_time_left(qint64 done, qint64 total, std::chrono::milliseconds elapsed)
{
    // Also keeps the division below from meeting zero.
    if (done <= 0 || total <= done || elapsed.count() <= 0)
        return std::nullopt;
    // With 30 of 120 units done in 10 s, the rest is 10000 * 90 / 30 = 30000 ms, so 30 s.
    const double rest = double(elapsed.count()) * double(total - done) / double(done);
    return std::chrono::seconds(std::llround(rest / 1000.0));
}

QString time_left_text(TimeLeft left)
{
    const qint64 seconds = std::max<qint64>(left.seconds.count(), 1);
    const QString words = left.at_least ? QStringLiteral("còn hơn %1 %2") : QStringLiteral("còn khoảng %1 %2");
    // A least time rounded up would promise more than is known.
    const auto in = [&](double unit) {
        // 100 seconds read as 2 minutes when rounded, but as 1 minute when they are a least time.
        return std::max<qint64>(left.at_least ? qint64(double(seconds) / unit) : std::llround(double(seconds) / unit), 1);
    };
    if (seconds < 60)
        return words.arg(QString::number(seconds), QStringLiteral("giây"));
    // The rounded count decides the unit: 3580 s round to 60 minutes and so are told as 1 hour,
    // never as 60 minutes.
    if (const qint64 minutes = in(60); minutes < 60)
        return words.arg(QString::number(minutes), QStringLiteral("phút"));
    return words.arg(QString::number(in(3600)), QStringLiteral("giờ"));
}

WorkLeft work_left(const Backlog &backlog, int group_size, bool results_join)
{
    const qint64 size = std::max(group_size, 1);
    // Results of single clips would be merged again without end.
    results_join = results_join && size >= 2;
    WorkLeft left;
    double clips = double(backlog.clips), bytes = double(backlog.bytes), last = double(backlog.last_bytes);
    double next_clips = double(backlog.results), next_bytes = double(backlog.result_bytes);
    double total = 0;
    // Each round is one listing. 7 clips of 10 bytes in groups of 3 make 2 merges of 60 bytes and
    // leave one clip; the next listing holds 3 clips of 70 bytes, one more merge: 3 groups, 130
    // bytes. With groups of two or more the count falls each round after the first, so the loop
    // ends.
    for (;;) {
        const qint64 count = qint64(clips);
        qint64 groups = count / size;
        const qint64 rest = count % size;
        if (rest >= 2)
            ++groups;
        // A single clip left over waits for the next listing.
        const double leftover = rest == 1 ? last : 0.0;
        left.groups += groups;
        total += bytes - leftover;
        if (!results_join)
            break;
        next_clips += double(groups) + (rest == 1 ? 1 : 0);
        // The whole sum goes on, since results are reckoned as large as their parts and the
        // leftover clip comes along.
        next_bytes += bytes;
        if (next_clips < 2)
            break;
        clips = next_clips;
        bytes = next_bytes;
        last = next_bytes / next_clips;
        next_clips = next_bytes = 0;
    }
    left.bytes = std::llround(total);
    return left;
}

bool usable_merge_speed(double seconds_per_byte)
{
    return std::isfinite(seconds_per_byte) && seconds_per_byte > 0;
}

MergeEstimate::MergeEstimate(int group_size, bool results_join, std::chrono::milliseconds pause,
                             std::optional<double> remembered)
    : group_size_(group_size), results_join_(results_join), pause_(pause),
      remembered_(remembered && usable_merge_speed(*remembered) ? remembered : std::nullopt)
{
}

// Only the clock figures begin anew; the backlog, the bytes done and the count of merges stay.
void MergeEstimate::start(Clock::time_point at)
{
    started_ = at;
    idle_ = {};
    worked_by_last_merge_ = {};
}

void MergeEstimate::listed(qint64 clips, qint64 bytes, qint64 last_bytes)
{
    // The results are zeroed because the listing already counts their files; keeping them would
    // count them twice.
    backlog_ = {clips, bytes, last_bytes, 0, 0};
}

void MergeEstimate::taking(qint64 clips, qint64 bytes, qint64 last_bytes)
{
    backlog_.clips = clips;
    backlog_.bytes = bytes;
    backlog_.last_bytes = last_bytes;
}

void MergeEstimate::merged(qint64 bytes, bool result, Clock::time_point at)
{
    bytes_done_ += bytes;
    ++merges_;
    // Fixed at the merge's end, so speed() does not sink while the run waits afterwards. Idle
    // stretches before that end must have been reported by now, or they count as work.
    worked_by_last_merge_ = at - started_ - idle_;
    if (result && results_join_) {
        ++backlog_.results;
        backlog_.result_bytes += bytes;
    }
}

void MergeEstimate::idle(Clock::duration stretch)
{
    idle_ += stretch;
}

WorkLeft MergeEstimate::left() const
{
    return work_left(backlog_, group_size_, results_join_);
}

std::optional<double> MergeEstimate::speed_over(Clock::duration worked) const
{
    const std::chrono::duration<double> seconds = worked;
    if (merges_ < kGroupsBeforeEstimate || bytes_done_ <= 0 || seconds.count() <= 0)
        return std::nullopt;
    return seconds.count() / double(bytes_done_);
}

std::optional<double> MergeEstimate::speed() const
{
    return speed_over(worked_by_last_merge_);
}

TimeLeft MergeEstimate::time_ahead(Clock::time_point at, int pauses_ahead) const
{
    const WorkLeft rest = left();
    // Zero seconds here means no merges left; time_left tests the groups itself to tell this from
    // a real estimate.
    if (rest.groups <= 0)
        return {};
    // The run's own speed counts the merge under way as well.
    std::optional<double> rate = speed_over(at - started_ - idle_);
    if (!rate)
        rate = remembered_;
    const double merging = rate ? *rate * double(rest.bytes) : 0.0;
    // At 0.05 s per byte, 400 bytes take 20 s; 2 groups with pauses of 3 s add 6 s, 26 s in all.
    const double pausing = std::chrono::duration<double>(pause_).count() * double(rest.groups + pauses_ahead);
    return {std::chrono::seconds(std::llround(merging + pausing)), !rate};
}

std::optional<std::chrono::seconds> MergeEstimate::time_left(Clock::time_point at, int pauses_ahead) const
{
    const TimeLeft ahead = time_ahead(at, pauses_ahead);
    if (left().groups <= 0 || ahead.at_least)
        return std::nullopt;
    return ahead.seconds;
}

void ConversionEstimate::converted(double done, double total)
{
    // Set before the clamp below, which needs an upper bound of at least 0. If the total shrinks,
    // done_ shrinks with it.
    total_ = std::max(total, 0.0);
    // Encodes report as they go: what was done is never undone.
    done_ = std::clamp(std::max(done, done_), 0.0, total_);
}

std::optional<double> ConversionEstimate::speed(Clock::time_point at) const
{
    const std::chrono::duration<double> worked = at - started_;
    if (done_ <= 0 || worked < kEncodingBeforeEstimate)
        return std::nullopt;
    return done_ / worked.count();
}

std::optional<std::chrono::seconds> ConversionEstimate::time_left(Clock::time_point at) const
{
    const std::optional<double> rate = speed(at);
    if (!rate || total_ - done_ <= 0)
        return std::nullopt;
    return std::chrono::seconds(std::llround((total_ - done_) / *rate));
}

std::optional<TimeLeft> ConversionEstimate::run_time_left(Clock::time_point at, const MergeEstimate &merges) const
{
    const std::optional<std::chrono::seconds> converting = time_left(at);
    if (!converting)
        return std::nullopt;
    const TimeLeft merging = merges.time_ahead(at);
    return TimeLeft{*converting + merging.seconds, merging.at_least};
}
