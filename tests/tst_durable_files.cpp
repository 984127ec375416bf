/*
 * Exercises holding a file against other holders, renaming without replacing, flushing a folder,
 * patient removal and the set-up of child processes. The tests work on real files, in a scratch
 * Workspace made anew for each run of a test. Where a hold has to end with its process,
 * start_helper launches a second program and waits for its first line, and the test then kills it
 * and watches file_is_held change. Helper and Leftover clean up in their destructors, so a check
 * that fails and returns early still ends the processes.
 */
#include "durable_files.h"
#include "platform.h"
#include "support.h"
#include "test_main.h"

#include <QProcess>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

using namespace std::chrono_literals;

// The outcome columns of the data tables store their values through Qt's meta types, which both
// enums therefore need.
Q_DECLARE_METATYPE(HeldFile::Outcome)
Q_DECLARE_METATYPE(RenameOutcome)

namespace {

// A held_file_helper run; killed hard when the test is done with it.
struct Helper
{
    QProcess process;
    ~Helper()
    {
        // Killing does not wait for the end. The wait lets the process go before QProcess is
        // destroyed, and before the test's Workspace is, since that is declared earlier and so
        // destroyed later.
        process.kill();
        process.waitForFinished(10000);
    }
};

// Starts held_file_helper and reads its first line: "held <pid>" or
// "spawned <pid>".
qint64 start_helper(Helper &helper, const QString &mode, const QString &path)
{
    // Standard output stays readable for the one line that start_helper parses, while the helper's
    // error messages appear among the test's own.
    helper.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Not the scratch folder: on Windows a process's working directory
    // cannot be removed until it has quite gone.
    helper.process.setWorkingDirectory(QCoreApplication::applicationDirPath());
    helper.process.start(test_program(QStringLiteral("held_file_helper")), {mode, path});
    if (!helper.process.waitForStarted(10000))
        return -1;
    // One read may bring only part of a line, so this goes on until a whole line is there. The 20
    // seconds count anew for each wait.
    while (!helper.process.canReadLine()) {
        if (!helper.process.waitForReadyRead(20000))
            return -1;
    }
    // "held 4711" splits into two words and gives 4711. Another count of words gives -1, and a
    // second word that is no number gives 0, so callers must check for a result above 0.
    const QList<QByteArray> words = helper.process.readLine().trimmed().split(' ');
    return words.size() == 2 ? words[1].toLongLong() : -1;
}

// Ends, when the test is over, a process that should have ended by itself:
// a failed test leaves nothing running (nor holding the test's output open).
struct Leftover
{
    qint64 pid = -1;
    ~Leftover()
    {
        // start_helper's -1 can land here. On POSIX, kill() with 0 or -1 would signal a whole
        // process group or every process it may, not a single one.
        if (pid <= 0)
            return;
#ifdef Q_OS_WIN
        // Opening fails when the process has already ended, and then nothing is left to do.
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
#else
        ::kill(pid_t(pid), SIGKILL);
#endif
    }
};

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name without it, which
// then runs once for each row.
class DurableFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void holders_exclude_each_other()
    {
        Workspace ws;
        const QString path = ws.file("list.txt.lock");
        QVERIFY(!file_is_held(path));
        // On the heap, so that the test can destroy this holder midway and see that the destructor
        // alone lets go.
        auto first = std::make_unique<HeldFile>();
        QCOMPARE(first->open_existing_or_new(path), HeldFile::Outcome::Held);
        QVERIFY(file_is_held(path));

        HeldFile second;
        // Both holders live in this process: the exclusion works between objects, not just between
        // programs.
        QCOMPARE(second.open_existing_or_new(path), HeldFile::Outcome::Busy);
        QVERIFY(!second.is_open());

        first.reset();
        QVERIFY(!file_is_held(path));
        // The same object that was refused can try again; Busy leaves it usable.
        QCOMPARE(second.open_existing_or_new(path), HeldFile::Outcome::Held);
        second.close();
        QVERIFY(!file_is_held(path));
        // Letting go leaves the file itself in place.
        QVERIFY(QFileInfo::exists(path));
    }

    void opening_never_empties_data()
    {
        QTest::addColumn<bool>("there");
        QTest::addColumn<bool>("create_new");
        QTest::addColumn<HeldFile::Outcome>("outcome");
        QTest::addColumn<QByteArray>("after_append");

        QTest::newRow("existing, opened") << true << false << HeldFile::Outcome::Held << QByteArray("before+tail");
        QTest::newRow("missing, opened") << false << false << HeldFile::Outcome::Held << QByteArray("+tail");
        // The only row that is refused: create_new must not take over a file that is there, so its
        // bytes stay "before" and the tail is never added.
        QTest::newRow("existing, created anew") << true << true << HeldFile::Outcome::Exists << QByteArray("before");
        QTest::newRow("missing, created anew") << false << true << HeldFile::Outcome::Held << QByteArray("+tail");
    }

