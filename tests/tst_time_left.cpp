#include "test_main.h"
#include "time_left.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
// Seconds of merging per byte, as an earlier run measured it; or none.
using Speed = std::optional<double>;
static_assert(std::is_same_v<Clock, MergeEstimate::Clock> && std::is_same_v<Clock, ConversionEstimate::Clock>);

// Feeds a script to the estimates as a run feeds them, from a clock that
// starts at zero: "at MS" (the clock), "list CLIPS BYTES LAST" (a listing),
// "take CLIPS BYTES LAST" (what is still to take), "merged BYTES", "failed
// BYTES", "idle MS" for the merges; "done SECONDS TOTAL" (seconds of video
// converted of all) for the conversion. The time it ends at; the step that
// neither estimate takes in `unknown`.
Clock::time_point feed(const QString &script, MergeEstimate *merges, ConversionEstimate *conversion,
                       QString *unknown)
{
    const Clock::time_point start{};
    Clock::time_point now = start;
    for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
        const auto number = [&](int i) { return words.value(i).toLongLong(); };
        const QString what = words.value(0);
        if (what == "at")
            now = start + std::chrono::milliseconds(number(1));
        else if (what == "list" && merges)
            merges->listed(number(1), number(2), number(3));
        else if (what == "take" && merges)
            merges->taking(number(1), number(2), number(3));
        else if ((what == "merged" || what == "failed") && merges)
            merges->merged(number(1), what == "merged", now);
        else if (what == "idle" && merges)
            merges->idle(std::chrono::milliseconds(number(1)));
        else if (what == "done" && conversion)
            conversion->converted(words.value(1).toDouble(), words.value(2).toDouble());
        else
            *unknown = step;
    }
    return now;
}

} // namespace

// The merging's measure of work and its estimate, fed as a run feeds them,
// with a clock that stands still between the times a script gives.
class TimeLeftTest : public QObject
{
    Q_OBJECT

private slots:
    void work_left_data()
    {
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("last"); // of the clip taken last
        QTest::addColumn<int>("results"); // made since the last listing
        QTest::addColumn<int>("result_bytes");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("join");
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("left");
        QTest::newRow("groups take every clip") << 6 << 60 << 10 << 0 << 0 << 3 << false << 2 << 60;
        QTest::newRow("two left make a group") << 5 << 50 << 10 << 0 << 0 << 3 << false << 2 << 50;
        QTest::newRow("one left over is not merged") << 7 << 70 << 4 << 0 << 0 << 3 << false << 2 << 66;
        QTest::newRow("a lone clip") << 1 << 10 << 10 << 0 << 0 << 3 << false << 0 << 0;
        // Results written into the clip folder are merged again.
        QTest::newRow("results are read again") << 4 << 40 << 10 << 0 << 0 << 2 << true << 3 << 80;
        QTest::newRow("the clip left over joins the results") << 3 << 30 << 5 << 0 << 0 << 2 << true << 2 << 55;
        // 20; then 3 clips of 40 (mean 13.3, one left over): 26.7; then 40.
        QTest::newRow("results made before come with the next listing")
            << 2 << 20 << 10 << 2 << 20 << 2 << true << 3 << 87;
        QTest::newRow("results elsewhere do not come back") << 2 << 20 << 10 << 2 << 20 << 2 << false << 1 << 20;
        QTest::newRow("nine clips in groups of three") << 9 << 90 << 10 << 0 << 0 << 3 << true << 4 << 180;
        QTest::newRow("results of one clip are not merged again") << 3 << 30 << 10 << 0 << 0 << 1 << true << 3 << 30;
    }

    void work_left()
    {
        QFETCH(int, clips);
        QFETCH(int, bytes);
        QFETCH(int, last);
        QFETCH(int, results);
        QFETCH(int, result_bytes);
        QFETCH(int, size);
        QFETCH(bool, join);
        QFETCH(int, groups);
        QFETCH(int, left);
        const WorkLeft work = ::work_left({clips, bytes, last, results, result_bytes}, size, join);
        QCOMPARE(work.groups, qint64(groups));
        QCOMPARE(work.bytes, qint64(left));
    }

