#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// TLS 1.2 or later with the peer verified against the system's trust store,
// or against the CAs that OpenSSL's SSL_CERT_FILE (a file) and SSL_CERT_DIR
// (folders, separated by ':') name when either is set: Qt 6.4 reads neither
// variable itself, and a backend behind a private CA is trusted through them.
// Header only: the line agent, which links no client library, shares it.
inline QSslConfiguration tlsTrustFromEnvironment()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dirs = qEnvironmentVariable("SSL_CERT_DIR");
    if (file.isEmpty() && dirs.isEmpty())
        return tls;
    QList<QSslCertificate> trusted;
    if (!file.isEmpty())
        trusted += QSslCertificate::fromPath(file);
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        trusted += QSslCertificate::fromPath(dir + QStringLiteral("/*"), QSsl::Pem,
                                             QSslCertificate::PatternSyntax::Wildcard);
    tls.setCaCertificates(trusted);
    return tls;
}
