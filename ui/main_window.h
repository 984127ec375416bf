#pragma once

#include "census_watcher.h"
#include "desktop.h"
#include "folder_entry.h"
#include "group_size_box.h"
#include "input_checks.h"
#include "lasting_threads.h"
#include "log_view.h"
#include "merge_run.h"
#include "platform.h"
#include "window_settings.h"

#include <QWidget>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QApplication;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QEventLoop;
class RunRecord;
class ProgressDisplay;

// The program's only window. It owns its widgets and the run it starts:
// one at a time, on a thread of its own, reporting back to the window.
class MainWindow : public QWidget
{
public:
    // Builds the window with its dark theme, texts and layout; not yet shown.
    explicit MainWindow(QWidget *parent = nullptr);
    // A run still going is stopped and waited for, so that nothing it
    // reports to arrives after the window is gone.
    ~MainWindow() override;

    // The start button's handler: checks the inputs and starts a run in the
    // background; returns at once.
    void start_process();
    // The preview button's handler: the same checks, then the plan of what
    // a run would do, found on the run's thread and written into the log;
    // nothing is changed. Stopped as a run is.
    void preview_process();
    // Asks the run in progress, if any, to stop at its next safe point.
    void stop_process();
    bool run_in_progress() const;
    // For a program about to end with a run going: the run's ffmpeg is
    // ended and its half-written result removed, waiting at most `limit`;
    // the run's record then says it was stopped by the window's close.
    void end_child_process(std::chrono::milliseconds limit);
    // What the next runs start with (the pause between cycles, say); the
    // trash box still decides whether clips go to the trash.
    void set_run_options(const RunOptions &options) { run_options_ = options; }
    // How long the box before sleep or shut-down counts down.
    void set_when_done_delay(std::chrono::milliseconds delay) { when_done_delay_ = delay; }
    // What the window asks of the desktop (keeping the computer awake, the
    // taskbar alert, the log's dialogs); the system's own unless replaced.
    void set_desktop_hooks(DesktopHooks hooks) { desktop_ = std::move(hooks); }
    // Where the runs' records go; run_record_folder() unless replaced.
    void set_record_folder(const QString &folder) { record_folder_ = folder; }
    QString record_folder() const { return record_folder_; }
    // The log view's context menu: its own entries, then saving the log and
    // showing the folder of the run records. The caller owns it.
    QMenu *make_log_menu();
    // What the widgets hold now, as the window remembers it.
    WindowSettings settings() const;

    QLineEdit *input_entry() const { return input_entry_; }
    QLineEdit *output_entry() const { return output_entry_; }
    QPushButton *input_button() const { return input_button_; }
    QPushButton *output_button() const { return output_button_; }
    GroupSizeSpinBox *spin_group() const { return spin_group_; }
    QCheckBox *trash_box() const { return trash_box_; }
    QCheckBox *convert_box() const { return convert_box_; }
    QPushButton *start_button() const { return start_button_; }
    QPushButton *stop_button() const { return stop_button_; }
    QPushButton *preview_button() const { return preview_button_; }
    QComboBox *when_done_box() const { return when_done_box_; }
    // What the run would find in the input folder, kept up to date while the
    // entry changes; empty while it names no folder.
    QLabel *census_line() const { return census_line_; }
    QPlainTextEdit *logbox() const { return logbox_; }
    QProgressBar *progress_bar() const { return progress_bar_; }

protected:
    // The window remembers its inputs when it closes.
    void closeEvent(QCloseEvent *event) override;
    // The first show asks for a dark title bar.
    void showEvent(QShowEvent *event) override;

private:
    // Puts remembered settings into the widgets.
    void show_settings(const WindowSettings &settings);
    void save_log();
    void open_record_folder();
    // The folder rows, the size box and the trash box.
    QWidget *build_panel();
    // Start, with stop to its right.
    QLayout *build_button_row();
    // The log view and the progress bar under it.
    void build_log_area(QBoxLayout *root);
    void connect_controls();
    // A modal box over the window; an error box is titled "Lỗi".
    void show_box(BoxKind kind, const QString &title, const QString &text);
    void show_error(const QString &text);
    // The record of a run about to start: its inputs and the choices that
    // are on, each a line. Empty when no record could be made.
    std::shared_ptr<RunRecord> open_record(const RunInputs &inputs, const RunOptions &options) const;
    // How the run reaches the window from its thread, and `record` first.
    // `own_lock`: the run's clip folder lock, which is no other window's run.
    RunSink window_sink(const std::shared_ptr<RunRecord> &record, const QString &own_lock);
    void start_run(bool preview);
    void set_running(bool running);
    // The run's closing box, or the count-down to sleep or shut-down in its
    // place, with the notification when the window is not in front.
    void closing_box(BoxKind kind, const QString &title, const QString &text, const QString &own_lock);
    // After a run: the sleep or shut-down the count-down let through.
    void act_when_done();
    // The run's closing box is about to open: the run can no longer be
    // stopped, and the bar and the taskbar button show how it ended.
    void run_ending(BoxKind kind);
    void run_finished();
    // Shows `state` on the taskbar button with the bar's value; only changes
    // reach the desktop.
    void show_taskbar_progress(TaskbarProgress state);

    QLineEdit *input_entry_ = nullptr;
    QLineEdit *output_entry_ = nullptr;
    QPushButton *input_button_ = nullptr;
    QPushButton *output_button_ = nullptr;
    GroupSizeSpinBox *spin_group_ = nullptr;
    QCheckBox *trash_box_ = nullptr;
    QCheckBox *convert_box_ = nullptr;
    QPushButton *start_button_ = nullptr;
    QPushButton *stop_button_ = nullptr;
    QPushButton *preview_button_ = nullptr;
    QComboBox *when_done_box_ = nullptr;
    QLabel *census_line_ = nullptr;
    QPlainTextEdit *logbox_ = nullptr;
    QProgressBar *progress_bar_ = nullptr;
    ProgressDisplay *progress_display_ = nullptr;
    CensusWatcher *census_watcher_ = nullptr;

    RunOptions run_options_;
    // The last merge speed a run measured, remembered with the settings.
    std::optional<double> merge_speed_;
    DesktopHooks desktop_ = system_desktop();
    QString record_folder_;
    bool title_bar_asked_ = false;
    TaskbarProgress taskbar_state_ = TaskbarProgress::None;
    int taskbar_permille_ = -1;
    // The run in progress: its stop request, its record and its end; empty
    // between runs.
    std::shared_ptr<RunControl> control_;
    std::shared_ptr<RunRecord> record_;
    std::optional<LastingResult<void>> run_;
    bool previewing_ = false;
    std::optional<RunOutcome> outcome_;
    std::chrono::milliseconds when_done_delay_ = std::chrono::seconds(60);
    WhenDone act_when_done_ = WhenDone::Nothing;
    // Set while the window, going, waits for its run to end.
    QEventLoop *until_run_ends_ = nullptr;
};

// The names QSettings and the data folder go by: call before the window is made.
void set_program_names();

// Shows the window and runs the event loop until it is closed. A run still
// going then is not waited for: its ffmpeg is ended and the program ends.
int run_main_window(QApplication &application, MainWindow &app);

