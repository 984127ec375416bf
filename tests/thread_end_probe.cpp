// The smallest program that shows how threads end on Windows: it matches a
// regular expression on a thread and on the main thread, then ends. As the
// program does: on a lasting thread, ending by finish_program. With
// "ended-thread", as a plain Qt program would: on a thread that ends, and
// returning from main(); under wine's heap checks that one reads freed
// memory as its thread ends and then never exits.
#include "lasting_threads.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace {

bool matches()
{
    return QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(QStringLiteral("0123abcd")).hasMatch();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    bool matched = false;
    if (application.arguments().contains(QStringLiteral("ended-thread"))) {
        std::unique_ptr<QThread> thread(QThread::create([&] { matched = matches(); }));
        thread->start();
        thread->wait();
    } else {
        matched = run_on_lasting_thread(matches).get();
    }
    matched = matched && matches();
    std::puts(matched ? "matched" : "no match");
    std::fflush(stdout);
    if (application.arguments().contains(QStringLiteral("ended-thread")))
        return matched ? 0 : 1;
    return finish_program(matched ? 0 : 1);
}
