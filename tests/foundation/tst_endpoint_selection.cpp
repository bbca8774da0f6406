// Start-up endpoint selection against real sockets on the product's API port,
// with loopback addresses standing in for the four candidate hosts.
#include "ConsoleCapture.h"

#include "utils/http/EndpointSelection.h"
#include "BuildConfig.h"
#include "utils/http/api.h"

#include <QTcpServer>
#include <QTest>

// Each row gives the selection a list of loopback hosts of which one listens, then compares the
// complete console output and the base address left in force. The candidate list and the base
// address are static state of Api, so a row sets both before it probes.
class TestEndpointSelection : public QObject
{
    Q_OBJECT

private:
    // base is the address in force while the probe fails, not the address of the host that failed.
    // Each outcome is logged three times, hence the three equal lines.
    static QStringList failLines(const QString &host, const QString &base)
    {
        const QString line = QStringLiteral("×××××××××请求地址【") + host + QStringLiteral("】验证不通过：") + base;
        return {line, line, line};
    }
    static QStringList passLines(const QString &host)
    {
        const QString line = QStringLiteral(">>>>>>>>请求地址【") + host + QStringLiteral("】验证通过：http://") + host
            + QStringLiteral(":18199/ssr");
        return {line, line, line};
    }

private Q_SLOTS:
    // An empty list brings back the candidates of the build, which
    // buildCandidatesAreFourOnTheApiPort needs after the probe rows.
    void cleanup() { Api::setApiListForTesting({}); }

    void probesInOrderUntilOneAnswers_data()
    {
        // Names under .invalid are reserved and do not resolve, so this base can only be the
        // untouched starting value.
        const QString initial = QStringLiteral("http://initial.invalid:18199/ssr");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<QString>("expectedBase");

        // The log ends with the first host: the three behind it are not probed once one has
        // answered.
        QTest::newRow("first answers") << QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.4", "127.0.0.5"}
                                       << passLines("127.0.0.3") << "http://127.0.0.3:18199/ssr";
        // The failure line still shows the initial base, because the address changes only when a
        // candidate answers.
        QTest::newRow("first refused, second answers")
            << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}
            << failLines("127.0.0.2", initial) + passLines("127.0.0.3") << "http://127.0.0.3:18199/ssr";
        QTest::newRow("all refused")
            << QStringList{"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6"}
            << failLines("127.0.0.2", initial) + failLines("127.0.0.4", initial) + failLines("127.0.0.5", initial)
                   + failLines("127.0.0.6", initial)
            << initial;
    }

    void probesInOrderUntilOneAnswers()
    {
        QFETCH(QStringList, hosts);
        QFETCH(QStringList, expectedLog);
        QFETCH(QString, expectedBase);

        // The port is fixed by the product, so another program holding it on this address makes
        // the test fail here with the socket's own message.
        QTcpServer backend; // the only candidate that accepts
        QVERIFY2(backend.listen(QHostAddress(QStringLiteral("127.0.0.3")), Api::kPort),
                 qPrintable(backend.errorString()));
        QList<ApiModal> candidates;
        for (const QString &host : hosts)
            candidates.append({host, Api::kPort});
        Api::setApiListForTesting(candidates);
        Api::setBaseUrl(QStringLiteral("http://initial.invalid:18199/ssr"));

        // Captured from here on, so that the whole output can be compared with nothing from the
        // setup in it.
        ConsoleCapture console;
        QCoro::waitFor(initBaseUrl());

        QCOMPARE(console.lines(), expectedLog);
        QCOMPARE(Api::baseUrl(), expectedBase);
        // The probe sends nothing and closes at once.
        if (expectedBase.contains("127.0.0.3")) {
            QTRY_VERIFY(backend.hasPendingConnections());
            QTcpSocket *accepted = backend.nextPendingConnection();
            // Waiting for the close comes before the read: bytes sent at any time before it would
            // be in the buffer by then.
            QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(accepted->readAll(), QByteArray());
        }
    }

    void buildCandidatesAreFourOnTheApiPort()
    {
        const auto &list = Api::apiList();
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.first().host, BuildConfig::kApiHost1);
        // The number is written out instead of Api::kPort, so a changed constant does not go
        // unnoticed.
        for (const ApiModal &candidate : list)
            QCOMPARE(candidate.port, quint16(18199));
    }
};

QTEST_GUILESS_MAIN(TestEndpointSelection)
#include "tst_endpoint_selection.moc"
