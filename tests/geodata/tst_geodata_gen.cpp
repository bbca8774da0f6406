// The geo data generator: country ranges in, the fewest CIDRs and the core's
// protobuf bytes out; the private blocks; domain lists; malformed input
// refused with its line number, by the library and by the build's command.
#include "GeoData.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using namespace GeoData;

namespace {

// Feeds small texts to the generator's parsers and encoders and compares the results with
// hand-worked CIDRs, bytes and error lines. Country rows go through readCountryRanges() and
// toCidrs(), and are formatted back to text so that a failure is readable. Other tests check the
// encoders byte by byte, look addresses up in the private blocks and read domain lists. The last
// test runs the built command on files in a temporary directory, first with a broken database and
// then with a corrected one.
QStringList cidrsOf(const std::string &csv, const char *country = "CN")
{
    std::istringstream in(csv);
    QStringList out;
    for (const Cidr &cidr : toCidrs(readCountryRanges(in, country)))
        out << QString::fromStdString(formatCidr(cidr));
    return out;
}

bool covers(const std::vector<Cidr> &cidrs, const std::string &address)
{
    const bool v6 = address.find(':') != std::string::npos;
    const Cidr single = parseCidr(address + (v6 ? "/128" : "/32"));
    for (const Cidr &cidr : cidrs) {
        if (cidr.family != single.family)
            continue;
        const unsigned hostBits = (v6 ? 128 : 32) - cidr.prefix;
        // ::/0 leaves 128 host bits, and shifting a 128-bit integer by its full width is
        // undefined, so that block matches before any shift is tried.
        if (hostBits >= 128 || (single.base >> hostBits) == (cidr.base >> hostBits))
            return true;
    }
    return false;
}

QByteArray hex(const Bytes &bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex();
}

// The file is closed when the function returns, so the generator started afterwards sees the whole
// content. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestGeoDataGen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rangesBecomeTheFewestCidrs_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("cidrs");
        QTest::newRow("aligned block") << "1.0.1.0,1.0.1.255,CN\n" << QStringList{"1.0.1.0/24"};
        QTest::newRow("unaligned range split")
            << "1.0.1.0,1.0.3.255,CN\n" << QStringList{"1.0.1.0/24", "1.0.2.0/23"};
        QTest::newRow("other countries left out")
            << "1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.1.255,CN\n1.0.2.0,1.0.2.255,JP\n" << QStringList{"1.0.1.0/24"};
        QTest::newRow("touching ranges joined")
            << "1.0.2.0,1.0.2.255,CN\n1.0.3.0,1.0.3.255,CN\n" << QStringList{"1.0.2.0/23"};
        QTest::newRow("overlapping and contained ranges joined")
            << "10.0.0.0,10.0.0.200,CN\n10.0.0.5,10.0.0.6,CN\n10.0.0.100,10.0.1.255,CN\n"
            << QStringList{"10.0.0.0/23"};
        QTest::newRow("a gap keeps them apart")
            << "1.0.0.0,1.0.0.255,CN\n1.0.2.0,1.0.2.255,CN\n" << QStringList{"1.0.0.0/24", "1.0.2.0/24"};
        QTest::newRow("single address") << "8.8.8.8,8.8.8.8,CN\n" << QStringList{"8.8.8.8/32"};
        // The two IPv6 /32 blocks are separated by an IPv4 row and still have to meet. da00 and
        // da01 differ only in their last bit, so they join into a /31.
        QTest::newRow("unsorted, IPv6 after IPv4")
            << "2400:da01::,2400:da01:ffff:ffff:ffff:ffff:ffff:ffff,CN\n1.2.4.0,1.2.4.255,CN\n"
               "2400:da00::,2400:da00:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"
            << QStringList{"1.2.4.0/24", "2400:da00::/31"};
        // A block has to be aligned and also fit in what is left: at ::4 a /126 would be aligned,
        // but it would run to ::7, past the end at ::6.
        QTest::newRow("IPv6 unaligned range split")
            << "240e::1,240e::6,CN\n" << QStringList{"240e::1/128", "240e::2/127", "240e::4/127", "240e::6/128"};
        // The second row begins right after the first and ends at the highest IPv4 address, which
        // has no successor within 32 bits.
        QTest::newRow("top of the IPv4 space")
            << "255.255.255.0,255.255.255.254,CN\n255.255.255.255,255.255.255.255,CN\n"
            << QStringList{"255.255.255.0/24"};
        QTest::newRow("whole IPv4 space") << "0.0.0.0,255.255.255.255,CN\n" << QStringList{"0.0.0.0/0"};
        // The first row holds 2^128 addresses, a count that does not fit in 128 bits, and the
        // address after its end would wrap to zero. The second row lies wholly inside it and must
        // change nothing.
        QTest::newRow("whole IPv6 space, twice")
            << "::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n8000::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"
            << QStringList{"::/0"};
        // The carriage return must not end up as part of the country code.
        QTest::newRow("Windows line ends") << "1.0.1.0,1.0.1.255,CN\r\n" << QStringList{"1.0.1.0/24"};
        QTest::newRow("no rows") << "" << QStringList{};
    }

    void rangesBecomeTheFewestCidrs()
    {
        QFETCH(QString, csv);
        QFETCH(QStringList, cidrs);
        QCOMPARE(cidrsOf(csv.toStdString()), cidrs);
    }

    void malformedRowIsRefusedWithItsLineNumber_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("problem");
        const QString good = QStringLiteral("1.0.1.0,1.0.1.255,CN\n");
        QTest::newRow("not an address") << good + good + "1.0.1.x,1.0.1.255,CN\n" << 3 << "is not an IP address";
        QTest::newRow("missing field") << good + "1.0.1.0,1.0.1.255\n" << 2 << "expected first,last,country";
        QTest::newRow("extra field") << "1.0.1.0,1.0.1.255,CN,x\n" << 1 << "expected first,last,country";
        QTest::newRow("families mixed") << good + "1.0.1.0,240e::1,CN\n" << 2 << "mixes IPv4 and IPv6";
        QTest::newRow("reversed range") << good + "::9,::1,CN\n" << 2 << "ends before it starts";
        QTest::newRow("lower-case country") << "1.0.1.0,1.0.1.255,cn\n" << 1 << "two-letter country code";
        // Blank lines are an error here, although readDomainList() skips them.
        QTest::newRow("blank line") << good + "\n" + good << 2 << "expected first,last,country";
        // Rows of other countries are checked too: a broken file is broken throughout.
        QTest::newRow("bad row of another country") << good + "1.0.0.0,1.0.0.256,AU\n" << 2 << "is not an IP address";
    }

    void malformedRowIsRefusedWithItsLineNumber()
    {
        QFETCH(QString, csv);
        QFETCH(int, line);
        QFETCH(QString, problem);
        std::istringstream in(csv.toStdString());
        try {
            readCountryRanges(in, "CN");
            // Reached only when nothing was thrown; the returned ranges are of no interest.
            QFAIL("the row was accepted");
        } catch (const InputError &error) {
            QCOMPARE(error.line(), line);
            const QString message = QString::fromStdString(error.what());
            // The number must appear both in line() and at the start of the text, since the
            // command prints that text after the file name.
            QVERIFY2(message.startsWith(QStringLiteral("line %1: ").arg(line)) && message.contains(problem),
                     qPrintable(message));
        }
    }

    void bytesAreTheCoresLayout()
    {
        // GeoIPList{entry: GeoIP{"CN", [CIDR{1.0.1.0, 24}, CIDR{240e::, 20}]}}
        const Bytes geoip = encodeGeoIpList({{"CN", {parseCidr("1.0.1.0/24"), parseCidr("240e::/20")}}});
        // 0a is field 1 with a length, 12 is field 2 with a length, and 10 is field 2 as a varint.
        // The entry's length 0x24 is 36: 4 bytes for the code, 10 for the IPv4 CIDR and 22 for the
        // IPv6 one. The addresses are raw bytes in network order, and 18 and 14 are the prefixes
        // 24 and 20 in hex.
        QCOMPARE(hex(geoip), QByteArray("0a24"
                                        "0a02434e"
                                        "1208" "0a0401000100" "1018"
                                        "1214" "0a10" "240e0000000000000000000000000000" "1014"));
        // GeoSiteList{entry: GeoSite{"CN", [Domain{Domain, "cn"}, Domain{Full, "www.taobao.com"}]}}
        const Bytes geosite =
            encodeGeoSiteList({{"CN", {{DomainType::Suffix, "cn"}, {DomainType::Full, "www.taobao.com"}}}});
        // 08 is the type field, where 2 stands for Suffix and 3 for Full. 0x20 is 32 bytes: 4 for
        // the code, 8 for "cn" and 20 for the 14-character full name.
        QCOMPARE(hex(geosite), QByteArray("0a20"
                                          "0a02434e"
                                          "1206" "0802" "1202" "636e"
                                          "1212" "0803" "120e" + QByteArray("www.taobao.com").toHex()));
        // Entries follow each other; a list longer than 127 bytes gets a two-byte length.
        std::vector<Cidr> many;
        for (int i = 0; i < 20; ++i)
            many.push_back(parseCidr("10." + std::to_string(i) + ".0.0/16"));
        const Bytes twoEntries = encodeGeoIpList({{"CN", many}, {"PRIVATE", {parseCidr("::1/128")}}});
        // Each IPv4 CIDR takes 10 bytes, so the first entry holds 4 + 20 * 10 = 204. As a varint
        // that is cc 01: the low seven bits with the continuation bit set, then the rest.
        QCOMPARE(hex(twoEntries.substr(0, 5)), QByteArray("0acc010a02"));
        // Tag and two-byte length, the 204 bytes, then tag and one-byte length for the second
        // entry. Its 32 bytes are 9 for "PRIVATE" and 23 for the IPv6 CIDR, whose prefix 128
        // itself needs two bytes.
        QCOMPARE(twoEntries.size(), std::size_t(3 + 204 + 2 + 32));
        QCOMPARE(hex(twoEntries.substr(twoEntries.size() - 3)), QByteArray("108001")); // prefix 128
    }

    void privateBlocksAreTheSpecialPurposeOnes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPrivate");
        for (const char *address : {"0.0.0.0", "10.1.2.3", "100.64.0.1", "127.0.0.1", "169.254.1.1", "172.31.255.255",
                                    "192.0.2.1", "192.168.1.1", "198.19.0.1", "203.0.113.9", "224.0.0.251",
                                    "255.255.255.255", "::", "::1", "::ffff:10.0.0.1", "2001:db8::1", "fd00::1",
                                    "fe80::1", "ff02::1"})
            QTest::newRow(address) << QString::fromLatin1(address) << true;
        // Public neighbours, and special blocks that are globally reachable.
        for (const char *address : {"8.8.8.8", "1.0.1.1", "172.32.0.1", "192.88.99.1", "192.31.196.1", "100.128.0.1",
                                    "64:ff9b::808:808", "2001:4860:4860::8888", "2400:da00::6666", "2002::1"})
            QTest::newRow(address) << QString::fromLatin1(address) << false;
    }

    void privateBlocksAreTheSpecialPurposeOnes()
    {
        QFETCH(QString, address);
        QFETCH(bool, isPrivate);
        QCOMPARE(covers(privateCidrs(), address.toStdString()), isPrivate);
    }

    void domainListsAreRead_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("rules"); // "suffix:NAME" or "full:NAME"
        QTest::addColumn<int>("errorLine");     // 0: accepted
        // A bare name and a "domain:" name both become suffix rules, and a comment after a name is
        // cut off together with the spaces before it.
        QTest::newRow("rules, comments, blank lines")
            << "# domestic\n\ncn\nbaidu.com  # search\ndomain:qq.com\nfull:www.taobao.com\n  \n"
            << QStringList{"suffix:cn", "suffix:baidu.com", "suffix:qq.com", "full:www.taobao.com"} << 0;
        // Upper case is refused, not folded to lower case.
        QTest::newRow("upper case") << "cn\nBaidu.com\n" << QStringList{} << 2;
        QTest::newRow("unknown rule type") << "cn\n\nregexp:.*\\.cn$\n" << QStringList{} << 3;
        QTest::newRow("empty label") << "baidu..com\n" << QStringList{} << 1;
        QTest::newRow("empty name") << "full:\n" << QStringList{} << 1;
    }

    void domainListsAreRead()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, rules);
        QFETCH(int, errorLine);
        std::istringstream in(list.toStdString());
        try {
            QStringList read;
            for (const DomainRule &rule : readDomainList(in))
                read << QString::fromStdString((rule.type == DomainType::Full ? "full:" : "suffix:") + rule.value);
            // Catches a list that was accepted although the row expects an error.
            QCOMPARE(errorLine, 0);
            QCOMPARE(read, rules);
        } catch (const InputError &error) {
            QVERIFY2(errorLine != 0, error.what());
            QCOMPARE(error.line(), errorLine);
        }
    }

    // The build's command: a broken database stops the build with the file and
    // line, and leaves no geo file behind for the build to ship.
    void commandRefusesABrokenDatabase()
    {
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("ipv4.csv"));
        const QString sites = dir.filePath(QStringLiteral("cn.txt"));
        QVERIFY(writeFile(sites, "cn\n"));
        // The list is passed as CODE=FILE, and the last argument is the directory that receives
        // both geo files. The same arguments serve both runs; only the database's content changes
        // between them.
        const QStringList arguments{QStringLiteral("--csv"), csv, QStringLiteral("--site"), "CN=" + sites, dir.path()};
        QProcess generator;
        generator.setProgram(QStringLiteral(GEODATA_GEN));
        generator.setArguments(arguments);

        // The fault is in the last row and belongs to a country that is not exported, so two
        // usable rows have already been read when the command must give up.
        QVERIFY(writeFile(csv, "1.0.1.0,1.0.1.255,CN\n1.0.2.0,1.0.3.255,CN\n1.0.4.0,1.0.4,AU\n"));
        generator.start();
        QVERIFY(generator.waitForFinished(10000));
        QCOMPARE(generator.exitCode(), 1);
        const QByteArray refusal = generator.readAllStandardError();
        QVERIFY2(refusal.contains(csv.toUtf8() + ": line 3: \"1.0.4\" is not an IP address"), refusal.constData());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("geoip.dat"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("geosite.dat"))));

        QVERIFY(writeFile(csv, "1.0.1.0,1.0.1.255,CN\n1.0.2.0,1.0.3.255,CN\n1.0.4.0,1.0.4.255,AU\n"));
        generator.start();
        QVERIFY(generator.waitForFinished(10000));
        QCOMPARE(generator.exitCode(), 0);
        const QByteArray summary = generator.readAllStandardOutput();
        QVERIFY2(summary.contains("CN 2 IPv4 and 0 IPv6 CIDRs"), summary.constData());
        QVERIFY(readFile(dir.filePath(QStringLiteral("geoip.dat")))
                    .startsWith(QByteArray::fromHex("0a18" "0a02434e" "1208" "0a0401000100" "1018"
                                                    "1208" "0a0401000200" "1017")));
        // Here the whole file is compared: one entry of 12 bytes, 4 for the code and 8 for the
        // suffix rule "cn".
        QCOMPARE(readFile(dir.filePath(QStringLiteral("geosite.dat"))),
                 QByteArray::fromHex("0a0c" "0a02434e" "1206" "0802" "1202" "636e"));
    }
};

QTEST_GUILESS_MAIN(TestGeoDataGen)
#include "tst_geodata_gen.moc"
