#include "ffmpeg_libraries.h"
#include "folder_census.h"
#include "merge_run.h"
#include "run_preview.h"
#include "support.h"
#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Without FFmpeg's libraries (a copied velkaro.exe without its DLLs, a
// system without FFmpeg) nothing can be probed or checked: the run, the
// preview and the census say what is missing, and nothing in the clip
// folder changes, not even a copy that the duplicate pass would delete.
class NoFfmpegTest : public QObject
{
    Q_OBJECT

    QTemporaryDir no_libraries;

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(no_libraries.isValid());
        load_ffmpeg_libraries_from(no_libraries.path());
    }

    void said_and_nothing_changes_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("run") << QString("run");
        QTest::addRow("preview") << QString("preview");
        QTest::addRow("census") << QString("census");
    }
    void said_and_nothing_changes()
    {
        QFETCH(QString, what);
        Workspace ws;
        write(ws.in() + "/a.mp4", "the same bytes");
        write(ws.in() + "/a copy.mp4", "the same bytes");
        write(ws.in() + "/b.mp4", "other bytes");
        const QStringList before = file_names(ws.in());
        Recorder recorder;
        QString said;
        if (what == "run") {
            process_thread(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.pause = {}, .settle = {}});
            said = recorder.text();
            QVERIFY2(said.contains(QStringLiteral("❌ Lỗi: không nạp được thư viện FFmpeg (")), qPrintable(said));
        } else if (what == "preview") {
            const RunPlan plan = preview_run(ws.in(), ws.out(), 2, recorder.sink(), nullptr, {.settle = {}});
            said = plan.error;
            QVERIFY2(said.startsWith(QStringLiteral("không nạp được thư viện FFmpeg (")), qPrintable(recorder.text()));
        } else {
            said = census_line(take_folder_census(ws.in()));
            QVERIFY2(said.startsWith(QStringLiteral("3 video · ⚠️ không nạp được thư viện FFmpeg (")), qPrintable(said));
        }
        QCOMPARE(file_names(ws.in()), before);
        QVERIFY(!ffmpeg_functions_loaded());
    }
};

VELKARO_TEST_MAIN(NoFfmpegTest)
#include "tst_no_ffmpeg.moc"
