/*
 * Pins down two helpers that turn clip names into text: a bracketed, quoted list and the file name
 * for a merged group. Tests come as pairs of slots: Qt Test fills a table from the _data slot,
 * then runs its partner once per row, which fetches the columns by name. The expected lists read
 * as Python's repr would print a list of strings, quotes and escapes included.
 */
#include "names.h"
#include "test_main.h"

#include <QTest>

class NamesTest : public QObject
{
    Q_OBJECT

private slots:
    void list_form_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain group") << QStringList{"c.mp4", "a.mp4", "e.mp4"}
                                     << QStringLiteral("['c.mp4', 'a.mp4', 'e.mp4']");
        QTest::newRow("empty") << QStringList{} << QStringLiteral("[]");
        QTest::newRow("single quote only: double quotes") << QStringList{"it's.mp4"}
                                                          << QStringLiteral("[\"it's.mp4\"]");
        QTest::newRow("double quote only") << QStringList{"say \"hi\".mp4"}
                                           << QStringLiteral("['say \"hi\".mp4']");
        // Double quotes are taken only for a name with a single quote and no double one; with both
        // inside, single quotes return and just the inner single quote gets a backslash.
        QTest::newRow("both quotes: single escaped") << QStringList{"it's \"x\".mp4"}
                                                     << QStringLiteral("['it\\'s \"x\".mp4']");
        QTest::newRow("backslash doubled") << QStringList{"a\\b.mp4"} << QStringLiteral("['a\\\\b.mp4']");
        QTest::newRow("tab, line feed, carriage return")
            << QStringList{"a\tb\nc\rd.mp4"} << QStringLiteral("['a\\tb\\nc\\rd.mp4']");
        QTest::newRow("no-break space") << QStringList{QStringLiteral("a\u00a0b.mp4")}
                                        << QStringLiteral("['a\\xa0b.mp4']");
        QTest::newRow("control character") << QStringList{QStringLiteral("a\x01.mp4")}
                                           << QStringLiteral("['a\\x01.mp4']");
        QTest::newRow("delete character") << QStringList{QStringLiteral("a\x7f.mp4")}
                                          << QStringLiteral("['a\\x7f.mp4']");
        QTest::newRow("private use") << QStringList{QStringLiteral("a\ue000.mp4")}
                                     << QStringLiteral("['a\\ue000.mp4']");
        // One code point, but two UTF-16 units in a QString: the surrogates must be read together
        // to give a single \U escape.
        QTest::newRow("private use above the BMP") << QStringList{QString::fromUcs4(U"a\U000F0001.mp4")}
                                                   << QStringLiteral("['a\\U000f0001.mp4']");
        QTest::newRow("zero-width joiner is a format character")
            << QStringList{QStringLiteral("a\u200db.mp4")} << QStringLiteral("['a\\u200db.mp4']");
        QTest::newRow("line separator") << QStringList{QStringLiteral("a\u2028b.mp4")}
                                        << QStringLiteral("['a\\u2028b.mp4']");
        QTest::newRow("Vietnamese and pictographs as they are")
            << QStringList{QStringLiteral("Đà Lạt 🎉.mp4"), QStringLiteral("Hội An.MP4")}
            << QStringLiteral("['Đà Lạt 🎉.mp4', 'Hội An.MP4']");
        QTest::newRow("combining mark as it is") << QStringList{QStringLiteral("e\u0301.mp4")}
                                                 << QStringLiteral("['e\u0301.mp4']");
    }

    void list_form()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, shown);
        // The :: is needed: inside the class the plain name finds this slot, which takes no
        // arguments.
        QCOMPARE(::list_form(names), shown);
    }

    // Stems are joined by underscores in list order, then .mp4 is added. Leading dots start no
    // extension, so .mp4 counts as a whole stem and with b.mp4 gives .mp4_b.mp4.
    void base_name_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        QTest::newRow("group in merge order") << QStringList{"c.mp4", "a.mp4", "e.mp4"} << "c_a_e.mp4";
        QTest::newRow("dot name is its own stem") << QStringList{".mp4", "b.mp4"} << ".mp4_b.mp4";
        QTest::newRow("leading dot then extension") << QStringList{".a.mp4"} << ".a.mp4";
        QTest::newRow("several leading dots") << QStringList{"..mp4", "x.mp4"} << "..mp4_x.mp4";
        QTest::newRow("upper-case extension not carried over") << QStringList{"A.MP4", "b.mp4"} << "A_b.mp4";
        QTest::newRow("only the last extension goes") << QStringList{"a.b.c.mp4", "d.e.mp4"} << "a.b.c_d.e.mp4";
        QTest::newRow("Vietnamese") << QStringList{QStringLiteral("Sông Hàn.mp4"), QStringLiteral("Cầu Rồng.mp4")}
                                    << QStringLiteral("Sông Hàn_Cầu Rồng.mp4");
    }

    void base_name()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QCOMPARE(::base_name(files), expected);
    }
};

VELKARO_TEST_MAIN(NamesTest)
#include "tst_names.moc"
