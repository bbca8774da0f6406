#pragma once

#include <QString>
#include <QTemporaryDir>

// A private certificate authority and the server certificates a TLS test
// needs, made with the openssl command line in a temporary folder that goes
// with the object. Keys are EC P-256 and unencrypted.
//
//   TestCertificates certs;
//   QVERIFY2(certs.isValid(), qPrintable(certs.errorText()));
//   const auto good = certs.issue(QStringLiteral("vpn.yundo.test"));
//   const auto old = certs.issue(QStringLiteral("vpn.yundo.test"), TestCertificates::Expired);
//   const auto other = certs.issue(QStringLiteral("other.yundo.test"));   // a wrong host name
//   const auto stray = certs.issue(QStringLiteral("vpn.yundo.test"), TestCertificates::SelfSigned);
//   // good.certificate / good.key are PEM files; certs.caCertificate() is
//   // what a client trusts (curl --cacert, SSL_CERT_FILE, QSslConfiguration).
//   const QString pin = TestCertificates::spkiPin(good.certificate);
//
// A host given as an IP address is named in the certificate as an IP
// address, any other as a DNS name.
class TestCertificates
{
public:
    enum Kind {
        Valid,      // signed by the CA, valid from an hour ago for 30 days
        Expired,    // signed by the CA, valid from 30 days ago until yesterday
        SelfSigned, // signs itself; no CA vouches for it
    };

    struct Issued {
        QString certificate; // PEM file
        QString key;         // PEM file of its private key
        bool isValid() const { return !certificate.isEmpty(); }
    };

    TestCertificates();

    bool isValid() const { return !m_caCertificate.isEmpty(); }
    QString errorText() const { return m_error; }

    QString caCertificate() const { return m_caCertificate; }
    QString caKey() const { return m_caKey; }
    QString dir() const { return m_dir.path(); }

    // A new key and certificate for the host; empty paths (and errorText())
    // when openssl failed.
    Issued issue(const QString &host, Kind kind = Valid);

    // base64(sha256(DER SubjectPublicKeyInfo)) of the certificate's key, the
    // form public-key pins are written in; empty when the file is no
    // certificate.
    static QString spkiPin(const QString &certificateFile);

private:
    bool openssl(const QStringList &args, const QByteArray &input = {}, QByteArray *output = nullptr);
    bool makeAuthority();

    QTemporaryDir m_dir;
    QString m_caCertificate;
    QString m_caKey;
    QString m_error;
    int m_issued = 0;
};
