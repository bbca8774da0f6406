// What a core configuration from the network may ask of this machine: the
// backend's own configurations pass for every protocol and mode, and each
// rule, broken once in an otherwise real configuration, is refused by name.
#include "tunnel/CoreConfigPolicy.h"

#include "lines/CoreConfig.h"

#include <QJsonDocument>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// CoreConfig::clientConfig() takes no port, so this must equal the port it gives the SOCKS
// inbound, or the unpatched configurations would not pass. The rows below repeat the number as
// text ("10808-10810", the API moved to 10808), so a change here has to be made there too.
constexpr quint16 kProxyPort = 10808;

// One record serves all protocols: only the protocol, the security and the kind of secret vary, so
// a failing row points at one of those and not at the address or port.
LineRecord line(const QString &protocol, const QString &security)
{
    LineRecord record;
    record.id = 7;
    record.name = QStringLiteral("香港");
    record.region = QStringLiteral("HK");
    record.address = QStringLiteral("hk.example.com");
    record.port = 443;
    record.protocol = protocol;
    // vmess and vless identify a user by UUID, the others by a password. The UUID's first group,
    // 6f1c7c2e, is searched for in the refusal texts further down; with another UUID here that
    // search would pass without proving anything.
    record.secret = protocol == QLatin1String("vmess") || protocol == QLatin1String("vless")
        ? QStringLiteral("6f1c7c2e-0d55-4c1e-9d1f-6a3b0c1e2d3f")
        : QStringLiteral("line-password");
    record.method = QStringLiteral("chacha20-ietf-poly1305");
    record.security = security;
    return record;
}

// Returns text rather than a JSON object because check() reads text, and because one test edits
// that text directly to make what an object cannot hold.
QString backendConfig(const QString &protocol, const QString &security, CoreConfig::Mode mode)
{
    return QString::fromUtf8(QJsonDocument(CoreConfig::clientConfig(line(protocol, security), mode)).toJson());
}

} // namespace

