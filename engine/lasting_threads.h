#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

// Threads that live as long as the program. Every thread of ours runs its
// work here: a thread that ends destroys its thread-local storage, and with
// the Windows toolchain's emulated TLS (GCC's emutls over winpthreads) that
// storage is freed before Qt's destructors for it run (QRegularExpression's
// JIT stack, used by QDir's name filters too): they read freed memory, and
// the lock winpthreads holds meanwhile is never let go, so that the
// program's exit waits on it for ever. A thread here never ends: once its
// work is done it waits for the next. There are as many as were ever busy
// at once.

// Runs `work` on a lasting thread that is idle, or on a new one: never
// behind other work, so that works may wait on each other.
void start_on_lasting_thread(std::function<void()> work);

// A lasting thread's result. Like std::async's, it waits for the work
// when it goes, so that work reaching its caller's locals never outlives
// them.
template<typename Result>
class LastingResult
{
public:
    explicit LastingResult(std::future<Result> result) : result_(std::move(result)) {}
    LastingResult(LastingResult &&) noexcept = default;
    LastingResult &operator=(LastingResult &&other) noexcept
    {
        if (this != &other) {
            wait();
            result_ = std::move(other.result_);
        }
        return *this;
    }
    ~LastingResult() { wait(); }

    Result get() { return result_.get(); }
    template<typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period> &limit) const
    {
        return result_.wait_for(limit);
    }

private:
    void wait()
    {
        if (result_.valid())
            result_.wait();
    }

    std::future<Result> result_;
};

// The same, with the work's result (or exception) to get.
template<typename Work>
auto run_on_lasting_thread(Work work) -> LastingResult<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    LastingResult<Result> result(task->get_future());
    start_on_lasting_thread([task] { (*task)(); });
    return result;
}

// How many lasting threads there are; for the tests.
int lasting_thread_count();

// Ends the program with `code` once its windows are gone and what it keeps
// is written. On Windows the process is terminated there and then, so that
// no library's end-of-process code runs: the toolchain's runtime would
// destroy the main thread's thread-local storage as above. Elsewhere it
// returns `code` for main() to return.
int finish_program(int code);

// Ends the program at once with `code`, its output written out, whatever
// its threads are doing: on Windows as above, elsewhere with _Exit.
[[noreturn]] void end_program_now(int code);
