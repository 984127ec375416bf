#include "main_window.h"

#include "census_watcher.h"
#include "merge_run.h"
#include "pictograph_button.h"
#include "platform.h"
#include "progress_display.h"
#include "run_end_actions.h"
#include "run_preview.h"
#include "run_record.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShowEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QValidator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const QString kErrorTitle = QStringLiteral("Lỗi");

// The keys of what the window remembers.
const QString kInputKey = QStringLiteral("input_folder");
const QString kOutputKey = QStringLiteral("output_folder");
const QString kGroupSizeKey = QStringLiteral("group_size");
const QString kTrashKey = QStringLiteral("move_to_trash");
const QString kConvertKey = QStringLiteral("convert_odd_clips");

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

// Whether the user, closing the window while a run merges, wants it
// stopped: the window stays open otherwise.
bool ask_to_stop_and_close(QWidget *parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Velkaro"),
                    QStringLiteral("Đang ghép video. Dừng và đóng cửa sổ?"), QMessageBox::NoButton, parent);
    QPushButton *stop = box.addButton(QStringLiteral("&Dừng và đóng"), QMessageBox::AcceptRole);
    QPushButton *go_on = box.addButton(QStringLiteral("Tiếp tục ghép"), QMessageBox::RejectRole);
    box.setDefaultButton(go_on);
    box.setEscapeButton(go_on);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.clickedButton() == stop;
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
        // Enter signals the value again, unchanged.
        if (value == last_value_)
            return;
        last_value_ = value;
        if (typed_.isNull() || parse_whole_number(typed_) == value)
            return;
        // The program set another value: it replaces what was typed, and
        // the text the box drew just before (still the typed one) with it.
        typed_.clear();
        if (lineEdit()->text() != QSpinBox::textFromValue(value))
            lineEdit()->setText(QSpinBox::textFromValue(value));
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

QString GroupSizeSpinBox::textFromValue(int value) const
{
    // Whenever the box rewrites its text (on leaving focus, on Enter) it
    // asks for the text of its value, which the typed text then stays.
    if (!typed_.isNull() && value == this->value())
        return typed_;
    return QSpinBox::textFromValue(value);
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
    // As the folder dialog gives it: with the platform's separators.
    return QDir::toNativeSeparators(path);
}

std::optional<QString> folder_argument(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return std::nullopt;
    const QFileInfo folder(arguments[1]);
    if (arguments[1].isEmpty() || !folder.isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(folder.absoluteFilePath());
}

QString missing_ffmpeg_text(Platform platform)
{
    QString text = QStringLiteral("Không tìm thấy ffmpeg! Hãy cài đặt FFmpeg và thêm vào PATH.");
    if (platform == Platform::Windows)
        text += QStringLiteral(" Tệp ffmpeg.exe phải nằm cùng thư mục với velkaro.exe: hãy giải nén lại toàn bộ"
                               " tệp zip.");
    return text;
}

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

QString dialog_start_folder(const QString &text, const QString &fallback)
{
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(text.trimmed()));
    // Up through the folders the text itself names; a relative name's walk
    // ends before the working directory.
    while (!path.isEmpty() && path != QLatin1String(".")) {
        const QFileInfo info(path);
        if (info.isDir())
            return info.absoluteFilePath();
        const QString parent = info.path();
        if (parent == path)
            break;
        path = parent;
    }
    return fallback;
}

QString default_dialog_folder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return !videos.isEmpty() && QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

const QString kInputDialogTitle = QStringLiteral("Chọn thư mục chứa video");
const QString kOutputDialogTitle = QStringLiteral("Chọn thư mục Output");

void select_folder(QLineEdit *entry, const QString &title,
                   const std::function<QString(QWidget *, const QString &, const QString &)> &choose,
                   const QString &fallback)
{
    const QString start = dialog_start_folder(entry->text(), fallback.isEmpty() ? default_dialog_folder() : fallback);
    const QString folder = choose ? choose(entry->window(), title, start)
                                  : QFileDialog::getExistingDirectory(entry->window(), title, start);
    if (!folder.isEmpty())
        entry->setText(QDir::toNativeSeparators(folder));
}


MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        apply_dark_theme(*application);

    setWindowTitle(QStringLiteral("⚡ Velkaro"));
    resize(750, 550);
    if (const QIcon icon(QStringLiteral("velkaro.ico")); QFileInfo::exists(QStringLiteral("velkaro.ico")) && !icon.isNull()
                                                         && !icon.availableSizes().isEmpty())
        setWindowIcon(icon);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 10);
    root->setSpacing(0);
    root->addWidget(build_panel());

    census_line_ = new QLabel(this);
    census_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addLayout(with_margins(census_line_, 10, 0, 10, 0, Qt::AlignLeft));
    census_watcher_ = new CensusWatcher(input_entry_, census_line_);

    root->addLayout(build_button_row());
    build_log_area(root);
    connect_controls();
    load_settings();
    record_folder_ = run_record_folder();
}

void set_program_names()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkaro"));
}

void MainWindow::load_settings()
{
    const QSettings settings;
    input_entry_->setText(settings.value(kInputKey).toString());
    output_entry_->setText(settings.value(kOutputKey).toString());
    bool whole = false;
    if (const int size = settings.value(kGroupSizeKey).toInt(&whole);
        whole && size >= spin_group_->minimum() && size <= spin_group_->maximum())
        spin_group_->setValue(size);
    trash_box_->setChecked(settings.value(kTrashKey, false).toBool());
    convert_box_->setChecked(settings.value(kConvertKey, false).toBool());
}

void MainWindow::save_settings() const
{
    QSettings settings;
    // Folders as typed, also one that is gone: the start judges them.
    settings.setValue(kInputKey, input_entry_->text());
    settings.setValue(kOutputKey, output_entry_->text());
    // A size the start would refuse is not remembered.
    if (const std::optional<qint64> size = parse_whole_number(spin_group_->typed_text());
        size && *size >= spin_group_->minimum() && *size <= spin_group_->maximum())
        settings.setValue(kGroupSizeKey, int(*size));
    settings.setValue(kTrashKey, trash_box_->isChecked());
    settings.setValue(kConvertKey, convert_box_->isChecked());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (run_in_progress() && !ask_to_stop_and_close(this)) {
        event->ignore();
        return;
    }
    save_settings();
    QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Before the window is first drawn, so that its frame never flashes light.
    if (!title_bar_asked_ && !event->spontaneous()) {
        title_bar_asked_ = true;
        if (desktop_.dark_title_bar)
            desktop_.dark_title_bar(this);
    }
    QWidget::showEvent(event);
}

QMenu *MainWindow::make_log_menu()
{
    QMenu *menu = logbox_->createStandardContextMenu();
    menu->addSeparator();
    QAction *save = menu->addAction(QStringLiteral("Lưu nhật ký…"));
    save->setEnabled(!logbox_->document()->isEmpty());
    connect(save, &QAction::triggered, this, &MainWindow::save_log);
    connect(menu->addAction(QStringLiteral("Mở thư mục nhật ký")), &QAction::triggered, this,
            &MainWindow::open_record_folder);
    return menu;
}

void MainWindow::save_log()
{
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("velkaro-") + run_record_name(QDateTime::currentDateTime()));
    const QString path = desktop_.choose_log_file ? desktop_.choose_log_file(this, suggested) : QString();
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Text)
                       && file.write(QByteArray("\xEF\xBB\xBF") + logbox_->toPlainText().toUtf8()) >= 0
                       && file.commit();
    if (!saved)
        show_box(this, BoxKind::Error, kErrorTitle,
                 QStringLiteral("Không lưu được nhật ký vào \"%1\": %2").arg(QDir::toNativeSeparators(path),
                                                                              file.errorString()));
}

void MainWindow::open_record_folder()
{
    const QString folder = record_folder_;
    QDir().mkpath(folder);
    if (desktop_.open_folder)
        desktop_.open_folder(QUrl::fromLocalFile(folder));
}

MainWindow::~MainWindow()
{
    if (!run_)
        return;
    // Only a window destroyed without ending the program gets here with a
    // run going. The run still reports to the window while it stops, so
    // the wait keeps serving events.
    QEventLoop until_ended;
    until_run_ends_ = &until_ended;
    control_->request_stop();
    until_ended.exec();
    run_.reset();
    if (desktop_.allow_sleep)
        desktop_.allow_sleep();
}

