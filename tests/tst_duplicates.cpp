#include "duplicates.h"
#include "support.h"
#include "test_main.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <utility>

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
        QTest::addColumn<qint64>("memory");

        const QByteArray a = pattern(10000, 1), b = pattern(10000, 2), c = pattern(7000, 3);
        const QByteArray large = pattern(600 * 1024, 4);
        QTest::newRow("no copies, all sizes distinct")
            << QByteArrayList{a, c, pattern(5, 9)} << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("copies at different positions") << QByteArrayList{a, b, c, a, pattern(3, 1), b}
                                                       << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("same size, last byte differs")
            << QByteArrayList{a, with_byte_changed(a, a.size() - 1)} << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("same size, first byte differs") << QByteArrayList{a, with_byte_changed(a, 0)}
                                                       << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("differs past the first blocks")
            << QByteArrayList{large, with_byte_changed(large, 300 * 1024), large} << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("zero-byte clips") << QByteArrayList{QByteArray(), a, QByteArray(), QByteArray()}
                                         << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("three identical copies") << QByteArrayList{a, a, a} << kMaxOpenFiles << kCompareMemory;

        QByteArrayList crowd;
        for (int i = 0; i < 9; ++i)
            crowd << with_byte_changed(a, i * 1000);
        crowd << crowd[2] << crowd[5] << crowd[5] << a;
        QTest::newRow("size group larger than the open-files bound") << crowd << 4 << kCompareMemory;
        QTest::newRow("more copies of one file than the bound")
            << QByteArrayList{b, b, b, b, b, b, a, b} << 3 << kCompareMemory;

        // Several blocks long; files past the bound are opened again for every
        // block and must be read where the others are.
        const QByteArray base = pattern(300 * 1024, 5);
        const QByteArray first = with_byte_changed(base, 100), middle = with_byte_changed(base, 150 * 1024);
        const QByteArray end = with_byte_changed(base, base.size() - 1);
        const QByteArrayList ten{first, middle, base, end, middle, base, first, with_byte_changed(end, 7), end, base};
        QTest::newRow("ten of one size, bound three") << ten << 3 << kCompareMemory;
        QTest::newRow("ten of one size, bound one") << ten << 1 << kCompareMemory;
        QTest::newRow("ten of one size, nothing kept open") << ten << 0 << kCompareMemory;

        // Memory for one kept block besides the one read into: the files
        // that match no kept block are hashed only, and those whose hashes
        // meet are read again, at every step.
        QTest::newRow("ten of one size, one block kept") << ten << kMaxOpenFiles << qint64(0);
        QTest::newRow("ten of one size, one block kept, bound one") << ten << 1 << qint64(0);
        QTest::newRow("larger group, one block kept") << crowd << kMaxOpenFiles << qint64(0);
        QTest::newRow("copies at different positions, one block kept")
            << QByteArrayList{a, b, c, a, pattern(3, 1), b} << kMaxOpenFiles << qint64(0);

        // A group large enough to be read by several threads at once (on
        // more than one core): files that part from the first in each block,
        // a pair of its own in the last, and a first file unlike the rest.
        const QByteArray big = pattern(4096 + 131072 + 5000, 11);
        QByteArrayList many(300, big);
        many[7] = with_byte_changed(big, 10);
        many[50] = with_byte_changed(big, 100000);
        many[120] = with_byte_changed(big, big.size() - 1);
        many[200] = many[250] = with_byte_changed(big, 140000);
        QTest::newRow("large group") << many << kMaxOpenFiles << kCompareMemory;
        QTest::newRow("large group, bound ten") << many << 10 << kCompareMemory;
        many[0] = with_byte_changed(big, 5000);
        QTest::newRow("large group, the first unlike the rest") << many << kMaxOpenFiles << kCompareMemory;
    }

    void pass()
    {
        QFETCH(QByteArrayList, contents);
        QFETCH(int, bound);
        QFETCH(qint64, memory);
        Workspace ws;
        for (int i = 0; i < contents.size(); ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), contents[i]));
        const QStringList expected = expected_duplicates(ws.in());

        // Both ways of reading, the one Windows takes included.
        for (ReadMethod reads : {ReadMethod::Native, ReadMethod::Portable}) {
            const DuplicateSearch search =
                find_duplicate_videos(ws.in(), list_videos(ws.in()).names, nullptr, {}, bound, reads, memory);
            QVERIFY(search.ok);
            QCOMPARE(search.duplicates, expected);
        }
    }

    // A file written to while the pass runs: it is measured, then changed
    // before its bytes are read (the first progress report comes in between).
    void size_changed_before_reading_data()
    {
        QTest::addColumn<int>("changed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("bound");

        QTest::newRow("the kept file grew") << 0 << "grow" << kMaxOpenFiles;
        QTest::newRow("a later file grew") << 2 << "grow" << kMaxOpenFiles;
        QTest::newRow("a later file grew, opened per block") << 2 << "grow" << 1;
        QTest::newRow("a later file shrank") << 1 << "shrink" << kMaxOpenFiles;
        QTest::newRow("the kept file shrank to a block's end") << 0 << "shrink to 4096" << kMaxOpenFiles;
    }

    void size_changed_before_reading()
    {
        QFETCH(int, changed);
        QFETCH(QString, how);
        QFETCH(int, bound);
        Workspace ws;
        const QByteArray a = pattern(200 * 1024, 6);
        for (int i = 0; i < 4; ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), a));
        const QString path = QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(changed);

        bool done = false;
        const auto change = [&](qint64, qint64) {
            if (std::exchange(done, true))
                return;
            QFile file(path);
            if (how == "grow") {
                // Still the same bytes as far as the others go.
                QVERIFY(file.open(QIODevice::Append));
                QCOMPARE(file.write("more"), 4);
            } else {
                QVERIFY(file.resize(how == "shrink" ? a.size() / 2 + 5 : 4096));
            }
        };
        const DuplicateSearch search =
            find_duplicate_videos(ws.in(), list_videos(ws.in()).names, nullptr, change, bound);
        QVERIFY(done);
        QVERIFY(search.ok);
        QCOMPARE(search.duplicates, expected_duplicates(ws.in()));
        QVERIFY(!search.duplicates.contains(QFileInfo(path).fileName()));
        QCOMPARE(search.duplicates.size(), 2);
    }

    void vanished_before_reading_deletes_nothing()
    {
        Workspace ws;
        const QByteArray a = pattern(9000, 1);
        for (int i = 0; i < 3; ++i)
            QVERIFY(write_file(QStringLiteral("%1/c%2.mp4").arg(ws.in()).arg(i), a));
        const auto remove = [&](qint64 done, qint64) {
            if (done == 0)
                QFile::remove(ws.in() + "/c1.mp4");
        };
        const DuplicateSearch search = find_duplicate_videos(ws.in(), list_videos(ws.in()).names, nullptr, remove);
        QVERIFY(!search.ok);
        QVERIFY(search.duplicates.isEmpty());
        QVERIFY(search.error.contains("c1.mp4"));
    }

    // Each byte is read at most once, and only from files that share their
    // size with another.
    void bytes_read_data()
    {
        QTest::addColumn<QByteArrayList>("contents");
        QTest::addColumn<int>("bound");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<qint64>("bytes");

        const QByteArray a = pattern(300 * 1024, 7);
        QTest::newRow("sizes all distinct") << QByteArrayList{a, pattern(7000, 3), pattern(5, 9)} << kMaxOpenFiles
                                            << kCompareMemory << qint64(0);
        QTest::newRow("copies past the bound") << QByteArrayList(6, a) << 2 << kCompareMemory << qint64(6 * a.size());
        QTest::newRow("one differs at its first byte") << QByteArrayList{a, with_byte_changed(a, 0), a, pattern(10, 1)}
                                                       << 1 << kCompareMemory << qint64(2 * a.size() + 4096);
        // One block kept: copies still match it as they are read.
        QTest::newRow("copies, one block kept") << QByteArrayList(6, a) << kMaxOpenFiles << qint64(0)
                                                << qint64(6 * a.size());
        // Two pairs that part in the second block (128 KiB at 4 KiB): in
        // whatever order they are listed, the pair that does not hold the
        // kept block meets by hash only and is read again from there.
        const QByteArray other = with_byte_changed(a, 10000);
        QTest::newRow("a pair met by hash only, one block kept")
            << QByteArrayList{a, other, a, other} << kMaxOpenFiles << qint64(0)
            << qint64(4 * 4096 + 4 * 131072 + 2 * (a.size() - 4096 - 131072) + 2 * (a.size() - 4096));
        // Read by several threads: every block once.
        const QByteArray big = pattern(4096 + 131072 + 5000, 11);
        QTest::newRow("large group of copies") << QByteArrayList(300, big) << kMaxOpenFiles << kCompareMemory
                                               << qint64(300 * big.size());
        QTest::newRow("large group of copies, bound ten") << QByteArrayList(300, big) << 10 << kCompareMemory
                                                          << qint64(300 * big.size());
        // Files that part from the first in each block: the blocks the
        // threads found unlike it are sorted without being read again.
        QByteArrayList parting(300, big);
        parting[7] = with_byte_changed(big, 10);
        parting[50] = with_byte_changed(big, 100000);
        parting[120] = with_byte_changed(big, big.size() - 1);
        parting[200] = parting[250] = with_byte_changed(big, 140000);
        QTest::newRow("large group parting in each block")
            << parting << kMaxOpenFiles << kCompareMemory << qint64(298 * big.size() + 4096 + 4096 + 131072);
    }

    void bytes_read()
    {
        QFETCH(QByteArrayList, contents);
        QFETCH(int, bound);
        QFETCH(qint64, memory);
        QFETCH(qint64, bytes);
        Workspace ws;
        for (int i = 0; i < contents.size(); ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), contents[i]));
        for (ReadMethod reads : {ReadMethod::Native, ReadMethod::Portable}) {
            const DuplicateSearch search =
                find_duplicate_videos(ws.in(), list_videos(ws.in()).names, nullptr, {}, bound, reads, memory);
            QVERIFY(search.ok);
            QCOMPARE(search.bytes_read, bytes);
        }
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

    // A copy, or the file it was compared with, changed after the comparison
    // and before the copy's deletion (the last progress report comes in
    // between): that copy stays; the others go.
    void changed_after_comparison_data()
    {
        QTest::addColumn<bool>("copy_changed");
        QTest::addColumn<bool>("in_place");
        QTest::newRow("the copy replaced by another file") << true << false;
        QTest::newRow("the copy rewritten in place") << true << true;
        QTest::newRow("the kept file replaced by another file") << false << false;
    }

    void changed_after_comparison()
    {
        QFETCH(bool, copy_changed);
        QFETCH(bool, in_place);
        Workspace ws;
        const QByteArray a = pattern(9000, 1), c = pattern(7000, 3);
        QVERIFY(write_file(ws.in() + "/a.mp4", a));
        QVERIFY(write_file(ws.in() + "/b.mp4", a));
        QVERIFY(write_file(ws.in() + "/c.mp4", c));
        QVERIFY(write_file(ws.in() + "/d.mp4", c));
        // Which of each pair is the copy goes by the folder's order.
        const QStringList copies = expected_duplicates(ws.in());
        QCOMPARE(copies.size(), 2);
        const QString copy = copies.contains("a.mp4") ? "a.mp4" : "b.mp4";
        const QString other_copy = copies.contains("c.mp4") ? "c.mp4" : "d.mp4";
        const QString path = ws.in() + "/" + (copy_changed ? copy : (copy == "a.mp4" ? "b.mp4" : "a.mp4"));
        // Same size, other bytes.
        const QByteArray other = with_byte_changed(a, 100);

        bool done = false;
        const auto change = [&](qint64 read, qint64 total) {
            if (read < total || std::exchange(done, true))
                return;
            const QDateTime modified = QFileInfo(path).lastModified();
            if (in_place) {
                // Later, even where the clock's steps are coarse.
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QCOMPARE(file.write(other), qint64(other.size()));
                QVERIFY(file.setFileTime(modified.addSecs(2), QFileDevice::FileModificationTime));
            } else {
                // A new file under the old name, with the old one's time.
                QVERIFY(write_file(path + ".new", other));
                QFile file(path + ".new");
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
                file.close();
                QVERIFY(QFile::remove(path));
                QVERIFY(QFile::rename(path + ".new", path));
            }
        };
        Recorder recorder;
        const DuplicatePass pass = remove_duplicate_videos(ws.in(), recorder.sink().log, nullptr, change);
        QVERIFY(done);
        QVERIFY(pass.ok);
        QCOMPARE(pass.removed, 1);
        QVERIFY2(recorder.lines.contains(QStringLiteral("⚠️ Bản trùng đã thay đổi, giữ nguyên: ") + copy),
                 qPrintable(recorder.text()));
        QStringList kept{"a.mp4", "b.mp4", "c.mp4", "d.mp4"};
        kept.removeOne(other_copy);
        QCOMPARE(file_names(ws.in()), kept);
        QCOMPARE(read_file(path), other);
    }

