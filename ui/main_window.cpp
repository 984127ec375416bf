#include "main_window.h"

#include "census_watcher.h"
#include "pictograph_button.h"
#include "platform.h"
#include "progress_display.h"
#include "run_end_actions.h"
#include "run_record.h"
#include "theme.h"
#include "window_settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

namespace {

const QString kErrorTitle = QStringLiteral("Lỗi");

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
} // namespace

void MainWindow::show_box(BoxKind kind, const QString &title, const QString &text)
{
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                    QMessageBox::Ok, this);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void MainWindow::show_error(const QString &text)
{
    show_box(BoxKind::Error, kErrorTitle, text);
}

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        apply_dark_theme(*application);

    setWindowTitle(QStringLiteral("⚡ Velkaro"));
    resize(750, 550);
    // Looked at only where it is: reading it loads Qt's image format plugins.
    if (QFileInfo::exists(QStringLiteral("velkaro.ico"))) {
        if (const QIcon icon(QStringLiteral("velkaro.ico")); !icon.isNull() && !icon.availableSizes().isEmpty())
            setWindowIcon(icon);
    }

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 10);
    root->setSpacing(0);
    root->addWidget(build_panel());

    census_line_ = new QLabel(this);
    census_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long count breaks into a second line rather than widen the window.
    census_line_->setWordWrap(true);
    root->addLayout(with_margins(census_line_, 10, 0, 10, 0));
    census_watcher_ = new CensusWatcher(input_entry_, census_line_);

    root->addLayout(build_button_row());
    build_log_area(root);
    connect_controls();
    show_settings(WindowSettings::load());
    record_folder_ = run_record_folder();
}

void set_program_names()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkaro"));
}

WindowSettings MainWindow::settings() const
{
    return {input_entry_->text(), output_entry_->text(), parse_whole_number(spin_group_->typed_text()),
            trash_box_->isChecked(), convert_box_->isChecked(), merge_speed_};
}

void MainWindow::show_settings(const WindowSettings &settings)
{
    input_entry_->setText(settings.input_folder);
    output_entry_->setText(settings.output_folder);
    if (settings.group_size && group_size_in_range(*settings.group_size))
        spin_group_->setValue(int(*settings.group_size));
    trash_box_->setChecked(settings.move_to_trash);
    convert_box_->setChecked(settings.convert_odd_clips);
    merge_speed_ = settings.merge_speed;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (run_in_progress() && !ask_to_stop_and_close(this)) {
        event->ignore();
        return;
    }
    settings().save();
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
        show_error(QStringLiteral("Không lưu được nhật ký vào \"%1\": %2").arg(QDir::toNativeSeparators(path),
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
    spin_group_->setRange(kMinGroupSize, kMaxGroupSize);
    spin_group_->setSingleStep(1);
    spin_group_->setValue(kDefaultGroupSize);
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
    const auto grouping = [this] { census_watcher_->set_grouping(spin_group_->value(), output_entry_->text()); };
    connect(spin_group_, &QSpinBox::valueChanged, this, grouping);
    connect(output_entry_, &QLineEdit::textChanged, this, grouping);
    grouping();
    // Enter in any entry starts a run, as the button would.
    const auto press_start = [this] {
        if (start_button_->isEnabled())
            start_button_->click();
    };
    connect(input_entry_, &QLineEdit::returnPressed, this, press_start);
    connect(output_entry_, &QLineEdit::returnPressed, this, press_start);
    connect(spin_group_->lineEdit(), &QLineEdit::returnPressed, this, press_start);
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