    void opening_never_empties()
    {
        QFETCH(bool, there);
        QFETCH(bool, create_new);
        QFETCH(HeldFile::Outcome, outcome);
        QFETCH(QByteArray, after_append);

        Workspace ws;
        const QString path = ws.file("journal");
        if (there)
            QVERIFY(write_file(path, "before"));
        HeldFile file;
        QCOMPARE(create_new ? file.create_new(path) : file.open_existing_or_new(path), outcome);
        if (outcome == HeldFile::Outcome::Held) {
            QVERIFY(file.append("+tail"));
            QVERIFY2(file.flush(), qPrintable(file.error()));
        } else {
            QVERIFY(!file.is_open());
            // Appending without an open file has to report failure, with a reason in error(),
            // rather than drop the bytes unseen.
            QVERIFY(!file.append("+tail"));
            QVERIFY(!file.error().isEmpty());
        }
        file.close();
        QCOMPARE(read_file(path), after_append);
    }

    void missing_folder_fails_with_the_reason()
    {
        Workspace ws;
        HeldFile file;
        // The folder "gone" is never made, and opening does not make it.
        QCOMPARE(file.open_existing_or_new(ws.file("gone/journal")), HeldFile::Outcome::Failed);
        QVERIFY(!file.error().isEmpty());
        QVERIFY(!file_is_held(ws.file("gone/journal")));
    }

