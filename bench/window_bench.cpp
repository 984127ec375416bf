// The cost of a log line through the window, for the benchmark script. The
// window is shown on the platform Qt is given (offscreen in bench/run.sh)
// with accessibility on, as with a screen reader: a stand-in reader hears
// every accessibility event and reads the text each one names.
//   velkaro_window_bench lines COUNT     COUNT duplicate lines handed one by
//                                        one from a thread to the log view,
//                                        waiting for each as a run does: the
//                                        view as it was (each line inserted,
//                                        scrolled to and heard on its own)
//                                        and as it is; prints ms and events
//                                        per line for both
//   velkaro_window_bench dupes A B C D   the duplicate pass over copies of one
//                                        folder: A with its lines going
//                                        nowhere; B and C on a thread that
//                                        hands each line to the log view as
//                                        it was and as it is; D through the
//                                        window's start button; prints the
//                                        seconds of each and the lines
#include "duplicates.h"
#include "main_window.h"

#include <QAccessible>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <cstdio>
#include <functional>

namespace {

qint64 heard = 0;

// What a screen reader asks of each event: the object it is about and, for
// text, what was inserted or where the caret went.
void reader(QAccessibleEvent *event)
{
    ++heard;
    QAccessibleInterface *target = event->accessibleInterface();
    if (!target)
        return;
    if (QAccessibleTextInterface *text = target->textInterface()) {
        if (event->type() == QAccessible::TextInserted) {
            const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
            volatile qsizetype read = text->text(inserted->changePosition(),
                                                 inserted->changePosition() + int(inserted->textInserted().size()))
                                          .size();
            (void)read;
        } else {
            volatile int caret = text->cursorPosition();
            (void)caret;
        }
    }
    if (QAccessibleValueInterface *value = target->valueInterface()) {
        volatile bool read = value->currentValue().isValid();
        (void)read;
    }
}

// Platforms such as offscreen have no bridge to turn accessibility on; the
// stand-in reader takes its place.
bool turn_accessibility_on()
{
    QAccessible::installUpdateHandler(reader);
    if (QPlatformIntegration *platform = QGuiApplicationPrivate::platformIntegration()) {
        if (QPlatformAccessibility *accessibility = platform->accessibility())
            accessibility->setActive(true);
    }
    return QAccessible::isActive();
}

// The log view's append as it was: each line inserted where the view hears
// it, then scrolled to.
void append_each_on_its_own(QPlainTextEdit *logbox, const QString &line)
{
    QTextCursor cursor(logbox->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + QLatin1Char('\n'));
    logbox->verticalScrollBar()->setValue(logbox->verticalScrollBar()->maximum());
}

// Hands `count` lines to `append` on the GUI thread from a thread of their
// own, one at a time and waiting for each; returns the milliseconds it took.
double hand_lines(QApplication &application, QWidget *window, int count,
                  const std::function<void(const QString &)> &append)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop until_done;
    std::unique_ptr<QThread> sender(QThread::create([&] {
        for (int i = 0; i < count; ++i) {
            const QString line = QStringLiteral("⚠️ Xóa bản trùng: v%1 - bản sao.mp4").arg(i, 5, 10, QLatin1Char('0'));
            QMetaObject::invokeMethod(window, [&append, line] { append(line); }, Qt::BlockingQueuedConnection);
        }
    }));
    QObject::connect(sender.get(), &QThread::finished, &until_done, &QEventLoop::quit);
    sender->start();
    until_done.exec();
    sender->wait();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Whatever the view still owes is shown before the next measure.
    QTimer::singleShot(100, &until_done, &QEventLoop::quit);
    until_done.exec();
    (void)application;
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    set_program_names();
    const QStringList args = application.arguments();
    const bool accessible = turn_accessibility_on();
    MainWindow window;
    window.set_run_options({.pause = {}});
    window.set_record_folder(QDir::temp().filePath(QStringLiteral("velkaro-bench-records")));
    window.show();
    QApplication::processEvents();