QWidget *MainWindow::build_panel()
{
    auto *frame = new QFrame(this);
    auto *grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    // The two folder rows: label, entry, chooser. The output row's label has
    // room above and below.
    const QString primary = accent_style("#0d6efd", "#3b86fd", "#0a58ca");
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
    add_folder_row(0, QStringLiteral("Thư mục chứa video (.mp4):"), 0, input_entry_, input_button_);
    add_folder_row(1, QStringLiteral("Thư mục Output:"), 10, output_entry_, output_button_);

    auto *size_label = new QLabel(QStringLiteral("Số video ghép mỗi lần:"), frame);
    grid->addWidget(size_label, 2, 0, Qt::AlignCenter);
    spin_group_ = new GroupSizeSpinBox(frame);
    spin_group_->setRange(2, 10);
    spin_group_->setSingleStep(1);
    spin_group_->setValue(3);
    spin_group_->setFixedWidth(chars_wide(spin_group_, 10) + 24);
    grid->addLayout(with_margins(spin_group_, 0, 5, 0, 5, Qt::AlignLeft), 2, 1);
    // Screen readers read the box by its label.
    size_label->setBuddy(spin_group_);
    spin_group_->setAccessibleName(size_label->text());

    // Off at start: the run deletes, as it always has, unless asked.
    trash_box_ = new PictographCheckBox(QStringLiteral("🗑 Chuyển vào Thùng rác thay vì xóa hẳn"), frame);
    trash_box_->setChecked(false);
    // The row's empty cell under the buttons is narrower than the text: the
    // box reaches left into the room beside the size box and ends where the
    // buttons do, so that neither they nor the window get wider.
    grid->addWidget(trash_box_, 2, 1, 1, 2, Qt::AlignRight | Qt::AlignVCenter);

    // Off at start: clips of other formats stay, as they always have, unless asked.
    convert_box_ = new PictographCheckBox(QStringLiteral("🎞 Chuyển đổi video khác định dạng để ghép (chậm hơn)"), frame);
    convert_box_->setChecked(false);
    convert_box_->setToolTip(QStringLiteral(
        "Video không ghép được bằng cách sao chép (khác kích thước, hướng quay, số hình/giây, mã hóa hay âm thanh, "
        "hoặc đã cắt) được mã hóa lại theo định dạng của nhóm video đông nhất, đo chất lượng so với bản gốc rồi "
        "mới ghép chung."));
    grid->addWidget(convert_box_, 3, 1, 1, 2, Qt::AlignRight | Qt::AlignVCenter);

    // Beside it, in the room under the size label: what follows a run.
    auto *when_done = new QHBoxLayout;
    when_done->setContentsMargins(0, 0, 0, 0);
    when_done->setSpacing(5);
    auto *when_done_label = new QLabel(QStringLiteral("Khi xong:"), frame);
    when_done_box_ = make_when_done_box(frame);
    when_done_label->setBuddy(when_done_box_);
    when_done->addWidget(when_done_label);
    when_done->addWidget(when_done_box_);
    grid->addLayout(when_done, 3, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // No column grows: the grid keeps its size at the panel's left edge.
    grid->setColumnStretch(3, 1);
    return frame;
}

QLayout *MainWindow::build_button_row()
{
    const QString success = accent_style("#198754", "#21a366", "#146c43");
    const QString danger = accent_style("#b02a37", "#c9404d", "#8c1f2a");
    // The start button stays centred; the stop button sits to its right.
    auto *buttons = new QGridLayout;
    buttons->setContentsMargins(0, 15, 0, 15);
    buttons->setHorizontalSpacing(10);
    start_button_ = new PictographPushButton(QStringLiteral("🚀VELKARO BẮT ĐẦU GHÉP VIDEO (SIÊU TỐC)"), this);
    start_button_->setStyleSheet(success);
    stop_button_ = new PictographPushButton(QStringLiteral("⏹ Dừng"), this);
    stop_button_->setStyleSheet(danger);
    stop_button_->setEnabled(false);
    // The preview on the left balances the stop button: as wide as it, the
    // start button stays centred.
    preview_button_ = new PictographPushButton(QStringLiteral("👁 Xem trước"), this);
    preview_button_->setToolTip(QStringLiteral("Xem lần ghép sẽ xóa, ghép và giữ lại những video nào, "
                                               "mà chưa thay đổi gì."));
    const int side_width = std::max(preview_button_->sizeHint().width(), stop_button_->sizeHint().width());
    preview_button_->setMinimumWidth(side_width);
    stop_button_->setMinimumWidth(side_width);
    buttons->addWidget(preview_button_, 0, 0, Qt::AlignRight);
    buttons->addWidget(start_button_, 0, 1);
    buttons->addWidget(stop_button_, 0, 2, Qt::AlignLeft);
    buttons->setColumnStretch(0, 1);
    buttons->setColumnStretch(2, 1);
    return buttons;
}

void MainWindow::build_log_area(QBoxLayout *root)
{
    auto *log_label = new QLabel(QStringLiteral("Nhật ký xử lý:"), this);
    root->addLayout(with_margins(log_label, 10, 0, 10, 0, Qt::AlignLeft));

    logbox_ = new QPlainTextEdit(this);
    logbox_->setUndoRedoEnabled(false);
    logbox_->setMinimumHeight(logbox_->fontMetrics().lineSpacing() * 6);
    logbox_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(logbox_, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const std::unique_ptr<QMenu> menu(make_log_menu());
        menu->exec(logbox_->viewport()->mapToGlobal(at));
    });
    auto *log_layout = new QHBoxLayout;
    log_layout->setContentsMargins(10, 5, 10, 5);
    log_layout->addWidget(logbox_);
    root->addLayout(log_layout, 1);

    progress_bar_ = new QProgressBar(this);
    progress_bar_->setRange(0, 1000);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(true);
    progress_bar_->setFormat(QStringLiteral("%p%"));
    progress_display_ = new ProgressDisplay(progress_bar_);
    // While a run goes, its taskbar button follows the bar.
    connect(progress_bar_, &QProgressBar::valueChanged, this, [this] {
        if (taskbar_state_ == TaskbarProgress::Normal || taskbar_state_ == TaskbarProgress::Paused)
            show_taskbar_progress(taskbar_state_);
    });
    auto *bar_layout = new QHBoxLayout;
    bar_layout->setContentsMargins(10, 0, 10, 0);
    bar_layout->addWidget(progress_bar_);
    root->addLayout(bar_layout);
}