    // ffmpeg writes the result that the run holds, and the run renames it
    // when it is checked.
    void held_file_stays_writable_and_renamable()
    {
        Workspace ws;
        const QString path = ws.file("out/a_b.mp4.part");
        HeldFile held;
        QCOMPARE(held.open_existing_or_new(path), HeldFile::Outcome::Held);
        {
            QFile other(path);
            // Unbuffered: a refused write fails here, not unseen when the file closes.
            QVERIFY2(other.open(QIODevice::ReadWrite | QIODevice::Unbuffered), qPrintable(other.errorString()));
            QCOMPARE(other.write("written by another"), qint64(18));
            // Goes back to overwrite the first 7 of the 18 bytes, so that writing inside the held
            // file is tried as well as extending it.
            QVERIFY(other.seek(0));
            QCOMPARE(other.write("WRITTEN"), qint64(7));
        }
        QVERIFY(held.flush());
        QCOMPARE(read_file(path), QByteArray("WRITTEN by another"));

        const QString done = ws.file("out/a_b.mp4");
        QString error;
        QCOMPARE(rename_no_replace(path, done, &error), RenameOutcome::Renamed);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path));
        // The hold belongs to the file and not to its name, so it follows the rename.
        QVERIFY(file_is_held(done));
        // The 18 bytes came through another handle, yet this one must land after them, as byte 19,
        // and not at the start.
        QVERIFY(held.append("!"));
        held.close();
        QCOMPARE(read_file(done), QByteArray("WRITTEN by another!"));
        QVERIFY(!file_is_held(done));
    }

    void killed_holder_lets_go()
    {
        Workspace ws;
        const QString path = ws.file("list.txt.lock");
        Helper helper;
        QVERIFY(start_helper(helper, "hold", path) > 0);
        QVERIFY(file_is_held(path));
        HeldFile mine;
        QCOMPARE(mine.open_existing_or_new(path), HeldFile::Outcome::Busy);

        // A hard kill gives the helper no chance to close the file, so the system has to release
        // the hold.
        helper.process.kill();
        QVERIFY(helper.process.waitForFinished(10000));
        QVERIFY(!file_is_held(path));
        QCOMPARE(mine.open_existing_or_new(path), HeldFile::Outcome::Held);
    }

    void child_ends_with_its_parent()
    {
        Workspace ws;
        const QString path = ws.file("held by the grandchild");
        Helper helper;
        // Declared before the pid is known, so that its destructor runs whichever check below
        // fails.
        Leftover child;
        child.pid = start_helper(helper, "spawn", path);
        QVERIFY(child.pid > 0);
        // The pid may be printed before the child has the file, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(file_is_held(path), 20000);

        // Only the parent is killed here; the child has to end as a consequence.
        helper.process.kill();
        QVERIFY(helper.process.waitForFinished(10000));
        // The child lets go of the file when it ends, and only then.
        QTRY_VERIFY_WITH_TIMEOUT(!file_is_held(path), 10000);
    }

    // QProcess takes one modifier of the start of a child: hiding the
    // console and the job must both be in it, set in either order, and
    // keep what Qt put in the start-up information (the pipes).
    void child_start_modifiers_compose_data()
    {
        QTest::addColumn<bool>("job_first");
        QTest::newRow("job, then console") << true;
        QTest::newRow("console, then job") << false;
    }

    void child_start_modifiers_compose()
    {
#ifndef Q_OS_WIN
        QSKIP("Windows only: elsewhere there is no console to hide");
#else
        QFETCH(bool, job_first);
        QProcess process;
        if (job_first) {
            end_with_this_program(process);
            hide_console_window(process);
        } else {
            hide_console_window(process);
            end_with_this_program(process);
        }
        // A made-up value that is only compared below, never used as a handle.
        const HANDLE pipe = reinterpret_cast<HANDLE>(quintptr(0x1234));
        STARTUPINFOW qt_start{};
        qt_start.cb = sizeof qt_start;
        qt_start.dwFlags = STARTF_USESTDHANDLES;
        qt_start.hStdOutput = pipe;
        PROCESS_INFORMATION info{};
        QProcess::CreateProcessArguments args{};
        args.flags = CREATE_UNICODE_ENVIRONMENT;
        args.startupInfo = &qt_start;
        args.processInformation = &info;
        // Calls the modifier by hand on arguments like those Qt would pass, so the result can be
        // examined without starting a process.
        process.createProcessArgumentsModifier()(&args);

        QVERIFY(args.flags & CREATE_NO_WINDOW);
        QVERIFY(args.flags & CREATE_UNICODE_ENVIRONMENT);
        QVERIFY(args.flags & EXTENDED_STARTUPINFO_PRESENT);
        // Windows tells the extended structure by this size together with the flag checked above.
        // The cast on the next check relies on it too, since the plain STARTUPINFOW has no
        // attribute list to read.
        QCOMPARE(args.startupInfo->cb, DWORD(sizeof(STARTUPINFOEXW)));
        QVERIFY(reinterpret_cast<STARTUPINFOEXW *>(args.startupInfo)->lpAttributeList);
        QCOMPARE(args.startupInfo->dwFlags, DWORD(STARTF_USESTDHANDLES));
        QCOMPARE(args.startupInfo->hStdOutput, pipe);
#endif
    }

    void rename_data()
    {
        QTest::addColumn<bool>("source");
        QTest::addColumn<bool>("target");
        QTest::addColumn<RenameOutcome>("outcome");

        QTest::newRow("free name") << true << false << RenameOutcome::Renamed;
        QTest::newRow("name taken") << true << true << RenameOutcome::Exists;
        QTest::newRow("no source") << false << false << RenameOutcome::Failed;
    }

    void rename()
    {
        QFETCH(bool, source);
        QFETCH(bool, target);
        QFETCH(RenameOutcome, outcome);

        Workspace ws;
        const QString from = ws.file("out/a_b.mp4.part"), to = ws.file("out/a_b.mp4");
        if (source)
            QVERIFY(write_file(from, "new result"));
        if (target)
            QVERIFY(write_file(to, "a result of before"));
        QString error;
        QCOMPARE(rename_no_replace(from, to, &error), outcome);
        // A name already taken also counts as an error with a text, not just an outright failure.
        QCOMPARE(error.isEmpty(), outcome == RenameOutcome::Renamed);
        switch (outcome) {
        case RenameOutcome::Renamed:
            QVERIFY(!QFileInfo::exists(from));
            QCOMPARE(read_file(to), QByteArray("new result"));
            break;
        case RenameOutcome::Exists:
            // On a taken name both files must keep their bytes.
            QCOMPARE(read_file(from), QByteArray("new result"));
            QCOMPARE(read_file(to), QByteArray("a result of before"));
            break;
        case RenameOutcome::Failed:
            QVERIFY(!QFileInfo::exists(to));
            break;
        }
    }

    void folder_flush()
    {
        Workspace ws;
        QString error;
        QVERIFY2(flush_folder(ws.out(), &error), qPrintable(error));
#ifndef Q_OS_WIN
        QVERIFY(!flush_folder(ws.file("gone"), &error));
        QVERIFY(!error.isEmpty());
#endif
    }

    // Another program has the file open without letting it be deleted, as
    // an antivirus scan does, and lets go after a moment or never.
    void removal_waits_for_a_file_in_use_data()
    {
        QTest::addColumn<int>("released_after_ms");
        QTest::addColumn<bool>("removed");

        // 300 ms falls well within the 5 seconds of patience given below; -1 means that no thread
        // is started and the file stays open throughout.
        QTest::newRow("let go in time") << 300 << true;
        QTest::newRow("kept open") << -1 << false;
    }

    void removal_waits_for_a_file_in_use()
    {
        QFETCH(int, released_after_ms);
        QFETCH(bool, removed);
#ifndef Q_OS_WIN
        if (!removed)
            QSKIP("an open file is deleted at once here");
#endif
        Workspace ws;
        const QString path = ws.file("in/a.mp4");
        QVERIFY(write_file(path, "clip"));
        QFile scanner(path);
        QVERIFY(scanner.open(QIODevice::ReadOnly)); // Qt on Windows does not share deletion
        std::thread release;
        if (released_after_ms >= 0)
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(released_after_ms));
                scanner.close();
            });
        const bool result = remove_file_patiently(path, 5s);
        // Without a release thread there is nothing to join. With one, the join must come before
        // the close below, so that two threads never use scanner at once, and before the locals it
        // captured by reference go away.
        if (release.joinable())
            release.join();
        scanner.close();
        QCOMPARE(result, removed);
        // The returned value has to agree with what is on the disk: a removal reported as failed
        // leaves the file there.
        QCOMPARE(QFileInfo::exists(path), !removed);
    }
};

VELKARO_TEST_MAIN(DurableFilesTest)
#include "tst_durable_files.moc"
