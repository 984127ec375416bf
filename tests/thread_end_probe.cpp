// The smallest program that shows how threads end on Windows: it matches a
// regular expression on a thread and on the main thread, then ends. With
// "ended-thread" the first is a thread that ends, as Qt's threads usually
// do; otherwise a lasting thread, as everywhere in the program. Built for
// the tests under wine, where the first kind reads freed memory as its
// thread ends and then never exits.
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
    return finish_program(matched ? 0 : 1);
}
