// Protobuf's wire format as the stats messages and the geo data files use
// it: varints at the edges of their byte counts, written and read back, and
// fields of every kind stepped over to reach the one after them.
#include "base/ProtobufWire.h"

#include <QTest>

#include <limits>

using namespace ProtobufWire;

Q_DECLARE_METATYPE(std::uint64_t)

namespace {

// The length is passed explicitly because an encoding may hold zero bytes: the value 0 encodes as
// the single byte 00, which a C string would take for its end.
QByteArray hex(const std::string &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex();
}

} // namespace

class TestProtobufWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void varintRoundTrips_data()
    {
        QTest::addColumn<std::uint64_t>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero") << std::uint64_t(0) << QByteArray("00");
        QTest::newRow("largest of one byte") << std::uint64_t(127) << QByteArray("7f");
        QTest::newRow("smallest of two bytes") << std::uint64_t(128) << QByteArray("8001");
        // 300 is 2 * 128 + 44: the low seven bits, 0x2c, go first with the continuation bit set
        // (ac), then the remaining 2 (02).
        QTest::newRow("300") << std::uint64_t(300) << QByteArray("ac02");
        QTest::newRow("past 32 bits") << (std::uint64_t(1) << 32) << QByteArray("8080808010");
        // Nine bytes of seven bits cover bits 0 to 62, so bit 63 needs a tenth byte, which holds
        // only 01.
        QTest::newRow("top bit alone") << (std::uint64_t(1) << 63) << QByteArray("80808080808080808001");
        QTest::newRow("largest") << std::numeric_limits<std::uint64_t>::max() << QByteArray("ffffffffffffffffff01");
    }

    void varintRoundTrips()
    {
        QFETCH(std::uint64_t, value);
        QFETCH(QByteArray, bytes);
        std::string out;
        putVarint(out, value);
        QCOMPARE(hex(out), bytes);
        Reader reader(out);
        QCOMPARE(reader.varint(), std::optional(value));
        QVERIFY(reader.atEnd());
        QVERIFY(!reader.failed());
    }

    void skippedFieldsLeadToTheNext_data()
    {
        QTest::addColumn<QByteArray>("field");
        std::string lengthDelimited;
        putBytesField(lengthDelimited, 3, std::string(200, 'a')); // a length of two bytes
        QTest::newRow("length-delimited") << QByteArray::fromStdString(lengthDelimited);
        std::string varint;
        putVarintField(varint, 4, std::numeric_limits<std::uint64_t>::max());
        QTest::newRow("varint") << QByteArray::fromStdString(varint);
        // 0x29 is 5 << 3 | 1, field 5 with wire type 1, followed by eight bytes of payload. The
        // literal is split because a hex escape would otherwise swallow the digits after it.
        QTest::newRow("fixed64") << QByteArray("\x29" "12345678", 9);
        QTest::newRow("fixed32") << QByteArray("\x2d" "1234", 5);
    }

    void skippedFieldsLeadToTheNext()
    {
        QFETCH(QByteArray, field);
        std::string message = field.toStdString();
        // Field 1 directly follows the skipped one, whose number is 3 or higher, so a skip that
        // stops short or runs too far fails the checks on the next key, its bytes or the end.
        putBytesField(message, 1, "next");
        Reader reader(message);
        const auto skipped = reader.key();
        QVERIFY(skipped && skipped->field >= 3);
        QVERIFY(reader.skip(skipped->type));
        const auto next = reader.key();
        QVERIFY(next && next->field == 1 && next->type == LengthDelimited);
        QCOMPARE(reader.bytes(), std::optional(std::string_view("next")));
        QVERIFY(reader.atEnd());
        QVERIFY(!reader.failed());
    }
};

QTEST_APPLESS_MAIN(TestProtobufWire)
#include "tst_protobuf_wire.moc"
