// The shipped nginx site in front of a running yundo-server: nginx accepts
// it, both TLS blocks hand requests on over HTTPS with a certificate from a
// private CA, the plain block redirects, plain HTTP to the desktop client's
// TLS port never reaches the server, and the certificates a client must
// refuse are refused. curl is the client: real TLS, real HTTP/2.

#include "NginxTlsFront.h"
#include "ServerHarness.h"
#include "TestCertificates.h"

#include <QProcess>
#include <QTest>

namespace {

const QString kHost = QStringLiteral("vpn.yundo.test");
const QByteArray kVersionPath = "/ssr/app/version";

struct CurlResult {
    int exitCode = -1;
    int status = 0;
    QString httpVersion;
    QString redirectUrl;
    QByteArray body;
    QString error; // curl's message when it failed
};

// One request with curl, kHost resolved to 127.0.0.1 on the URL's port.
CurlResult curl(const QString &url, quint16 port, const QStringList &extra = {})
{
    QProcess process;
    const QString marker = QStringLiteral("\n--curl-write-out--");
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("15"),
                              QStringLiteral("--resolve"), QStringLiteral("%1:%2:127.0.0.1").arg(kHost).arg(port),
                              QStringLiteral("-w"), marker + QStringLiteral("%{http_code} %{http_version} %{redirect_url}")}
                      + extra + QStringList{url});
    process.waitForFinished(30000);
    CurlResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype at = out.lastIndexOf(marker.toUtf8());
    result.body = out.left(at);
    const QStringList writeOut = QString::fromUtf8(out.mid(at + marker.size())).split(QLatin1Char(' '));
    result.status = writeOut.value(0).toInt();
    result.httpVersion = writeOut.value(1);
    result.redirectUrl = writeOut.value(2);
    return result;
}

QString httpsUrl(quint16 port)
{
    return QStringLiteral("https://%1:%2%3").arg(kHost).arg(port).arg(QString::fromLatin1(kVersionPath));
}

} // namespace

