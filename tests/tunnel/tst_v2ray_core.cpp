// The real proxy core from the build's assets: laid out, started with "run",
// serving SOCKS on 127.0.0.1:10808 with routing that needs the generated geo
// data, stopped with SIGTERM; and a configuration the core rejects.
#include "ConsoleCapture.h"
#include "LoopbackHttpServer.h"
#include "StandInProbe.h"
#include "TunnelFixtures.h"

#include "base/AssetBundle.h"
#include "tunnel/V2RayCore.h"

#include <QCoroProcess>
#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace TunnelFixtures;

namespace {

// Only loopback traffic leaves the core: everything that no rule names goes
// to the blackhole, and loopback reaches "direct" only through geoip:private.
const char kSocksConfig[] = R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": 10808, "protocol": "socks", "settings": {"udp": false}}],
  "outbounds": [{"protocol": "blackhole", "tag": "block"}, {"protocol": "freedom", "tag": "direct"}],
  "routing": {"rules": [
    {"type": "field", "ip": ["geoip:private"], "outboundTag": "direct"},
    {"type": "field", "ip": ["geoip:cn"], "outboundTag": "block"},
    {"type": "field", "domain": ["geosite:cn"], "outboundTag": "block"}
  ]}
})";

} // namespace

// The temporary folder given to each V2RayCore holds the core file and config.json, so neither
// test sees the other's files. The SOCKS port is shared by the whole machine, though, so each test
// must end with its core stopped.
class TestV2RayCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions.
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(AssetBundle::path(QStringLiteral("assets/Xray-macos-arm64-v8a/xray"))),
                 "the build bundles the core into bin/assets");
        // Another listener on this port would satisfy the later wait for the port, and curl would
        // then talk to the wrong proxy.
        QVERIFY2(!StandInProbe::portOpen(10808), "port 10808 is taken");
    }

    void servesSocksOnTheProductPortUntilStopped()
    {
        LoopbackHttpServer web;
        QVERIFY(web.listen());
        web.setReply({200, "through the tunnel", "text/plain", false});

        QTemporaryDir work;
        const QString coreFile = work.filePath(QStringLiteral("xray-core"));
        // An earlier core file, larger than the real one: replaced completely.
        const QByteArray bundled = readFile(AssetBundle::path(QStringLiteral("assets/Xray-macos-arm64-v8a/xray")));
        // The 4096 extra bytes expose a copy that overwrites without truncating: the old tail
        // would remain and the comparison with the bundled file would fail.
        QVERIFY(writeFile(coreFile, QByteArray(bundled.size() + 4096, '\x01'), executable()));

        V2RayCore core({work.path(), {}});
        QSignalSpy exited(&core, &V2RayCore::coreExited);
        ConsoleCapture console;
        // The task is kept, not awaited, because it finishes only after the core exits; the test
        // has to use the proxy and call stop() in between.
        QCoro::Task<> run = core.executeV2RayCore(QString::fromUtf8(kSocksConfig));
        // ssProcess() is tested for null first, since the process id is read from it below.
        QTRY_VERIFY_WITH_TIMEOUT(core.ssProcess() && StandInProbe::portOpen(10808), 15000);
        QCOMPARE(readFile(coreFile), bundled);

        // The command line is the core file's path and "run", nothing else.
        const QByteArray cmdline = readFile(QStringLiteral("/proc/%1/cmdline").arg(core.ssProcess()->processId()));
        // In /proc each argument ends with a NUL byte, the last one included, hence the trailing
        // '\0'.
        QCOMPARE(cmdline, coreFile.toUtf8() + '\0' + "run" + '\0');

        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                            QStringLiteral("--max-time"), QStringLiteral("10"),
                                            QStringLiteral("--socks5"), QStringLiteral("127.0.0.1:10808"),
                                            web.baseUrl(QStringLiteral("/page"))});
        // Awaiting through QCoro keeps this thread's event loop running while curl works, which a
        // blocking wait would not. Curl gives up after 10 seconds, before this 15 second limit.
        QVERIFY(QCoro::waitFor(qCoro(curl).waitForFinished(15000)));
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("through the tunnel"));
        QCOMPARE(web.requests().size(), 1);
        QCOMPARE(web.requests().at(0).target, QByteArray("/page"));

        QCOMPARE(core.stop(), true);
        // The signal count and the console line are checked only once the task has completed.
        QCoro::waitFor(std::move(run));
        QCOMPARE(exited.count(), 1);
        QVERIFY(console.lines().contains(QStringLiteral("Exit code: ") + QString::number(exited.at(0).at(0).toInt())));
        // With the process gone there is nothing left to stop, which the return value reports.
        QCOMPARE(core.stop(), false);
        QVERIFY(!StandInProbe::portOpen(10808));
    }

    void emptyConfigurationMakesTheCoreExit()
    {
        QTemporaryDir work;
        V2RayCore core({work.path(), {}});
        QSignalSpy exited(&core, &V2RayCore::coreExited);
        ConsoleCapture console;
        // No stop() is needed: the core ends by itself on the empty file, and that completes the
        // task.
        QCoro::waitFor(core.executeV2RayCore(QString()));

        QCOMPARE(readFile(work.filePath(QStringLiteral("config.json"))), QByteArray());
        QCOMPARE(exited.count(), 1);
        const int code = exited.at(0).at(0).toInt();
        QVERIFY(code != 0);
        QCOMPARE(console.lines().constLast(), QStringLiteral("Exit code: ") + QString::number(code));
        QCOMPARE(core.stop(), false);
    }
};

QTEST_GUILESS_MAIN(TestV2RayCore)
#include "tst_v2ray_core.moc"
