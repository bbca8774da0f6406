#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The application id the suites give the server and the simulator.
inline const QString kAlipayAppId = QStringLiteral("2021000122600001");
// The merchant's id the simulator names as seller_id in its notifications.
inline const QString kAlipaySellerId = QStringLiteral("2088102176134120");

// The application's RSA key pair, made with the openssl tool as the README
// tells an operator to make it; the private key readable by its owner alone.
class AlipayAppKeys
{
public:
    bool make();
    QString privateKey() const { return m_dir.filePath(QStringLiteral("app-private.pem")); }
    QString publicKey() const { return m_dir.filePath(QStringLiteral("app-public.pem")); }

private:
    QTemporaryDir m_dir;
};

// Runs the openssl tool quietly; its exit code.
int openssl(const QStringList &args);

// server/tools/alipay-simulator.py as a child process on a free loopback
// port, with Alipay's key pair of its own, driven through its /sim requests.
class AlipaySimulator
{
public:
    bool start(const QString &appPublicKey);
    ~AlipaySimulator();

    QString gateway() const { return m_gateway; }
    QString alipayPublicKey() const { return m_alipayPublicKey; }
    quint16 port() const { return m_port; }
    QString log() const;

    // The server's options for Alipay with this simulator as the gateway.
    QStringList serverArgs(const AlipayAppKeys &keys) const;

    QJsonObject call(const QByteArray &path, const QJsonObject &body = {}) const;
    QJsonObject state() const;
    // Why the gateway refused requests, one reason each.
    QStringList rejected() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_gateway;
    QString m_alipayPublicKey;
    quint16 m_port = 0;
};
