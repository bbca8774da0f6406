// Load on the backend: requests per second and p50/p99 latency of the lines
// request at concurrency 1, 10 and 50, alone and while logins run, on SQLite
// and on a throw-away PostgreSQL server. Each figure is printed with its ratio
// to the same concurrency without logins.
//
//   bench_server_load [SECONDS_PER_RUN] [sqlite|postgresql ...]
#include "ServerHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

struct Figures {
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    double loginsPerSecond = 0; // logins answered 200 meanwhile
};

// Keeps one request in flight on each of its connections, as fast as replies come back.
class Load : public QObject
{
public:
    Load(quint16 port, QByteArray request, int connections) : m_request(std::move(request))
    {
        for (int i = 0; i < connections; ++i) {
            auto *socket = new QTcpSocket(this);
            auto *buffer = new QByteArray;
            auto *timer = new QElapsedTimer;
            connect(socket, &QObject::destroyed, [buffer, timer] {
                delete buffer;
                delete timer;
            });
            connect(socket, &QTcpSocket::connected, this, [this, socket, timer] { send(socket, timer); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, timer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
                const qint64 length = buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15)
                                          .trimmed()
                                          .toLongLong();
                if (buffer->size() < end + 4 + length)
                    return;
                const bool ok = buffer->mid(end + 4, length).contains("\"statusCode\":200");
                buffer->remove(0, end + 4 + length);
                if (m_measuring) {
                    m_latenciesUs.append(timer->nsecsElapsed() / 1000);
                    m_ok += ok;
                }
                send(socket, timer);
            });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    }

    void measure(bool on) { m_measuring = on; }
    QList<qint64> latencies() const { return m_latenciesUs; }
    qint64 okReplies() const { return m_ok; }

private:
    void send(QTcpSocket *socket, QElapsedTimer *timer)
    {
        timer->start();
        socket->write(m_request);
    }

    QByteArray m_request;
    bool m_measuring = false;
    QList<qint64> m_latenciesUs;
    qint64 m_ok = 0;
};

Figures run(quint16 port, const QByteArray &lines, int concurrency, const QByteArray &login, int seconds)
{
    Load bystanders(port, lines, concurrency);
    std::unique_ptr<Load> logins;
    if (!login.isEmpty())
        logins = std::make_unique<Load>(port, login, 8);
    QEventLoop loop;
    QTimer::singleShot(300, &loop, [&] { // warm-up
        bystanders.measure(true);
        if (logins)
            logins->measure(true);
    });
    QTimer::singleShot(300 + seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    QList<qint64> latencies = bystanders.latencies();
    std::sort(latencies.begin(), latencies.end());
    Figures figures;
    if (latencies.isEmpty())
        return figures;
    figures.perSecond = double(latencies.size()) / seconds;
    figures.p50 = latencies[latencies.size() / 2] / 1000.0;
    figures.p99 = latencies[std::min<qsizetype>(latencies.size() - 1, latencies.size() * 99 / 100)] / 1000.0;
    if (logins)
        figures.loginsPerSecond = double(logins->okReplies()) / seconds;
    return figures;
}

QByteArray post(const QByteArray &path, const QJsonObject &body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

int benchmark(const QString &store, int seconds, QTextStream &out)
{
    qputenv("YUNDO_TEST_DATABASE", store.toUtf8());
    ServerProcess server;
    if (!server.start()) {
        out << store << ": the server did not start\n";
        return 1;
    }
    const QString email = QStringLiteral("bench@example.com");
    const QString password = QStringLiteral("bench-password");
    server.runTool({QStringLiteral("--add-user"), email}, password.toUtf8() + '\n');
    const QString token = server.post("/ssr-user/login", {{"email", email}, {"passWord", password}}).data().toString();
    if (token.isEmpty()) {
        out << store << ": no login\n";
        return 1;
    }
    const QByteArray lines = "GET /ssr/ssr-line/lines HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + token.toLatin1() + "\r\n\r\n";
    const QByteArray login = post("/ssr/ssr-user/login", {{"email", email}, {"passWord", password}});

    for (int concurrency : {1, 10, 50}) {
        const Figures alone = run(server.port(), lines, concurrency, {}, seconds);
        const Figures loaded = run(server.port(), lines, concurrency, login, seconds);
        const auto row = [&](const char *mode, const Figures &f) {
            out << qSetFieldWidth(11) << Qt::left << store << qSetFieldWidth(5) << concurrency << qSetFieldWidth(14)
                << mode << qSetFieldWidth(0) << Qt::right
                << QStringLiteral("%1 req/s (x%2)  p50 %3 ms (x%4)  p99 %5 ms (x%6)%7\n")
                       .arg(f.perSecond, 8, 'f', 0)
                       .arg(alone.perSecond > 0 ? f.perSecond / alone.perSecond : 0, 0, 'f', 2)
                       .arg(f.p50, 7, 'f', 2)
                       .arg(alone.p50 > 0 ? f.p50 / alone.p50 : 0, 0, 'f', 2)
                       .arg(f.p99, 7, 'f', 2)
                       .arg(alone.p99 > 0 ? f.p99 / alone.p99 : 0, 0, 'f', 2)
                       .arg(f.loginsPerSecond > 0 ? QStringLiteral("  logins %1/s").arg(f.loginsPerSecond, 0, 'f', 1)
                                                  : QString());
        };
        row("alone", alone);
        row("with logins", loaded);
        out.flush();
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 3;
    if (!args.isEmpty() && args.first().toInt() > 0)
        seconds = args.takeFirst().toInt();
    if (args.isEmpty())
        args = {QStringLiteral("sqlite"), QStringLiteral("postgresql")};

    QTextStream out(stdout);
    out << "lines request, " << seconds << " s per run; ratios are to the same concurrency without logins\n";
    out << "store      conc mode\n";
    int status = 0;
    for (const QString &store : std::as_const(args))
        status |= benchmark(store, seconds, out);
    return status;
}
