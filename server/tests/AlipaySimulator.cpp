/*
 * Drives a payment gateway simulator for the server suites: it makes the application's key pair
 * with the openssl tool, runs the simulator as a Python child process and talks to it over HTTP.
 * AlipayAppKeys::make() has to run before its key files are handed on. AlipaySimulator::start()
 * reads the gateway URL, port and public key path from the child's output; the requests and
 * serverArgs() rely on these, so they are of use only after start() returned true.
 */
#include "AlipaySimulator.h"

#include "ServerHarness.h"
#include "TiedProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Gives -1 when the tool cannot start, takes over 60 seconds or crashes, so comparing with 0
// covers these cases too.
int openssl(const QStringList &args)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(QStringLiteral("openssl"), args);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

bool AlipayAppKeys::make()
{
    // The chain stops at the first failure; the public key is derived from the private key file,
    // which must exist by then.
    return m_dir.isValid()
        && openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"), privateKey()})
        == 0
        && QFile::setPermissions(privateKey(), QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && openssl({QStringLiteral("pkey"), QStringLiteral("-in"), privateKey(), QStringLiteral("-pubout"),
                    QStringLiteral("-out"), publicKey()})
        == 0;
}

bool AlipaySimulator::start(const QString &appPublicKey)
{
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("simulator.log")));
    tieToTestProcess(m_process);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(YUNDO_ALIPAY_SIMULATOR), QStringLiteral("--app-id"), kAlipayAppId,
                     QStringLiteral("--app-public-key"), appPublicKey, QStringLiteral("--keys"),
                     m_dir.filePath(QStringLiteral("keys"))});
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // The final newline keeps a half-read key path from matching. With port 40123, the first group
    // is the whole URL and the second just 40123.
    const QRegularExpression ready(QStringLiteral("gateway (http://127\\.0\\.0\\.1:(\\d+)/gateway\\.do)\\n"
                                                  "alipay public key (\\S+)\\n"));
    // Ends early when the child exits, instead of waiting out the 20 seconds.
    while (timer.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        const auto m = ready.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_gateway = m.captured(1);
            m_port = quint16(m.captured(2).toUInt());
            m_alipayPublicKey = m.captured(3);
            return true;
        }
    }
    qWarning().noquote() << "the simulator did not start:" << log();
    return false;
}

AlipaySimulator::~AlipaySimulator()
{
    // The wait lets the child end before m_dir, which holds its log, is removed.
    m_process.kill();
    m_process.waitForFinished(3000);
}

QString AlipaySimulator::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("simulator.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList AlipaySimulator::serverArgs(const AlipayAppKeys &keys) const
{
    return {QStringLiteral("--alipay-app-id"), kAlipayAppId,
            QStringLiteral("--alipay-seller-id"), kAlipaySellerId,
            QStringLiteral("--alipay-private-key"), keys.privateKey(),
            QStringLiteral("--alipay-public-key"), m_alipayPublicKey,
            QStringLiteral("--alipay-gateway"), m_gateway};
}

QJsonObject AlipaySimulator::call(const QByteArray &path, const QJsonObject &body) const
{
    return httpRequest(m_port, "POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact)).envelope;
}

QJsonObject AlipaySimulator::state() const
{
    return httpRequest(m_port, "GET", "/sim/state").envelope;
}

QStringList AlipaySimulator::rejected() const
{
    QStringList reasons;
    // A missing reply also gives an empty list, so an empty result alone does not show that the
    // simulator answered.
    for (const QJsonValue &reason : state().value(QStringLiteral("rejected")).toArray())
        reasons << reason.toString();
    return reasons;
}
