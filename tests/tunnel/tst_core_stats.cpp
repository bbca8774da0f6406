// The live numbers through the real proxy core: the backend's configuration
// for a line, exactly as served, runs on 127.0.0.1:10808 with a second core
// serving the line; transfers of a known size through it show in the
// meter's totals and rates, and in the in-use card; a configuration without
// the stats API shows no speed line.
#include "Accessibility.h"
#include "ConsoleCapture.h"
#include "lines/CoreConfig.h"
#include "LoopbackHttpServer.h"
#include "ScriptedDialogs.h"
#include "ServerHarness.h"
#include "StandInProbe.h"
#include "TiedProcess.h"

#include "lines/SelectedLineCards.h"
#include "tunnel/CoreApiAddress.h"
#include "tunnel/CoreStatsClient.h"
#include "tunnel/TrafficMeter.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kCore = QStringLiteral("/usr/bin/v2ray");
// The core's counters add the protocol's own bytes (SOCKS handshake, HTTP
// headers) to what the test sends.
constexpr qint64 kOverhead = 16 * 1024;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An HTTP server that sends its body at a set pace: a chunk at each tick.
class PacedServer : public QObject
{
public:
    PacedServer(QByteArray body, qsizetype chunk, std::chrono::milliseconds tick)
        : m_body(std::move(body))
        , m_chunk(chunk)
        , m_tick(tick)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/paced").arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket *socket)
    {
        if (!socket->peek(4096).contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                      "Content-Length: "
                      + QByteArray::number(m_body.size()) + "\r\n\r\n");
        auto *timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            socket->write(m_body.mid(*sent, m_chunk));
            *sent += m_chunk;
            if (*sent >= m_body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(m_tick);
    }

    QTcpServer m_server;
    QByteArray m_body;
    qsizetype m_chunk;
    std::chrono::milliseconds m_tick;
};

// 512 KiB/s: 64 KiB every 125 ms.
constexpr qsizetype kPaceChunk = 64 * 1024;
constexpr auto kPaceTick = 125ms;
constexpr double kPace = 512 * 1024;

// The rate the reads taken during a paced transfer settle on: their median,
// the first and last (partly idle) reads aside.
double steadyRate(QList<double> rates)
{
    rates = rates.mid(1, rates.size() - 2);
    std::sort(rates.begin(), rates.end());
    return rates.isEmpty() ? 0 : rates.at(rates.size() / 2);
}

bool nearPace(double rate)
{
    return rate > kPace * 0.7 && rate < kPace * 1.3;
}

// Sends the body through the core's SOCKS port to a loopback sink at the
// pace: a chunk at each tick. True once the sink has received all of it.
bool pacedUpload(const QByteArray &body)
{
    QTcpServer sink;
    if (!sink.listen(QHostAddress::LocalHost))
        return false;
    qint64 arrived = 0;
    QObject::connect(&sink, &QTcpServer::newConnection, &sink, [&] {
        while (QTcpSocket *socket = sink.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&arrived, socket] { arrived += socket->readAll().size(); });
    });
    QTcpSocket sender;
    sender.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 10808));
    sender.connectToHost(QHostAddress(QHostAddress::LocalHost), sink.serverPort());
    if (!QTest::qWaitFor([&] { return sender.state() == QAbstractSocket::ConnectedState; }, 10000))
        return false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    qsizetype sent = 0;
    QObject::connect(&tick, &QTimer::timeout, &sender, [&] {
        sender.write(body.mid(sent, kPaceChunk));
        sent += kPaceChunk;
        if (sent >= body.size())
            tick.stop();
    });
    tick.start(kPaceTick);
    return QTest::qWaitFor([&] { return arrived >= body.size(); }, 30000);
}


} // namespace

