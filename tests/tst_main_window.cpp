/*
 * Drives the main window the way a user would, by typing, clicking, dropping and closing, and then
 * checks the entries, the log, the boxes shown and the files left on disk. A test usually builds a
 * Workspace of folders first, then a Window on top of it, sets the entries and presses start. The
 * merge runs beside the window's event loop, so tests wait for it with QTRY macros, which keep
 * events flowing, and take the start button being enabled again as the end of a run. Message boxes
 * are answered and recorded by a BoxCloser, which has to exist before the action that raises them.
 * Slots ending in _data supply the rows for the slot of the same name.
 */
#include "main_window.h"
#include "support.h"
#include "widget_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

QString log_text(const MainWindow &w)
{
    return w.logbox()->toPlainText();
}

// Each clip gets its own tone, so the duplicate check keeps them all: full_run loses only the copy
// it makes itself. A QVERIFY that fails in here returns from this helper alone; the failure is
// recorded, but the calling test goes on with the clips there are.
void make_clips(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i)
        QVERIFY(make_clip(QStringLiteral("%1/clip%2.mp4").arg(folder).arg(i), {.tone = i}));
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void layout_and_texts()
    {
        Window window;
        MainWindow &w = window.app;
        QCOMPARE(w.windowTitle(), QStringLiteral("⚡ Velkaro"));
        QCOMPARE(w.size(), QSize(750, 550));
        QCOMPARE(w.spin_group()->value(), 3);
        QCOMPARE(w.spin_group()->minimum(), 2);
        QCOMPARE(w.spin_group()->maximum(), 10);
        QVERIFY(w.input_entry()->text().isEmpty() && w.output_entry()->text().isEmpty());
        QCOMPARE(w.start_button()->text(), QStringLiteral("🚀VELKARO BẮT ĐẦU GHÉP VIDEO (SIÊU TỐC)"));
        QCOMPARE(w.input_button()->text(), QStringLiteral("Chọn"));
        QVERIFY(!w.logbox()->isReadOnly());
        QVERIFY(w.start_button()->isEnabled());
        QVERIFY(!w.stop_button()->isEnabled());
        QCOMPARE(w.progress_bar()->value(), 0);

        QStringList labels;
        // The list is compared as a whole, so a label added, removed or created in another order
        // fails here, even if it shows no text.
        for (QLabel *label : w.findChildren<QLabel *>())
            labels << label->text();
        // The census line under the panel is empty while the entry is.
        QCOMPARE(labels, (QStringList{"Thư mục chứa video (.mp4):", "Thư mục Output:", "Số video ghép mỗi lần:",
                                      "Khi xong:", "", "Nhật ký xử lý:"}));
        QCOMPARE(w.input_entry()->accessibleName(), QStringLiteral("Thư mục chứa video (.mp4):"));
        QCOMPARE(w.spin_group()->accessibleName(), QStringLiteral("Số video ghép mỗi lần:"));

        // Widgets stack from the top in the order of creation.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.input_entry()->y() < w.output_entry()->y());
        // y() counts from a widget's own parent, so widgets in different containers are first
        // mapped into the window's coordinates; without that the comparison would mean nothing.
        QVERIFY(w.output_entry()->mapTo(&w, QPoint()).y() < w.start_button()->mapTo(&w, QPoint()).y());
        QVERIFY(w.start_button()->mapTo(&w, QPoint()).y() < w.logbox()->mapTo(&w, QPoint()).y());
        QVERIFY(w.logbox()->mapTo(&w, QPoint()).y() < w.progress_bar()->mapTo(&w, QPoint()).y());
        // The button's centre may be 2 pixels off the window's, which absorbs the halves lost in
        // the integer divisions. At a width of 750 the middle is 375, and centres from 373 to 377
        // pass.
        const int start_centre = w.start_button()->mapTo(&w, QPoint()).x() + w.start_button()->width() / 2;
        QVERIFY2(qAbs(start_centre - w.width() / 2) <= 2, qPrintable(QString("%1 %2 %3 %4").arg(start_centre).arg(w.width()).arg(w.start_button()->width()).arg(w.stop_button()->x())));
        QVERIFY(w.stop_button()->mapTo(&w, QPoint()).x() > start_centre);
        // The log view grows with the window; the panel's grid does not.
        const int log_height = w.logbox()->height(), entry_width = w.input_entry()->width();
        w.resize(1000, 800);
        QTRY_VERIFY(w.logbox()->height() > log_height);
        QCOMPARE(w.input_entry()->width(), entry_width);
    }

    void icon_file_is_optional()
    {
        // The workspace is made first, as the window looks for its icon there. The first window
        // ends with its block, before the icon file is written, so the second one is built with
        // the file present. All that is asked of the broken file is that the window still opens.
        Workspace ws;
        { Window without; QVERIFY(without.app.windowIcon().isNull()); }
        QVERIFY(write_file(ws.file("velkaro.ico"), "not an icon at all"));
        Window broken;
        broken.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&broken.app));
    }

    // In the rows "@" stands for the workspace folder. An empty box list means that start is
    // refused without any message, which is the case for a size that is no whole number.
    void input_checks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QStringList>("boxes");

        QTest::newRow("both entries empty") << "" << "" << "3" << QStringList{"Thư mục video không hợp lệ!"};
        QTest::newRow("input missing") << "@/nowhere" << "@out" << "3" << QStringList{"Thư mục video không hợp lệ!"};
        QTest::newRow("blanks in the output") << "@in" << "   " << "3"
                                              << QStringList{"Bạn chưa chọn thư mục xuất video!"};
        // Both the folder and the size are wrong here, and still no box is expected: the
        // unreadable size is judged before the folders.
        QTest::newRow("letters in the spin box, empty input") << "" << "" << "abc" << QStringList{};
        QTest::newRow("decimal point in the spin box") << "@in" << "@out" << "3.0" << QStringList{};
        QTest::newRow("output folder missing") << "@in" << "@nowhere" << "3"
                                               << QStringList{"Thư mục Output không tồn tại!"};
        QTest::newRow("size 1") << "@in" << "@out" << "1" << QStringList{"Số video ghép mỗi lần phải từ 2 đến 10!"};
        // An underscore between digits is allowed, so this reads as 11 and fails the range, not
        // the parsing.
        QTest::newRow("size 11") << "@in" << "@out" << "1_1" << QStringList{"Số video ghép mỗi lần phải từ 2 đến 10!"};
        QTest::newRow("size -3") << "@in" << "@out" << "-3" << QStringList{"Số video ghép mỗi lần phải từ 2 đến 10!"};
    }

    void input_checks()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, size);
        QFETCH(QStringList, boxes);
        Workspace ws;
        Window window;
        // The text is taken by value, so the replacement works on a copy and the fetched row stays
        // as it was. "@in" becomes the workspace path followed by "/in", while text without "@"
        // passes unchanged.
        const auto place = [&ws](QString text) { return text.replace("@", ws.path() + "/"); };
        window.app.input_entry()->setText(place(input));
        window.app.output_entry()->setText(place(output));
        // The size goes in as text because setValue could not carry these rows: it takes no
        // letters, and it would pull 11 back to the maximum of 10.
        window.set_spin_text(size);
        append_log(window.app.logbox(), "earlier run");

        // The box is opened and closed within click(), so its text can be compared right
        // afterwards, with no waiting.
        BoxCloser closer;
        window.app.start_button()->click();
        QCOMPARE(closer.texts(), boxes);
        for (const SeenBox &box : closer.seen) {
            QCOMPARE(box.title, QStringLiteral("Lỗi"));
            QCOMPARE(box.icon, QMessageBox::Critical);
        }
        // A refused start leaves the old log alone. Only a run that really begins clears it, as
        // full_run checks.
        QCOMPARE(log_text(window.app), QStringLiteral("earlier run\n"));
        QVERIFY(!window.app.run_in_progress());
        QVERIFY(window.app.start_button()->isEnabled());
    }

    // The same checks without a window, and inputs that pass them ("-"):
    // the folders as the window hands them, trimmed.
    void inputs_are_checked_without_a_window_data()
    {
        // Taking over the window test's rows keeps both ways of checking in step: a row added
        // there is tried here as well. The rows below add inputs that pass, marked by "-", since
        // an empty list already means a silent refusal.
        input_checks_data();
        QTest::newRow("ready") << "@in" << "@out" << "3" << QStringList{"-"};
        QTest::newRow("ready, smallest size, signed") << "@in" << "@out" << "+2" << QStringList{"-"};
        QTest::newRow("ready, largest size, blanks") << "@in" << "@out" << " 10 " << QStringList{"-"};
    }

    void inputs_are_checked_without_a_window()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, size);
        QFETCH(QStringList, boxes);
        Workspace ws;
        // The trimming is done here because inputs_problem is handed finished folders. A blank
        // output such as "   " thus arrives as an empty string.
        const auto place = [&ws](QString text) { return text.replace("@", ws.path() + "/").trimmed(); };
        // The leading :: is needed, since inside this class the plain name means the test slot
        // parse_whole_number. An unreadable size is passed on as an empty optional, and " 10 " as
        // 10.
        const std::optional<QString> problem = inputs_problem({place(input), place(output), ::parse_whole_number(size)});
        if (boxes == QStringList{"-"}) {
            QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        } else {
            QVERIFY(problem);
            // There are three outcomes: no value means ready, a text is what the box would say,
            // and an empty text refuses silently. value(0) on an empty list gives an empty string,
            // so the row with "abc" fits the same comparison.
            QCOMPARE(*problem, boxes.value(0)); // empty: refused without a box
        }
    }

    void missing_ffmpeg_is_refused()
    {
        Workspace ws;
        // With PATH leading to a folder that was never made, no ffmpeg can be found through it.
        // Both entries hold existing folders, so the folder checks pass and the one box must come
        // from the search for the tool.
        qputenv("PATH", ws.file("no-tools-here").toUtf8());
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        BoxCloser closer;
        window.app.start_button()->click();
        QCOMPARE(closer.texts(), QStringList{missing_ffmpeg_text()});
        QVERIFY(!window.app.run_in_progress());
        // Windows users of the zip also learn where ffmpeg.exe belongs.
        const QString first = QStringLiteral("Không tìm thấy ffmpeg! Hãy cài đặt FFmpeg và thêm vào PATH.");
        QCOMPARE(missing_ffmpeg_text(Platform::Posix), first);
        // The platform is an argument, so the Windows wording is checked on whatever system the
        // tests run on.
        const QString windows = missing_ffmpeg_text(Platform::Windows);
        QVERIFY(windows.startsWith(first + " "));
        QVERIFY(windows.contains("ffmpeg.exe") && windows.contains("velkaro.exe"));
    }

    // The first argument is the program's own name. Exactly one further argument that names an
    // existing folder is accepted; an empty expected folder stands for no result at all.
    void folder_argument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a folder") << QStringList{"velkaro", "@in"} << "@in";
        QTest::newRow("a folder, relative") << QStringList{"velkaro", "in"} << "@in";
        QTest::newRow("nothing") << QStringList{"velkaro"} << "";
        QTest::newRow("a file") << QStringList{"velkaro", "@a.mp4"} << "";
        QTest::newRow("a folder that is gone") << QStringList{"velkaro", "@gone"} << "";
        QTest::newRow("empty") << QStringList{"velkaro", ""} << "";
        QTest::newRow("two folders") << QStringList{"velkaro", "@in", "@out"} << "";
    }

    void folder_argument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, folder);
        Workspace ws;
        QVERIFY(write_file(ws.file("a.mp4"), "x"));
        // The arguments are rewritten in place with the platform's separators. The relative row
        // has no "@" and stays "in", yet the full workspace path is expected back, so the function
        // has to make it absolute from the working directory.
        for (QString &argument : arguments)
            argument.replace("@", QDir::toNativeSeparators(ws.path() + "/"));
        const std::optional<QString> found = ::folder_argument(arguments);
        QCOMPARE(found.has_value(), !folder.isEmpty());
        if (found)
            QCOMPARE(*found, QDir::toNativeSeparators(QString(folder).replace("@", ws.path() + "/")));
    }

    void parse_whole_number_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("whole");
        QTest::newRow("plain") << "3" << qint64(3) << true;
        QTest::newRow("blanks and plus") << "  +7 " << qint64(7) << true;
        QTest::newRow("minus") << "-2" << qint64(-2) << true;
        QTest::newRow("underscore between digits") << "1_0" << qint64(10) << true;
        QTest::newRow("double underscore") << "1__0" << qint64(0) << false;
        QTest::newRow("trailing underscore") << "10_" << qint64(0) << false;
        QTest::newRow("leading underscore") << "_10" << qint64(0) << false;
        QTest::newRow("decimal point") << "3.0" << qint64(0) << false;
        // Where the last column is false, the 0 is only a filler and is never compared.
        QTest::newRow("letters") << "abc" << qint64(0) << false;
        QTest::newRow("sign alone") << "-" << qint64(0) << false;
        QTest::newRow("empty") << "" << qint64(0) << false;
        QTest::newRow("inner blank") << "1 0" << qint64(0) << false;
        // A number beyond the range of qint64 still counts as whole and is held at the largest
        // value, so callers see a size that is too big rather than no number.
        QTest::newRow("huge saturates") << "99999999999999999999999" << std::numeric_limits<qint64>::max() << true;
    }

    void parse_whole_number()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QFETCH(bool, whole);
        const std::optional<qint64> parsed = ::parse_whole_number(text);
        QCOMPARE(parsed.has_value(), whole);
        if (whole)
            QCOMPARE(*parsed, value);
    }

    // The dialog is passed in as a function, so none opens here. An empty answer is what a
    // cancelled dialog gives, and it must leave the entry's text as it was; a chosen folder
    // replaces it.
    void folder_chooser()
    {
        Window window;
        window.app.input_entry()->setText("typed by hand");
        select_folder(window.app.input_entry(), kInputDialogTitle,
                      [](QWidget *, const QString &, const QString &) { return QString(); });
        QCOMPARE(window.app.input_entry()->text(), QStringLiteral("typed by hand"));
        select_folder(window.app.input_entry(), kInputDialogTitle,
                      [](QWidget *, const QString &, const QString &) { return QStringLiteral("C:/Users/An/Videos"); });
        QCOMPARE(window.app.input_entry()->text(), QDir::toNativeSeparators("C:/Users/An/Videos"));
    }

    // "@" stands for the workspace, the working directory meanwhile.
    void dialog_start_folder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("start");
        QTest::newRow("the folder") << "@in" << "@in";
        QTest::newRow("blanks around") << "  @in\t" << "@in";
        QTest::newRow("a folder that is gone") << "@in/gone" << "@in";
        // The search climbs to the nearest folder that exists: from "deeper" to "gone" to "in". A
        // file, as in the next row, leads to the folder it lies in.
        QTest::newRow("gone two deep") << "@in/gone/deeper/" << "@in";
        QTest::newRow("a file") << "@in/a.mp4" << "@in";
        QTest::newRow("with the platform's separators") << "@native" << "@in";
        QTest::newRow("relative, there") << "in" << "@in";
        QTest::newRow("relative, gone below one there") << "in/gone" << "@in";
        // Not the working directory, which a relative name is taken from.
        QTest::newRow("relative, not there") << "gone" << "fallback";
        QTest::newRow("nothing typed") << "" << "fallback";
        QTest::newRow("blanks only") << "   " << "fallback";
    }

    void dialog_start_folder()
    {
        QFETCH(QString, text);
        QFETCH(QString, start);
        Workspace ws;
        QVERIFY(write_file(ws.file("in/a.mp4"), "x"));
        // "@native" has to be replaced before the plain "@". The other way round its "@" would
        // turn into the workspace path, leaving a folder called "native".
        text.replace("@native", QDir::toNativeSeparators(ws.in() + "/gone/deeper"));
        text.replace("@", ws.path() + "/");
        start.replace("@", ws.path() + "/");
        // "fallback" is handed in and must come back untouched; it need not exist as a folder.
        QCOMPARE(::dialog_start_folder(text, "fallback"), start);
    }

    // Through the buttons: each dialog opens at its entry's folder (the
    // output's, with nothing typed, at the clip folder's); the chosen folder
    // shows with the platform's separators, and a run takes it as shown.
    void choosing_through_the_buttons()
    {
        Workspace ws;
        make_clips(ws.in(), 2);
        Window window;
        window.app.input_entry()->setText(ws.in() + "/gone");
        // folder_choice is what the next dialog returns, so it is set before each press. Clearing
        // it further down plays a cancelled dialog, after which the output entry must keep its
        // folder.
        window.folder_choice = ws.in();
        window.app.input_button()->click();
        QCOMPARE(window.app.input_entry()->text(), QDir::toNativeSeparators(ws.in()));
        window.folder_choice = ws.out();
        window.app.output_button()->click();
        QCOMPARE(window.app.output_entry()->text(), QDir::toNativeSeparators(ws.out()));
        window.folder_choice.clear();
        window.app.output_button()->click();
        QCOMPARE(window.app.output_entry()->text(), QDir::toNativeSeparators(ws.out()));
        // The first dialog starts at "in" because "gone" does not exist, the second at "in"
        // because the output entry is empty, and the third at the output folder chosen just
        // before.
        QCOMPARE(window.desktop_calls,
                 (QStringList{"choose_folder " + ws.in(), "choose_folder " + ws.in(), "choose_folder " + ws.out()}));
        // Each dialog says which folder it asks for.
        QCOMPARE(window.folder_titles,
                 (QStringList{"Chọn thư mục chứa video", "Chọn thư mục Output", "Chọn thư mục Output"}));
#ifdef Q_OS_WIN
        QVERIFY(window.app.input_entry()->text().contains('\\'));
#endif

        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QCOMPARE(closer.texts(), QStringList{"Đã ghép xong tất cả video."});
        // The size box is still at 3 and there are only two clips, yet they are merged into one
        // video: a last group may be smaller than the size asked for, as long as there are two.
        QCOMPARE(file_names(ws.in()), QStringList());
        QCOMPARE(file_names(ws.out()).size(), 1);
    }

    void dropping_onto_an_entry()
    {
        Workspace ws;
        QVERIFY(write_file(ws.file("a.mp4"), "x"));
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QLineEdit *entry = window.app.output_entry();
        entry->setText("before");
        // Sends the enter event and the drop directly, each handled before sendEvent returns, so
        // the mime data on the stack lives long enough for both. The drop is sent even when the
        // enter was refused, which also checks that such a drop alone does not change the text.
        // Returns whether the enter was accepted.
        const auto drop = [entry](const QList<QUrl> &urls) {
            QMimeData mime;
            mime.setUrls(urls);
            const QPoint at = entry->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(entry, &enter);
            QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(entry, &dropped);
            return enter.isAccepted();
        };
        QVERIFY(!drop({QUrl::fromLocalFile(ws.file("a.mp4"))}));
        QCOMPARE(entry->text(), QStringLiteral("before"));
        QVERIFY(!drop({QUrl::fromLocalFile(ws.in()), QUrl::fromLocalFile(ws.out())}));
        QCOMPARE(entry->text(), QStringLiteral("before"));
        QVERIFY(drop({QUrl::fromLocalFile(ws.in())}));
        QCOMPARE(entry->text(), QDir::toNativeSeparators(ws.in()));
    }

    // Both entries are empty, so the box about the clip folder is the proof that Enter in an entry
    // reached the start button's checks.
    void enter_presses_start()
    {
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        BoxCloser closer;
        window.app.input_entry()->setFocus();
        QTest::keyClick(window.app.input_entry(), Qt::Key_Return);
        QCOMPARE(closer.texts(), QStringList{"Thư mục video không hợp lệ!"});
    }

    void full_run()
    {
        Workspace ws;
        make_clips(ws.in(), 4);
        // The copy has the same bytes as clip0, which makes five files with one duplicate. One of
        // the pair is deleted, four clips remain, the default size of 3 takes three of them, and
        // one is left over: hence one file in each folder at the end.
        QVERIFY(QFile::copy(ws.in() + "/clip0.mp4", ws.in() + "/copy.mp4"));
        Window window;
        // The blanks and the tab around the folders must be trimmed by the window, or the run
        // would be refused.
        window.app.input_entry()->setText("  " + ws.in() + "  ");
        window.app.output_entry()->setText("\t" + ws.out() + " ");
        append_log(window.app.logbox(), "earlier run");

        std::vector<int> values;
        // Only values reported while the bar's text begins with "Ghép" are kept, because the check
        // at the end is about the merging stage: there the bar may stand still but never go back.
        QObject::connect(window.app.progress_bar(), &QProgressBar::valueChanged, window.app.progress_bar(),
                         [&values, &window](int value) {
                             if (window.app.progress_bar()->format().startsWith(QStringLiteral("Ghép")))
                                 values.push_back(value);
                         });
        BoxCloser closer;
        window.app.start_button()->click();
        QVERIFY(!window.app.start_button()->isEnabled());
        QVERIFY(window.app.stop_button()->isEnabled());
        QVERIFY(!log_text(window.app).contains("earlier run"));
        // A second press while running starts nothing.
        window.app.start_process();

        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 60000);
        QVERIFY(!window.app.stop_button()->isEnabled());
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(closer.seen[0].title, QStringLiteral("Xong!"));
        QCOMPARE(closer.seen[0].icon, QMessageBox::Information);
        // The clip left over is counted.
        QCOMPARE(closer.seen[0].text, QStringLiteral("Đã ghép xong. Còn 1 video không ghép được trong thư mục nguồn."));

        const QString log = log_text(window.app);
        QVERIFY(log.startsWith(QStringLiteral("🔍 Đang kiểm tra video trùng lặp...\n⚠️ Xóa bản trùng: ")));
        QVERIFY(log.contains(QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa 1 video.\n\n🎬 Đang ghép: [")));
        // Exactly one merge is expected. The clip left over must not start a second round.
        QCOMPARE(log.count(QStringLiteral("✔ Ghép xong → Xóa video gốc\n🔁 Tiếp tục vòng lặp...\n\n")), 1);
        QVERIFY(log.endsWith(QStringLiteral("🎉 Hoàn thành! Không còn video để ghép.\n")));
        QCOMPARE(file_names(ws.in()).size(), 1);
        QCOMPARE(file_names(ws.out()).size(), 1);

        QCOMPARE(window.app.progress_bar()->value(), 1000);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(!window.app.run_in_progress());
    }

    // A burst of lines, each handed over and waited for as a run does:
    // every line is in the log when its hand-off returns, but the view is
    // painted for the burst, not for each line, and ends at the last line.
    void log_burst_is_painted_together()
    {
        Window window;
        window.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.app));
        QPlainTextEdit *logbox = window.app.logbox();
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // Paint events are only counted; returning false lets them go on to the view. The
                // filter sits on the viewport because that is the widget a scroll area paints its
                // contents on.
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        logbox->viewport()->installEventFilter(&counter);
        constexpr int kLines = 300;
        QStringList missing;
        // The run's part is played by a thread of its own, since a blocking queued call from the
        // window's own thread would wait for itself forever. The missing list needs no lock: only
        // the window's thread adds to it, and this test reads it after the thread has ended.
        std::unique_ptr<QThread> run(QThread::create([&] {
            for (int i = 0; i < kLines; ++i) {
                const QString line = QStringLiteral("⚠️ Xóa bản trùng: v%1.mp4").arg(i);
                QMetaObject::invokeMethod(&window.app, [logbox, line] { append_log(logbox, line); },
                                          Qt::BlockingQueuedConnection);
                // Back on the run's side: the line is there.
                QMetaObject::invokeMethod(
                    &window.app,
                    [&, logbox, line] {
                        if (!logbox->toPlainText().endsWith(line + QLatin1Char('\n')))
                            missing << line;
                    },
                    Qt::BlockingQueuedConnection);
            }
        }));
        // The time decides whether the paint limit applies. For 300 lines fewer than 75 paints are
        // allowed, but if the burst took more than 3000 ms, a slow machine may have had time for
        // more and the limit is dropped.
        QElapsedTimer took;
        took.start();
        run->start();
        // Waiting with the event loop running is essential: the thread's calls are carried out by
        // this loop, so calling wait() first would leave both sides waiting for each other.
        QTRY_VERIFY_WITH_TIMEOUT(run->isFinished(), 60000);
        run->wait();
        QCOMPARE(missing, QStringList());
        // Each line ends with a line break, which opens one more, empty block: 300 lines make 301
        // blocks.
        QCOMPARE(logbox->document()->blockCount(), kLines + 1);
        QTRY_COMPARE(logbox->verticalScrollBar()->value(), logbox->verticalScrollBar()->maximum());
        QVERIFY(logbox->verticalScrollBar()->maximum() > 0);
        // Updates must be on again once the burst is over, or the view would stay frozen on an old
        // picture.
        QTRY_VERIFY(logbox->updatesEnabled());
        // A paint per line would be kLines; one every few dozen ms is far fewer.
        QVERIFY2(counter.paints < kLines / 4 || took.elapsed() > kLines * 10,
                 qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(took.elapsed())));
    }

    // A stop while ffmpeg works ends it at once: the group's clips stay and
    // nothing half-written is left in the output folder.
    void stop_during_a_merge()
    {
        Workspace ws;
        make_clips(ws.in(), 6);
        // The file "tool-ran" tells the test that ffmpeg has been started. The sleep of 60000 ms
        // then holds the merge open, so that the stop is sure to fall in the middle of it.
        ws.install_fake_ffmpeg("touch:" + ws.file("tool-ran") + ";rubbish;sleep:60000;real");
        // Before the window: should stop fail to end ffmpeg, the closing box
        // must still close while the window's end waits for its run.
        BoxCloser closer;
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.spin_group()->setValue(2);
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("tool-ran")), 20000);
        window.app.stop_button()->click();
        // Far sooner than the fake's minute, even on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 15000);

        const QString log = log_text(window.app);
        // Six clips at size 2 would make three groups. A single group in the log shows that no
        // other one was begun after the stop.
        QCOMPARE(log.count(QStringLiteral("🎬")), 1);
        QVERIFY(!log.contains(QStringLiteral("✔ Ghép xong → Xóa video gốc")));
        QVERIFY(log.endsWith(QStringLiteral("⏹ Đã dừng theo yêu cầu.\n")));
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(closer.seen[0].title, QStringLiteral("Đã dừng"));
        QCOMPARE(closer.seen[0].text,
                 QStringLiteral("Đã dừng ghép video. Các video chưa ghép vẫn còn trong thư mục nguồn."));
        QCOMPARE(file_names(ws.in()).size(), 6);
        QCOMPARE(file_names(ws.out()).size(), 0);
        QVERIFY(window.app.progress_bar()->value() < 1000);
    }

    // Closing the window while a run merges asks first: "go on" keeps the
    // window and its run, "stop and close" closes it.
    void closing_during_a_run_asks_first()
    {
        Workspace ws;
        make_clips(ws.in(), 4);
        ws.install_fake_ffmpeg("touch:" + ws.file("tool-ran") + ";rubbish;sleep:60000;real");
        // However the test ends, the run is stopped and its box closed while
        // the window's end waits for it.
        std::optional<BoxCloser> closer;
        Window window;
        // The guard is declared after the window and so runs before the window ends: it sets up
        // the closer and asks the run to stop, and then the window can wait for the run without a
        // box holding it up. The closer starts out empty so that the timer below is what answers
        // the question.
        const auto end_run = qScopeGuard([&] {
            closer.emplace();
            window.app.stop_process();
        });
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.show();
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("tool-ran")), 20000);
        for (const bool stop : {false, true}) {
            QStringList asked;
            QTimer answer;
            // close() does not return until the question is answered, so the answer has to come
            // from a timer that fires while the question is open. Only a visible box with the
            // question icon is taken, and the button is picked by its role, not its text: reject
            // in the first round, accept in the second.
            connect(&answer, &QTimer::timeout, [&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    auto *box = qobject_cast<QMessageBox *>(widget);
                    if (!box || !box->isVisible() || box->icon() != QMessageBox::Question)
                        continue;
                    asked << box->text();
                    for (QAbstractButton *button : box->buttons()) {
                        if (box->buttonRole(button) == (stop ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                            button->click();
                    }
                }
            });
            answer.start(10);
            window.app.close();
            // Comparing the whole list also checks that the question came up exactly once for each
            // close.
            QCOMPARE(asked, QStringList{QStringLiteral("Đang ghép video. Dừng và đóng cửa sổ?")});
            QCOMPARE(window.app.isVisible(), !stop);
            // This holds in the second round too: accepting hides the window at once, without
            // waiting for the run to end.
            QVERIFY(window.app.run_in_progress());
        }
    }

    // A window that goes away mid-run (as a test's, or a second window
    // would) first stops its run: the run reports to the window until its
    // very end, and the group under way keeps its sources.
    void destroying_the_window_stops_its_run()
    {
        Workspace ws;
        make_clips(ws.in(), 4);
        ws.install_fake_ffmpeg("touch:" + ws.file("tool-ran") + ";rubbish;sleep:60000;real");
        BoxCloser closer;
        // The window is held by pointer so that its end can be brought about and timed at a chosen
        // moment.
        auto window = std::make_unique<Window>();
        window->app.input_entry()->setText(ws.in());
        window->app.output_entry()->setText(ws.out());
        window->app.spin_group()->setValue(2);
        window->app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ws.file("tool-ran")), 20000);
        QElapsedTimer timer;
        timer.start();
        window.reset();
        // Not the fake's minute: its ffmpeg was ended, not waited for.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        // The box is already recorded when reset() returns, so the run has ended and reported
        // within the window's destruction. This is why the closer has to outlive the window.
        QCOMPARE(closer.texts(),
                 QStringList{"Đã dừng ghép video. Các video chưa ghép vẫn còn trong thư mục nguồn."});
        QCOMPARE(file_names(ws.in()).size(), 4);
        QCOMPARE(file_names(ws.out()).size(), 0);
    }

    // What the user types into the size box is what the start button reads,
    // and what the box shows, also after it lost focus (Qt would put its last
    // value, 3, back on screen); the arrows keep to 2–10.
    void typed_group_size_is_read_as_typed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("boxes");
        // Numbers outside the range get a box, while letters are refused silently, as in
        // input_checks_data.
        const QStringList refused{"Số video ghép mỗi lần phải từ 2 đến 10!"};
        QTest::newRow("1") << "1" << refused;
        QTest::newRow("11") << "11" << refused;
        QTest::newRow("0") << "0" << refused;
        QTest::newRow("letters") << "ba" << QStringList{};
    }

    void typed_group_size_is_read_as_typed()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, boxes);
        Workspace ws;
        BoxCloser closer;
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        window.app.show();
        // The window has to be active, not just visible, for focus and typed keys to reach the
        // box.
        QVERIFY(QTest::qWaitForWindowActive(&window.app));
        GroupSizeSpinBox *box = window.app.spin_group();
        box->setFocus();
        // Selecting the 3 makes the typed keys replace it; otherwise "1" would be added to it.
        box->selectAll();
        QTest::keyClicks(box, typed);
        QTest::keyClick(box, Qt::Key_Tab);
        QTRY_VERIFY(window.app.trash_box()->hasFocus());
        QCOMPARE(box->text(), typed);
        // Back into the box and out again by the mouse, onto the button.
        box->setFocus();
        QTest::mouseClick(window.app.start_button(), Qt::LeftButton);
        QCOMPARE(closer.texts(), boxes);
        QCOMPARE(box->text(), typed);
        QVERIFY(!window.app.run_in_progress());
        // Enter rewrites the text as leaving does.
        box->setFocus();
        // Enter also presses start, which is why the same refusal is expected a second time below.
        // For the letters both lists are empty, and so is their sum.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(box->text(), typed);
        QCOMPARE(closer.texts(), boxes + boxes);

        // The arrows still stop at the ends.
        window.app.spin_group()->setValue(10);
        // A value set by the program replaces what was typed, so the text read at start follows
        // it.
        QCOMPARE(box->text(), QStringLiteral("10"));
        window.app.spin_group()->stepUp();
        QCOMPARE(window.app.spin_group()->value(), 10);
        QCOMPARE(window.app.spin_group()->typed_text(), QStringLiteral("10"));
        window.app.spin_group()->setValue(2);
        window.app.spin_group()->stepDown();
        QCOMPARE(window.app.spin_group()->value(), 2);
    }

    void failure_box_ends_the_run()
    {
        Workspace ws;
        make_clips(ws.in(), 2);
        // A folder that takes the name list.txt is the obstacle here: no file of that name can be
        // written beside it. Two such clips merge without trouble in choosing_through_the_buttons.
        QVERIFY(QDir(ws.path()).mkdir("list.txt"));
        Window window;
        window.app.input_entry()->setText(ws.in());
        window.app.output_entry()->setText(ws.out());
        BoxCloser closer;
        window.app.start_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.app.start_button()->isEnabled(), 20000);
        QCOMPARE(closer.seen.size(), size_t(1));
        QCOMPARE(closer.seen[0].title, QStringLiteral("Lỗi"));
        QCOMPARE(closer.seen[0].icon, QMessageBox::Critical);
        QVERIFY(closer.seen[0].text.startsWith(QStringLiteral("Đã dừng ghép video: ")));
        // A run that fails must not cost any source clip.
        QCOMPARE(file_names(ws.in()).size(), 2);
    }

    // The real program ends at once when its window is closed mid-run: the
    // running ffmpeg is ended first, its half-written result removed, and the
    // group under way keeps its sources.
    void closing_during_a_run_ends_the_program()
    {
        Workspace ws;
        make_clips(ws.in(), 3);
        // The rubbish comes before "tool-ran", so a half-written result already exists when the
        // window is closed. An ffmpeg left alone would sleep 2500 ms and then leave "tool-went-on"
        // as a trace.
        ws.install_fake_ffmpeg("rubbish;touch:" + ws.file("tool-ran") + ";sleep:2500;touch:" + ws.file("tool-went-on")
                               + ";exit:1");
        QProcess program;
        // The program's errors go straight to the test's own output, while its standard output
        // stays readable for the line awaited below.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(test_program("window_close_helper"), {ws.in(), ws.out(), ws.file("tool-ran")});
        QVERIFY(program.waitForStarted());
        // The wait also ends if the program has died early. The comparison with "closing" then
        // fails at once instead of after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine() || program.state() == QProcess::NotRunning, 20000);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(program.readLine().trimmed(), QByteArray("closing"));
        // The wait is longer than the limit checked next, so a slow end is reported with its
        // measured time.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 10000);
        // Well before the fake would have gone on by itself.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(file_names(ws.in()).size(), 3);
        QCOMPARE(file_names(ws.out()).size(), 0);
        // The run's record says how it ended.
        const QStringList records = QDir(ws.file("logs")).entryList(QDir::Files);
        QCOMPARE(records.size(), 1);
        const QString record = QString::fromUtf8(read_file(ws.file("logs/" + records[0]))).trimmed();
        QVERIFY2(record.endsWith(QStringLiteral("⏹ Đã dừng ghép video vì cửa sổ đã đóng.")), qPrintable(record));
        // 3000 ms is longer than the fake's sleep of 2500 ms, so an ffmpeg still alive would have
        // left its trace by now. Checking sooner would prove nothing.
        QTest::qWait(3000);
        QVERIFY2(!QFile::exists(ws.file("tool-went-on")), "ffmpeg was left running");
    }
};

// The .moc file included below holds the meta-object code for the class above. Since the class is
// declared in a .cpp file, the test would not link without it.
VELKARO_WIDGET_TEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
