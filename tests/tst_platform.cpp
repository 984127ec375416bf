/*
 * Checks how paths, search folders and line ends come out for Windows and for POSIX, and how file
 * stamps and open files are judged on a real disk. The path and search tests compare strings only,
 * with no check of the host, so Windows rows run on other systems too. The file tests make their
 * own files in temporary folders, and their result can depend on the system. Where a slot has a
 * _data partner, Qt Test runs it once per row.
 */
#include "platform.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets the enum travel through QVariant, which is how a test column stores it and QFETCH reads it
// back.
Q_DECLARE_METATYPE(Platform)

class PlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void join_path_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("joined");

        const Platform win = Platform::Windows, posix = Platform::Posix;
        QTest::newRow("windows plain") << win << "D:\\clips" << "D:\\clips\\a.mp4";
        QTest::newRow("windows chosen with slashes") << win << "D:/clips" << "D:/clips\\a.mp4";
        QTest::newRow("windows trailing backslash") << win << "D:\\clips\\" << "D:\\clips\\a.mp4";
        QTest::newRow("windows trailing slash") << win << "D:/clips/" << "D:/clips/a.mp4";
        // On Windows D:a.mp4 is relative to the current folder of drive D, while D:\a.mp4 is at
        // its root, so a separator added here would name another file.
        QTest::newRow("windows bare drive") << win << "D:" << "D:a.mp4";
        QTest::newRow("windows drive root") << win << "D:\\" << "D:\\a.mp4";
        QTest::newRow("windows relative") << win << "clips" << "clips\\a.mp4";
        QTest::newRow("posix plain") << posix << "/home/u/clips" << "/home/u/clips/a.mp4";
        QTest::newRow("posix trailing slash") << posix << "/home/u/clips/" << "/home/u/clips/a.mp4";
        QTest::newRow("posix backslash is a name character") << posix << "/tmp/x\\" << "/tmp/x\\/a.mp4";
        QTest::newRow("posix D: is a folder name") << posix << "D:" << "D:/a.mp4";
        QTest::newRow("posix root") << posix << "/" << "/a.mp4";
    }

    void join_path()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, folder);
        QFETCH(QString, joined);
        QCOMPARE(::join_path(folder, QStringLiteral("a.mp4"), platform), joined);
    }

    void line_ends()
    {
        QCOMPARE(text_line_end(Platform::Windows), QStringLiteral("\r\n"));
        QCOMPARE(text_line_end(Platform::Posix), QStringLiteral("\n"));
    }

    void program_search_order()
    {
        // Windows expects the two single folders first, then the system ones, then the PATH
        // entries split at semicolons, with the empty entry between ;; dropped. POSIX expects the
        // PATH entries alone, split at colons: /opt/app and /home/u are passed in but must not
        // come back.
        QCOMPARE(program_search_dirs(Platform::Windows, "C:/app", "C:/work", {"C:\\Windows\\system32"},
                                     "C:\\tools;;D:\\ffmpeg\\bin"),
                 (QStringList{"C:/app", "C:/work", "C:\\Windows\\system32", "C:\\tools", "D:\\ffmpeg\\bin"}));
        QCOMPARE(program_search_dirs(Platform::Posix, "/opt/app", "/home/u", {}, "/usr/local/bin::/usr/bin"),
                 (QStringList{"/usr/local/bin", "/usr/bin"}));
    }

    void windows_long_path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("long_form");

        QTest::newRow("drive") << "C:\\clips\\a.mp4" << "\\\\?\\C:\\clips\\a.mp4";
        QTest::newRow("slashes") << "D:/clips/out/a_b.mp4" << "\\\\?\\D:\\clips\\out\\a_b.mp4";
        QTest::newRow("dots") << "C:\\clips\\.\\old\\..\\a.mp4" << "\\\\?\\C:\\clips\\a.mp4";
        QTest::newRow("above the root") << "C:\\..\\a.mp4" << "\\\\?\\C:\\a.mp4";
        QTest::newRow("doubled separators") << "C:\\clips\\\\a.mp4" << "\\\\?\\C:\\clips\\a.mp4";
        QTest::newRow("drive root") << "C:/" << "\\\\?\\C:\\";
        QTest::newRow("share") << "\\\\nas\\video\\a.mp4" << "\\\\?\\UNC\\nas\\video\\a.mp4";
        QTest::newRow("share, .. stops at it") << "//nas/video/../a.mp4" << "\\\\?\\UNC\\nas\\video\\a.mp4";
        // A path that already has the prefix must come back untouched, even the dots in a.. that
        // end a name.
        QTest::newRow("already long") << "\\\\?\\C:\\a..\\b" << "\\\\?\\C:\\a..\\b";
        // The prefix works only with absolute paths, so a relative one just gets its slashes
        // turned.
        QTest::newRow("relative") << "clips/a.mp4" << "clips\\a.mp4";
    }

    void windows_long_path()
    {
        QFETCH(QString, path);
        QFETCH(QString, long_form);
        QCOMPARE(::windows_long_path(path), long_form);
    }

    // A stamp that could not be taken says nothing of the file: never
    // "unchanged", also beside another that could not be taken either.
    void stamps_compared_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("the same file, untouched") << "clip" << "clip" << true;
        QTest::newRow("neither could be taken") << "missing" << "missing" << false;
        QTest::newRow("two files that cannot be read") << "missing" << "other missing" << false;
        QTest::newRow("not taken before") << "missing" << "clip" << false;
        QTest::newRow("not taken now") << "clip" << "missing" << false;
    }

    void stamps_compared()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, now);
        QFETCH(bool, unchanged);
        QTemporaryDir folder;
        QFile clip(folder.filePath(QStringLiteral("clip")));
        QVERIFY(clip.open(QIODevice::WriteOnly) && clip.write("clip") == 4);
        clip.close();
        // Only "clip" exists, and nothing writes to it between the two stamps, so a false result
        // can come only from a stamp that could not be taken.
        const FileStamp before = file_stamp(folder.filePath(earlier));
        const FileStamp after = file_stamp(folder.filePath(now));
        QCOMPARE(after.unchanged_since(before), unchanged);
    }

    // Windows refuses a path of more than 259 characters in its short form:
    // a clip that deep had no stamp, and so never counted as unchanged.
    void stamp_of_a_deep_file()
    {
        QTemporaryDir top;
        QString folder = top.path();
        // Each turn adds 42 characters, so the path passes 259 while each added folder name, at
        // 41, stays within the usual limit of 255 for one name.
        while (folder.size() < 300)
            folder += QStringLiteral("/a folder with a long name, one of several");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/a.mp4");
        QVERIFY(path.size() > 259);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        QCOMPARE(file.write("clip"), qint64(4));
        file.close();

        const FileStamp stamp = file_stamp(path);
        QVERIFY(stamp.ok);
        QCOMPARE(stamp.size, qint64(4));
        // Both spellings of the path must lead to the same stamp; on Windows the second one has
        // backslashes.
        QVERIFY(stamp.unchanged_since(file_stamp(QDir::toNativeSeparators(path))));
    }

    // Windows tells of a file that another program has open for writing, as
    // a recorder has its recording; a reader that lets others read and write
    // does not count. Elsewhere the system does not tell.
    void file_held_open_for_writing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("held");
        QTest::newRow("closed") << int(QIODevice::NotOpen) << false;
        QTest::newRow("open for reading") << int(QIODevice::ReadOnly) << false;
        // Append keeps the bytes already written, where WriteOnly alone would truncate the file.
        QTest::newRow("open for writing") << int(QIODevice::WriteOnly | QIODevice::Append) << true;
    }

    void file_held_open_for_writing()
    {
        if (host_platform() != Platform::Windows)
            QSKIP("only Windows tells whether a file is open for writing");
        QFETCH(int, mode);
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("recording.mp4"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("moof"), qint64(4));
        // Closed first, or this handle would itself count as a writer and the rows that expect
        // false would fail.
        file.close();
        // Declared outside the if so that the handle is still open when the file is asked about.
        QFile other(path);
        if (mode != int(QIODevice::NotOpen))
            QVERIFY(other.open(QIODevice::OpenMode(mode)));
        QCOMPARE(held_open_for_writing(path), held);
    }
};

VELKARO_TEST_MAIN(PlatformTest)
#include "tst_platform.moc"
