#include "main_window.h"

#include "folder_census.h"
#include "merge_run.h"
#include "platform.h"
#include "time_left.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTimer>
#include <QTextCursor>
#include <QValidator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

const QString kErrorTitle = QStringLiteral("Lỗi");

// Runs that have started and not yet finished; read when the window closes.
std::atomic_int active_runs = 0;

// The stop request of the run in progress; touched on the GUI thread only.
std::shared_ptr<RunControl> &current_control()
{
    static std::shared_ptr<RunControl> control;
    return control;
}

void apply_dark_theme(QApplication &application)
{
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(0x22, 0x25, 0x2b), base(0x1a, 0x1c, 0x21), text(0xe6, 0xe6, 0xe6);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x30, 0x34, 0x3b));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x37, 0x5a, 0x7f));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8f, 0x98));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7f, 0x88));
    application.setPalette(dark);
}

QString accent_style(const char *color, const char *hover, const char *pressed)
{
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 4px;"
                          " padding: 6px 14px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }"
                          "QPushButton:disabled { background-color: #3a3f47; color: #8a8f98; }")
        .arg(QLatin1String(color), QLatin1String(hover), QLatin1String(pressed));
}

QLayout *with_margins(QWidget *widget, int left, int top, int right, int bottom,
                      Qt::Alignment alignment = Qt::Alignment())
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(widget, 0, alignment);
    return layout;
}

