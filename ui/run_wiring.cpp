#include "main_window.h"

#include "merge_run.h"
#include "progress_display.h"
#include "run_end_actions.h"
#include "run_preview.h"
#include "run_record.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

// The window's part in a run: the start, the hand-offs from the run's
// thread, the stop and the end.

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
        record_->write(QStringLiteral("⏹ Đã dừng ghép video vì cửa sổ đã đóng."), true);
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
        settings().save();

    const RunInputs inputs{input_entry_->text().trimmed(), output_entry_->text().trimmed(),
                           parse_whole_number(spin_group_->typed_text())};
    if (const std::optional<QString> problem = inputs_problem(inputs)) {
        if (!problem->isEmpty())
            show_error(*problem);
        return;
    }

    clear_log(logbox_);
    progress_display_->reset();
    RunOptions options = run_options_;
    options.move_to_trash = trash_box_->isChecked();
    options.convert_odd_clips = convert_box_->isChecked();
    options.merge_speed = merge_speed_;
    control_ = std::make_shared<RunControl>();
    previewing_ = preview;
    outcome_.reset();
    set_running(true);
    show_taskbar_progress(TaskbarProgress::Normal);
    if (desktop_.keep_awake)
        desktop_.keep_awake();

    record_ = preview ? nullptr : open_record(inputs, options);
    RunSink sink = window_sink(record_, clip_folder_lock_path(inputs.input_dir));
    if (!preview) {
        sink.ended = [this](const RunOutcome &outcome) {
            QMetaObject::invokeMethod(
                this,
                [this, outcome] {
                    outcome_ = outcome;
                    // A run too short to measure leaves the speed before it.
                    if (outcome.merge_speed)
                        merge_speed_ = outcome.merge_speed;
                },
                Qt::BlockingQueuedConnection);
        };
    }
    // Its end is the run's last hand-off to the window.
    run_ = run_on_lasting_thread(
        [this, inputs, size = int(*inputs.group_size), sink, control = control_, options, preview] {
            if (preview)
                preview_run(inputs.input_dir, inputs.output_dir, size, sink, control.get(), options);
            else
                process_thread(inputs.input_dir, inputs.output_dir, size, sink, control.get(), options);
            QMetaObject::invokeMethod(this, &MainWindow::run_finished, Qt::QueuedConnection);
        });
}

std::shared_ptr<RunRecord> MainWindow::open_record(const RunInputs &inputs, const RunOptions &options) const
{
    std::shared_ptr<RunRecord> record = RunRecord::open(record_folder_, QDateTime::currentDateTime());
    if (!record)
        return record;
    record->write(QStringLiteral("Thư mục chứa video (.mp4): ") + inputs.input_dir);
    record->write(QStringLiteral("Thư mục Output: ") + inputs.output_dir);
    record->write(QStringLiteral("Số video ghép mỗi lần: %1").arg(*inputs.group_size));
    if (options.move_to_trash)
        record->write(trash_box_->text());
    if (options.convert_odd_clips)
        record->write(convert_box_->text());
    record->write(QString());
    return record;
}

// The record gets each line on the run's thread, before the window does.
RunSink MainWindow::window_sink(const std::shared_ptr<RunRecord> &record, const QString &own_lock)
{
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
    sink.show_box = [this, own_lock](BoxKind kind, const QString &title, const QString &text) {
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
    ProgressDisplay *display = progress_display_;
    sink.progress = [display](RunPhase phase, qint64 done, qint64 total) {
        QMetaObject::invokeMethod(display, [display, phase, done, total] { display->show(phase, done, total); },
                                  Qt::QueuedConnection);
    };
    sink.time_left = [display](std::optional<TimeLeft> left) {
        QMetaObject::invokeMethod(display, [display, left] { display->show_time_left(left); },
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
    return sink;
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
    show_box(kind, title, text);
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