void MainWindow::connect_controls()
{
    QWidget::setTabOrder(input_entry_, input_button_);
    QWidget::setTabOrder(input_button_, output_entry_);
    QWidget::setTabOrder(output_entry_, output_button_);
    QWidget::setTabOrder(output_button_, spin_group_);
    QWidget::setTabOrder(spin_group_, trash_box_);
    QWidget::setTabOrder(trash_box_, convert_box_);
    QWidget::setTabOrder(convert_box_, when_done_box_);
    QWidget::setTabOrder(when_done_box_, preview_button_);
    QWidget::setTabOrder(preview_button_, start_button_);
    QWidget::setTabOrder(start_button_, stop_button_);
    QWidget::setTabOrder(stop_button_, logbox_);

    auto *drops = new FolderDropFilter(this);
    for (QLineEdit *entry : {input_entry_, output_entry_}) {
        entry->setAcceptDrops(true);
        entry->installEventFilter(drops);
    }

    connect(input_button_, &QPushButton::clicked, this,
            [this] { select_folder(input_entry_, kInputDialogTitle, desktop_.choose_folder); });
    // Results often go beside the clips: with nothing typed yet, the output
    // folder's dialog opens where the clip folder's would.
    connect(output_button_, &QPushButton::clicked, this, [this] {
        select_folder(output_entry_, kOutputDialogTitle, desktop_.choose_folder,
                      dialog_start_folder(input_entry_->text(), default_dialog_folder()));
    });
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::start_process);
    connect(stop_button_, &QPushButton::clicked, this, &MainWindow::stop_process);
    connect(preview_button_, &QPushButton::clicked, this, &MainWindow::preview_process);
    connect(convert_box_, &QCheckBox::toggled, this, [this](bool on) { census_watcher_->set_converting(on); });
    // Enter in any entry starts a run, as the button would.
    const auto press_start = [this] {
        if (start_button_->isEnabled())
            start_button_->click();
    };
    connect(input_entry_, &QLineEdit::returnPressed, this, press_start);
    connect(output_entry_, &QLineEdit::returnPressed, this, press_start);
    connect(spin_group_->lineEdit(), &QLineEdit::returnPressed, this, press_start);
}

bool MainWindow::run_in_progress() const
{
    return run_.has_value();
}

void MainWindow::stop_process()
{
    if (!control_)
        return;
    control_->request_stop();
    // Asked once is enough: the run stops at its next safe point.
    stop_button_->setEnabled(false);
}

void MainWindow::end_child_process(std::chrono::milliseconds limit)
{
    if (control_)
        control_->stop_and_wait_for_child(limit);
    if (record_)
        record_->write(QStringLiteral("⏹ Đã dừng ghép video vì cửa sổ đã đóng."));
}

void MainWindow::set_running(bool running)
{
    start_button_->setEnabled(!running);
    preview_button_->setEnabled(!running);
    stop_button_->setEnabled(running);
    // The run keeps the choice it started with.
    trash_box_->setEnabled(!running);
    convert_box_->setEnabled(!running);
}