class TestServerNginx : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    TestCertificates m_certs;
    TestCertificates::Issued m_certificate;
    NginxTlsFront m_front;
    QByteArray m_version; // the server's own answer, asked directly

    // How many version requests reached the server so far, by its log.
    int versionRequestsServed() { return int(m_server.log().count(QStringLiteral("GET /ssr/app/version ->"))); }

    QStringList caArguments() const { return {QStringLiteral("--cacert"), m_certs.caCertificate()}; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!NginxTlsFront::program().isEmpty(), "nginx is not installed: scripts/setup-deps installs it");
        QVERIFY2(m_certs.isValid(), qPrintable(m_certs.errorText()));
        m_certificate = m_certs.issue(kHost);
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certs.errorText()));
        QVERIFY(m_server.start());
        const HttpResult direct = m_server.get(kVersionPath.mid(4)); // get() puts /ssr in front
        QCOMPARE(direct.httpStatus, 200);
        m_version = direct.body;
        QVERIFY2(m_front.start({kHost, m_certificate.certificate, m_certificate.key, m_server.port()}),
                 qPrintable(m_front.errorText()));
    }

    void nginxAcceptsTheShippedSite()
    {
        QString output;
        QVERIFY2(m_front.check(&output), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("syntax is ok")), qPrintable(output));
    }

    void eachTlsBlockReachesTheServer_data()
    {
        QTest::addColumn<bool>("clientBlock");
        QTest::newRow("desktop client's port") << true;
        QTest::newRow("browsers' port") << false;
    }

    void eachTlsBlockReachesTheServer()
    {
        QFETCH(bool, clientBlock);
        const quint16 port = clientBlock ? m_front.clientPort() : m_front.browserPort();
        const int servedBefore = versionRequestsServed();

        const CurlResult reply = curl(httpsUrl(port), port, caArguments() + QStringList{QStringLiteral("--http2")});

        QVERIFY2(reply.exitCode == 0, qPrintable(reply.error));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.httpVersion, QStringLiteral("2"));
        QCOMPARE(reply.body, m_version);
        QTRY_COMPARE(versionRequestsServed(), servedBefore + 1);
        QTRY_VERIFY(m_front.accessLog().join(QLatin1Char('\n')).contains(QLatin1String("\"GET /ssr/app/version HTTP/2.0\" 200")));
    }

    // Everything on the plain port goes to https but certbot's challenges,
    // which renewals fetch over plain HTTP (the webroot has no such file
    // here: nginx's 404, not a redirect).
    void plainBlockRedirectsToHttps_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("location");
        QTest::newRow("API") << QString::fromLatin1(kVersionPath) << 301
                             << QStringLiteral("https://%1%2").arg(kHost, QString::fromLatin1(kVersionPath));
        QTest::newRow("certbot's challenge") << QStringLiteral("/.well-known/acme-challenge/token") << 404 << QString();
    }

    void plainBlockRedirectsToHttps()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, location);
        const int servedBefore = versionRequestsServed();
        const quint16 port = m_front.redirectPort();

        const CurlResult reply = curl(QStringLiteral("http://%1:%2%3").arg(kHost).arg(port).arg(path), port);

        QCOMPARE(reply.status, status);
        QCOMPARE(reply.redirectUrl, location);
        QCOMPARE(versionRequestsServed(), servedBefore);
    }

    void plainHttpOnTheClientPortNeverReachesTheServer()
    {
        const int servedBefore = versionRequestsServed();
        const quint16 port = m_front.clientPort();
        const QString url = QStringLiteral("http://%1:%2%3").arg(kHost).arg(port).arg(QString::fromLatin1(kVersionPath));

        const CurlResult reply = curl(url, port);

        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.body.contains(m_version));
        // nginx has answered and logged it; the server has seen nothing.
        QTRY_VERIFY(m_front.accessLog().join(QLatin1Char('\n')).contains(QLatin1String("\"GET /ssr/app/version HTTP/1.1\" 400")));
        QCOMPARE(versionRequestsServed(), servedBefore);
    }

    // Each row runs a front of its own with the row's certificate; a client
    // that trusts the CA takes the good one and refuses the others before a
    // request is sent. The pin rows hold TestCertificates::spkiPin against
    // curl's own computation of the same pin.
    void certificatesAClientMustRefuse_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("certifiedHost");
        QTest::addColumn<QString>("pin"); // "own", "other" or none
        QTest::addColumn<int>("curlExit");
        QTest::addColumn<QString>("curlError");

        const int valid = TestCertificates::Valid;
        QTest::newRow("valid") << valid << kHost << QString() << 0 << QString();
        QTest::newRow("expired") << int(TestCertificates::Expired) << kHost << QString() << 60
                                 << QStringLiteral("certificate has expired");
        QTest::newRow("another host's") << valid << QStringLiteral("other.yundo.test") << QString() << 60
                                        << QStringLiteral("no alternative certificate subject name matches");
        QTest::newRow("self-signed") << int(TestCertificates::SelfSigned) << kHost << QString() << 60
                                     << QStringLiteral("self-signed certificate");
        QTest::newRow("pinned to its key") << valid << kHost << QStringLiteral("own") << 0 << QString();
        QTest::newRow("pinned to another key") << valid << kHost << QStringLiteral("other") << 90
                                               << QStringLiteral("public key does not match pinned public key");
    }

    void certificatesAClientMustRefuse()
    {
        QFETCH(int, kind);
        QFETCH(QString, certifiedHost);
        QFETCH(QString, pin);
        QFETCH(int, curlExit);
        QFETCH(QString, curlError);

        const TestCertificates::Issued issued = m_certs.issue(certifiedHost, TestCertificates::Kind(kind));
        QVERIFY2(issued.isValid(), qPrintable(m_certs.errorText()));
        NginxTlsFront front;
        QVERIFY2(front.start({kHost, issued.certificate, issued.key, m_server.port()}), qPrintable(front.errorText()));
        QStringList extra = caArguments();
        if (!pin.isEmpty()) {
            const QString pinned = TestCertificates::spkiPin(pin == QLatin1String("own") ? issued.certificate
                                                                                        : m_certificate.certificate);
            QVERIFY(!pinned.isEmpty());
            extra << QStringLiteral("--pinnedpubkey") << QStringLiteral("sha256//") + pinned;
        }

        const CurlResult reply = curl(httpsUrl(front.clientPort()), front.clientPort(), extra);

        QCOMPARE(reply.exitCode, curlExit);
        if (curlExit == 0) {
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, m_version);
            QTRY_COMPARE(front.accessLog().size(), 1);
        } else {
            QVERIFY2(reply.error.contains(curlError), qPrintable(reply.error));
            // Refused in the handshake: nginx never read a request.
            QTest::qWait(200);
            QCOMPARE(front.accessLog(), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestServerNginx)
#include "tst_server_nginx.moc"
