#include "platform.h"

#include <QTest>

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
        QCOMPARE(program_search_dirs(Platform::Windows, "C:/app", "C:/work", {"C:\\Windows\\system32"},
                                     "C:\\tools;;D:\\ffmpeg\\bin"),
                 (QStringList{"C:/app", "C:/work", "C:\\Windows\\system32", "C:\\tools", "D:\\ffmpeg\\bin"}));
        QCOMPARE(program_search_dirs(Platform::Posix, "/opt/app", "/home/u", {}, "/usr/local/bin::/usr/bin"),
                 (QStringList{"/usr/local/bin", "/usr/bin"}));
    }
};

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
