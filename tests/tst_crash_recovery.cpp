// A run killed at any step, then a new run: nothing of the user's clips is
// lost, nothing half-made looks finished, and no clip ends up in two videos.
#include "group_merge.h"
#include "merge_run.h"
#include "names.h"
#include "platform.h"
#include "support.h"
#include "test_main.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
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

// A clip made for a test and a copy of it kept apart in the originals'
// folder, so that check_nothing_lost can tell what became of it.
bool add_original(Originals &originals, const QString &folder, const QString &name, int tone)
{
    ClipSpec spec;
    spec.tone = tone;
    const QString kept = originals.folder + "/" + name;
    if (!make_clip(kept, spec) || !QFile::copy(kept, folder + "/" + name))
        return false;
    originals.names << name;
    originals.names.sort();
    return true;
}

// The unfinished results in a folder.
QStringList unfinished_in(const QString &folder)
{
    QStringList found;
    for (const QString &name : file_names(folder)) {
        if (is_unfinished_result_name(name))
            found << name;
    }
    return found;
}

#ifdef Q_OS_LINUX
// One system call of a trace that strace wrote with -f -y -x: its name, the
// path of the descriptor it was given and the paths it named, decoded.
struct Call
{
    QString name;
    QString descriptor;
    QStringList paths;
};