int chars_wide(const QWidget *widget, int chars)
{
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

void show_box(QWidget *parent, BoxKind kind, const QString &title, const QString &text)
{
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                    QMessageBox::Ok, parent);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

// The progress bar of a run: each phase fills it from empty and, within a
// phase, it never goes back, even when merged results join the clips still
// to do. Its text adds the time left once there is enough to go by. Lives
// on the GUI thread, as a child of the bar.
class ProgressDisplay : public QObject
{
public:
    explicit ProgressDisplay(QProgressBar *bar) : QObject(bar), bar_(bar)
    {
        setObjectName(QStringLiteral("progress_display"));
    }

    // Found by name: without Q_OBJECT, findChild would take any child.
    static ProgressDisplay *of(QProgressBar *bar)
    {
        return dynamic_cast<ProgressDisplay *>(bar->findChild<QObject *>(QStringLiteral("progress_display")));
    }

    void reset()
    {
        phase_.reset();
        left_.clear();
        bar_->setFormat(QStringLiteral("%p%"));
        bar_->setValue(0);
    }

    void show(RunPhase phase, qint64 done, qint64 total)
    {
        const int permille = total > 0 ? int(std::min(done, total) * 1000 / total) : 1000;
        if (phase_ != phase) {
            phase_ = phase;
            clock_.start();
            left_.clear();
            bar_->setValue(permille);
        } else {
            bar_->setValue(std::max(bar_->value(), permille));
        }
        // The duplicate pass goes by the bytes it has read.
        if (phase == RunPhase::Duplicates)
            estimate(done, total);
        if (permille >= 1000)
            left_.clear();
        update_text();
    }

    // Merging goes by the bytes of the clips done, once a few groups have
    // shown how fast merges go.
    void show_merge_volume(qint64 bytes_done, qint64 bytes_total, int groups_merged)
    {
        if (phase_ != RunPhase::Merging)
            return;
        if (groups_merged >= kGroupsBeforeEstimate)
            estimate(bytes_done, bytes_total);
        else
            left_.clear();
        if (bar_->value() >= 1000)
            left_.clear(); // what is left over stays unmerged
        update_text();
    }

private:
    void estimate(qint64 done, qint64 total)
    {
        const auto left = estimate_time_left(done, total, std::chrono::milliseconds(clock_.elapsed()));
        left_ = left ? time_left_text(*left) : QString();
    }

    void update_text()
    {
        QString format = phase_ == RunPhase::Duplicates ? QStringLiteral("Lọc trùng: %p%")
                                                        : QStringLiteral("Ghép video: %p%");
        if (!left_.isEmpty())
            format += QStringLiteral(" · ") + left_;
        bar_->setFormat(format);
    }

    QProgressBar *bar_;
    std::optional<RunPhase> phase_;
    QElapsedTimer clock_;
    QString left_;
};

// Keeps the census line up to date with the input entry. Each census runs
// on a thread of its own; a newer entry stops the one under way, and only
// the latest one's result is shown. The threads are not waited for: a
// probe of a slow drive would hold up the window.
class CensusWatcher : public QObject
{
public:
    CensusWatcher(QLineEdit *entry, QLabel *line) : QObject(line), entry_(entry), line_(line)
    {
        setObjectName(QStringLiteral("census_watcher"));
        delay_.setSingleShot(true);
        delay_.setInterval(kCensusDelayMs);
        connect(&delay_, &QTimer::timeout, this, [this] { start(); });
        connect(entry, &QLineEdit::textChanged, this, [this] { restart(); });
    }

    static CensusWatcher *of(QWidget *window)
    {
        return dynamic_cast<CensusWatcher *>(window->findChild<QObject *>(QStringLiteral("census_watcher")));
    }

    ~CensusWatcher() override
    {
        running_.request_stop();
        std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
    }

    // Takes the census again, at once: after a run, say, has changed the folder.
    void refresh()
    {
        restart();
        delay_.stop();
        start();
    }

private:
    // What the threads share with the window: where to send the result,
    // cleared when the window goes.
    struct Shared
    {
        std::mutex mutex;
        QObject *receiver = nullptr;
    };

    void restart()
    {
        running_.request_stop();
        ++generation_;
        line_->clear();
        delay_.start();
    }

    void start()
    {
        const QString folder = entry_->text().trimmed();
        if (folder.isEmpty())
            return;
        running_ = std::stop_source();
        std::thread([shared = shared_, folder, stop = running_.get_token(), generation = generation_] {
            const FolderCensus census = take_folder_census(folder, stop);
            if (census.stopped)
                return;
            std::lock_guard lock(shared->mutex);
            if (auto *watcher = static_cast<CensusWatcher *>(shared->receiver)) {
                QMetaObject::invokeMethod(
                    watcher,
                    [watcher, generation, line = census_line(census)] {
                        if (watcher->generation_ == generation)
                            watcher->line_->setText(line);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    }

    QLineEdit *entry_;
    QLabel *line_;
    QTimer delay_;
    std::shared_ptr<Shared> shared_ = [this] {
        auto shared = std::make_shared<Shared>();
        shared->receiver = this;
        return shared;
    }();
    std::stop_source running_{std::nostopstate};
    quint64 generation_ = 0;
};

void set_running(QWidget *window, bool running)
{
    if (auto *start = window->findChild<QPushButton *>(QStringLiteral("start_button")))
        start->setEnabled(!running);
    if (auto *stop = window->findChild<QPushButton *>(QStringLiteral("stop_button")))
        stop->setEnabled(running);
    // The run keeps the choice it started with.
    if (auto *trash = window->findChild<QCheckBox *>(QStringLiteral("trash_box")))
        trash->setEnabled(!running);
}

// Takes a folder dropped from the file manager; any other drop onto the
// entry does nothing.
class FolderDropFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!drag->mimeData()->hasUrls())
                return false;
            if (dropped_folder(drag->mimeData()->urls()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!drop->mimeData()->hasUrls())
                return false;
            if (const std::optional<QString> folder = dropped_folder(drop->mimeData()->urls())) {
                static_cast<QLineEdit *>(watched)->setText(*folder);
                drop->acceptProposedAction();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

GroupSizeSpinBox::GroupSizeSpinBox(QWidget *parent) : QSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) { typed_ = text; });
    connect(this, &QSpinBox::valueChanged, this, [this](int value) {
        if (parse_whole_number(typed_) != value)
            typed_.clear();
    });
}

QString GroupSizeSpinBox::typed_text() const
{
    return typed_.isNull() ? text() : typed_;
}

QValidator::State GroupSizeSpinBox::validate(QString &input, int &) const
{
    // Anything may be typed; the start button judges it.
    const std::optional<qint64> value = parse_whole_number(input);
    return value && *value >= minimum() && *value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

int GroupSizeSpinBox::valueFromText(const QString &text) const
{
    const std::optional<qint64> typed = parse_whole_number(text);
    return typed ? int(std::clamp<qint64>(*typed, minimum(), maximum())) : value();
}

void GroupSizeSpinBox::stepBy(int steps)
{
    typed_.clear();
    QSpinBox::stepBy(steps);
}

std::optional<qint64> parse_whole_number(const QString &text)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    bool previous_was_digit = false;
    for (; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('_')) {
            if (!previous_was_digit || i + 1 >= s.size())
                return std::nullopt;
            previous_was_digit = false;
            continue;
        }
        const int digit = s[i].digitValue();
        if (digit < 0 || s[i].category() != QChar::Number_DecimalDigit)
            return std::nullopt;
        // Saturate: anything this large is refused by the range check anyway.
        value = value > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                           : value * 10 + digit;
        previous_was_digit = true;
    }
    return negative ? -value : value;
}

std::optional<QString> dropped_folder(const QList<QUrl> &urls)
{
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::fromNativeSeparators(path);
}

void append_log(QPlainTextEdit *logbox, const QString &line)
{
    QTextCursor cursor(logbox->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + QLatin1Char('\n'));
    logbox->verticalScrollBar()->setValue(logbox->verticalScrollBar()->maximum());
}

void clear_log(QPlainTextEdit *logbox)
{
    logbox->clear();
}

void select_folder(QLineEdit *entry, const std::function<QString(QWidget *)> &choose)
{
    const QString folder = choose ? choose(entry->window()) : QFileDialog::getExistingDirectory(entry->window());
    if (!folder.isEmpty())
        entry->setText(folder);
}

bool run_in_progress()
{
    return active_runs.load() > 0;
}

void stop_process()
{
    if (const std::shared_ptr<RunControl> &control = current_control())
        control->request_stop();
}

void start_process(QLineEdit *input_entry, QLineEdit *output_entry, GroupSizeSpinBox *spin_group,
                   QPlainTextEdit *logbox)
{
    QWidget *window = logbox->window();
    if (current_control())
        return; // one run at a time; the button is disabled meanwhile anyway

    const QString input_dir = input_entry->text().trimmed();
    const QString output_dir = output_entry->text().trimmed();
    const std::optional<qint64> group_size = parse_whole_number(spin_group->typed_text());
    if (!group_size)
        return;
    const auto refuse = [window](const QString &text) {
        show_box(window, BoxKind::Error, kErrorTitle, text);
    };
    if (input_dir.isEmpty() || !QFileInfo::exists(input_dir))
        return refuse(QStringLiteral("Thư mục video không hợp lệ!"));
    if (output_dir.isEmpty())
        return refuse(QStringLiteral("Bạn chưa chọn thư mục xuất video!"));
    if (!QFileInfo(output_dir).isDir())
        return refuse(QStringLiteral("Thư mục Output không tồn tại!"));
    if (*group_size < 2 || *group_size > 10)
        return refuse(QStringLiteral("Số video ghép mỗi lần phải từ 2 đến 10!"));
    if (find_program(QStringLiteral("ffmpeg")).isEmpty())
        return refuse(QStringLiteral("Không tìm thấy ffmpeg! Hãy cài đặt FFmpeg và thêm vào PATH."));

    clear_log(logbox);
    QProgressBar *bar = window->findChild<QProgressBar *>(QStringLiteral("progress_bar"));
    ProgressDisplay *display = bar ? ProgressDisplay::of(bar) : nullptr;
    if (display)
        display->reset();
    RunOptions options;
    if (auto *trash = window->findChild<QCheckBox *>(QStringLiteral("trash_box")))
        options.move_to_trash = trash->isChecked();

    auto control = std::make_shared<RunControl>();
    current_control() = control;
    set_running(window, true);
    ++active_runs;

    // Every hand-off runs on the GUI thread; the window outlives the run
    // because closing it ends the program before any widget is destroyed.
    RunSink sink;
    sink.log = [logbox](const QString &line) {
        QMetaObject::invokeMethod(logbox, [logbox, line] { append_log(logbox, line); },
                                  Qt::BlockingQueuedConnection);
    };
    sink.show_box = [logbox, window](BoxKind kind, const QString &title, const QString &text) {
        QMetaObject::invokeMethod(logbox, [window, kind, title, text] { show_box(window, kind, title, text); },
                                  Qt::BlockingQueuedConnection);
    };
    if (display) {
        sink.progress = [display](RunPhase phase, qint64 done, qint64 total) {
            QMetaObject::invokeMethod(display, [display, phase, done, total] { display->show(phase, done, total); },
                                      Qt::QueuedConnection);
        };
        sink.merge_volume = [display](qint64 bytes_done, qint64 bytes_total, int groups_merged) {
            QMetaObject::invokeMethod(
                display,
                [display, bytes_done, bytes_total, groups_merged] {
                    display->show_merge_volume(bytes_done, bytes_total, groups_merged);
                },
                Qt::QueuedConnection);
        };
    }

    std::thread([input_dir, output_dir, size = int(*group_size), sink, control, logbox, window, options] {
        process_thread(input_dir, output_dir, size, sink, control.get(), options);
        QMetaObject::invokeMethod(
            logbox,
            [window, control] {
                if (current_control() == control)
                    current_control().reset();
                set_running(window, false);
                // The run has changed the folder.
                if (CensusWatcher *census = CensusWatcher::of(window))
                    census->refresh();
            },
            Qt::QueuedConnection);
        --active_runs;
    }).detach();
}

MainWindow build_main_window()
{
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        apply_dark_theme(*application);

    MainWindow w;
    w.app = new QWidget;
    w.app->setWindowTitle(QStringLiteral("⚡ Velkaro"));
    w.app->resize(750, 550);
    if (const QIcon icon(QStringLiteral("velkaro.ico")); QFileInfo::exists(QStringLiteral("velkaro.ico")) && !icon.isNull()
                                                         && !icon.availableSizes().isEmpty())
        w.app->setWindowIcon(icon);

    auto *root = new QVBoxLayout(w.app);
    root->setContentsMargins(0, 0, 0, 10);
    root->setSpacing(0);

    auto *frame = new QFrame(w.app);
    auto *grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    const QString primary = accent_style("#0d6efd", "#3b86fd", "#0a58ca");
    const QString success = accent_style("#198754", "#21a366", "#146c43");
    const QString danger = accent_style("#b02a37", "#c9404d", "#8c1f2a");

    // The two folder rows: label, entry, chooser. The output row's label has
    // room above and below.
    const auto add_folder_row = [&](int row, const QString &text, int label_margin, QLineEdit *&entry,
                                    QPushButton *&button) {
        auto *label = new QLabel(text, frame);
        grid->addLayout(with_margins(label, 0, label_margin, 0, label_margin, Qt::AlignLeft | Qt::AlignVCenter),
                        row, 0);
        entry = new QLineEdit(frame);
        entry->setMinimumWidth(chars_wide(entry, 50));
        grid->addLayout(with_margins(entry, 10, 0, 10, 0), row, 1);
        button = new QPushButton(QStringLiteral("Chọn"), frame);
        button->setStyleSheet(primary);
        grid->addWidget(button, row, 2);
        label->setBuddy(entry);
        entry->setAccessibleName(text);
    };
    add_folder_row(0, QStringLiteral("Thư mục chứa video (.mp4):"), 0, w.input_entry, w.input_button);
    add_folder_row(1, QStringLiteral("Thư mục Output:"), 10, w.output_entry, w.output_button);

    auto *size_label = new QLabel(QStringLiteral("Số video ghép mỗi lần:"), frame);
    grid->addWidget(size_label, 2, 0, Qt::AlignCenter);
    w.spin_group = new GroupSizeSpinBox(frame);
    w.spin_group->setRange(2, 10);
    w.spin_group->setSingleStep(1);
    w.spin_group->setValue(3);
    w.spin_group->setFixedWidth(chars_wide(w.spin_group, 10) + 24);
    grid->addLayout(with_margins(w.spin_group, 0, 5, 0, 5, Qt::AlignLeft), 2, 1);
    // Off at start: the run deletes, as it always has, unless asked.
    w.trash_box = new QCheckBox(QStringLiteral("🗑 Chuyển vào Thùng rác thay vì xóa hẳn"), frame);
    w.trash_box->setObjectName(QStringLiteral("trash_box"));
    w.trash_box->setChecked(false);
    // The row's empty cell under the buttons is narrower than the text: the
    // box reaches left into the room beside the size box and ends where the
    // buttons do, so that neither they nor the window get wider.
    grid->addWidget(w.trash_box, 2, 1, 1, 2, Qt::AlignRight | Qt::AlignVCenter);

    // No column grows: the grid keeps its size at the panel's left edge.
    grid->setColumnStretch(3, 1);
    root->addWidget(frame);

    w.census_line = new QLabel(w.app);
    w.census_line->setObjectName(QStringLiteral("census_line"));
    w.census_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addLayout(with_margins(w.census_line, 10, 0, 10, 0, Qt::AlignLeft));
    new CensusWatcher(w.input_entry, w.census_line);

    // The start button stays centred; the stop button sits to its right.
    auto *buttons = new QGridLayout;
    buttons->setContentsMargins(0, 15, 0, 15);
    buttons->setHorizontalSpacing(10);
    w.start_button = new QPushButton(QStringLiteral("🚀VELKARO BẮT ĐẦU GHÉP VIDEO (SIÊU TỐC)"), w.app);
    w.start_button->setObjectName(QStringLiteral("start_button"));
    w.start_button->setStyleSheet(success);
    w.stop_button = new QPushButton(QStringLiteral("⏹ Dừng"), w.app);
    w.stop_button->setObjectName(QStringLiteral("stop_button"));
    w.stop_button->setStyleSheet(danger);
    w.stop_button->setEnabled(false);
    // An invisible twin of the stop button on the left balances the row.
    auto *balance = new QPushButton(w.stop_button->text(), w.app);
    balance->setStyleSheet(danger);
    QSizePolicy keep_size = balance->sizePolicy();
    keep_size.setRetainSizeWhenHidden(true);
    balance->setSizePolicy(keep_size);
    balance->hide();
    buttons->addWidget(balance, 0, 0, Qt::AlignRight);
    buttons->addWidget(w.start_button, 0, 1);
    buttons->addWidget(w.stop_button, 0, 2, Qt::AlignLeft);
    buttons->setColumnStretch(0, 1);
    buttons->setColumnStretch(2, 1);
    root->addLayout(buttons);

    auto *log_label = new QLabel(QStringLiteral("Nhật ký xử lý:"), w.app);
    root->addLayout(with_margins(log_label, 10, 0, 10, 0, Qt::AlignLeft));

    w.logbox = new QPlainTextEdit(w.app);
    w.logbox->setUndoRedoEnabled(false);
    w.logbox->setMinimumHeight(w.logbox->fontMetrics().lineSpacing() * 6);
    auto *log_layout = new QHBoxLayout;
    log_layout->setContentsMargins(10, 5, 10, 5);
    log_layout->addWidget(w.logbox);
    root->addLayout(log_layout, 1);

    w.progress_bar = new QProgressBar(w.app);
    w.progress_bar->setObjectName(QStringLiteral("progress_bar"));
    w.progress_bar->setRange(0, 1000);
    w.progress_bar->setValue(0);
    w.progress_bar->setTextVisible(true);
    w.progress_bar->setFormat(QStringLiteral("%p%"));
    new ProgressDisplay(w.progress_bar);
    auto *bar_layout = new QHBoxLayout;
    bar_layout->setContentsMargins(10, 0, 10, 0);
    bar_layout->addWidget(w.progress_bar);
    root->addLayout(bar_layout);

    // Screen readers read each entry by its label; Enter starts a run.
    size_label->setBuddy(w.spin_group);
    w.spin_group->setAccessibleName(size_label->text());
    QWidget::setTabOrder(w.input_entry, w.input_button);
    QWidget::setTabOrder(w.input_button, w.output_entry);
    QWidget::setTabOrder(w.output_entry, w.output_button);
    QWidget::setTabOrder(w.output_button, w.spin_group);
    QWidget::setTabOrder(w.spin_group, w.trash_box);
    QWidget::setTabOrder(w.trash_box, w.start_button);
    QWidget::setTabOrder(w.start_button, w.stop_button);
    QWidget::setTabOrder(w.stop_button, w.logbox);

    auto *drops = new FolderDropFilter(w.app);
    for (QLineEdit *entry : {w.input_entry, w.output_entry}) {
        entry->setAcceptDrops(true);
        entry->installEventFilter(drops);
    }

    const MainWindow widgets = w;
    QObject::connect(w.input_button, &QPushButton::clicked, w.app, [widgets] { select_folder(widgets.input_entry); });
    QObject::connect(w.output_button, &QPushButton::clicked, w.app,
                     [widgets] { select_folder(widgets.output_entry); });
    const auto start = [widgets] {
        start_process(widgets.input_entry, widgets.output_entry, widgets.spin_group, widgets.logbox);
    };
    QObject::connect(w.start_button, &QPushButton::clicked, w.app, start);
    QObject::connect(w.stop_button, &QPushButton::clicked, w.app, [] { stop_process(); });
    const auto press_start = [widgets] {
        if (widgets.start_button->isEnabled())
            widgets.start_button->click();
    };
    QObject::connect(w.input_entry, &QLineEdit::returnPressed, w.app, press_start);
    QObject::connect(w.output_entry, &QLineEdit::returnPressed, w.app, press_start);
    if (auto *spin_text = w.spin_group->findChild<QLineEdit *>())
        QObject::connect(spin_text, &QLineEdit::returnPressed, w.app, press_start);
    return w;
}

int run_main_window(QApplication &application, const MainWindow &window)
{
    window.app->show();
    const int code = application.exec();
    if (run_in_progress()) {
        // A running ffmpeg is ended and its half-written result removed;
        // the group's sources stay. The run's thread may be waiting on the
        // GUI thread: end now rather than wait for it.
        if (const std::shared_ptr<RunControl> &control = current_control())
            control->stop_and_wait_for_child(std::chrono::seconds(5));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    delete window.app;
    return code;
}
