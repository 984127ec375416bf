#pragma once

#include "lasting_threads.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Runs the tasks on a number of lasting threads that can grow while they
// run: each thread takes the next task not yet begun, until none is left.
// So a caller can leave cores to another program for a while and give
// them to the tasks once it has ended.
template<typename Result>
class TaskLanes
{
public:
    explicit TaskLanes(std::vector<std::function<Result()>> tasks)
        : tasks_(std::move(tasks)), results_(tasks_.size())
    {
    }
    TaskLanes(const TaskLanes &) = delete;
    TaskLanes &operator=(const TaskLanes &) = delete;

    // Up to `count` more threads, never more than there are tasks.
    void add_lanes(int count)
    {
        for (; count > 0 && lanes_.size() < tasks_.size(); --count) {
            lanes_.push_back(run_on_lasting_thread([this] {
                for (size_t task = next_++; task < tasks_.size(); task = next_++)
                    results_[task] = tasks_[task]();
            }));
        }
    }

    // The results in the tasks' order, once all have ended; at least one
    // thread runs them.
    std::vector<Result> results()
    {
        if (lanes_.empty())
            add_lanes(1);
        for (LastingResult<void> &lane : lanes_)
            lane.get();
        lanes_.clear();
        std::vector<Result> results;
        for (std::optional<Result> &result : results_)
            results.push_back(std::move(*result));
        return results;
    }

private:
    const std::vector<std::function<Result()>> tasks_;
    // Each in an object of its own, also for bool: threads write them side
    // by side.
    std::vector<std::optional<Result>> results_;
    std::atomic<size_t> next_ = 0;
    // Last, so that it goes first: its threads reach the members above,
    // and each is waited for as it goes.
    std::vector<LastingResult<void>> lanes_;
};

// Runs the tasks each on a lasting thread of its own and returns their results in
// order, once all have ended.
template<typename Result>
std::vector<Result> run_side_by_side(const std::vector<std::function<Result()>> &tasks)
{
    TaskLanes<Result> lanes(tasks);
    lanes.add_lanes(int(tasks.size()));
    return lanes.results();
}
