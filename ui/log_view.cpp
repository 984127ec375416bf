#include "log_view.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// The log view takes each line at once, but what a line would make the
// view do on its own (paint itself and the window behind its scroll bar,
// scroll, tell screen readers) is done for all lines of a burst together,
// at most every kLogFlushInterval. A duplicate pass logs hundreds of lines
// a second; alone, each cost more than the work it reports.
constexpr auto kLogFlushInterval = std::chrono::milliseconds(40);

class LogFlusher : public QObject
{
public:
    explicit LogFlusher(QPlainTextEdit *logbox) : QObject(logbox), logbox_(logbox)
    {
        setObjectName(kName);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &LogFlusher::flush);
    }

    static LogFlusher *of(QPlainTextEdit *logbox)
    {
        auto *flusher = dynamic_cast<LogFlusher *>(logbox->findChild<QObject *>(kName, Qt::FindDirectChildrenOnly));
        return flusher ? flusher : new LogFlusher(logbox);
    }

    // `chars` were added at `from`; the view shows them now or with the
    // rest of the burst.
    void added(int from, int chars)
    {
        if (added_from_ < 0)
            added_from_ = from;
        added_chars_ += chars;
        if (timer_.isActive())
            return;
        const auto since = std::chrono::milliseconds(last_flush_.isValid() ? last_flush_.elapsed() : 0);
        if (!last_flush_.isValid() || since >= kLogFlushInterval)
            return flush();
        held_ = true;
        logbox_->setUpdatesEnabled(false);
        timer_.start(kLogFlushInterval - since);
    }

    // What is held back is shown now; nothing is owed after a clear.
    void flush()
    {
        timer_.stop();
        QScrollBar *bar = logbox_->verticalScrollBar();
        bar->setValue(bar->maximum());
        if (held_) {
            held_ = false;
            logbox_->setUpdatesEnabled(true);
        }
        last_flush_.start();
#if QT_CONFIG(accessibility)
        if (added_chars_ > 0 && QAccessible::isActive()) {
            QTextCursor added(logbox_->document());
            added.setPosition(added_from_);
            added.setPosition(std::min(added_from_ + added_chars_, logbox_->document()->characterCount() - 1),
                              QTextCursor::KeepAnchor);
            QAccessibleTextInsertEvent inserted(logbox_, added_from_, added.selectedText());
            QAccessible::updateAccessibility(&inserted);
            QAccessibleTextCursorEvent caret(logbox_, logbox_->textCursor().position());
            QAccessible::updateAccessibility(&caret);
        }
#endif
        added_from_ = -1;
        added_chars_ = 0;
    }

private:
    static inline const QString kName = QStringLiteral("velkaro_log_flusher");

    QPlainTextEdit *logbox_;
    QTimer timer_;
    QElapsedTimer last_flush_;
    bool held_ = false;
    int added_from_ = -1;
    int added_chars_ = 0;
};

} // namespace

void append_log(QPlainTextEdit *logbox, const QString &line)
{
    QTextDocument *document = logbox->document();
    const int from = document->characterCount() - 1;
    {
        // Unheard by the view's own accessibility, which would tell screen
        // readers of each line and of the caret it pushes along: the
        // flush tells them of the burst. The layout still follows at once.
        const QSignalBlocker quiet(document);
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(line + QLatin1Char('\n'));
    }
    LogFlusher::of(logbox)->added(from, int(line.size()) + 1);
}

void clear_log(QPlainTextEdit *logbox)
{
    LogFlusher::of(logbox)->flush();
    logbox->clear();
}
