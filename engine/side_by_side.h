#pragma once

#include "lasting_threads.h"

#include <atomic>
#include <functional>
#include <future>
#include <vector>

// Runs the tasks each on a lasting thread of its own and returns their results in
// order, once all have ended.
template<typename Result>
std::vector<Result> run_side_by_side(const std::vector<std::function<Result()>> &tasks)
{
    std::vector<LastingResult<Result>> running;
    for (const std::function<Result()> &task : tasks)
        running.push_back(run_on_lasting_thread(task));
    std::vector<Result> results;
    for (LastingResult<Result> &result : running)
        results.push_back(result.get());
    return results;
}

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
    // The threads reach members: they are waited for before these go.
    ~TaskLanes() { lanes_.clear(); }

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
        return std::move(results_);
    }

private:
    const std::vector<std::function<Result()>> tasks_;
    std::vector<Result> results_;
    std::atomic<size_t> next_ = 0;
    std::vector<LastingResult<void>> lanes_;
};
