// Smart mode on the real core with the geo files the build lays out: the
// reference backend's smart-mode configuration, its "direct" and "proxy"
// outbounds redirected to two loopback listeners, and a table of destinations
// with the listener each one reached. Nothing leaves the machine.
#include "lines/CoreConfig.h"
#include "LoopbackHttpServer.h"
#include "StandInProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

const QString kAssetDir = QStringLiteral("/assets/Xray-macos-arm64-v8a");

// The CIDRs of each list in a geoip.dat, as {IPv4, IPv6} counts.
QMap<QString, QPair<int, int>> countGeoIp(const QByteArray &data)
{
    struct Field {
        quint64 number = 0;
        QByteArray payload;
    };
    // The length-delimited fields of a message; the varint ones are skipped.
    const auto fields = [](const QByteArray &message) {
        QList<Field> out;
        qsizetype at = 0;
        const auto varint = [&] {
            quint64 value = 0;
            for (int shift = 0; at < message.size(); shift += 7) {
                const auto byte = static_cast<quint8>(message[at++]);
                value |= quint64(byte & 0x7f) << shift;
                if (byte < 0x80)
                    break;
            }
            return value;
        };
        while (at < message.size()) {
            const quint64 key = varint();
            if ((key & 7) == 2) {
                const auto length = static_cast<qsizetype>(varint());
                out.append({key >> 3, message.mid(at, length)});
                at += length;
            } else {
                varint();
            }
        }
        return out;
    };
    QMap<QString, QPair<int, int>> counts;
    for (const Field &entry : fields(data)) {
        QString code;
        QPair<int, int> count{0, 0};
        for (const Field &field : fields(entry.payload)) {
            if (field.number == 1)
                code = QString::fromLatin1(field.payload);
            else if (field.number == 2)
                ++(fields(field.payload).value(0).payload.size() == 4 ? count.first : count.second);
        }
        counts.insert(code, count);
    }
    return counts;
}

} // namespace

