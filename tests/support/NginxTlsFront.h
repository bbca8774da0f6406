#pragma once

#include "HeldLoopbackPort.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Real nginx in front of a plain-HTTP backend on loopback, run from the site
// the server package ships (packaging/nginx: the site and its snippets) with
// only what an operator sets changed: server_name, the certificate and key,
// the listening addresses (127.0.0.1 and the ports below; the IPv6 ones
// dropped) and the upstream (127.0.0.1:backendPort). Everything else, TLS
// versions, HTTP/2, limits, headers handed on and the access log's format,
// is the shipped text.
//
//   TestCertificates certs;
//   const auto issued = certs.issue(QStringLiteral("localhost"));
//   NginxTlsFront front;
//   QVERIFY2(front.start({QStringLiteral("localhost"), issued.certificate, issued.key, backend.port()}),
//            qPrintable(front.errorText()));
//   // https://localhost:<front.clientPort()>/ssr/... reaches the backend;
//   // a client trusts certs.caCertificate().
//   QTRY_VERIFY(front.accessLog().join('\n').contains("GET /ssr/app/version"));
//
// The site's blocks, each on its own port:
//   clientPort()   the desktop client's TLS block (18199 in production)
//   browserPort()  the browsers' TLS block (443)
//   redirectPort() the plain block that redirects to https (80)
// Ports left 0 in the Site are free ones, held until nginx listens. A test
// that asks for the product's own 18199 needs the port_18199 resource lock.
// The shipped limits hold as well: 20 requests a second per address with a
// burst of 40 (then 429), 64 connections per address, 64 kB bodies.
//
// nginx runs in the foreground as a single process (no workers that could
// outlive it), tied to the test process, and stops in the destructor.
// Works as root (CI) and as an ordinary user.
class NginxTlsFront
{
public:
    struct Site {
        QString serverName;
        QString certificate; // PEM file, the chain the server presents
        QString key;         // PEM file
        quint16 backendPort = 0;
        quint16 clientPort = 0;
        quint16 browserPort = 0;
        quint16 redirectPort = 0;
    };

    NginxTlsFront();
    ~NginxTlsFront();
    NginxTlsFront(const NginxTlsFront &) = delete;
    NginxTlsFront &operator=(const NginxTlsFront &) = delete;

    // Writes the configuration into its own folder; false (and errorText())
    // when the shipped files no longer have a line this changes.
    bool configure(const Site &site);
    // Runs `nginx -t` on the configuration written; true when nginx accepts
    // it. Its output goes into *output.
    bool check(QString *output = nullptr) const;
    // Configures, starts nginx and waits until every block listens.
    bool start(const Site &site);
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    quint16 clientPort() const { return m_site.clientPort; }
    quint16 browserPort() const { return m_site.browserPort; }
    quint16 redirectPort() const { return m_site.redirectPort; }

    // The shipped access log, one line per request nginx answered (in the
    // site's own format: address, time, method, path, protocol, status).
    // nginx writes a line once the answer is sent: poll it (QTRY_VERIFY).
    QStringList accessLog() const;
    // nginx's own log: start-up problems, failed handshakes (at info level).
    QString errorLog() const;
    QString errorText() const { return m_error; }
    QString configFile() const;

    // The nginx program: on PATH or in /usr/sbin; empty when not installed.
    static QString program();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Site m_site;
    QString m_error;
    bool m_configured = false;
    std::vector<std::unique_ptr<HeldLoopbackPort>> m_heldPorts; // until nginx listens on them
};
