#include "duplicates.h"
#include "support.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 9));
    return bytes;
}

QByteArray with_byte_changed(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x5a);
    return bytes;
}

// What must go: every file whose bytes equal those of a file listed before it.
QStringList expected_duplicates(const QString &folder)
{
    QStringList seen_contents_names, duplicates;
    QList<QByteArray> seen;
    for (const QString &name : list_videos(folder).names) {
        const QByteArray bytes = read_file(folder + QLatin1Char('/') + name);
        if (seen.contains(bytes))
            duplicates << name;
        else
            seen << bytes;
    }
    return duplicates;
}

} // namespace

class DuplicatesTest : public QObject
{
    Q_OBJECT

private slots:
    void md5_matches_rfc1321()
    {
        Workspace ws;
        QVERIFY(write_file(ws.file("abc"), "abc"));
        QCOMPARE(file_md5(ws.file("abc")).value(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        const QByteArray big = pattern(3 * 4096 + 17, 3);
        QVERIFY(write_file(ws.file("big"), big));
        QCOMPARE(file_md5(ws.file("big")).value(),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
        QVERIFY(!file_md5(ws.file("missing")).has_value());
    }

    void pass_data()
    {
        QTest::addColumn<QByteArrayList>("contents");
        QTest::addColumn<int>("bound");

        const QByteArray a = pattern(10000, 1), b = pattern(10000, 2), c = pattern(7000, 3);
        const QByteArray large = pattern(600 * 1024, 4);
        QTest::newRow("no copies, all sizes distinct") << QByteArrayList{a, c, pattern(5, 9)} << kMaxOpenFiles;
        QTest::newRow("copies at different positions") << QByteArrayList{a, b, c, a, pattern(3, 1), b}
                                                       << kMaxOpenFiles;
        QTest::newRow("same size, last byte differs")
            << QByteArrayList{a, with_byte_changed(a, a.size() - 1)} << kMaxOpenFiles;
        QTest::newRow("same size, first byte differs") << QByteArrayList{a, with_byte_changed(a, 0)}
                                                       << kMaxOpenFiles;
        QTest::newRow("differs past the first blocks")
            << QByteArrayList{large, with_byte_changed(large, 300 * 1024), large} << kMaxOpenFiles;
        QTest::newRow("zero-byte clips") << QByteArrayList{QByteArray(), a, QByteArray(), QByteArray()}
                                         << kMaxOpenFiles;
        QTest::newRow("three identical copies") << QByteArrayList{a, a, a} << kMaxOpenFiles;

        QByteArrayList crowd;
        for (int i = 0; i < 9; ++i)
            crowd << with_byte_changed(a, i * 1000);
        crowd << crowd[2] << crowd[5] << crowd[5] << a;
        QTest::newRow("size group larger than the open-files bound") << crowd << 4;
        QTest::newRow("more copies of one file than the bound") << QByteArrayList{b, b, b, b, b, b, a, b} << 3;
    }

    void pass()
    {
        QFETCH(QByteArrayList, contents);
        QFETCH(int, bound);
        Workspace ws;
        for (int i = 0; i < contents.size(); ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), contents[i]));
        const QStringList expected = expected_duplicates(ws.in());

        const DuplicateSearch search = find_duplicate_videos(ws.in(), list_videos(ws.in()).names, nullptr, {}, bound);
        QVERIFY(search.ok);
        QCOMPARE(search.duplicates, expected);
    }

    void removal_logs_and_keeps_first_listed()
    {
        Workspace ws;
        const QByteArray a = pattern(5000, 1), b = pattern(5000, 2);
        QVERIFY(write_file(ws.in() + "/a.mp4", a));
        QVERIFY(write_file(ws.in() + "/b.MP4", b));
        QVERIFY(write_file(ws.in() + "/c.mp4", a));
        QVERIFY(write_file(ws.in() + "/d.Mp4", a));
        QVERIFY(write_file(ws.in() + "/e.mp4", b));
        QVERIFY(write_file(ws.in() + "/copy.mov", a)); // not a video of the folder
        QVERIFY(QDir(ws.in()).mkdir("folder.mp4"));
        // A link listed first must not make its target look like a copy.
        if (!make_symbolic_link(ws.in() + "/a.mp4", ws.in() + "/0link.mp4"))
            QSKIP(running_under_wine() ? "wine cannot make symbolic links"
                                       : "no right to make symbolic links (Windows Developer Mode is off)");
        QVERIFY(!list_videos(ws.in()).names.contains("0link.mp4"));

        const QStringList listed = list_videos(ws.in()).names;
        const QStringList expected = expected_duplicates(ws.in());
        QCOMPARE(expected.size(), 3);

        Recorder recorder;
        const DuplicatePass pass = remove_duplicate_videos(ws.in(), recorder.sink().log);
        QVERIFY(pass.ok);
        QCOMPARE(pass.removed, 3);

        QStringList lines{QStringLiteral("🔍 Đang kiểm tra video trùng lặp...")};
        for (const QString &name : expected)
            lines << QStringLiteral("⚠️ Xóa bản trùng: ") + name;
        lines << QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa 3 video.\n");
        QCOMPARE(recorder.lines, lines);

        QStringList kept = listed;
        for (const QString &name : expected)
            kept.removeAll(name);
        kept << "copy.mov" << "0link.mp4";
        kept.sort();
        // The clip itself survives in a regular file, not only behind the link.
        const QStringList regular = list_videos(ws.in()).names;
        QVERIFY(std::any_of(regular.begin(), regular.end(),
                            [&](const QString &name) { return read_file(ws.in() + "/" + name) == a; }));
        QCOMPARE(file_names(ws.in()), kept);
    }

    void many_files_beyond_the_default_bound()
    {
        Workspace ws;
        const int count = kMaxOpenFiles + 6;
        for (int i = 0; i < count; ++i) {
            // Every tenth file repeats an earlier one; all have one size.
            const int content = i % 10 == 9 ? i - 5 : i;
            QVERIFY(write_file(QStringLiteral("%1/v%2.mp4").arg(ws.in()).arg(i), pattern(2048, char(content))));
        }
        const QStringList expected = expected_duplicates(ws.in());
        QCOMPARE(expected.size(), 7);
        Recorder recorder;
        const DuplicatePass pass = remove_duplicate_videos(ws.in(), recorder.sink().log);
        QVERIFY(pass.ok);
        QCOMPARE(pass.removed, 7);
        QCOMPARE(file_names(ws.in()).size(), count - 7);
        for (const QString &name : expected)
            QVERIFY(!QFile::exists(ws.in() + "/" + name));
    }

    void empty_and_missing_folders()
    {
        Workspace ws;
        Recorder recorder;
        const DuplicatePass empty = remove_duplicate_videos(ws.in(), recorder.sink().log);
        QVERIFY(empty.ok);
        QCOMPARE(recorder.lines.last(), QStringLiteral("✔ Hoàn tất lọc trùng. Đã xóa 0 video.\n"));

        const DuplicatePass missing = remove_duplicate_videos(ws.file("nowhere"), recorder.sink().log);
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.contains("nowhere"));
    }

    void stop_before_reading_deletes_nothing()
    {
        Workspace ws;
        const QByteArray a = pattern(9000, 1);
        for (int i = 0; i < 4; ++i)
            QVERIFY(write_file(QStringLiteral("%1/c%2.mp4").arg(ws.in()).arg(i), a));
        RunControl control;
        control.request_stop();
        Recorder recorder;
        const DuplicatePass pass = remove_duplicate_videos(ws.in(), recorder.sink().log, &control);
        QVERIFY(pass.stopped);
        QCOMPARE(file_names(ws.in()).size(), 4);
    }
};

QTEST_GUILESS_MAIN(DuplicatesTest)
#include "tst_duplicates.moc"