// QTest runs each test once per row of the function with the same name plus _data; QFETCH finds a
// column by its name and type, so both must agree between the pair.
class TestCoreConfigPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backendConfigurationsPass_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("security");
        QTest::addColumn<int>("mode");
        // Four protocols, two securities and two modes give 16 rows. The mode travels as an int
        // and is cast back to CoreConfig::Mode in the test.
        for (const char *protocol : {"vmess", "vless", "trojan", "shadowsocks"}) {
            for (const char *security : {"none", "tls"}) {
                for (const auto mode : {CoreConfig::Mode::Smart, CoreConfig::Mode::Global}) {
                    QTest::addRow("%s %s mode %d", protocol, security, int(mode))
                        << QString::fromLatin1(protocol) << QString::fromLatin1(security) << int(mode);
                }
            }
        }
    }

    void backendConfigurationsPass()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, security);
        QFETCH(int, mode);
        const auto checked = CoreConfigPolicy::check(backendConfig(protocol, security, CoreConfig::Mode(mode)), kProxyPort);
        // The message may be evaluated even when the check passes, so error() is asked for only
        // when there is one.
        QVERIFY2(checked, checked ? "" : qPrintable(checked.error().describe()));
    }

    // Each row changes the backend's smart-mode configuration with a JSON
    // patch; the inbounds are [0] the SOCKS inbound and [1] the API's.
    void eachRuleBrokenIsRefusedByName_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("where");

        // The place is decoded as UTF-8 because one row has a non-ASCII key in it; the patch stays
        // raw bytes until it is parsed.
        const auto row = [](const char *name, const char *patch, const char *rule, const char *where) {
            QTest::newRow(name) << QByteArray(patch) << QString::fromLatin1(rule) << QString::fromUtf8(where);
        };
        // Listeners.
        row("SOCKS on every address", R"([{"op":"replace","path":"/inbounds/0/listen","value":"0.0.0.0"}])",
            "inbound-loopback", "inbounds[0].listen");
        // The refusal names the key that is absent, so a missing listen is reported at the same
        // place as a wrong one.
        row("SOCKS without listen (every address)", R"([{"op":"remove","path":"/inbounds/0/listen"}])",
            "inbound-loopback", "inbounds[0].listen");
        row("SOCKS on a LAN address", R"([{"op":"replace","path":"/inbounds/0/listen","value":"192.168.1.20"}])",
            "inbound-loopback", "inbounds[0].listen");
        // A name is refused even when it would resolve to loopback; the rule wants the address
        // itself.
        row("SOCKS on a name", R"([{"op":"replace","path":"/inbounds/0/listen","value":"localhost"}])",
            "inbound-loopback", "inbounds[0].listen");
        row("UDP answered on every address", R"([{"op":"replace","path":"/inbounds/0/settings/ip","value":"0.0.0.0"}])",
            "inbound-loopback", "inbounds[0].settings.ip");
        row("API on every address", R"([{"op":"replace","path":"/inbounds/1/listen","value":"0.0.0.0"}])",
            "inbound-loopback", "inbounds[1].listen");
        // "/-" appends, so with [0] and [1] present the new inbound is [2]. Its port 1080 is wrong
        // as well, yet the surplus SOCKS inbound is what must be reported.
        row("second SOCKS inbound",
            R"([{"op":"add","path":"/inbounds/-","value":{"listen":"127.0.0.1","port":1080,"protocol":"socks"}}])",
            "socks-inbound", "inbounds[2]");
        // No single element is at fault here, so the place is the whole array.
        row("no SOCKS inbound", R"([{"op":"remove","path":"/inbounds/0"}])", "socks-inbound", "inbounds");
        row("SOCKS on another port", R"([{"op":"replace","path":"/inbounds/0/port","value":1080}])", "inbound-port",
            "inbounds[0].port");
        // The range begins with the right port, so reading only its leading number would let it
        // pass.
        row("SOCKS on a port range", R"([{"op":"replace","path":"/inbounds/0/port","value":"10808-10810"}])",
            "inbound-port", "inbounds[0].port");
        row("SOCKS port from the environment", R"([{"op":"replace","path":"/inbounds/0/port","value":"env:PORT"}])",
            "inbound-port", "inbounds[0].port");
        row("API on the proxy port", R"([{"op":"replace","path":"/inbounds/1/port","value":10808}])", "inbound-port",
            "inbounds[1].port");
        row("HTTP proxy inbound",
            R"([{"op":"add","path":"/inbounds/-","value":{"listen":"127.0.0.1","port":8080,"protocol":"http"}}])",
            "inbound-protocol", "inbounds[2].protocol");
        row("port forward beside the API",
            R"([{"op":"add","path":"/inbounds/-","value":{"tag":"fwd","listen":"127.0.0.1","port":2222,)"
            R"("protocol":"dokodemo-door","settings":{"address":"10.0.0.1","port":22}}}])",
            "inbound-protocol", "inbounds[2].protocol");
        row("inbound with its own TLS",
            R"([{"op":"add","path":"/inbounds/0/streamSettings","value":{"security":"tls"}}])", "unknown-key",
            "inbounds[0].streamSettings");
        row("inbound with port allocation",
            R"([{"op":"add","path":"/inbounds/0/allocate","value":{"strategy":"random"}}])", "unknown-key",
            "inbounds[0].allocate");
        // The API.
        row("API with the handler service", R"([{"op":"add","path":"/api/services/-","value":"HandlerService"}])",
            "api-services", "api.services[1]");
        // The backend lists one service: replacing it is reported at [0], while the row above,
        // which appends, is reported at [1].
        row("API with the logger service", R"([{"op":"replace","path":"/api/services/0","value":"LoggerService"}])",
            "api-services", "api.services[0]");
        // Files.
        row("access log to a file", R"([{"op":"add","path":"/log/access","value":"/home/user/.bashrc"}])",
            "log-file", "log.access");
        row("error log to a file", R"([{"op":"add","path":"/log/error","value":"../../x.log"}])", "log-file",
            "log.error");
        // A JSON patch "add" on an existing member replaces it, so this works whether or not the
        // backend wrote tlsSettings.
        row("client certificate from a file",
            R"([{"op":"add","path":"/outbounds/0/streamSettings/tlsSettings","value":{"certificates":)"
            R"([{"certificateFile":"/etc/ssl/private/key.pem"}]}}])",
            "file-path", "outbounds[0].streamSettings.tlsSettings.certificates[0].certificateFile");
        // The core folds "K" (U+212A) to "k" when it matches keys.
        row("key file under a Kelvin sign",
            "[{\"op\":\"add\",\"path\":\"/outbounds/0/streamSettings/tlsSettings\",\"value\":{\"certificates\":"
            "[{\"\u212AeyFile\":\"/etc/ssl/private/key.pem\"}]}}]",
            "file-path", "outbounds[0].streamSettings.tlsSettings.certificates[0].\u212AeyFile");
        row("unix socket transport", R"([{"op":"add","path":"/transport","value":{"dsSettings":{"path":"/tmp/s"}}}])",
            "file-path", "transport.dsSettings");
        // Here the value gives the file access away, not a key, so the place is the network
        // setting itself.
        row("unix socket outbound",
            R"([{"op":"replace","path":"/outbounds/0/streamSettings/network","value":"domainsocket"}])", "file-path",
            "outbounds[0].streamSettings.network");
        // The index 5 follows from the smart-mode configuration having five routing rules, [0] to
        // [4]. Adding or removing one in the backend moves it.
        row("geo list from an outside file",
            R"([{"op":"add","path":"/routing/rules/-","value":{"type":"field","domain":["ext:../../x.dat:cn"],)"
            R"("outboundTag":"direct"}}])",
            "file-path", "routing.rules[5].domain[0]");
        // Sections beyond the client's.
        row("reverse proxy", R"([{"op":"add","path":"/reverse","value":{"bridges":[{"tag":"b","domain":"x"}]}}])",
            "section", "reverse");
        row("browser forwarder",
            R"([{"op":"add","path":"/browserForwarder","value":{"listenAddr":"0.0.0.0","listenPort":8000}}])",
            "section", "browserForwarder");
        row("legacy inbound form",
            R"([{"op":"add","path":"/inboundDetour","value":[{"listen":"0.0.0.0","port":1081,"protocol":"socks"}]}])",
            "section", "inboundDetour");
        // The "move" only renames the key. The misspelt section must be reported, in the spelling
        // it was given, rather than a missing SOCKS inbound.
        row("inbounds under another case", R"([{"op":"move","from":"/inbounds","path":"/Inbounds"}])", "section",
            "Inbounds");
        // The duplicate must win over the unknown section name. Uppercase sorts first when the
        // patched document is written out, so "inbounds" is the second of the two keys.
        row("inbounds twice, in two cases",
            R"([{"op":"add","path":"/INBOUNDS","value":[{"listen":"0.0.0.0","port":10808,"protocol":"socks"}]}])",
            "duplicate-key", "inbounds");
    }

    void eachRuleBrokenIsRefusedByName()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, rule);
        QFETCH(QString, where);
        const nlohmann::json base =
            nlohmann::json::parse(backendConfig(QStringLiteral("vmess"), QStringLiteral("tls"), CoreConfig::Mode::Smart)
                                      .toStdString());
        // patch() returns a changed copy, and throws when a path to replace or remove does not
        // exist. A backend configuration that loses such a key therefore fails its row loudly
        // instead of being tested unchanged.
        const nlohmann::json changed = base.patch(nlohmann::json::parse(patch.toStdString()));
        const auto checked = CoreConfigPolicy::check(QString::fromStdString(changed.dump()), kProxyPort);
        // Has to come before the lines below: a failed check leaves the function, so error() is
        // read only from a refusal.
        QVERIFY2(!checked, "refused");
        QCOMPARE(checked.error().rule, rule);
        QCOMPARE(checked.error().where, where);
        QVERIFY(checked.error().describe().contains(rule));
        // The place is named; what the line holds never is.
        QVERIFY(!checked.error().describe().contains(QStringLiteral("6f1c7c2e")));
    }

    // What a patch cannot write: the same key twice, and documents that are
    // no configuration at all.
    void unreadableDocumentsAreRefused_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("rule");
        const QString good = backendConfig(QStringLiteral("vmess"), QStringLiteral("none"), CoreConfig::Mode::Global);
        QString twice = good;
        // Edited as text, since a parsed object keeps one value per key. The result holds "access"
        // twice before "loglevel"; a reader that kept just one would never see the other, so the
        // repetition itself is refused.
        twice.replace(QStringLiteral("\"loglevel\""),
                      QStringLiteral("\"access\": \"/tmp/a.log\", \"access\": \"\", \"loglevel\""));
        QTest::newRow("same key twice") << twice << "duplicate-key";
        QTest::newRow("not JSON") << QStringLiteral("{\"inbounds\": [") << "json";
        // This and the next row are well-formed JSON, but their top level is no object; they share
        // the rule of text that cannot be parsed.
        QTest::newRow("an array") << QStringLiteral("[]") << "json";
        QTest::newRow("a text") << QStringLiteral("\"config\"") << "json";
        QTest::newRow("empty") << QString() << "json";
    }

    void unreadableDocumentsAreRefused()
    {
        QFETCH(QString, document);
        QFETCH(QString, rule);
        const auto checked = CoreConfigPolicy::check(document, kProxyPort);
        QVERIFY(!checked);
        QCOMPARE(checked.error().rule, rule);
    }
};

// No application object is created, so nothing tested here may depend on one or on an event loop.
QTEST_APPLESS_MAIN(TestCoreConfigPolicy)
#include "tst_core_config_policy.moc"