QString strace_unescaped(const QString &text)
{
    QByteArray bytes;
    const QByteArray latin = text.toLatin1();
    for (qsizetype i = 0; i < latin.size(); ++i) {
        if (latin[i] == '\\' && i + 3 < latin.size() && latin[i + 1] == 'x') {
            bytes += char(latin.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else if (latin[i] == '\\' && i + 1 < latin.size()) {
            bytes += latin[++i];
        } else {
            bytes += latin[i];
        }
    }
    return QString::fromUtf8(bytes);
}

// The calls that did not fail, in the order the system made them (a call
// whose end another thread's line cut off counts).
std::vector<Call> traced_calls(const QByteArray &trace)
{
    static const QRegularExpression line(QStringLiteral("^\\d+\\s+(\\w+)\\((.*)$"));
    static const QRegularExpression descriptor(QStringLiteral("^\\d+<((?:[^>\\\\]|\\\\.)*)>"));
    static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    std::vector<Call> calls;
    for (const QByteArray &raw : trace.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch() || m.captured(2).contains(QStringLiteral(") = -1")))
            continue;
        Call call{m.captured(1), {}, {}};
        if (const QRegularExpressionMatch fd = descriptor.match(m.captured(2)); fd.hasMatch())
            call.descriptor = strace_unescaped(fd.captured(1));
        for (const QRegularExpressionMatch &p : quoted.globalMatch(m.captured(2)))
            call.paths << strace_unescaped(p.captured(1));
        calls.push_back(call);
    }
    return calls;
}
#endif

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

#ifdef Q_OS_LINUX
    // What the system was asked to do, seen from outside the program: the
    // flushes a power cut needs were made, each before the first source
    // went (the program's own reports of its steps would not tell a flush
    // left out).
    void flushes_the_system_made()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is missing: ./scripts/install-deps.sh installs it");
        Workspace ws;
        const Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        const QString trace_path = ws.file(QStringLiteral("trace.txt"));
        QProcess tracer;
        tracer.setWorkingDirectory(ws.path());
        tracer.setProcessChannelMode(QProcess::MergedChannels);
        tracer.start(strace, {"-f", "-qq", "-y", "-x", "-o", trace_path, "-e",
                              "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat",
                              test_program(QStringLiteral("crash_helper")), ws.in(), ws.out(), "never"});
        QVERIFY(tracer.waitForFinished(120000));
        const QString said = QString::fromUtf8(tracer.readAll());
        if (said.contains(QStringLiteral("PTRACE_TRACEME")) || said.contains(QStringLiteral("Operation not permitted")))
            QSKIP("the system lets no program trace another here");
        QVERIFY2(tracer.exitStatus() == QProcess::NormalExit && tracer.exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("🎉")), qPrintable(said));
        check_nothing_lost(ws, originals);

        // Descriptors show their real paths; the program names its own.
        const auto in_folder = [](const QString &path, const QString &folder) {
            const QString parent = QFileInfo(path).path();
            return parent == folder || parent == QFileInfo(folder).canonicalFilePath();
        };
        const auto is_folder = [](const QString &path, const QString &folder) {
            return path == folder || path == QFileInfo(folder).canonicalFilePath();
        };
        const auto is_flush = [](const Call &call) { return call.name == "fsync" || call.name == "fdatasync"; };
        const std::vector<Call> calls = traced_calls(read_file(trace_path));
        const auto first = [&](const std::function<bool(const Call &)> &wanted, size_t from = 0) {
            for (size_t i = from; i < calls.size(); ++i) {
                if (wanted(calls[i]))
                    return i;
            }
            return calls.size();
        };
        const size_t published = first([&](const Call &call) {
            return (call.name.startsWith("rename") || call.name.startsWith("link")) && call.paths.size() == 2
                   && in_folder(call.paths[0], ws.out()) && is_unfinished_result_name(QFileInfo(call.paths[0]).fileName())
                   && in_folder(call.paths[1], ws.out()) && call.paths[1].endsWith(".mp4")
                   && !is_unfinished_result_name(QFileInfo(call.paths[1]).fileName());
        });
        const size_t source_gone = first([&](const Call &call) {
            return call.name.startsWith("unlink") && !call.paths.isEmpty() && in_folder(call.paths.back(), ws.in())
                   && originals.names.contains(QFileInfo(call.paths.back()).fileName());
        });
        const size_t result_flushed = first([&](const Call &call) {
            return is_flush(call) && in_folder(call.descriptor, ws.out())
                   && is_unfinished_result_name(QFileInfo(call.descriptor).fileName());
        });
        const size_t name_flushed =
            first([&](const Call &call) { return is_flush(call) && is_folder(call.descriptor, ws.out()); }, published);
        const size_t note_flushed = first([&](const Call &call) {
            return is_flush(call) && in_folder(call.descriptor, ws.in())
                   && is_removal_note_name(QFileInfo(call.descriptor).fileName());
        });
        const size_t note_name_flushed =
            first([&](const Call &call) { return is_flush(call) && is_folder(call.descriptor, ws.in()); }, note_flushed);
        const QString seen = QString::fromUtf8(read_file(trace_path));
        QVERIFY2(published < calls.size() && source_gone < calls.size(), qPrintable(seen));
        QVERIFY2(result_flushed < published, "the result was not flushed before its rename");
        QVERIFY2(name_flushed < source_gone, "the output folder was not flushed between the rename and the deletions");
        QVERIFY2(note_flushed < source_gone, "the note was not flushed before the first deletion");
        QVERIFY2(note_name_flushed < source_gone, "the clip folder was not flushed after the note was made");
    }
