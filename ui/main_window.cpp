#include "main_window.h"

#include "merge_run.h"
#include "platform.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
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

// Each phase fills the bar from empty; within a phase it never goes back,
// even when merged results join the clips still to do.
void show_progress(QProgressBar *bar, RunPhase phase, int permille)
{
    const QString format = phase == RunPhase::Duplicates ? QStringLiteral("Lọc trùng: %p%")
                                                         : QStringLiteral("Ghép video: %p%");
    if (bar->format() != format) {
        bar->setFormat(format);
        bar->setValue(permille);
        return;
    }
    bar->setValue(std::max(bar->value(), permille));
}

void set_running(QWidget *window, bool running)
{
    if (auto *start = window->findChild<QPushButton *>(QStringLiteral("start_button")))
        start->setEnabled(!running);
    if (auto *stop = window->findChild<QPushButton *>(QStringLiteral("stop_button")))
        stop->setEnabled(running);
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
    if (bar) {
        bar->setFormat(QStringLiteral("%p%"));
        bar->setValue(0);
    }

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
    if (bar) {
        sink.progress = [bar](RunPhase phase, qint64 done, qint64 total) {
            const int permille = total > 0 ? int(std::min<qint64>(done, total) * 1000 / total) : 1000;
            QMetaObject::invokeMethod(bar, [bar, phase, permille] { show_progress(bar, phase, permille); },
                                      Qt::QueuedConnection);
        };
    }

    std::thread([input_dir, output_dir, size = int(*group_size), sink, control, logbox, window] {
        process_thread(input_dir, output_dir, size, sink, control.get());
        QMetaObject::invokeMethod(
            logbox,
            [window, control] {
                if (current_control() == control)
                    current_control().reset();
                set_running(window, false);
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

    // No column grows: the grid keeps its size at the panel's left edge.
    grid->setColumnStretch(3, 1);
    root->addWidget(frame);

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
    QWidget::setTabOrder(w.spin_group, w.start_button);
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
