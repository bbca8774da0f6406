#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>

// One reply as it came off the wire.
struct HttpResult {
    int httpStatus = 0;          // 0: no reply at all
    QByteArray contentType;
    QByteArray body;
    QJsonObject envelope;        // the body as a JSON object, when it is one
    bool isEnvelope = false;     // body is an object with statusCode, statusText and data

    int code() const { return envelope.value(QStringLiteral("statusCode")).toInt(-1); }
    QString text() const { return envelope.value(QStringLiteral("statusText")).toString(); }
    QJsonValue data() const { return envelope.value(QStringLiteral("data")); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Sends one HTTP/1.1 request over a fresh loopback connection, exactly as given.
HttpResult httpRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                       const QByteArray &body = {}, const Headers &headers = {});

// A yundo-server child process on a free loopback port with its own data folder.
class ServerProcess
{
public:
    explicit ServerProcess(QString seedFile = QStringLiteral(YUNDO_DEMO_SEED));
    ~ServerProcess();

    bool start(const QStringList &extraArgs = {});
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dir.path(); }
    QString log(); // everything the server wrote to standard error so far

    // Runs the server binary once on this data folder (e.g. --add-admin) and returns its exit code.
    int runTool(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr) const;

    // A connection of the test's own to the server's database.
    QSqlDatabase database();
    bool sql(const QString &statement, const QVariantList &values = {});
    QVariant sqlValue(const QString &statement, const QVariantList &values = {});

    // Outbox messages written for the address (case-insensitive), oldest first.
    QStringList mailsTo(const QString &address) const;
    QString lastCodeFor(const QString &address) const;

    HttpResult get(const QByteArray &path, const QString &token = {}) const;
    HttpResult post(const QByteArray &path, const QJsonObject &body, const QString &token = {}) const;

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_logDir; // outside the data folder, which the server owns
    QString m_seed;
    QString m_logFile;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_connection;
};

// A port that was free a moment ago on 127.0.0.1.
quint16 freeLoopbackPort();
