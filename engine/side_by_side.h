#pragma once

#include <functional>
#include <future>
#include <vector>

// Runs the tasks each on a thread of its own and returns their results in
// order, once all have ended.
template<typename Result>
std::vector<Result> run_side_by_side(const std::vector<std::function<Result()>> &tasks)
{
    std::vector<std::future<Result>> running;
    for (const std::function<Result()> &task : tasks)
        running.push_back(std::async(std::launch::async, task));
    std::vector<Result> results;
    for (std::future<Result> &result : running)
        results.push_back(result.get());
    return results;
}