class TestSmartRouting : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    LoopbackHttpServer m_direct;
    LoopbackHttpServer m_proxy;
    QProcess m_core;

    // Fetches http://HOST/ through the core's SOCKS port (the name goes to
    // the core unresolved) and returns what answered: "direct" or "proxy".
    QByteArray fetchThroughCore(const QString &host)
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("10"),
                    QStringLiteral("--socks5-hostname"), QStringLiteral("127.0.0.1:10808"),
                    QStringLiteral("http://%1/").arg(host)});
        if (!QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 15000)) {
            curl.kill();
            curl.waitForFinished();
        }
        return curl.readAllStandardOutput();
    }

    QString diagnosis()
    {
        QFile log(m_work.filePath(QStringLiteral("access.log")));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8("core: " + m_core.readAll() + "\naccess log:\n" + log.readAll());
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString assets = QCoreApplication::applicationDirPath() + kAssetDir;
        QVERIFY2(QFile::exists(assets + "/xray"), "the build bundles the core into bin/assets");
        QVERIFY2(!StandInProbe::portOpen(10808), "port 10808 is taken");

        // The laid-out geoip.dat carries the whole country, not a sample.
        QFile geoip(assets + "/geoip.dat");
        QVERIFY(geoip.open(QIODevice::ReadOnly));
        const QMap<QString, QPair<int, int>> lists = countGeoIp(geoip.readAll());
        QCOMPARE(lists.keys(), (QStringList{QStringLiteral("CN"), QStringLiteral("PRIVATE")}));
        QVERIFY2(lists["CN"].first > 3000 && lists["CN"].second > 1000,
                 qPrintable(QStringLiteral("CN: %1 IPv4, %2 IPv6").arg(lists["CN"].first).arg(lists["CN"].second)));

        QVERIFY(m_direct.listen());
        QVERIFY(m_proxy.listen());
        m_direct.setReply({200, "direct", "text/plain"});
        m_proxy.setReply({200, "proxy", "text/plain"});

        // The backend's smart-mode document for a line; only where the two
        // outbounds lead is changed, and the core's own DNS knows two names
        // that no list holds.
        LineRecord line;
        line.id = 1;
        line.address = QStringLiteral("127.0.0.1");
        line.port = 1;
        line.protocol = QStringLiteral("vmess");
        line.secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        line.security = QStringLiteral("none");
        QJsonObject config = CoreConfig::clientConfig(line, CoreConfig::Mode::Smart);
        const QMap<QString, quint16> listeners{{QStringLiteral("direct"), m_direct.port()},
                                              {QStringLiteral("proxy"), m_proxy.port()}};
        QJsonArray outbounds;
        for (const QJsonValue &value : config.value(QStringLiteral("outbounds")).toArray()) {
            QJsonObject outbound = value.toObject();
            const QString tag = outbound.value(QStringLiteral("tag")).toString();
            if (listeners.contains(tag))
                outbound = QJsonObject{{"tag", tag},
                                       {"protocol", "freedom"},
                                       {"settings", QJsonObject{{"redirect", QStringLiteral("127.0.0.1:%1")
                                                                                 .arg(listeners[tag])}}}};
            outbounds.append(outbound);
        }
        QCOMPARE(outbounds.size(), 3);
        config.insert(QStringLiteral("outbounds"), outbounds);
        config.insert(QStringLiteral("log"), QJsonObject{{"access", m_work.filePath(QStringLiteral("access.log"))},
                                                         {"loglevel", "warning"}});
        config.insert(QStringLiteral("dns"),
                      QJsonObject{{"hosts", QJsonObject{{"unlisted-domestic.example", "180.76.76.76"},
                                                        {"unlisted-foreign.example", "8.8.8.8"},
                                                        {"notbaidu.com", "8.8.4.4"}}}});
        const QString configFile = m_work.filePath(QStringLiteral("config.json"));
        QFile file(configFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
        file.close();

        // The core finds its geo files beside its executable, as in the product.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"V2RAY_LOCATION_ASSET", "v2ray.location.asset", "XRAY_LOCATION_ASSET"})
            environment.remove(QString::fromLatin1(name));
        m_core.setProcessEnvironment(environment);
        m_core.setProcessChannelMode(QProcess::MergedChannels);
        m_core.start(assets + "/xray", {QStringLiteral("-config"), configFile});
        QVERIFY2(QTest::qWaitFor([] { return StandInProbe::portOpen(10808); }, 15000), qPrintable(diagnosis()));

        // Before any other address is asked for: the redirect holds, so the
        // core dials nothing but the two listeners.
        QCOMPARE(fetchThroughCore(QStringLiteral("127.0.0.1:1")), QByteArray("direct"));
    }

    void cleanupTestCase()
    {
        m_core.terminate();
        if (!m_core.waitForFinished(5000)) {
            m_core.kill();
            m_core.waitForFinished();
        }
    }

    void destinationTakesItsOutbound_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("outbound");
        // Chinese addresses from the database that the old six sample ranges missed.
        QTest::newRow("Chinese IPv4") << "1.2.4.8" << QByteArray("direct");
        QTest::newRow("Chinese IPv4, Baidu's DNS") << "180.76.76.76" << QByteArray("direct");
        QTest::newRow("Chinese IPv6") << "[2400:da00::6666]" << QByteArray("direct");
        QTest::newRow("foreign IPv4") << "8.8.8.8" << QByteArray("proxy");
        QTest::newRow("foreign IPv4 beside a Chinese block") << "1.0.0.1" << QByteArray("proxy");
        QTest::newRow("foreign IPv6") << "[2001:4860:4860::8888]" << QByteArray("proxy");
        QTest::newRow("private IPv4") << "192.168.77.1" << QByteArray("direct");
        QTest::newRow("private IPv6") << "[fd00::1]" << QByteArray("direct");
        QTest::newRow("listed domestic domain") << "www.baidu.com" << QByteArray("direct");
        QTest::newRow("name under .cn") << "www.gov.cn" << QByteArray("direct");
        QTest::newRow("unlisted domain on a foreign address") << "unlisted-foreign.example" << QByteArray("proxy");
        QTest::newRow("unlisted name ending like a listed one") << "notbaidu.com" << QByteArray("proxy");
        // The list misses it; its address is Chinese, so it still goes direct.
        QTest::newRow("unlisted domain on a Chinese address") << "unlisted-domestic.example" << QByteArray("direct");
    }

    void destinationTakesItsOutbound()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, outbound);
        m_direct.clearRequests();
        m_proxy.clearRequests();

        const QByteArray answer = fetchThroughCore(host);
        QVERIFY2(answer == outbound, qPrintable(QStringLiteral("answered by \"%1\"\n").arg(QString::fromUtf8(answer))
                                               + diagnosis()));
        const LoopbackHttpServer &reached = outbound == "direct" ? m_direct : m_proxy;
        const LoopbackHttpServer &other = outbound == "direct" ? m_proxy : m_direct;
        QCOMPARE(reached.requests().size(), 1);
        QCOMPARE(reached.requests().first().header("Host"), host.toUtf8());
        QCOMPARE(other.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSmartRouting)
#include "tst_smart_routing.moc"