void MainWindow::run_ending(BoxKind kind)
{
    stop_button_->setEnabled(false);
    progress_display_->finish();
    show_taskbar_progress(kind == BoxKind::Error ? TaskbarProgress::Error : TaskbarProgress::None);
}

void MainWindow::show_taskbar_progress(TaskbarProgress state)
{
    const int permille = state == TaskbarProgress::None ? 0 : progress_bar_->value();
    if (state == taskbar_state_ && permille == taskbar_permille_)
        return;
    taskbar_state_ = state;
    taskbar_permille_ = permille;
    if (desktop_.taskbar_progress)
        desktop_.taskbar_progress(this, state, permille);
}

void MainWindow::start_process()
{
    start_run(false);
}

void MainWindow::preview_process()
{
    start_run(true);
}

void MainWindow::start_run(bool preview)
{
    if (control_)
        return; // one run at a time; the button is disabled meanwhile anyway
    // What was typed is remembered, also when the checks below refuse it;
    // a preview writes nothing.
    if (!preview)
        save_settings();

    const QString input_dir = input_entry_->text().trimmed();
    const QString output_dir = output_entry_->text().trimmed();
    const std::optional<qint64> group_size = parse_whole_number(spin_group_->typed_text());
    if (!group_size)
        return;
    const auto refuse = [this](const QString &text) { show_box(this, BoxKind::Error, kErrorTitle, text); };
    if (input_dir.isEmpty() || !QFileInfo::exists(input_dir))
        return refuse(QStringLiteral("Thư mục video không hợp lệ!"));
    if (output_dir.isEmpty())
        return refuse(QStringLiteral("Bạn chưa chọn thư mục xuất video!"));
    if (!QFileInfo(output_dir).isDir())
        return refuse(QStringLiteral("Thư mục Output không tồn tại!"));
    if (*group_size < 2 || *group_size > 10)
        return refuse(QStringLiteral("Số video ghép mỗi lần phải từ 2 đến 10!"));
    if (find_program(QStringLiteral("ffmpeg")).isEmpty())
        return refuse(missing_ffmpeg_text());

    clear_log(logbox_);
    progress_display_->reset();
    RunOptions options = run_options_;
    options.move_to_trash = trash_box_->isChecked();
    options.convert_odd_clips = convert_box_->isChecked();
    control_ = std::make_shared<RunControl>();
    previewing_ = preview;
    outcome_.reset();
    set_running(true);
    show_taskbar_progress(TaskbarProgress::Normal);
    if (desktop_.keep_awake)
        desktop_.keep_awake();

    // The record gets each line on the run's thread, before the window does.
    std::shared_ptr<RunRecord> record =
        preview ? nullptr : RunRecord::open(record_folder_, QDateTime::currentDateTime());
    record_ = record;
    if (record) {
        record->write(QStringLiteral("Thư mục chứa video (.mp4): ") + input_dir);
        record->write(QStringLiteral("Thư mục Output: ") + output_dir);
        record->write(QStringLiteral("Số video ghép mỗi lần: %1").arg(*group_size));
        if (options.move_to_trash)
            record->write(trash_box_->text());
        if (options.convert_odd_clips)
            record->write(convert_box_->text());
        record->write(QString());
    }

    // Every hand-off runs on the GUI thread. The window outlives the run:
    // it waits for the run before it goes.
    RunSink sink;
    sink.log = [this, record](const QString &line) {
        if (record)
            record->write(line);
        QMetaObject::invokeMethod(this, [this, line] { append_log(logbox_, line); }, Qt::BlockingQueuedConnection);
    };
    if (record)
        sink.record = [record](const QString &line) { record->write(line); };
    // Every box of a run ends it: one that opens while the user is elsewhere
    // calls them back.
    sink.show_box = [this, own_lock = clip_folder_lock_path(input_dir)](BoxKind kind, const QString &title,
                                                                        const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [this, kind, title, text, own_lock] {
                run_ending(kind);
                if (!isActiveWindow() && desktop_.alert)
                    desktop_.alert(this);
                closing_box(kind, title, text, own_lock);
            },
            Qt::BlockingQueuedConnection);
    };
    if (!preview) {
        sink.ended = [this](const RunOutcome &outcome) {
            QMetaObject::invokeMethod(this, [this, outcome] { outcome_ = outcome; }, Qt::BlockingQueuedConnection);
        };
    }
    ProgressDisplay *display = progress_display_;
    sink.progress = [display](RunPhase phase, qint64 done, qint64 total) {
        QMetaObject::invokeMethod(display, [display, phase, done, total] { display->show(phase, done, total); },
                                  Qt::QueuedConnection);
    };
    sink.merge_time_left = [display](std::optional<std::chrono::seconds> left) {
        QMetaObject::invokeMethod(display, [display, left] { display->show_merge_time_left(left); },
                                  Qt::QueuedConnection);
    };
    sink.waiting_for_other = [this](bool waiting) {
        QMetaObject::invokeMethod(
            this,
            [this, waiting] {
                // A wait ended by the stop button does not turn merging again.
                if (!waiting && control_ && control_->stop_requested())
                    return;
                if (taskbar_state_ == TaskbarProgress::Normal || taskbar_state_ == TaskbarProgress::Paused)
                    show_taskbar_progress(waiting ? TaskbarProgress::Paused : TaskbarProgress::Normal);
            },
            Qt::QueuedConnection);
    };

    // Its end is the run's last hand-off to the window.
    run_ = run_on_lasting_thread(
        [this, input_dir, output_dir, size = int(*group_size), sink, control = control_, options, preview] {
            if (preview)
                preview_run(input_dir, output_dir, size, sink, control.get(), options);
            else
                process_thread(input_dir, output_dir, size, sink, control.get(), options);
            QMetaObject::invokeMethod(this, &MainWindow::run_finished, Qt::QueuedConnection);
        });
}

