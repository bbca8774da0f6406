/*
 * Makes throwaway TLS certificates by running the openssl command line in a temporary folder.
 * Construction writes the configuration files and creates the authority's key and certificate;
 * issue() then needs those files, which it names relative to that folder. Each step stops at the
 * first failure, leaves the reason in m_error and hands back an empty result. spkiPin() stands
 * apart: it works on a given certificate file and touches none of this state.
 */
#include "TestCertificates.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace {

// The openssl command line reads no system configuration: every extension
// a certificate carries is named here.
const QByteArray kRequestConfig = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "prompt = no\n"
                                  "[dn]\n";

// `openssl ca` rather than `x509 -req`: OpenSSL 3.0's x509 cannot set a
// notAfter in the past, `ca -startdate/-enddate` can.
const QByteArray kAuthorityConfig = "[ca]\n"
                                    "default_ca = test_ca\n"
                                    "[test_ca]\n"
                                    "database = ca/index.txt\n"
                                    "new_certs_dir = ca\n"
                                    "rand_serial = yes\n"
                                    "default_md = sha256\n"
                                    "policy = any\n"
                                    "unique_subject = no\n"
                                    "copy_extensions = none\n"
                                    "[any]\n"
                                    "commonName = supplied\n";

// A short write counts as failure. Empty content succeeds, since 0 bytes written equals size 0;
// makeAuthority() creates the empty index that way.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The trailing Z declares UTC, so the time is converted first: 10:00 at UTC+2 ends in 080000Z. The
// year has four digits.
QString certificateTime(const QDateTime &when)
{
    return when.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
}

QString subjectAltName(const QString &host)
{
    return (QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + host;
}

// The error pointer must not be null; it is written only on failure. The output pointer may be
// null, and is filled before the exit code is checked, so it can hold partial output when this
// returns false.
bool runOpenssl(const QStringList &args, const QString &workDir, const QByteArray &input, QByteArray *output,
                QString *error)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("openssl does not start: ") + process.errorString();
        return false;
    }
    process.write(input);
    // Signals end of input. A command that reads its data from standard input, such as pkey in
    // spkiPin(), would otherwise keep waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (output)
        *output = process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

// Nothing is thrown: a failed set-up shows in m_error, and issue() checks isValid() before it does
// any work.
TestCertificates::TestCertificates()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    makeAuthority();
}

bool TestCertificates::openssl(const QStringList &args, const QByteArray &input, QByteArray *output)
{
    return runOpenssl(args, m_dir.path(), input, output, &m_error);
}

