// Runs one merge run over the folders given as arguments and ends itself as
// hard as a crash or a power cut would, at the step named by the third
// argument: "merging" (the group is logged, ffmpeg not yet started), a file
// step ("flushed", "noted", "published", "removed" — the first source gone)
// or "never"; a fourth argument "convert" turns the conversion of odd
// clips on. Prints each log line, so that a test can also kill it from
// outside, while ffmpeg runs.
#include "merge_run.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

[[noreturn]] void die_now()
{
    std::fflush(stdout);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), 9);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4)
        return 2;
    const QString kill_at = args[3];
    RunSink sink;
    sink.log = [&](const QString &line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        if (kill_at == QLatin1String("merging") && line.startsWith(QStringLiteral("🎬")))
            die_now();
    };
    sink.show_box = [](BoxKind, const QString &title, const QString &text) {
        std::printf("box %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    };
    RunOptions options;
    options.pause = std::chrono::milliseconds(0);
    options.settle = {};
    options.convert_odd_clips = args.value(4) == QLatin1String("convert");
    options.file_step = [&](FileStep step, const QString &) {
        const char *name = step == FileStep::ResultFlushed     ? "flushed"
                           : step == FileStep::NoteWritten     ? "noted"
                           : step == FileStep::ResultPublished ? "published"
                           : step == FileStep::SourceRemoved   ? "removed"
                                                               : "";
        if (kill_at == QLatin1String(name))
            die_now();
    };
    process_thread(args[1], args[2], 2, sink, nullptr, options);
    return 0;
}
