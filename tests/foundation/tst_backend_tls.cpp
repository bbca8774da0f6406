// The client's road to its backend over TLS, with real parts: a private CA
// made with openssl, the reference backend behind the shipped nginx site with
// a certificate for "localhost", and the client trusting that CA through
// OpenSSL's SSL_CERT_FILE. A chain that does not verify, or lacks a pinned
// key, ends the sign-in with its message before anything reaches nginx; plain
// HTTP goes to loopback addresses only.
#include "LoopbackHttpServer.h"
#include "NginxTlsFront.h"
#include "ServerHarness.h"
#include "TestCertificates.h"
#include "TestSettings.h"

#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kUser = QStringLiteral("tls@example.org");
const QByteArray kPassword = "Tls-pass-2024";
const QString kInsecure = QStringLiteral("无法建立安全连接，请检查网络或系统时间");

BaseResponse signIn()
{
    return QCoro::waitFor(HttpUtils::send(BackendApi::login(kUser, QString::fromLatin1(kPassword))));
}

} // namespace

class TestBackendTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_prefsDir;
    TestCertificates m_certs;
    ServerProcess m_backend;

    // The client as it starts: settings read again, the trust store and the
    // pins of the build (here: of the row) taken up by a fresh transport.
    static void freshClient(const QString &trustStore, const QStringList &pins)
    {
        qputenv("SSL_CERT_FILE", trustStore.toLocal8Bit());
        HttpUtils::setPinnedKeysForTesting(pins);
        HttpUtils::resetForTesting();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!NginxTlsFront::program().isEmpty(), "nginx is not installed (scripts/setup-deps installs it)");
        QVERIFY2(m_certs.isValid(), qPrintable(m_certs.errorText()));
        QVERIFY(m_backend.start());
        QCOMPARE(m_backend.runTool({QStringLiteral("--add-user"), kUser}, kPassword + "\n"), 0);
    }

    void init()
    {
        useTestSettings(m_prefsDir.filePath(QStringLiteral("prefs.ini")));
    }

    void cleanupTestCase()
    {
        qunsetenv("SSL_CERT_FILE");
        HttpUtils::setPinnedKeysForTesting({});
        HttpUtils::resetForTesting();
    }

    void baseUrlChoosesTlsForEveryHostButLoopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("loopback") << "127.0.0.1" << "http://127.0.0.1:18199/ssr";
        QTest::newRow("another loopback") << "127.0.0.2" << "http://127.0.0.2:18199/ssr";
        // A name can lead anywhere: whoever answers for it decides.
        QTest::newRow("localhost by name") << "localhost" << "https://localhost:18199/ssr";
        QTest::newRow("vendor's name") << "api1.yundovpn.com" << "https://api1.yundovpn.com:18199/ssr";
        QTest::newRow("public address") << "203.0.113.10" << "https://203.0.113.10:18199/ssr";
        QTest::newRow("private network") << "192.168.1.2" << "https://192.168.1.2:18199/ssr";
    }

    void baseUrlChoosesTlsForEveryHostButLoopback()
    {
        QFETCH(QString, host);
        QFETCH(QString, baseUrl);
        QCOMPARE(Api::baseUrlFor({host, Api::kPort}), baseUrl);
    }

    void signInOnlyOverAVerifiedChain_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pinned"); // "", "own" or "foreign"
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid chain") << "localhost" << int(TestCertificates::Valid) << "" << true;
        QTest::newRow("valid chain, its key pinned") << "localhost" << int(TestCertificates::Valid) << "own" << true;
        QTest::newRow("wrong host name") << "other.yundo.test" << int(TestCertificates::Valid) << "" << false;
        QTest::newRow("expired") << "localhost" << int(TestCertificates::Expired) << "" << false;
        QTest::newRow("self-signed") << "localhost" << int(TestCertificates::SelfSigned) << "" << false;
        QTest::newRow("valid chain, a foreign key pinned")
            << "localhost" << int(TestCertificates::Valid) << "foreign" << false;
    }

    void signInOnlyOverAVerifiedChain()
    {
        QFETCH(QString, host);
        QFETCH(int, kind);
        QFETCH(QString, pinned);
        QFETCH(bool, accepted);
        const TestCertificates::Issued presented = m_certs.issue(host, TestCertificates::Kind(kind));
        QVERIFY2(presented.isValid(), qPrintable(m_certs.errorText()));
        QStringList pins;
        if (pinned == QLatin1String("own")) {
            pins << TestCertificates::spkiPin(presented.certificate);
        } else if (pinned == QLatin1String("foreign")) {
            const TestCertificates::Issued other = m_certs.issue(QStringLiteral("localhost"));
            pins << TestCertificates::spkiPin(other.certificate);
        }
        QVERIFY(pins.size() == (pinned.isEmpty() ? 0 : 1) && !pins.contains(QString()));

        NginxTlsFront front;
        QVERIFY2(front.start({QStringLiteral("localhost"), presented.certificate, presented.key, m_backend.port()}),
                 qPrintable(front.errorText()));
        freshClient(m_certs.caCertificate(), pins);
        Api::setBaseUrl(QStringLiteral("https://localhost:%1/ssr").arg(front.clientPort()));

        const BaseResponse res = signIn();
        if (accepted) {
            QVERIFY2(res.isSuccess(), qPrintable(res.text()));
            QVERIFY(!res.dataText().isEmpty()); // the token
            QTRY_VERIFY(front.accessLog().join(QLatin1Char('\n')).contains(QStringLiteral("POST /ssr/ssr-user/login")));
            return;
        }
        QCOMPARE(res.code(), BaseResponse::kNoReply);
        QCOMPARE(res.text(), kInsecure);
        // Nothing of the request reached nginx: had it been sent, the
        // backend's answer would be in the access log by now.
        QTest::qWait(300);
        QVERIFY2(front.accessLog().isEmpty(), qPrintable(front.accessLog().join(QLatin1Char('\n'))));
    }

    // A plain address anywhere but loopback is refused before any connection:
    // "localhost" is a name, so the loopback server below hears nothing.
    void plainHttpToAHostNameIsNeverSent()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        freshClient(m_certs.caCertificate(), {});
        Api::setBaseUrl(QStringLiteral("http://localhost:%1/ssr").arg(server.port()));
        const BaseResponse res = signIn();
        QCOMPARE(res.code(), BaseResponse::kNoReply);
        QCOMPARE(res.text(), kInsecure);
        QTest::qWait(100);
        QVERIFY(server.requests().isEmpty());

        // The same server under its loopback address is reached.
        server.setReply({200, R"({"statusCode":200,"data":{"version":"1.0.3"}})", "application/json", false});
        Api::setBaseUrl(server.baseUrl());
        QVERIFY(QCoro::waitFor(HttpUtils::send(BackendApi::appVersion())).isSuccess());
        QCOMPARE(server.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBackendTls)
#include "tst_backend_tls.moc"
