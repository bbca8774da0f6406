// The line record: what the reply's elements become, what is left out, and
// the list screen's record with its map form.
#include "ConsoleCapture.h"

#include "entity/LineRecord.h"
#include "entity/server_entity.h"

#include <QTest>

namespace {

// No error handling is passed to the parser, so a typo in a test's JSON literal surfaces as a
// parse exception and is not mistaken for a rejected line.
Json element(const char *text)
{
    return Json::parse(text);
}

// Name, region, tags and address all differ, so two swapped fields show up in a comparison. The
// "complete" row, valuesOfALine and serverEntityFromALine share this text, and a change here
// changes what they expect.
const char *const kValid =
    R"({"id":7,"tags":"a,b","lineName":"香港","lineRegion":"HK","ssrAddress":"1.2.3.4","userCount":3,"status":1})";

} // namespace

class TestLineRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "accepted" is whether fromJson returns a value at all; "faulty" is the flag on the returned
    // line. In rejected rows "faulty" is a filler that is not compared.
    void elementsThatAreLines_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("faulty");

        QTest::newRow("complete") << kValid << true << false;
        // status is the one optional field: without it the line is kept and not faulty.
        QTest::newRow("no status") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                   << true << false;
        QTest::newRow("status -1") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0,"status":-1})"
                                   << true << true;
        // JSON reads -1.0 as a floating-point number, yet it must count as -1.
        QTest::newRow("status -1.0") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0,"status":-1.0})"
                                     << true << true;
        QTest::newRow("status 0") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0,"status":0})"
                                  << true << false;
        // A status of the wrong type neither rejects the line nor marks it faulty, unlike a wrong
        // type in the other fields.
        QTest::newRow("status text -1") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0,"status":"-1"})"
                                        << true << false;
        // From here to the user count row exactly one field is broken per row, so a rejection can
        // be put down to that field.
        QTest::newRow("id missing") << R"({"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                    << false << false;
        QTest::newRow("id as text") << R"({"id":"7","tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                    << false << false;
        QTest::newRow("id fractional") << R"({"id":7.5,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                       << false << false;
        // This is 2^64 - 1. It still fits an unsigned 64-bit integer, so a check for "is an
        // integer" would let it through; it is the signed range that it leaves.
        QTest::newRow("id beyond 64 bits") << R"({"id":18446744073709551615,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                           << false << false;
        QTest::newRow("tags missing") << R"({"id":7,"lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":0})"
                                      << false << false;
        QTest::newRow("name null") << R"({"id":7,"tags":"","lineName":null,"lineRegion":"B","ssrAddress":"h","userCount":0})"
                                   << false << false;
        QTest::newRow("region a number") << R"({"id":7,"tags":"","lineName":"A","lineRegion":5,"ssrAddress":"h","userCount":0})"
                                         << false << false;
        QTest::newRow("address missing") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","userCount":0})"
                                         << false << false;
        QTest::newRow("user count as text") << R"({"id":7,"tags":"","lineName":"A","lineRegion":"B","ssrAddress":"h","userCount":"3"})"
                                            << false << false;
        // Well-formed JSON without keys to look up: the answer has to be an empty optional.
        QTest::newRow("not an object") << R"(["id",7])" << false << false;
    }

    void elementsThatAreLines()
    {
        QFETCH(QString, json);
        QFETCH(bool, accepted);
        QFETCH(bool, faulty);
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid while it is parsed.
        const auto line = LineRecord::fromJson(element(json.toUtf8().constData()));
        QCOMPARE(line.has_value(), accepted);
        if (line)
            QCOMPARE(line->faulty, faulty);
    }

    void valuesOfALine()
    {
        const auto line = LineRecord::fromJson(element(kValid));
        // QVERIFY leaves the test on failure, so the lines below do not dereference an empty
        // optional.
        QVERIFY(line);
        QCOMPARE(line->idText(), QStringLiteral("7"));
        // The label joins name and region with a hyphen, while the flag path further down uses the
        // name alone.
        QCOMPARE(line->label(), QStringLiteral("香港-HK"));
        QCOMPARE(line->address, QStringLiteral("1.2.3.4"));
        QCOMPARE(line->userCount, 3);
        QCOMPARE(line->flagAsset(), QStringLiteral("assets/flags/香港.png"));
    }

    // Of four elements the second has its id as text and the third is null: two lines remain, in
    // reply order, and one message reports the number 2.
    void malformedElementsAreSkippedAndCountedOnce()
    {
        const auto reply = element(R"([
            {"id":1,"tags":"","lineName":"A","lineRegion":"a","ssrAddress":"h","userCount":0},
            {"id":"2","tags":"","lineName":"B","lineRegion":"b","ssrAddress":"h","userCount":0},
            null,
            {"id":3,"tags":"","lineName":"C","lineRegion":"c","ssrAddress":"h","userCount":0}
        ])").get<std::vector<Json>>();
        ConsoleCapture console;
        const QList<LineRecord> lines = parseLines(reply);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).idText(), QStringLiteral("1"));
        QCOMPARE(lines.at(1).idText(), QStringLiteral("3"));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("线路列表中有2条记录格式不符，已跳过")});

        // A second capture starts empty, so anything in it would come from the next call, which
        // gets just the valid first element.
        ConsoleCapture quiet;
        QCOMPARE(parseLines({reply.front()}).size(), 1);
        QVERIFY(quiet.lines().isEmpty());
    }

    // The name comes from the reply and becomes part of a path. Names with a separator or a
    // leading dot get the placeholder, and so does an empty name, which would otherwise give
    // "assets/flags/.png".
    void flagAssetsStayInTheFlagFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("asset");
        QTest::newRow("plain") << "日本" << "assets/flags/日本.png";
        QTest::newRow("empty") << "" << "assets/flags/placeholder.png";
        QTest::newRow("up a folder") << "../../etc/x" << "assets/flags/placeholder.png";
        QTest::newRow("backslash") << "a\\b" << "assets/flags/placeholder.png";
        QTest::newRow("hidden") << ".x" << "assets/flags/placeholder.png";
    }

    void flagAssetsStayInTheFlagFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, asset);
        QCOMPARE(flagAssetOf(name), asset);
    }

    void serverEntityFromALine()
    {
        const auto line = LineRecord::fromJson(element(kValid));
        QVERIFY(line);
        const ServerEntity entity = ServerEntity::fromLine(*line);
        // The whole text is compared, so key order counts too. From kValid, "a,b" becomes a
        // two-item list, the region lands under "cipher", the user count under "show" and the id,
        // as text, in "group_id".
        QCOMPARE(entity.toJson(),
                 QStringLiteral(R"({"id":7,"group_id":["7"],"parent_id":1,"tags":["a","b"],"name":"香港","rate":"0ms",)"
                                R"("host":"1.2.3.4","port":11,"server_port":11,"cipher":"HK","show":3,"sort":1,)"
                                R"("created_at":1,"updated_at":2,"type":"type","last_check_at":""})"));
        // One map entry for each of the 16 keys in the text above.
        QCOMPARE(entity.toMap().size(), 16u);
    }

    // The number of items is the number of commas plus one. Empty items are kept, so "" gives one
    // empty item and not an empty list.
    void tagsSplitAtEveryComma_data()
    {
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("two items") << "a,b" << QStringList{"a", "b"};
        QTest::newRow("two commas in a row") << "a,,b" << QStringList{"a", "", "b"};
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("trailing comma") << "a," << QStringList{"a", ""};
    }

    void tagsSplitAtEveryComma()
    {
        QFETCH(QString, tags);
        QFETCH(QStringList, items);
        // Filled by position, so reordering the fields of LineRecord would change what this line
        // means.
        const LineRecord line{1, tags, "A", "B", "h", 0, false};
        QCOMPARE(ServerEntity::fromLine(line).tags, items);
    }
};

QTEST_GUILESS_MAIN(TestLineRecords)
#include "tst_line_records.moc"