    if (args.size() == 3 && args[1] == QLatin1String("lines")) {
        const int count = std::max(args[2].toInt(), 1);
        QPlainTextEdit *logbox = window.logbox();
        // Alternated, medians of three, each after a view of as many lines.
        std::vector<double> before_ms, now_ms;
        qint64 before_heard = 0, now_heard = 0;
        for (int round = 0; round < 3; ++round) {
            clear_log(logbox);
            hand_lines(application, &window, count, [logbox](const QString &line) { append_log(logbox, line); });
            qint64 from = heard;
            before_ms.push_back(hand_lines(application, &window, count,
                                           [logbox](const QString &line) { append_each_on_its_own(logbox, line); }));
            before_heard = heard - from;
            clear_log(logbox);
            hand_lines(application, &window, count, [logbox](const QString &line) { append_log(logbox, line); });
            from = heard;
            now_ms.push_back(hand_lines(application, &window, count,
                                        [logbox](const QString &line) { append_log(logbox, line); }));
            now_heard = heard - from;
        }
        std::sort(before_ms.begin(), before_ms.end());
        std::sort(now_ms.begin(), now_ms.end());
        std::printf("accessible=%d before_ms_per_line=%.3f now_ms_per_line=%.3f before_events_per_line=%.2f "
                    "now_events_per_line=%.2f\n",
                    int(accessible), before_ms[1] / count, now_ms[1] / count, double(before_heard) / count,
                    double(now_heard) / count);
        return 0;
    }
    if (args.size() == 6 && args[1] == QLatin1String("dupes")) {
        QElapsedTimer timer;
        timer.start();
        int lines = 0;
        if (!remove_duplicate_videos(args[2], [&lines](const QString &) { ++lines; }).ok)
            return 1;
        const double in_process = double(timer.nsecsElapsed()) / 1e9;

        // The pass on a thread of its own, each line handed to the log view
        // as the window's run hands it.
        QPlainTextEdit *logbox = window.logbox();
        const auto through_view = [&](const QString &folder, void (*append)(QPlainTextEdit *, const QString &)) {
            clear_log(logbox);
            QApplication::processEvents();
            QElapsedTimer took;
            took.start();
            bool ok = false;
            QEventLoop until_done;
            std::unique_ptr<QThread> pass(QThread::create([&] {
                ok = remove_duplicate_videos(folder, [&](const QString &line) {
                         QMetaObject::invokeMethod(
                             &window, [logbox, append, line] { append(logbox, line); }, Qt::BlockingQueuedConnection);
                     }).ok;
            }));
            QObject::connect(pass.get(), &QThread::finished, &until_done, &QEventLoop::quit);
            pass->start();
            until_done.exec();
            pass->wait();
            return ok ? double(took.nsecsElapsed()) / 1e9 : -1.0;
        };
        const double old_view = through_view(args[3], append_each_on_its_own);
        const double view = through_view(args[4], append_log);
        clear_log(logbox);

        // Through the window: from the press of start until the pass's
        // summary is in the log; then the run is stopped.
        // Unheard by the census line, whose probes of the folder are no
        // part of the pass.
        const QTemporaryDir output;
        {
            const QSignalBlocker quiet(window.input_entry());
            window.input_entry()->setText(args[5]);
        }
        window.output_entry()->setText(output.path());
        QEventLoop until_summary;
        double through_window = -1;
        QObject::connect(logbox->document()->documentLayout(), &QAbstractTextDocumentLayout::update, &until_summary,
                         [&] {
                             // The summary ends in an empty line.
                             QTextBlock block = logbox->document()->lastBlock();
                             for (int i = 0; i < 3 && block.isValid(); ++i, block = block.previous()) {
                                 if (through_window < 0 && block.text().startsWith(QStringLiteral("✔ Hoàn tất lọc trùng"))) {
                                     through_window = double(timer.nsecsElapsed()) / 1e9;
                                     until_summary.quit();
                                 }
                             }
                         });
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                    box->accept();
            }
        });
        boxes.start(20);
        timer.restart();
        window.start_button()->click();
        if (!window.run_in_progress())
            return 1;
        until_summary.exec();
        window.stop_process();
        QEventLoop until_stopped;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!window.run_in_progress())
                until_stopped.quit();
        });
        poll.start(20);
        until_stopped.exec();
        std::printf("accessible=%d lines=%d in_process=%.4f old_view=%.4f view=%.4f window=%.4f\n", int(accessible),
                    lines, in_process, old_view, view, through_window);
        return 0;
    }
    std::fprintf(stderr, "usage: velkaro_window_bench lines COUNT | dupes A B C D\n");
    return 2;
}
