// What the tests of the crash-proof file operations need in another process,
// one that they can kill:
//
//   hold PATH    holds PATH with a HeldFile, prints "held <pid>" and sleeps
//   spawn PATH   starts "hold PATH" as its own child, made to end with this
//                program, prints "spawned <child's pid>" and sleeps
//
// Both sleep until they are killed.
#include "durable_files.h"
#include "platform.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 3)
        return 2;
    HeldFile file; // held until the program is killed
    if (args[1] == QLatin1String("hold")) {
        if (file.open_existing_or_new(args[2]) != HeldFile::Outcome::Held) {
            std::fprintf(stderr, "cannot hold %s: %s\n", qPrintable(args[2]), qPrintable(file.error()));
            return 1;
        }
        std::printf("held %lld\n", QCoreApplication::applicationPid());
    } else if (args[1] == QLatin1String("spawn")) {
        // Not a child of QProcess's lifetime: the process object is left
        // running when this program is killed.
        auto *child = new QProcess;
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Both, as the run does with ffmpeg: each keeps the other's effect.
        hide_console_window(*child);
        end_with_this_program(*child);
        child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), args[2]});
        if (!child->waitForStarted(-1)) {
            std::fprintf(stderr, "cannot start the holder: %s\n", qPrintable(child->errorString()));
            return 1;
        }
        std::printf("spawned %lld\n", child->processId());
    } else {
        return 2;
    }
    std::fflush(stdout);
    for (;;)
        QThread::sleep(3600);
}
