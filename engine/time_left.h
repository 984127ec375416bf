#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Merges vary: the estimate waits for this many merged groups.
inline constexpr int kGroupsBeforeEstimate = 2;

// The time a phase still needs if the rest goes as fast as what is done:
// `elapsed` since the phase began for `done` of `total` units of work.
// Nothing while there is nothing to go by or nothing left.
std::optional<std::chrono::seconds> estimate_time_left(qint64 done, qint64 total,
                                                       std::chrono::milliseconds elapsed);

// A time left, or only the least it can be: then work whose speed is not
// known yet comes on top.
struct TimeLeft
{
    TimeLeft(std::chrono::seconds left = {}, bool least = false) : seconds(left), at_least(least) {}

    std::chrono::seconds seconds;
    bool at_least;
};

// "còn khoảng 40 giây", "còn khoảng 2 phút", "còn khoảng 2 giờ": seconds
// below a minute, minutes below an hour, hours above, each rounded. The
// least it can be reads "còn hơn 2 phút", rounded down so that it stays true.
QString time_left_text(TimeLeft left);

// The merges still to come and the bytes they read.
struct WorkLeft
{
    qint64 groups = 0;
    qint64 bytes = 0;
};

// What the run still has to take: the clips it holds until it lists the
// folder again, and the results made since the last listing, which that
// listing brings in when they are written into the clip folder.
struct Backlog
{
    qint64 clips = 0;
    qint64 bytes = 0;
    qint64 last_bytes = 0; // the clip taken last, left over when the groups leave one
    qint64 results = 0;
    qint64 result_bytes = 0;
};

// The merges a backlog comes to, in groups of `group_size`, each taking
// the clips of one listing in turn. When `results_join`, every result is a
// clip of the next listing, as large as its parts, until fewer than two
// are left; the listings after the next are reckoned with clips of their
// mean size.
WorkLeft work_left(const Backlog &backlog, int group_size, bool results_join);

// Whether a merge speed (seconds of merging per byte merged) can be gone
// by: a remembered one may be anything.
bool usable_merge_speed(double seconds_per_byte);

// How far the merging has come, and how long the rest takes, measured in
// the bytes merges read: a merge takes about as long as its parts are
// large, and a result merged again is read again. Clips set aside leave the
// work without counting as done. The time it goes by is the time spent
// merging: the pauses between merges and waits for another window's merge
// are left out, and the pauses still to come are added as they are.
// Until the run's own merges are enough to go by, a speed an earlier run
// measured (`remembered`, seconds per byte) stands in for theirs.
// Fed by the run, with the times of its clock.
class MergeEstimate
{
public:
    using Clock = std::chrono::steady_clock;

    MergeEstimate(int group_size, bool results_join, std::chrono::milliseconds pause,
                  std::optional<double> remembered = std::nullopt);

    void start(Clock::time_point at);
    // The folder listed: what it holds to take, results made since counted in.
    void listed(qint64 clips, qint64 bytes, qint64 last_bytes);
    // What is still to take changed (a group taken, clips set aside or gone).
    void taking(qint64 clips, qint64 bytes, qint64 last_bytes);
    // A merge of `bytes` of clips ended at `at`; with a result when it succeeded.
    void merged(qint64 bytes, bool result, Clock::time_point at);
    // A stretch that is none of the merging's own work.
    void idle(Clock::duration stretch);

    qint64 bytes_done() const { return bytes_done_; }
    // The bytes done and those still to merge.
    qint64 bytes_total() const { return bytes_done_ + left().bytes; }
    WorkLeft left() const;
    // Seconds of merging per byte, over the merges made until the last one
    // ended; nothing until enough were made to go by.
    std::optional<double> speed() const;
    // The merges still to come with their pauses. Until enough merges were
    // made to go by, and without a remembered speed, only the pauses are
    // known: the least it can be.
    // `pauses_ahead`: pauses still to come besides one after each merge left.
    TimeLeft time_ahead(Clock::time_point at, int pauses_ahead = 0) const;
    // Nothing until the merges' speed is known, or when none is left.
    std::optional<std::chrono::seconds> time_left(Clock::time_point at, int pauses_ahead = 0) const;

private:
    // Seconds per byte over `worked`, once enough merges were made.
    std::optional<double> speed_over(Clock::duration worked) const;

    int group_size_;
    bool results_join_;
    std::chrono::milliseconds pause_;
    std::optional<double> remembered_;
    Clock::time_point started_{};
    Clock::duration idle_{};
    Clock::duration worked_by_last_merge_{};
    Backlog backlog_;
    qint64 bytes_done_ = 0;
    int merges_ = 0;
};

// Encodes vary less than merges, but start slowly: the estimate waits until
// they have worked this long.
inline constexpr std::chrono::seconds kEncodingBeforeEstimate{3};

// How far the conversion of odd clips has come, and how long the rest
// takes, measured in seconds of video: an encode takes about as long as its
// clip lasts, at a speed that depends on the pictures and the machine, so
// it is learned from the encodes themselves, side by side ones together.
// Fed by the run, with the times of its clock.
class ConversionEstimate
{
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point at) { started_ = at; }
    // `done` of `total` seconds of video converted: the clips settled whole,
    // the others as far as their encodes have come.
    void converted(double done, double total);

    double seconds_done() const { return done_; }
    double seconds_total() const { return total_; }
    // Seconds of video converted a second; nothing until enough was done.
    std::optional<double> speed(Clock::time_point at) const;
    // Nothing until the speed is known, or when nothing is left.
    std::optional<std::chrono::seconds> time_left(Clock::time_point at) const;
    // What the whole run still needs while it converts: the conversion's
    // time left and the merges after it, as `merges` reckons them (the
    // least they can take unless a speed is remembered).
    std::optional<TimeLeft> run_time_left(Clock::time_point at, const MergeEstimate &merges) const;

private:
    Clock::time_point started_{};
    double done_ = 0;
    double total_ = 0;
};