void MainWindow::run_finished()
{
    run_.reset();
    if (until_run_ends_) {
        until_run_ends_->quit();
        return;
    }
    control_.reset();
    record_.reset();
    set_running(false);
    // A failure stays on the button until the next run; anything else ends
    // the progress there.
    if (taskbar_state_ != TaskbarProgress::Error)
        show_taskbar_progress(TaskbarProgress::None);
    if (desktop_.allow_sleep)
        desktop_.allow_sleep();
    previewing_ = false;
    // The run has changed the folder.
    census_watcher_->refresh();
    act_when_done();
}

void MainWindow::closing_box(BoxKind kind, const QString &title, const QString &text, const QString &own_lock)
{
    if (!isActiveWindow() && outcome_ && desktop_.notify)
        desktop_.notify(this, title, outcome_sentence(*outcome_));
    // Only a run that ended normally puts the computer to sleep or shuts it
    // down, and never under another window's run.
    const WhenDone action = outcome_ && outcome_->end == RunOutcome::End::Finished ? when_done_choice(when_done_box_)
                                                                                   : WhenDone::Nothing;
    if (action != WhenDone::Nothing && desktop_.other_run_going && desktop_.other_run_going(own_lock)) {
        append_log(logbox_, QStringLiteral("⚠️ Không cho máy ngủ hay tắt máy: một cửa sổ Velkaro khác đang ghép."));
    } else if (action != WhenDone::Nothing) {
        if (count_down_to(this, action, title, text, when_done_delay_))
            act_when_done_ = action;
        else
            append_log(logbox_, QStringLiteral("⏹ Đã hủy %1.").arg(when_done_box_->itemText(int(action))));
        return;
    }
    show_box(this, kind, title, text);
}

void MainWindow::act_when_done()
{
    const WhenDone action = std::exchange(act_when_done_, WhenDone::Nothing);
    if (action == WhenDone::Nothing || !desktop_.power)
        return;
    // Another window may have started a run during the count-down.
    if (desktop_.other_run_going && desktop_.other_run_going({})) {
        append_log(logbox_, QStringLiteral("⚠️ Không cho máy ngủ hay tắt máy: một cửa sổ Velkaro khác đang ghép."));
        return;
    }
    QPointer<QPlainTextEdit> logbox = logbox_;
    desktop_.power(action, [logbox, what = when_done_box_->itemText(int(action))](const QString &failure) {
        if (logbox)
            append_log(logbox, QStringLiteral("❌ Lỗi: không %1 được (%2)").arg(what, failure));
    });
}

int run_main_window(QApplication &application, MainWindow &app)
{
    app.show();
    const int code = application.exec();
    if (app.run_in_progress()) {
        // A running ffmpeg is ended and its half-written result removed;
        // the group's sources stay. The run's thread may be waiting on the
        // GUI thread: end now rather than wait for it.
        app.end_child_process(std::chrono::seconds(5));
        end_program_now(code);
    }
    return code;
}
