#include "lasting_threads.h"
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
};

VELKARO_TEST_MAIN(LastingThreadsTest)
#include "tst_lasting_threads.moc"