    // A script is what a run tells the estimate, in order: "at MS" (the
    // clock), "list CLIPS BYTES LAST" (a listing), "take CLIPS BYTES LAST"
    // (what is still to take), "merged BYTES", "failed BYTES", "idle MS".
    void estimate_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("join");
        QTest::addColumn<int>("pause_ms");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("pauses_ahead");
        QTest::addColumn<Speed>("remembered");
        QTest::addColumn<int>("left"); // seconds; -1: none
        QTest::addColumn<int>("percent");
        QTest::newRow("as fast as what is done")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20; take 2 20 10; at 20000; merged 20"
            << 0 << Speed() << 10 << 66;
        // Set aside, two clips leave the work: the rest goes no faster.
        QTest::newRow("clips set aside are no work")
            << 2 << false << 0
            << "list 8 80 10; take 6 60 10; at 10000; merged 20; take 2 20 10; at 20000; merged 20" << 0 << Speed()
            << 10 << 66;
        QTest::newRow("a failed merge took its time")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; failed 20; take 2 20 10; at 20000; merged 20"
            << 0 << Speed() << 10 << 66;
        // Two merges of a second each, a pause, and ten seconds waiting for
        // another window: one merge of a second left, with its pause and
        // the one about to come.
        QTest::newRow("lock waits and pauses are no work")
            << 2 << false << 500
            << "list 6 60 10; take 4 40 10; at 1000; merged 20; idle 500; idle 10000; take 2 20 10; at 12500; merged 20"
            << 1 << Speed() << 2 << 66;
        // Twenty merges of 10 ms left make ten seconds of pauses.
        QTest::newRow("pauses to come count as they are")
            << 2 << false << 500
            << "list 44 440 10; take 42 420 10; at 10; merged 20; take 40 400 10; at 20; merged 20" << 0 << Speed()
            << 10 << 9;
        QTest::newRow("results to merge again are work left")
            << 2 << true << 0 << "list 4 40 10; take 2 20 10; at 10000; merged 20; take 0 0 0; at 20000; merged 20"
            << 0 << Speed() << 20 << 50;
        QTest::newRow("a listing brings the results in")
            << 2 << true << 0
            << "list 4 40 10; take 2 20 10; at 10000; merged 20; take 0 0 0; at 20000; merged 20; list 2 40 20" << 0
            << Speed() << 20 << 50;
        QTest::newRow("nothing after one merge")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed() << -1 << 33;
        QTest::newRow("nothing when all is merged")
            << 2 << false << 0 << "list 4 40 10; take 2 20 10; at 10000; merged 20; take 0 0 0; at 20000; merged 20"
            << 0 << Speed() << -1 << 100;
        // A speed an earlier run measured: 20 s for the 80 bytes left.
        QTest::newRow("a remembered speed before any merge")
            << 2 << false << 0 << "list 8 80 10" << 0 << Speed(0.25) << 20 << 0;
        // 10 s for the 40 bytes left, and two pauses.
        QTest::newRow("a remembered speed after one merge")
            << 2 << false << 500 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed(0.25) << 11
            << 33;
        QTest::newRow("the run's own speed once two merges are made")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20; take 2 20 10; at 20000; merged 20"
            << 0 << Speed(5.0) << 10 << 66;
        QTest::newRow("a speed of zero is none")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed(0.0) << -1 << 33;
        QTest::newRow("a negative speed is none")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed(-0.25) << -1 << 33;
        QTest::newRow("an infinite speed is none")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed(qInf()) << -1
            << 33;
        QTest::newRow("a speed that is no number is none")
            << 2 << false << 0 << "list 6 60 10; take 4 40 10; at 10000; merged 20" << 0 << Speed(qQNaN()) << -1
            << 33;
    }

    void estimate()
    {
        QFETCH(int, size);
        QFETCH(bool, join);
        QFETCH(int, pause_ms);
        QFETCH(QString, script);
        QFETCH(int, pauses_ahead);
        QFETCH(Speed, remembered);
        QFETCH(int, left);
        QFETCH(int, percent);
        MergeEstimate estimate(size, join, std::chrono::milliseconds(pause_ms), remembered);
        estimate.start(Clock::time_point{});
        QString unknown;
        const Clock::time_point now = feed(script, &estimate, nullptr, &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable("unknown step: " + unknown));
        const std::optional<std::chrono::seconds> got = estimate.time_left(now, pauses_ahead);
        if (left < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(got->count(), qint64(left));
        }
        QCOMPARE(int(estimate.bytes_done() * 100 / estimate.bytes_total()), percent);
    }

    // The speed a run hands on to the next, over its merges up to the last
    // one's end; none from fewer merges than the estimate waits for.
    void speed_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<Speed>("speed");
        QTest::newRow("over the merges made")
            << "list 6 60 10; at 10000; merged 20; at 20000; merged 20; at 25000" << Speed(0.5);
        QTest::newRow("lock waits and pauses are no work")
            << "list 6 60 10; at 1000; merged 20; idle 500; idle 10000; at 12500; merged 20" << Speed(0.05);
        QTest::newRow("none from one merge") << "list 6 60 10; at 10000; merged 20; at 20000" << Speed();
    }

    void speed()
    {
        QFETCH(QString, script);
        QFETCH(Speed, speed);
        MergeEstimate estimate(2, false, 500ms);
        estimate.start(Clock::time_point{});
        QString unknown;
        feed(script, &estimate, nullptr, &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable("unknown step: " + unknown));
        QCOMPARE(estimate.speed(), speed);
    }

    // The conversion's estimate, fed as the encodes report: "at MS" (the
    // clock), "done SECONDS TOTAL" (seconds of video converted of all).
    void conversion_estimate_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("left"); // seconds; -1: none
        QTest::addColumn<int>("percent");
        QTest::newRow("as fast as the encodes have gone") << "at 10000; done 5 20" << 30 << 25;
        // Two encodes side by side: their seconds count together.
        QTest::newRow("side by side encodes add up") << "at 4000; done 2 12; at 8000; done 8 12" << 4 << 66;
        QTest::newRow("nothing before the encodes have shown their speed") << "at 2000; done 4 20" << -1 << 20;
        QTest::newRow("nothing while nothing is converted") << "at 60000; done 0 20" << -1 << 0;
        QTest::newRow("nothing when all is converted") << "at 10000; done 20 20" << -1 << 100;
        // A clip's length is known better once it is decoded; the bar does
        // not go back.
        QTest::newRow("what was done stays done") << "at 5000; done 10 20; at 10000; done 8 20" << 10 << 50;
    }

    void conversion_estimate()
    {
        QFETCH(QString, script);
        QFETCH(int, left);
        QFETCH(int, percent);
        ConversionEstimate estimate;
        estimate.start(Clock::time_point{});
        QString unknown;
        const Clock::time_point now = feed(script, nullptr, &estimate, &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable("unknown step: " + unknown));
        const std::optional<std::chrono::seconds> got = estimate.time_left(now);
        if (left < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(got->count(), qint64(left));
        }
        QCOMPARE(int(estimate.seconds_done() * 100 / estimate.seconds_total()), percent);
    }

    // While converting, the time left is the whole run's: the conversion's
    // and the merges after it, listed before it began. Both estimates start
    // at zero and go by one script; a pause of 500 ms after each merge.
    // Until merges have shown their speed, only their pauses are known and
    // the time is the least the run takes, unless an earlier run's speed is
    // remembered.
    void run_time_left_while_converting_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("script");
        QTest::addColumn<Speed>("remembered");
        QTest::addColumn<int>("left"); // seconds; -1: none
        QTest::addColumn<bool>("at_least");
        // 10 s of conversion left; 10 groups' pauses.
        QTest::newRow("half converted, ten groups ahead")
            << 2 << false << "list 20 200 10; at 10000; done 10 20" << Speed() << 15 << true;
        // And 20 s for the 200 bytes at a speed an earlier run measured.
        QTest::newRow("ten groups ahead at a remembered speed")
            << 2 << false << "list 20 200 10; at 10000; done 10 20" << Speed(0.1) << 35 << false;
        QTest::newRow("a remembered speed of zero is none")
            << 2 << false << "list 20 200 10; at 10000; done 10 20" << Speed(0.0) << 15 << true;
        // Two merges of 40 bytes in the 10 s: 4 bytes a second, 50 s for
        // the 200 left, and their pauses.
        QTest::newRow("merges of a known speed ahead")
            << 2 << false << "list 24 240 10; merged 20; merged 20; take 20 200 10; at 10000; done 10 20"
            << Speed() << 65 << false;
        // Two groups, their two results a third.
        QTest::newRow("results merged again are merges ahead")
            << 2 << true << "list 4 40 10; at 10000; done 10 20" << Speed() << 12 << true;
        QTest::newRow("no merge ahead")
            << 2 << false << "list 1 10 10; at 10000; done 10 20" << Speed() << 10 << false;
        QTest::newRow("nothing before the encodes have shown their speed")
            << 2 << false << "list 20 200 10; at 2000; done 4 20" << Speed(0.1) << -1 << false;
        QTest::newRow("nothing once all is converted")
            << 2 << false << "list 20 200 10; at 10000; done 20 20" << Speed(0.1) << -1 << false;
    }

    void run_time_left_while_converting()
    {
        QFETCH(int, size);
        QFETCH(bool, join);
        QFETCH(QString, script);
        QFETCH(Speed, remembered);
        QFETCH(int, left);
        QFETCH(bool, at_least);
        MergeEstimate merges(size, join, 500ms, remembered);
        merges.start(Clock::time_point{});
        ConversionEstimate conversion;
        conversion.start(Clock::time_point{});
        QString unknown;
        const Clock::time_point now = feed(script, &merges, &conversion, &unknown);
        QVERIFY2(unknown.isEmpty(), qPrintable("unknown step: " + unknown));
        const std::optional<TimeLeft> got = conversion.run_time_left(now, merges);
        if (left < 0) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QCOMPARE(got->seconds.count(), qint64(left));
        QCOMPARE(got->at_least, at_least);
    }
};

VELKARO_TEST_MAIN(TimeLeftTest)
#include "tst_time_left.moc"