#ifdef Q_OS_LINUX
    // A large group's files, opened by several threads at once, stay within
    // the bound on open files; counted while the pass reports progress.
    void large_group_keeps_to_the_bound()
    {
        Workspace ws;
        const QByteArray big = pattern(4096 + 131072 + 5000, 3);
        for (int i = 0; i < 300; ++i)
            QVERIFY(write_file(QStringLiteral("%1/clip%2.mp4").arg(ws.in()).arg(i), big));
        const auto open_files = [] { return int(QDir(QStringLiteral("/proc/self/fd")).count()) - 2; };
        const int before = open_files();
        int most = 0;
        const int bound = 10;
        const DuplicateSearch search = find_duplicate_videos(
            ws.in(), list_videos(ws.in()).names, nullptr, [&](qint64, qint64) { most = std::max(most, open_files()); },
            bound);
        QVERIFY(search.ok);
        QCOMPARE(search.duplicates.size(), 299);
        // Besides the kept files: a folder's per reading thread, one opened
        // for a block and the listing of /proc itself.
        QVERIFY2(most - before <= bound + 8, qPrintable(QString::number(most - before)));
    }
#endif

    void many_files_beyond_the_default_bound()
    {
        Workspace ws;
        const int count = kMaxOpenFiles + 6;
        for (int i = 0; i < count; ++i) {
            // Every tenth file repeats an earlier one; all have one size.
            const int content = i % 10 == 9 ? i - 5 : i;
            const QByteArray bytes = QByteArray::number(content).leftJustified(8) + pattern(2040, char(content));
            QVERIFY(write_file(QStringLiteral("%1/v%2.mp4").arg(ws.in()).arg(i), bytes));
        }
        const QStringList expected = expected_duplicates(ws.in());
        const int copies = count / 10;
        QCOMPARE(expected.size(), copies);
        Recorder recorder;
        const DuplicatePass pass = remove_duplicate_videos(ws.in(), recorder.sink().log);
        QVERIFY(pass.ok);
        QCOMPARE(pass.removed, copies);
        QCOMPARE(file_names(ws.in()).size(), count - copies);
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

VELKARO_TEST_MAIN(DuplicatesTest)
#include "tst_duplicates.moc"
