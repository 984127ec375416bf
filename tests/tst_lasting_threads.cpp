#include "lasting_threads.h"
#include "side_by_side.h"
#include "test_main.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// Counts the ends of the thread-local storage the works below touch, as
// Qt's thread-local JIT stacks would end with their threads.
std::atomic_int storage_ended{0};

struct ThreadStorage
{
    int uses = 0;
    ~ThreadStorage() { ++storage_ended; }
};

QThread *touch_thread_storage()
{
    thread_local ThreadStorage storage;
    ++storage.uses;
    return QThread::currentThread();
}

} // namespace

class LastingThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    // A thread that has done its work stays for the next one, and what it
    // keeps per thread is never destroyed while the program runs.
    void a_thread_outlives_its_work()
    {
        storage_ended = 0;
        QThread *first = run_on_lasting_thread(touch_thread_storage).get();
        QTest::qWait(200); // time enough for a thread that ends to have ended
        QThread *second = run_on_lasting_thread(touch_thread_storage).get();
        QCOMPARE(second, first);
        QVERIFY(first != QThread::currentThread());
        QVERIFY(!first->isFinished());
        QCOMPARE(storage_ended.load(), 0);
    }

    // Each work gets a thread of its own at once: works that wait on each
    // other, as a merge's checks do, never wait behind each other.
    void works_that_wait_on_each_other_run_side_by_side()
    {
        QSemaphore first_started, second_done;
        LastingResult<bool> first = run_on_lasting_thread([&] {
            first_started.release();
            return second_done.tryAcquire(1, 20000);
        });
        QVERIFY(first_started.tryAcquire(1, 20000));
        LastingResult<void> second = run_on_lasting_thread([&] { second_done.release(); });
        QVERIFY(first.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        QVERIFY(first.get());
        const int threads = lasting_thread_count();
        QVERIFY2(threads >= 2, qPrintable(QString::number(threads)));
    }

    // A result that goes waits for its work, which may reach its caller's
    // locals; an exception reaches whoever gets the result.
    void a_result_waits_for_its_work()
    {
        std::atomic_bool done = false;
        {
            LastingResult<void> result = run_on_lasting_thread([&] {
                QThread::msleep(300);
                done = true;
            });
        }
        QVERIFY(done);
        LastingResult<int> failing = run_on_lasting_thread([]() -> int { throw std::runtime_error("x"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.get());
    }

    // Lanes run no more tasks at once than there are lanes, take more when
    // more are added while they run, run each task once and give the
    // results in the tasks' order; with none added, one runs them all.
    void lanes_run_as_many_tasks_at_once_as_they_are()
    {
        constexpr int kTasks = 5;
        QSemaphore started, go;
        std::atomic_int running = 0, most_running = 0, runs = 0;
        std::vector<std::function<int()>> tasks;
        for (int i = 0; i < kTasks; ++i) {
            tasks.push_back([&, i] {
                ++runs;
                const int now = ++running;
                for (int most = most_running; now > most && !most_running.compare_exchange_weak(most, now);) {
                }
                started.release();
                const bool let_go = go.tryAcquire(1, 20000);
                --running;
                return let_go ? i * 10 : -1;
            });
        }
        const std::vector<int> in_order{0, 10, 20, 30, 40};
        {
            TaskLanes<int> lanes(tasks);
            lanes.add_lanes(1);
            QVERIFY(started.tryAcquire(1, 20000));
            go.release();
            QVERIFY(started.tryAcquire(1, 20000)); // the same lane's next task
            QCOMPARE(most_running.load(), 1);
            lanes.add_lanes(3);
            QVERIFY(started.tryAcquire(3, 20000));
            QCOMPARE(most_running.load(), 4);
            go.release(4);
            QCOMPARE(lanes.results(), in_order);
            QCOMPARE(runs.load(), kTasks);
        }
        runs = 0;
        most_running = 0;
        go.release(kTasks);
        TaskLanes<int> alone(tasks);
        QCOMPARE(alone.results(), in_order);
        QCOMPARE(runs.load(), kTasks);
        QCOMPARE(most_running.load(), 1);
        started.acquire(kTasks);
    }
};

VELKARO_TEST_MAIN(LastingThreadsTest)
#include "tst_lasting_threads.moc"
