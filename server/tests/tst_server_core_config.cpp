// Proxy-core documents generated for a line: their shape for every protocol
// and mode, and that the real core accepts them.
#include "lines/CoreConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The program coreAccepts() runs. The path is absolute, so PATH plays no part in which core is
// used.
const QString kCore = QStringLiteral("/usr/bin/v2ray");

// Fills the fields the protocol and security call for and leaves the others empty. The address is
// from a range reserved for documentation, as the core only checks the document and does not
// connect.
LineRecord makeLine(const QString &protocol, const QString &security = QStringLiteral("none"))
{
    LineRecord line;
    line.id = 7;
    line.name = QStringLiteral("香港");
    line.region = QStringLiteral("测试");
    line.address = QStringLiteral("203.0.113.9");
    line.port = 443;
    line.protocol = protocol;
    // VMess and VLESS identify a user by UUID, while Trojan and Shadowsocks take a free password,
    // so the secret's form follows the protocol.
    line.secret = protocol == QLatin1String("vmess") || protocol == QLatin1String("vless")
        ? QStringLiteral("0d280909-724a-477d-b27c-69bc95733ca1")
        : QStringLiteral("s3cret-pass");
    // Only Shadowsocks names a cipher. For Trojan the empty string equals what a missing "method"
    // key reads as, so one comparison serves both protocols.
    line.method = protocol == QLatin1String("shadowsocks") ? QStringLiteral("aes-256-gcm") : QString();
    line.security = security;
    line.serverName = security == QLatin1String("tls") ? QStringLiteral("line.example.com") : QString();
    return line;
}

// Searches the document's text instead of known keys, so a list is found wherever it is used. The
// closing quote ends a match, and "!" is allowed because list names may contain it.
QStringList geoLists(const QJsonObject &config)
{
    const QString text = QString::fromUtf8(QJsonDocument(config).toJson());
    QStringList found;
    auto it = QRegularExpression(QStringLiteral("geo(ip|site):[a-z0-9!-]+")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    // Without duplicates and sorted, the result can be compared with a fixed list, however often
    // and in whatever order the document uses each one.
    found.removeDuplicates();
    found.sort();
    return found;
}

// Runs the real core's configuration check on the document.
bool coreAccepts(const QJsonObject &config, QString *output)
{
    // Removes the directory and the document in it on return, so it has to live until the core has
    // finished.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config.json"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(config).toJson());
    // The core is a separate process; what is still buffered here would be missing from the file
    // it reads.
    f.close();
    QProcess core;
    // Puts error output and normal output in one stream, so the text a failing test prints holds
    // whatever the core said.
    core.setProcessChannelMode(QProcess::MergedChannels);
    core.start(kCore, {QStringLiteral("-test"), QStringLiteral("-config"), file});
    core.waitForFinished(20000);
    *output = QString::fromUtf8(core.readAll());
    // The exit code means something only after a normal exit, so both are required and a crash
    // does not count as acceptance.
    return core.exitStatus() == QProcess::NormalExit && core.exitCode() == 0;
}

} // namespace

