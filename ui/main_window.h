#pragma once

#include <QList>
#include <QSpinBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QApplication;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The group-size box. Its arrows stay within its range, but what the user
// types is kept as typed: a plain QSpinBox refuses "11" and puts its last
// value back on leaving focus, so "1" would start a run of 3.
class GroupSizeSpinBox : public QSpinBox
{
public:
    explicit GroupSizeSpinBox(QWidget *parent = nullptr);

    // The text as the user last typed it, or the shown text after the
    // arrows or the program set a value.
    QString typed_text() const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
    void stepBy(int steps) override;

private:
    QString typed_;
};

// The widgets of the program's only window, created once at start-up. The
// window owns them all.
struct MainWindow
{
    QWidget *app = nullptr;
    QLineEdit *input_entry = nullptr;
    QLineEdit *output_entry = nullptr;
    QPushButton *input_button = nullptr;
    QPushButton *output_button = nullptr;
    GroupSizeSpinBox *spin_group = nullptr;
    QCheckBox *trash_box = nullptr;
    QPushButton *start_button = nullptr;
    QPushButton *stop_button = nullptr;
    // What the run would find in the input folder, kept up to date while the
    // entry changes; empty while it names no folder.
    QLabel *census_line = nullptr;
    QPlainTextEdit *logbox = nullptr;
    QProgressBar *progress_bar = nullptr;
};

// Builds the window with its dark theme, texts and layout; not yet shown.
MainWindow build_main_window();

// Shows the window and runs the event loop until it is closed. A run still
// going then is not waited for: the program ends at once.
int run_main_window(QApplication &application, const MainWindow &window);

// How long after the input entry last changed its folder is looked at, so
// that typing a path does not probe every folder on the way.
inline constexpr int kCensusDelayMs = 300;

// Asks for a folder and puts it into the entry; a cancelled dialog leaves the
// entry as it was. `choose` stands in for the dialog in tests.
void select_folder(QLineEdit *entry, const std::function<QString(QWidget *parent)> &choose = {});

// The start button's handler: checks the inputs and starts a run in the
// background; returns at once.
void start_process(QLineEdit *input_entry, QLineEdit *output_entry, GroupSizeSpinBox *spin_group,
                   QPlainTextEdit *logbox);

// Asks the run in progress, if any, to stop at its next safe point.
void stop_process();

bool run_in_progress();

// The log view's two operations.
void append_log(QPlainTextEdit *logbox, const QString &line);
void clear_log(QPlainTextEdit *logbox);

// A whole number as Python's int() reads it from text: optional sign, decimal
// digits, single underscores between digits, blanks around. Nothing otherwise.
std::optional<qint64> parse_whole_number(const QString &text);

// The folder a drop onto an entry stands for: one local folder, or nothing.
std::optional<QString> dropped_folder(const QList<QUrl> &urls);
