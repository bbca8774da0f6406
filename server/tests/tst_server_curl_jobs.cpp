// Transfers through libcurl off the event loop: the handle's common settings
// (protocols, time-out), the outcome handed back on the owner's thread, and
// nothing handed back once the owner is gone. Against a loopback HTTP server
// on the test's own event loop.
#include "foundation/CurlJobs.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

namespace {

// Answers every request with "ok", or holds the connection without a word.
class LoopbackServer : public QTcpServer
{
public:
    explicit LoopbackServer(bool answers) : m_answers(answers)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++m_connections;
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (m_answers && m_request.contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(serverPort()) + "/"; }
    int connections() const { return m_connections; }

private:
    bool m_answers;
    int m_connections = 0;
    QByteArray m_request;
};

struct Fetched {
    CURLcode code = CURLE_FAILED_INIT;
    QByteArray body;
    QThread *thread = nullptr;
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<QByteArray *>(user)->append(data, qsizetype(size * count));
    return size * count;
}

// A GET of url on the handle the jobs hand over.
auto fetch(const QByteArray &url)
{
    return [url](CURL *curl) {
        Fetched fetched;
        fetched.thread = QThread::currentThread();
        if (!curl)
            return fetched;
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
        fetched.code = curl_easy_perform(curl);
        return fetched;
    };
}

} // namespace

class TestServerCurlJobs : public QObject
{
    Q_OBJECT

private slots:
    // The handle comes limited to the protocols named: a URL of another
    // protocol never reaches the server.
    void protocolsAndOwnerThread_data()
    {
        QTest::addColumn<QByteArray>("protocols");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("connections");
        QTest::newRow("http allowed") << QByteArray("http,https") << int(CURLE_OK) << QByteArray("ok") << 1;
        QTest::newRow("mail only") << QByteArray("smtp,smtps") << int(CURLE_UNSUPPORTED_PROTOCOL) << QByteArray() << 0;
    }

    void protocolsAndOwnerThread()
    {
        QFETCH(QByteArray, protocols);
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(int, connections);
        LoopbackServer server(true);
        CurlJobs jobs(2);
        std::optional<Fetched> got;
        QThread *doneThread = nullptr;
        jobs.run(protocols.constData(), 10, fetch(server.url()), [&](const Fetched &fetched) {
            got = fetched;
            doneThread = QThread::currentThread();
        });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10'000);
        QCOMPARE(int(got->code), code);
        QCOMPARE(got->body, body);
        QCOMPARE(server.connections(), connections);
        QVERIFY(got->thread != QThread::currentThread()); // the transfer ran off the event loop
        QCOMPARE(doneThread, QThread::currentThread());   // and its outcome came back to it
    }

    // A server that never answers costs the time-out, not more.
    void timeOutEndsSilentTransfer()
    {
        LoopbackServer server(false);
        CurlJobs jobs(1);
        std::optional<Fetched> got;
        QElapsedTimer timer;
        timer.start();
        jobs.run("http,https", 1, fetch(server.url()), [&](const Fetched &fetched) { got = fetched; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10'000);
        QCOMPARE(got->code, CURLE_OPERATION_TIMEDOUT);
        QVERIFY2(timer.elapsed() < 5'000, qPrintable(QString::number(timer.elapsed())));
    }

    // Destroyed with a transfer under way: it waits for the transfer (bounded
    // by its time-out) and the outcome goes nowhere, as whatever done would
    // touch may be gone with it.
    void noOutcomeAfterOwnerIsGone()
    {
        LoopbackServer server(false);
        auto jobs = std::make_unique<CurlJobs>(1);
        bool called = false;
        jobs->run("http,https", 1, fetch(server.url()), [&](const Fetched &) { called = true; });
        QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 1, 10'000);
        jobs.reset();
        // Any queued call would run within these turns of the loop.
        QTest::qWait(200);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestServerCurlJobs)
#include "tst_server_curl_jobs.moc"