// Every test builds its own line and document and shares no state with the others, so they can run
// alone or in any order.
class TestCoreConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All four protocols without TLS, then two of them with it. The protocol's name doubles as the
    // row's name and as the value expected in the document.
    void outboundSpeaksTheLinesProtocol_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("security");
        for (const char *p : {"vmess", "vless", "trojan", "shadowsocks"})
            QTest::newRow(p) << QString::fromLatin1(p) << QStringLiteral("none");
        QTest::newRow("trojan over tls") << QStringLiteral("trojan") << QStringLiteral("tls");
        QTest::newRow("vless over tls") << QStringLiteral("vless") << QStringLiteral("tls");
    }

    // Follows the document from the local SOCKS entrance to the line's outbound, comparing each
    // field with the record it was made from, and ends by giving the whole to the real core.
    void outboundSpeaksTheLinesProtocol()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, security);
        const LineRecord line = makeLine(protocol, security);
        // Global mode, because a smart document refers to geo files the core would have to find.
        const QJsonObject config = CoreConfig::clientConfig(line, CoreConfig::Mode::Global);

        const QJsonObject inbound = config.value("inbounds").toArray().at(0).toObject();
        QCOMPARE(inbound.value("protocol").toString(), QStringLiteral("socks"));
        QCOMPARE(inbound.value("listen").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(inbound.value("port").toInt(), 10808);
        QVERIFY(inbound.value("settings").toObject().value("udp").toBool());

        // Position matters here: the core sends traffic that no rule matches to the first
        // outbound.
        const QJsonObject proxy = config.value("outbounds").toArray().at(0).toObject();
        QCOMPARE(proxy.value("tag").toString(), QStringLiteral("proxy"));
        QCOMPARE(proxy.value("protocol").toString(), protocol);
        const QJsonObject settings = proxy.value("settings").toObject();
        // The two families have different layouts: VMess and VLESS list servers under "vnext",
        // each with its users, while Trojan and Shadowsocks put the password straight into an
        // entry of "servers".
        if (protocol == QLatin1String("vmess") || protocol == QLatin1String("vless")) {
            const QJsonObject server = settings.value("vnext").toArray().at(0).toObject();
            QCOMPARE(server.value("address").toString(), line.address);
            QCOMPARE(server.value("port").toInt(), line.port);
            const QJsonObject user = server.value("users").toArray().at(0).toObject();
            QCOMPARE(user.value("id").toString(), line.secret);
            // A missing alterId would read as 0 by default and pass; with -1 as the fallback the
            // key has to be there.
            if (protocol == QLatin1String("vless"))
                QCOMPARE(user.value("encryption").toString(), QStringLiteral("none"));
            else
                QCOMPARE(user.value("alterId").toInt(-1), 0);
        } else {
            const QJsonObject server = settings.value("servers").toArray().at(0).toObject();
            QCOMPARE(server.value("address").toString(), line.address);
            QCOMPARE(server.value("port").toInt(), line.port);
            QCOMPARE(server.value("password").toString(), line.secret);
            QCOMPARE(server.value("method").toString(), line.method);
        }
        const QJsonObject stream = proxy.value("streamSettings").toObject();
        QCOMPARE(stream.value("security").toString(), security);
        // Without TLS no server name is expected, and the record holds none.
        if (security == QLatin1String("tls"))
            QCOMPARE(stream.value("tlsSettings").toObject().value("serverName").toString(), line.serverName);

        QString output;
        QVERIFY2(coreAccepts(config, &output), qPrintable(output));
        // The line's own server document is checked only for the rows without TLS, in two forms:
        // for the line alone, and with a user list and an API port.
        if (security == QLatin1String("none")) {
            QVERIFY2(coreAccepts(CoreConfig::lineServerConfig(line), &output), qPrintable(output));
            // With the agent's API and per-user counters.
            QVERIFY2(coreAccepts(CoreConfig::lineServerConfig(line, {{QStringLiteral("u1"), line.secret}}, 10085), &output),
                     qPrintable(output));
        }
    }

    // Checks three things that depend on each other: the rules send the named targets direct, what
    // is left falls to the line, and the outbound the rules name exists.
    void smartModeSendsPrivateAndDomesticDirect()
    {
        const QJsonObject config = CoreConfig::clientConfig(makeLine(QStringLiteral("vmess")), CoreConfig::Mode::Smart);
        const QJsonObject routing = config.value("routing").toObject();
        // With this strategy the core first matches a name against the domain rules and, if none
        // fits, resolves it and tries the rules again with its addresses. That is how "geoip:cn"
        // can catch a site "geosite:cn" does not list.
        QCOMPARE(routing.value("domainStrategy").toString(), QStringLiteral("IPIfNonMatch"));
        const QJsonArray rules = routing.value("rules").toArray();

        // After the API's rule every rule goes direct. No rule catches the
        // rest, which would stop the second pass on a name's addresses; the
        // rest goes to the first outbound, the line (tests/geodata routes
        // both through the core).
        QCOMPARE(rules.at(0).toObject().value("outboundTag").toString(), QStringLiteral("api"));
        QStringList directTargets;
        // Starts at 1, since rule 0 belongs to the API and has just been checked.
        for (qsizetype i = 1; i < rules.size(); ++i) {
            const QJsonObject rule = rules.at(i).toObject();
            QCOMPARE(rule.value("outboundTag").toString(), QStringLiteral("direct"));
            // A rule on the network type, such as "tcp,udp", would match everything and be the
            // catch-all that must not be there.
            QVERIFY(!rule.contains("network"));
            for (const char *key : {"ip", "domain"})
                for (const QJsonValue &v : rule.value(QLatin1String(key)).toArray())
                    directTargets << v.toString();
        }
        for (const char *target : {"geoip:private", "127.0.0.0/8", "geosite:cn", "geoip:cn"})
            QVERIFY2(directTargets.contains(QLatin1String(target)), target);
        QCOMPARE(config.value("outbounds").toArray().at(0).toObject().value("tag").toString(), QStringLiteral("proxy"));

        // Only the lists the bundled geo files carry.
        QCOMPARE(geoLists(config), (QStringList{"geoip:cn", "geoip:private", "geosite:cn"}));

        // A rule only names its target by tag, so "direct" has to exist among the outbounds for
        // the rules above to lead anywhere.
        QSet<QString> tags;
        for (const QJsonValue &o : config.value("outbounds").toArray())
            tags.insert(o.toObject().value("tag").toString());
        QVERIFY(tags.contains(QStringLiteral("direct")));
    }

    // The counterpart of smart mode: after the API's rule, each rule must name the line.
    void globalModeSendsEverythingThroughTheLine()
    {
        const QJsonObject config = CoreConfig::clientConfig(makeLine(QStringLiteral("trojan")), CoreConfig::Mode::Global);
        const QJsonArray rules = config.value("routing").toObject().value("rules").toArray();
        QCOMPARE(rules.at(0).toObject().value("outboundTag").toString(), QStringLiteral("api"));
        for (qsizetype i = 1; i < rules.size(); ++i)
            QCOMPARE(rules.at(i).toObject().value("outboundTag").toString(), QStringLiteral("proxy"));
        QVERIFY(!rules.isEmpty());
        // With no geo list in it, a global document can be checked by the core without the geo
        // files.
        QVERIFY(geoLists(config).isEmpty());
        // The line is the first outbound, so nothing unmatched escapes it either.
        QCOMPARE(config.value("outbounds").toArray().at(0).toObject().value("tag").toString(), QStringLiteral("proxy"));
    }

    // The mode travels through the data table as an int and is cast back in the test.
    void statisticsAnswerOnLoopbackOnly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("smart") << int(CoreConfig::Mode::Smart);
        QTest::newRow("global") << int(CoreConfig::Mode::Global);
    }

    // The core counts every inbound's and outbound's traffic and answers the
    // stats service, and only that, on a loopback port that the first rule
    // hands to the API (tests/tunnel queries it on the real core).
    void statisticsAnswerOnLoopbackOnly()
    {
        QFETCH(int, mode);
        const QJsonObject config =
            CoreConfig::clientConfig(makeLine(QStringLiteral("vless")), CoreConfig::Mode(mode));
        // An empty object is enough here; isObject() tells it from a missing key, which would read
        // as undefined.
        QVERIFY(config.value("stats").isObject());
        const QJsonObject api = config.value("api").toObject();
        QCOMPARE(api.value("tag").toString(), QStringLiteral("api"));
        // Compares the whole array, so one more service offered on the API would fail the test.
        QCOMPARE(api.value("services").toArray(), (QJsonArray{"StatsService"}));
        const QJsonObject system = config.value("policy").toObject().value("system").toObject();
        for (const char *counter : {"statsInboundUplink", "statsInboundDownlink", "statsOutboundUplink",
                                    "statsOutboundDownlink"})
            QVERIFY2(system.value(QLatin1String(counter)).toBool(), counter);

        // Found by tag, not by position. If no inbound has it, the object stays empty and the
        // protocol comparison below fails.
        QJsonObject apiInbound;
        for (const QJsonValue &value : config.value("inbounds").toArray())
            if (value.toObject().value("tag").toString() == QLatin1String("api"))
                apiInbound = value.toObject();
        QCOMPARE(apiInbound.value("protocol").toString(), QStringLiteral("dokodemo-door"));
        QCOMPARE(apiInbound.value("listen").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(apiInbound.value("port").toInt(), CoreConfig::kApiPort);
        // The SOCKS inbound stays the first, on its fixed port.
        QCOMPARE(config.value("inbounds").toArray().at(0).toObject().value("port").toInt(), 10808);

        // The core takes the first rule that matches. Placed any later, this one could lose the
        // API's traffic to a rule that sends it to the line.
        const QJsonObject first = config.value("routing").toObject().value("rules").toArray().at(0).toObject();
        QCOMPARE(first.value("inboundTag").toArray(), (QJsonArray{"api"}));
        QCOMPARE(first.value("outboundTag").toString(), QStringLiteral("api"));

        // Smart mode needs the geo files beside the core: tests/geodata runs it.
        QString output;
        if (CoreConfig::Mode(mode) == CoreConfig::Mode::Global)
            QVERIFY2(coreAccepts(config, &output), qPrintable(output));
    }

    // Takes a valid document and spoils one field, so a refusal can only be due to that field.
    void coreCheckRejectsBrokenDocuments()
    {
        // The acceptance checks above mean something only if the check can fail.
        QJsonObject config = CoreConfig::clientConfig(makeLine(QStringLiteral("vmess")), CoreConfig::Mode::Global);
        // Qt's JSON types are values: the array and the object read here are copies, so each has
        // to be put back into its parent for the change to reach the document.
        QJsonArray outbounds = config.value("outbounds").toArray();
        QJsonObject proxy = outbounds[0].toObject();
        proxy.insert("protocol", QStringLiteral("no-such-protocol"));
        outbounds[0] = proxy;
        config.insert("outbounds", outbounds);
        QString output;
        QVERIFY(!coreAccepts(config, &output));
    }
};

// Running the core through QProcess needs an application object, but no GUI.
QTEST_GUILESS_MAIN(TestCoreConfig)
#include "tst_server_core_config.moc"
