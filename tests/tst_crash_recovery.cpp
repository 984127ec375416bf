// A run killed at any step, then a new run: nothing of the user's clips is
// lost, nothing half-made looks finished, and no clip ends up in two videos.
#include "group_merge.h"
#include "merge_run.h"
#include "names.h"
#include "support.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FileStep)

namespace {

bool process_alive(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0;
#endif
}

// A folder that nobody, root included, can create a file in; empty where
// there is none to be had.
QString unwritable_folder()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("/proc/self/fdinfo");
#else
    // Wine shows the host's file system as drive Z:, the same folder.
    return running_under_wine() ? QStringLiteral("Z:/proc/self/fdinfo") : QString();
#endif
}

// The clips a test starts with, and copies of them kept apart.
struct Originals
{
    QStringList names;
    QString folder;
};

Originals make_originals(Workspace &ws, int count)
{
    Originals originals{{}, ws.file(QStringLiteral("orig"))};
    QDir().mkpath(originals.folder);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("c%1.mp4").arg(i);
        ClipSpec spec;
        spec.tone = 40 + i;
        if (!make_clip(originals.folder + "/" + name, spec) || !QFile::copy(originals.folder + "/" + name, ws.in() + "/" + name))
            return {};
        originals.names << name;
    }
    return originals;
}

// Every clip is in exactly one complete result that plays its parts, or
// still in the clip folder byte for byte; nothing else is left in either
// folder but results.
void check_nothing_lost(const Workspace &ws, const Originals &originals)
{
    QStringList accounted;
    for (const QString &name : file_names(ws.out())) {
        QVERIFY2(!is_unfinished_result_name(name), qPrintable(QStringLiteral("left unfinished: ") + name));
        QStringList parts;
        for (const QString &stem : file_stem(name).split(QLatin1Char('_')))
            parts << originals.folder + "/" + stem + ".mp4";
        QString why;
        QVERIFY2(plays_as_parts(ws.out() + "/" + name, parts, &why), qPrintable(name + ": " + why));
        for (const QString &stem : file_stem(name).split(QLatin1Char('_')))
            accounted << stem + ".mp4";
    }
    for (const QString &name : file_names(ws.in())) {
        QVERIFY2(originals.names.contains(name), qPrintable(QStringLiteral("left in the clip folder: ") + name));
        QCOMPARE(read_file(ws.in() + "/" + name), read_file(originals.folder + "/" + name));
        accounted << name;
    }
    accounted.sort();
    QCOMPARE(accounted, originals.names);
}

} // namespace

class CrashRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void killed_at_each_step_then_run_again_data()
    {
        QTest::addColumn<QString>("kill_at");
        QTest::addColumn<QString>("recovery");

        // Two clips a group, four clips: the first group is where it dies.
        QTest::newRow("before ffmpeg starts") << "merging" << "";
        QTest::newRow("while ffmpeg runs") << "outside" << "🧹 Đã xóa 1 tệp ghép dở của lần chạy trước.";
        QTest::newRow("result verified and flushed") << "flushed" << "🧹 Đã xóa 1 tệp ghép dở của lần chạy trước.";
        QTest::newRow("noted, not yet renamed")
            << "noted" << "⚠️ Không thấy tệp kết quả của lần chạy trước, giữ nguyên video gốc: ";
        QTest::newRow("renamed, no source deleted") << "published" << "🧹 Xóa video gốc đã ghép vào ";
        QTest::newRow("between two deletions") << "removed" << "🧹 Xóa video gốc đã ghép vào ";
    }

    void killed_at_each_step_then_run_again()
    {
        QFETCH(QString, kill_at);
        QFETCH(QString, recovery);
        Workspace ws;
        const Originals originals = make_originals(ws, 4);
        QVERIFY(!originals.names.isEmpty());

        const QString pid_file = ws.file(QStringLiteral("ffmpeg.pid"));
        ws.install_fake_ffmpeg(kill_at == QLatin1String("outside")
                                   ? QStringLiteral("pid:%1;sleep:60000;real").arg(pid_file)
                                   : QStringLiteral("real"));
        QProcess helper;
        helper.setWorkingDirectory(ws.path());
        helper.start(test_program(QStringLiteral("crash_helper")), {ws.in(), ws.out(), kill_at});
        QVERIFY(helper.waitForStarted());
        if (kill_at == QLatin1String("outside")) {
            QDeadlineTimer deadline(60000);
            while (!QFileInfo::exists(pid_file) && !deadline.hasExpired())
                QThread::msleep(20);
            QVERIFY(QFileInfo::exists(pid_file));
            QThread::msleep(100); // the id is written
            helper.kill();
        }
        QVERIFY(helper.waitForFinished(120000));
        const QString said = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(helper.exitStatus() == QProcess::CrashExit || helper.exitCode() != 0, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("🎉")), qPrintable(said));

        if (kill_at == QLatin1String("outside")) {
            // ffmpeg ends with the program that started it.
            const qint64 pid = read_file(pid_file).toLongLong();
            QVERIFY(pid > 0);
            QDeadlineTimer deadline(10000);
            while (process_alive(pid) && !deadline.hasExpired())
                QThread::msleep(20);
            QVERIFY2(!process_alive(pid), "ffmpeg outlived the program that started it");
        }

        qputenv("VELKARO_FAKE_FFMPEG", "real");
        Recorder recorder;
        RunOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.settle = {};
        process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, options);
        const QString log = recorder.text();
        QVERIFY2(log.contains(QStringLiteral("🎉")), qPrintable(log));
        // A lock whose holder died is free at once.
        QVERIFY2(!log.contains(QStringLiteral("⏳")), qPrintable(log));
        if (!recovery.isEmpty())
            QVERIFY2(log.contains(recovery), qPrintable(log));
        const QStringList notes = QDir(ws.in()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        QVERIFY2(notes.isEmpty(), qPrintable(notes.join(' ')));
        check_nothing_lost(ws, originals);
    }

    // The result is on the disk, under its final name, and the note of what
    // it holds is too, before the first source goes.
    void durable_steps_come_before_any_deletion()
    {
        Workspace ws;
        const Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        std::vector<FileStep> steps;
        Recorder recorder;
        RunOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.settle = {};
        options.file_step = [&](FileStep step, const QString &) { steps.push_back(step); };
        process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, options);
        QVERIFY2(recorder.text().contains(QStringLiteral("🎉")), qPrintable(recorder.text()));
        const std::vector<FileStep> expected{FileStep::ResultFlushed,   FileStep::OutputFolderFlushed,
                                             FileStep::NoteWritten,     FileStep::ResultPublished,
                                             FileStep::OutputFolderFlushed, FileStep::SourceRemoved,
                                             FileStep::SourceRemoved,   FileStep::NoteDropped};
        QCOMPARE(steps, expected);
        check_nothing_lost(ws, originals);
    }

    // A source replaced by another file of the same size after its group was
    // merged is another clip: it stays, and so does the result.
    void source_replaced_just_before_its_deletion()
    {
        Workspace ws;
        const Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        const QString victim = ws.in() + "/c1.mp4";
        const QByteArray other(int(QFileInfo(victim).size()), 'z');
        Recorder recorder;
        RunOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.settle = {};
        options.file_step = [&](FileStep step, const QString &) {
            if (step != FileStep::ResultPublished)
                return;
            // A new file under the old name: same size, new identity.
            QVERIFY(write_file(victim + ".new", other));
            QFile::remove(victim);
            QVERIFY(QFile::rename(victim + ".new", victim));
        };
        process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, options);
        QVERIFY2(recorder.text().contains(QStringLiteral("⚠️ Video gốc đã thay đổi, giữ nguyên: c1.mp4")),
                 qPrintable(recorder.text()));
        QCOMPARE(read_file(victim), other);
        QCOMPARE(file_names(ws.in()), QStringList{"c1.mp4"});
        const QStringList results = file_names(ws.out());
        QCOMPARE(results.size(), 1);
        QVERIFY2(results[0] == "c0_c1.mp4" || results[0] == "c1_c0.mp4", qPrintable(results[0]));
    }

    void folders_that_cannot_be_written_data()
    {
        QTest::addColumn<bool>("output_unwritable");
        QTest::addColumn<QString>("failure");
        QTest::newRow("output folder") << true << "❌ Lỗi: không ghi được vào thư mục Output ";
        QTest::newRow("working directory") << false << "❌ Lỗi: không ghi được tệp \"";
    }

    // A failure every group would repeat ends the run with the error box,
    // never with "done"; a working directory that cannot take the list is
    // found before anything is deleted.
    void folders_that_cannot_be_written()
    {
        QFETCH(bool, output_unwritable);
        QFETCH(QString, failure);
        const QString unwritable = unwritable_folder();
        if (unwritable.isEmpty())
            QSKIP("no folder here that the test's user cannot write");
        Workspace ws;
        const Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        if (!output_unwritable)
            QVERIFY(QFile::copy(ws.in() + "/c0.mp4", ws.in() + "/copy.mp4"));
        const QString in = ws.in(), out = output_unwritable ? unwritable : ws.out();
        if (!output_unwritable)
            QDir::setCurrent(unwritable);
        Recorder recorder;
        RunOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.settle = {};
        options.free_space = [](const QString &) { return qint64(-1); };
        process_thread(in, out, 2, recorder.sink(), nullptr, options);
        QDir::setCurrent(ws.path());
        const QString log = recorder.text();
        QVERIFY2(log.contains(failure), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("🎉")), qPrintable(log));
        QCOMPARE(recorder.boxes.size(), size_t(1));
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Lỗi"));
        if (!output_unwritable) {
            // The full path of the list, where the user can see which folder it is.
            QVERIFY2(recorder.boxes[0].text.contains(QDir::toNativeSeparators(QStringLiteral("/fdinfo/list.txt"))),
                     qPrintable(recorder.boxes[0].text));
            // Nothing deleted: the copy is still there.
            QVERIFY(QFileInfo::exists(ws.in() + "/copy.mp4"));
        }
        for (const QString &name : originals.names)
            QCOMPARE(read_file(ws.in() + "/" + name), read_file(originals.folder + "/" + name));
    }
};

VELKARO_TEST_MAIN(CrashRecoveryTest)
#include "tst_crash_recovery.moc"