bool TestCertificates::makeAuthority()
{
    const QDir dir(m_dir.path());
    // The ca folder must exist before its index is written. The ca command expects its database
    // file to be there already, and an empty one means nothing has been issued yet.
    if (!writeFile(dir.filePath(QStringLiteral("req.cnf")), kRequestConfig)
        || !writeFile(dir.filePath(QStringLiteral("ca.cnf")), kAuthorityConfig) || !dir.mkpath(QStringLiteral("ca"))
        || !writeFile(dir.filePath(QStringLiteral("ca/index.txt")), {})) {
        m_error = QStringLiteral("cannot write the openssl configuration in ") + dir.path();
        return false;
    }
    // Without -nodes openssl would ask for a passphrase for the key. CA:TRUE and keyCertSign are
    // what let a verifier accept this certificate as the issuer of others.
    if (!openssl({QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("req.cnf"), QStringLiteral("-x509"),
                  QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                  QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=Yundo Test CA"),
                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
        return false;
    // Set only after openssl has succeeded, so a failed run leaves both paths unset.
    m_caKey = dir.filePath(QStringLiteral("ca.key"));
    m_caCertificate = dir.filePath(QStringLiteral("ca.pem"));
    return true;
}

TestCertificates::Issued TestCertificates::issue(const QString &host, Kind kind)
{
    if (!isValid())
        return {};
    const QDir dir(m_dir.path());
    // The counter keeps files apart when the same host is issued twice, and colons are replaced to
    // keep IPv6 addresses usable in file names: ::1 with the counter at 3 gives 3-__1.
    const QString stem = QStringLiteral("%1-%2").arg(++m_issued).arg(QString(host).replace(QLatin1Char(':'), QLatin1Char('_')));
    const QString key = stem + QStringLiteral(".key");
    const QString certificate = stem + QStringLiteral(".pem");
    const QString san = subjectAltName(host);
    // Shared by both branches below, so each certificate gets a fresh key. The subject is given
    // here because the [dn] section is empty, and the authority's policy demands a commonName.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"), key, QStringLiteral("-subj"), QStringLiteral("/CN=") + host};

    // One req call makes both key and certificate; the authority is not involved, so trusting its
    // certificate does not help a client here.
    if (kind == SelfSigned) {
        if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("req.cnf"),
                                 QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("30"),
                                 QStringLiteral("-out"), certificate, QStringLiteral("-addext"),
                                 QStringLiteral("subjectAltName=") + san, QStringLiteral("-addext"),
                                 QStringLiteral("basicConstraints=critical,CA:FALSE"), QStringLiteral("-addext"),
                                 QStringLiteral("extendedKeyUsage=serverAuth")}
                     + newKey))
            return {};
        return {dir.filePath(certificate), dir.filePath(key)};
    }

    const QString request = stem + QStringLiteral(".csr");
    const QString extensions = stem + QStringLiteral(".ext");
    // The extensions go in a file for the ca command, which ignores any in the request because
    // copy_extensions is none.
    if (!writeFile(dir.filePath(extensions), "basicConstraints = critical,CA:FALSE\n"
                                             "keyUsage = critical,digitalSignature\n"
                                             "extendedKeyUsage = serverAuth\n"
                                             "subjectAltName = "
                                                 + san.toUtf8() + '\n')) {
        m_error = QStringLiteral("cannot write ") + dir.filePath(extensions);
        return {};
    }
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-config"), QStringLiteral("req.cnf"),
                             QStringLiteral("-new"), QStringLiteral("-out"), request}
                 + newKey))
        return {};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An expired certificate ran from 30 days ago until yesterday, so its start is valid and only
    // its end has passed. The others start an hour back, which tolerates a clock slightly behind,
    // and last 30 days.
    const QDateTime from = kind == Expired ? now.addDays(-30) : now.addSecs(-3600);
    const QDateTime until = kind == Expired ? now.addDays(-1) : now.addDays(30);
    // -batch answers the signing questions that would otherwise wait for input, and -notext keeps
    // the output file to the PEM block. Each run adds to the index; unique_subject = no allows a
    // repeated host there.
    if (!openssl({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                  QStringLiteral("-cert"), QStringLiteral("ca.pem"), QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                  QStringLiteral("-in"), request, QStringLiteral("-out"), certificate, QStringLiteral("-notext"),
                  QStringLiteral("-extfile"), extensions, QStringLiteral("-startdate"), certificateTime(from),
                  QStringLiteral("-enddate"), certificateTime(until)}))
        return {};
    return {dir.filePath(certificate), dir.filePath(key)};
}

// The first run extracts the public key as PEM, the second turns it into DER for hashing. The pin
// therefore depends on the key alone: another certificate for the same key has the same pin. A
// relative path is resolved against the current directory, and any failure gives an empty string.
QString TestCertificates::spkiPin(const QString &certificateFile)
{
    QString error;
    QByteArray publicKey;
    QByteArray der;
    if (!runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), certificateFile, QStringLiteral("-pubkey"),
                     QStringLiteral("-noout")},
                    QDir::currentPath(), {}, &publicKey, &error)
        || !runOpenssl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"), QStringLiteral("der")},
                       QDir::currentPath(), publicKey, &der, &error))
        return {};
    // The 32 hash bytes become 44 base64 characters, the last one a padding sign.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
}