#endif

    // A second run in the same output folder, from another working
    // directory, while the first one's ffmpeg writes: the clean-up of
    // unfinished results leaves the living run's file alone, and both runs
    // merge all they have.
    void run_beside_a_living_run()
    {
        Workspace ws;
        Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        QVERIFY(QDir().mkpath(ws.file(QStringLiteral("in2"))) && QDir().mkpath(ws.file(QStringLiteral("cwd2"))));
        for (int i = 0; i < 2; ++i)
            QVERIFY(add_original(originals, ws.file(QStringLiteral("in2")), QStringLiteral("d%1.mp4").arg(i), 60 + i));

        const QString started = ws.file(QStringLiteral("ffmpeg.pid")), go = ws.file(QStringLiteral("go"));
        ws.install_fake_ffmpeg(QStringLiteral("pid:%1;wait:%2;real").arg(started, go));
        QProcess living;
        living.setWorkingDirectory(ws.path());
        living.start(test_program(QStringLiteral("crash_helper")), {ws.in(), ws.out(), "never"});
        QVERIFY(living.waitForStarted());
        QDeadlineTimer deadline(60000);
        while (!QFileInfo::exists(started) && !deadline.hasExpired() && living.state() == QProcess::Running)
            QThread::msleep(20);
        QVERIFY2(QFileInfo::exists(started), qPrintable(QString::fromUtf8(living.readAllStandardOutput())));
        const QStringList held = unfinished_in(ws.out());
        QCOMPARE(held.size(), 1);
        const FileStamp before = file_stamp(ws.out() + "/" + held[0]);

        qputenv("VELKARO_FAKE_FFMPEG", "real");
        Recorder recorder;
        QDir::setCurrent(ws.file(QStringLiteral("cwd2")));
        process_thread(ws.file(QStringLiteral("in2")), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}});
        QDir::setCurrent(ws.path());
        QVERIFY2(recorder.text().contains(QStringLiteral("🎉")), qPrintable(recorder.text()));
        QVERIFY2(!recorder.text().contains(QStringLiteral("🧹")), qPrintable(recorder.text()));
        QVERIFY2(file_stamp(ws.out() + "/" + held[0]).same_file(before), "the living run's file was removed");

        QVERIFY(write_file(go, "go"));
        QVERIFY(living.waitForFinished(120000));
        const QString said = QString::fromUtf8(living.readAllStandardOutput());
        QVERIFY2(living.exitStatus() == QProcess::NormalExit && said.contains(QStringLiteral("🎉")), qPrintable(said));
        QCOMPARE(file_names(ws.out()).size(), 2);
        check_nothing_lost(ws, originals);
    }

    // A run killed once its result had its final name, and a part changed
    // before the next run: the next run deletes only the parts still as
    // noted, and the changed one stays as it is now.
    void part_changed_after_the_crash_data()
    {
        QTest::addColumn<bool>("in_place");
        QTest::newRow("rewritten in place, same size") << true;
        QTest::newRow("replaced by a file of the same size and time") << false;
    }

    void part_changed_after_the_crash()
    {
        QFETCH(bool, in_place);
        Workspace ws;
        const Originals originals = make_originals(ws, 2);
        QVERIFY(!originals.names.isEmpty());
        QProcess helper;
        helper.setWorkingDirectory(ws.path());
        helper.start(test_program(QStringLiteral("crash_helper")), {ws.in(), ws.out(), "published"});
        QVERIFY(helper.waitForFinished(120000));
        const QStringList results = file_names(ws.out());
        QCOMPARE(results.size(), 1);
        for (const QString &name : originals.names)
            QVERIFY(QFileInfo::exists(ws.in() + "/" + name));

        const QString changed = ws.in() + "/c1.mp4";
        const QByteArray other(int(QFileInfo(changed).size()), 'z');
        const QDateTime modified = QFileInfo(changed).lastModified();
        if (in_place) {
            QFile file(changed);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(other), qint64(other.size()));
            // Later, even where the clock's steps are coarse.
            QVERIFY(file.setFileTime(modified.addSecs(2), QFileDevice::FileModificationTime));
        } else {
            QVERIFY(write_file(changed + ".new", other));
            QFile file(changed + ".new");
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
            QVERIFY(QFile::remove(changed));
            QVERIFY(QFile::rename(changed + ".new", changed));
        }

        Recorder recorder;
        process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}});
        const QString log = recorder.text();
        QVERIFY2(log.contains(QStringLiteral("🧹 Xóa video gốc đã ghép vào \"%1\" ở lần chạy trước: c0.mp4").arg(results[0])),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral(" ở lần chạy trước: c1.mp4")), qPrintable(log));
        QCOMPARE(file_names(ws.in()), QStringList{"c1.mp4"});
        QCOMPARE(read_file(changed), other);
        QCOMPARE(file_names(ws.out()), results);
        QString why;
        QVERIFY2(plays_as_parts(ws.out() + "/" + results[0],
                                {originals.folder + "/" + file_stem(results[0]).section('_', 0, 0) + ".mp4",
                                 originals.folder + "/" + file_stem(results[0]).section('_', 1, 1) + ".mp4"},
                                &why),
                 qPrintable(why));
        QVERIFY(QDir(ws.in()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden).isEmpty());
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