class TestCoreStats : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    HeldLoopbackPort m_linePort; // the line server takes it over
    TiedChild m_lineCore;
    TiedChild m_clientCore;
    QString m_config;
    LoopbackHttpServer m_page;
    ScriptedDialogs m_dialogs;

    // curl through the core's SOCKS port, to its end.
    QByteArray curl(const QStringList &arguments)
    {
        QProcess curl;
        tieToTestProcess(curl);
        curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("--silent"), QStringLiteral("--max-time"),
                                                       QStringLiteral("30"), QStringLiteral("--socks5-hostname"),
                                                       QStringLiteral("127.0.0.1:10808")}
                                               + arguments);
        if (!QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 40000))
            curl.kill();
        curl.waitForFinished();
        return curl.readAllStandardOutput();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFile::exists(kCore));
        QVERIFY2(!StandInProbe::socksPortOpen(), "127.0.0.1:10808 is already in use");
        LineRecord line;
        line.id = 1;
        line.address = QStringLiteral("127.0.0.1");
        line.port = m_linePort.port();
        line.protocol = QStringLiteral("vmess");
        line.secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        line.security = QStringLiteral("none");

        const QString lineFile = m_dir.filePath(QStringLiteral("line.json"));
        QVERIFY(writeFile(lineFile, QJsonDocument(CoreConfig::lineServerConfig(line)).toJson()));
        m_lineCore.process.start(kCore, {QStringLiteral("-config"), lineFile});
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::portOpen(line.port), 10000);

        m_config = QString::fromUtf8(
            QJsonDocument(CoreConfig::clientConfig(line, CoreConfig::Mode::Global)).toJson(QJsonDocument::Indented));
        const QString clientFile = m_dir.filePath(QStringLiteral("config.json"));
        QVERIFY(writeFile(clientFile, m_config.toUtf8()));
        m_clientCore.process.start(kCore, {QStringLiteral("-config"), clientFile});
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::socksPortOpen(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::portOpen(CoreConfig::kApiPort), 10000);

        QVERIFY(m_page.listen());
    }

    void cleanup() { TrafficMeter::setIntervalsForTesting(1s, 60s, 5min); }

    // A download held to a known pace: the total grows by what was sent, the
    // rates read while it runs are that pace, and the in-use card shows the
    // meter's own text, the pace as a download figure.
    void downloadShowsInTotalAndRate()
    {
        // Three seconds for the body.
        const QByteArray body = randomBytes(1536 * 1024);
        PacedServer paced(body, kPaceChunk, kPaceTick);
        QVERIFY(paced.listen());
        TrafficMeter::setIntervalsForTesting(250ms, 250ms);
        TrafficMeter meter;
        meter.start(m_config);
        QVERIFY(meter.hasApi());
        QWidget window;
        auto *card = new ConnectionStats(m_dialogs, &meter, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(meter.hasSpeed(), 5000);
        const qint64 downBefore = meter.downlinkTotal();
        const qint64 upBefore = meter.uplinkTotal();

        QList<double> rates;
        QStringList shown; // the card's line at each read during the transfer
        QStringList meant; // the meter's text at the same read
        connect(&meter, &TrafficMeter::updated, this, [&] {
            if (meter.downlinkRate() <= 0)
                return;
            rates << meter.downlinkRate();
            shown << card->speedLabel()->text();
            meant << meter.speedText();
        });
        const QByteArray fetched = curl({paced.url()});
        QCOMPARE(fetched.size(), body.size());
        QTRY_VERIFY_WITH_TIMEOUT(meter.downlinkTotal() - downBefore >= body.size(), 5000);
        const qint64 received = meter.downlinkTotal() - downBefore;
        QVERIFY2(received <= body.size() + kOverhead, qPrintable(QString::number(received)));
        QVERIFY2(meter.uplinkTotal() - upBefore < kOverhead, qPrintable(QString::number(meter.uplinkTotal())));

        QVERIFY2(rates.size() >= 6, qPrintable(QString::number(rates.size())));
        const double pace = steadyRate(rates);
        QVERIFY2(nearPace(pace), qPrintable(QString::number(pace)));
        QCOMPARE(shown, meant);
        // Mid-transfer: hundreds of KB/s down, only the requests' bytes up.
        const QString middle = shown.at(shown.size() / 2);
        static const QRegularExpression downloading(QStringLiteral("^↑ \\d+ B/s  ↓ \\d+\\.\\d KB/s$"));
        QVERIFY2(downloading.match(middle).hasMatch(), qPrintable(middle));

        // Quiet again: the rates fall back to nothing, the totals stay.
        const qint64 total = meter.downlinkTotal();
        QTRY_COMPARE_WITH_TIMEOUT(meter.downlinkRate(), 0.0, 5000);
        QCOMPARE(meter.downlinkTotal(), total);
        meter.stop();
        QVERIFY(!meter.isTicking());
    }

    // An upload held to the same pace: the total grows by what was sent, and
    // the upload rates read while it runs are that pace.
    void uploadShowsInTotalAndRate()
    {
        const QByteArray body = randomBytes(1536 * 1024);
        TrafficMeter::setIntervalsForTesting(250ms, 250ms);
        TrafficMeter meter;
        meter.start(m_config);
        QTRY_VERIFY_WITH_TIMEOUT(meter.hasSpeed(), 5000);
        const qint64 upBefore = meter.uplinkTotal();
        const qint64 downBefore = meter.downlinkTotal();
        QList<double> rates;
        connect(&meter, &TrafficMeter::updated, this, [&] {
            if (meter.uplinkRate() > 0)
                rates << meter.uplinkRate();
        });

        QVERIFY(pacedUpload(body));
        QTRY_VERIFY_WITH_TIMEOUT(meter.uplinkTotal() - upBefore >= body.size(), 5000);
        QVERIFY(meter.uplinkTotal() - upBefore <= body.size() + kOverhead);
        QVERIFY(meter.downlinkTotal() - downBefore < kOverhead);
        QVERIFY2(rates.size() >= 6, qPrintable(QString::number(rates.size())));
        const double pace = steadyRate(rates);
        QVERIFY2(nearPace(pace), qPrintable(QString::number(pace)));
    }

    // The in-use card shows the rates and the time under the line, and a
    // screen reader hears them in words; at once when it appears.
    void cardShowsTheNumbers()
    {
        TrafficMeter meter;
        meter.start(m_config);
        QCOMPARE(meter.interval(), 60s);
        QWidget window;
        auto *card = new ConnectionStats(m_dialogs, &meter, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(meter.interval(), 1s); // watched while on screen

        m_page.setReply({200, randomBytes(256 * 1024), "application/octet-stream"});
        QCOMPARE(curl({m_page.baseUrl(QStringLiteral("/file"))}).size(), 256 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(card->speedLabel()->isVisible(), 5000);
        const QRegularExpression rate(QStringLiteral("^↑ \\d+(\\.\\d)? (B|KB|MB)/s  ↓ \\d+(\\.\\d)? (B|KB|MB)/s$"));
        QVERIFY2(rate.match(card->speedLabel()->text()).hasMatch(), qPrintable(card->speedLabel()->text()));
        QVERIFY(card->elapsedLabel()->isVisible());
        QVERIFY(card->elapsedLabel()->text().startsWith(QStringLiteral("已加速 00:00:0")));
        QAccessibleInterface *speed = QAccessible::queryAccessibleInterface(card->speedLabel());
        QVERIFY(speed && speed->text(QAccessible::Name).startsWith(QStringLiteral("上传速度 ")));
        QVERIFY(speed->text(QAccessible::Name).contains(QStringLiteral("，下载速度 ")));
        QAccessibleInterface *elapsed = QAccessible::queryAccessibleInterface(card->elapsedLabel());
        QCOMPARE(elapsed->text(QAccessible::Name), card->elapsedLabel()->text());
        // Both reachable from the window, as a screen reader walks it.
        QVERIFY(Accessibility::find(&window, speed->text(QAccessible::Name)));
        QVERIFY(Accessibility::find(&window, elapsed->text(QAccessible::Name)));
        QVERIFY(Accessibility::unusableControls(&window).isEmpty());

        // The window hidden: the tray's clock moves once a minute.
        window.hide();
        QCOMPARE(meter.interval(), 60s);
    }

    // Questions in a row go over one connection to the core, and none of
    // them writes to the debug console.
    void questionsShareOneQuietConnection()
    {
        const auto api = coreApiAddress(m_config);
        QVERIFY(api);
        QCOMPARE(curl({m_page.baseUrl(QStringLiteral("/file"))}).size(), 256 * 1024);
        // The connections open to the API, each as its two ends.
        const auto connections = [&] {
            QProcess ss;
            ss.start(QStringLiteral("ss"), {QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("established"),
                                            QStringLiteral("( dport = :%1 )").arg(api->port)});
            ss.waitForFinished(5000);
            QByteArrayList ends;
            for (const QByteArray &line : ss.readAllStandardOutput().split('\n')) {
                if (!line.trimmed().isEmpty())
                    ends << line.simplified().split(' ').mid(2).join(' ');
            }
            return ends;
        };
        ConsoleCapture console;
        CoreStatsClient client(*api);
        QByteArrayList first;
        for (int question = 0; question < 3; ++question) {
            const auto counters = QCoro::waitFor(client.queryStats("inbound>>>"));
            QVERIFY(counters && !counters->isEmpty());
            for (const CoreStatsWire::Counter &counter : *counters)
                QVERIFY2(counter.name.startsWith("inbound>>>"), counter.name.constData());
            if (question == 0)
                first = connections();
            QCOMPARE(connections(), first);
        }
        QCOMPARE(first.size(), 1);
        QVERIFY2(console.lines().isEmpty(), qPrintable(console.text()));
    }

    void configurationWithoutApiShowsNoSpeedLine()
    {
        QJsonObject config = QJsonDocument::fromJson(m_config.toUtf8()).object();
        config.remove(QStringLiteral("api"));
        TrafficMeter meter;
        meter.start(QString::fromUtf8(QJsonDocument(config).toJson()));
        QVERIFY(!meter.hasApi());
        QWidget window;
        auto *card = new ConnectionStats(m_dialogs, &meter, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(curl({m_page.baseUrl(QStringLiteral("/file"))}).size(), 256 * 1024);
        QTRY_COMPARE_WITH_TIMEOUT(card->elapsedLabel()->text(), QStringLiteral("已加速 00:00:01"), 3000);
        QVERIFY(card->elapsedLabel()->isVisible());
        QVERIFY(!card->speedLabel()->isVisible());
        QVERIFY(meter.speedText().isEmpty());
    }
};

QTEST_MAIN(TestCoreStats)
#include "tst_core_stats.moc"
