#pragma once

#include <QThread>

#include <functional>
#include <memory>
#include <vector>

// Runs the tasks each on a thread of its own and returns their results in
// order, once all have ended. Qt's threads: the C++ library's std::async
// threads of a mingw build keep a Windows program from ending.
template<typename Result>
std::vector<Result> run_side_by_side(const std::vector<std::function<Result()>> &tasks)
{
    std::vector<Result> results(tasks.size());
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < tasks.size(); ++i) {
        threads.emplace_back(QThread::create([&results, &tasks, i] { results[i] = tasks[i](); }));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    return results;
}
