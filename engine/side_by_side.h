#pragma once

#include "lasting_threads.h"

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
