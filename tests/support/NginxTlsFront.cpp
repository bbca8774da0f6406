/*
 * Runs a real nginx in front of a test backend, using the shipped site configuration with its
 * names, certificates, log path and ports swapped for the test's. start() stops an earlier run,
 * has configure() write the adapted files into a temporary folder, launches nginx on them and
 * returns once all three ports accept connections. configure() holds the ports it picks itself
 * until then, so that no other program takes them. Failures leave their reason in m_error. check()
 * only has nginx test the files that configure() wrote.
 */
#include "NginxTlsFront.h"

#include "StandInProbe.h"
#include "TiedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

// The one shipped file that becomes conf/site.conf, which the main configuration includes; the
// others are only reached through the site's own includes.
const QString kSiteFile = QStringLiteral("yundo-server.conf");

// A file that cannot be opened reads as empty text, so a log nginx has not created yet simply has
// no lines.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    // The sizes compared are in UTF-8 bytes, not characters, so a short write is noticed for
    // non-ASCII text too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Replaces every match of the pattern with what `replace` makes of it and
// returns how many there were.
template <typename Replace>
int replaceAll(QString &text, const QRegularExpression &pattern, Replace replace)
{
    // The result is built apart from the text because match positions refer to the original. For
    // "a1b2" with digits replaced by "xx", the pieces are "a", "xx", "b", "xx", and the text
    // becomes "axxbxx" with a count of 2.
    QString out;
    qsizetype last = 0;
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
        ++count;
    }
    out += QStringView(text).mid(last);
    text = out;
    return count;
}

} // namespace

NginxTlsFront::NginxTlsFront() = default;

NginxTlsFront::~NginxTlsFront()
{
    stop();
}

// PATH comes first; the sbin folders are tried after it because an ordinary user's PATH often
// lacks them. The result is empty when nginx is in none of these places.
QString NginxTlsFront::program()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    return !onPath.isEmpty() ? onPath
                             : QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

QString NginxTlsFront::configFile() const
{
    return m_dir.filePath(QStringLiteral("conf/nginx.conf"));
}

bool NginxTlsFront::configure(const Site &wanted)
{
    // Stays false on every early return below, so check() cannot report success for a half-written
    // configuration.
    m_configured = false;
    m_site = wanted;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir dir(m_dir.path());
    for (const QString &sub : {QStringLiteral("conf/snippets"), QStringLiteral("logs"), QStringLiteral("temp")}) {
        if (!dir.mkpath(sub)) {
            m_error = QStringLiteral("cannot make ") + dir.filePath(sub);
            return false;
        }
    }

    // Drops the ports of an earlier configuration before new ones are chosen. A port the caller
    // set is used as given and not held; only a 0 is replaced, in m_site, so the rewriting below
    // and start() see the final numbers.
    m_heldPorts.clear();
    for (quint16 *port : {&m_site.clientPort, &m_site.browserPort, &m_site.redirectPort}) {
        if (*port == 0) {
            m_heldPorts.push_back(std::make_unique<HeldLoopbackPort>());
            *port = m_heldPorts.back()->port();
        }
    }

    // The shipped site and its snippets (every other .conf beside it), which
    // it includes by the relative name snippets/NAME: nginx resolves that
    // against the folder of the main configuration, conf/ here.
    const QDir shipped(QStringLiteral(YUNDO_NGINX_SITE_DIR));
    QList<QPair<QString, QString>> files; // target path, text
    for (const QString &name : shipped.entryList({QStringLiteral("*.conf")}, QDir::Files)) {
        const QString target = name == kSiteFile ? dir.filePath(QStringLiteral("conf/site.conf"))
                                                 : dir.filePath(QStringLiteral("conf/snippets/") + name);
        files.append({target, readText(shipped.filePath(name))});
    }

    // Each site-specific value is changed wherever it stands; the counts say
    // whether the shipped files still have them.
    int listens[3] = {0, 0, 0}; // client, browser, redirect
    // A listen on a port other than the three expected ones is counted here and makes configure()
    // fail, rather than being left to open an unplanned port.
    int unknownListens = 0;
    int names = 0, certificates = 0, keys = 0, logs = 0, upstreams = 0;
    const QString accessLog = dir.filePath(QStringLiteral("logs/yundo-server.access.log"));
    for (auto &file : files) {
        const QString &target = file.first;
        QString &text = file.second;
        // A directive at the start of its line, never words in a comment.
        const auto directive = [&text](const QString &pattern, auto replace) {
            // Group 1 is the indentation, which the replacements put back, so a pattern's own
            // groups are numbered from 2.
            return replaceAll(text, QRegularExpression(QStringLiteral("(?m)^([ \\t]*)") + pattern), replace);
        };
        names += directive(QStringLiteral("server_name\\s+[^;\\n]+;"), [&](const QRegularExpressionMatch &m) {
            return m.captured(1) + QStringLiteral("server_name %1;").arg(m_site.serverName);
        });
        // The whitespace required after the name keeps this from matching ssl_certificate_key,
        // which has its own replacement.
        certificates += directive(QStringLiteral("ssl_certificate\\s+[^;\\n]+;"), [&](const QRegularExpressionMatch &m) {
            return m.captured(1) + QStringLiteral("ssl_certificate %1;").arg(m_site.certificate);
        });
        keys += directive(QStringLiteral("ssl_certificate_key\\s+[^;\\n]+;"), [&](const QRegularExpressionMatch &m) {
            return m.captured(1) + QStringLiteral("ssl_certificate_key %1;").arg(m_site.key);
        });
        logs += directive(QStringLiteral("access_log\\s+/[^\\s;]+"), [&](const QRegularExpressionMatch &m) {
            return m.captured(1) + QStringLiteral("access_log ") + accessLog;
        });
        // 18199 stands in two roles: as the upstream server here it becomes the backend's port,
        // while in a listen line below it becomes the client port.
        upstreams += directive(QStringLiteral("server\\s+127\\.0\\.0\\.1:18199\\s*;"), [&](const QRegularExpressionMatch &m) {
            return m.captured(1) + QStringLiteral("server 127.0.0.1:%1;").arg(m_site.backendPort);
        });
        // listen ADDRESS[:]PORT FLAGS; the flags (ssl, http2) stay as shipped.
        directive(QStringLiteral("listen\\s+(\\S+?)((?:[ \\t]+[^;\\s]+)*)[ \\t]*;.*$"), [&](const QRegularExpressionMatch &m) -> QString {
            const QString address = m.captured(2);
            if (address.startsWith(QLatin1Char('[')))
                return m.captured(1) + QStringLiteral("# IPv6 left out in tests: ") + address;
            // The part after the last colon; an address without a colon, such as "443", is taken
            // whole as the port.
            const QString port = address.section(QLatin1Char(':'), -1);
            quint16 local = 0;
            if (port == QLatin1String("18199")) {
                ++listens[0];
                local = m_site.clientPort;
            } else if (port == QLatin1String("443")) {
                ++listens[1];
                local = m_site.browserPort;
            } else if (port == QLatin1String("80")) {
                ++listens[2];
                local = m_site.redirectPort;
            } else {
                ++unknownListens;
            }
            return m.captured(1) + QStringLiteral("listen 127.0.0.1:%1%2;").arg(local).arg(m.captured(3));
        });
        if (!writeText(target, text)) {
            m_error = QStringLiteral("cannot write ") + target;
            return false;
        }
    }
    // Each listen and the upstream must occur exactly once, while names, certificates, keys and
    // logs may repeat but not be absent. Without this, a changed site file could leave nginx
    // running on shipped paths or ports with no hint why.
    if (listens[0] != 1 || listens[1] != 1 || listens[2] != 1 || unknownListens != 0 || names == 0
        || certificates == 0 || keys == 0 || logs == 0 || upstreams != 1) {
        m_error = QStringLiteral("the shipped nginx site in %1 no longer has the lines this fixture changes "
                                 "(IPv4 listens on 18199/443/80: %2/%3/%4, other listens %5, server_name %6, "
                                 "ssl_certificate %7, ssl_certificate_key %8, access_log %9, upstream %10)")
                      .arg(shipped.path())
                      .arg(listens[0])
                      .arg(listens[1])
                      .arg(listens[2])
                      .arg(unknownListens)
                      .arg(names)
                      .arg(certificates)
                      .arg(keys)
                      .arg(logs)
                      .arg(upstreams);
        return false;
    }

    // What /etc/nginx/nginx.conf gives a site, every path in this folder.
    // A single process: no worker outlives it should the test die. Started
    // by root, nginx looks up a user for workers even when there are none;
    // naming root spares it the look-up of nobody/nogroup, and the one
    // process keeps reading this private folder.
    const QString temp = dir.filePath(QStringLiteral("temp/"));
    // The four values go in through a single arg() call, so a percent sign in a folder's path is
    // not taken for a placeholder. The %4 value ends in a slash, so "%4body" becomes a path such
    // as temp/body.
    QString main = QStringLiteral("daemon off;\n"
                                  "master_process off;\n"
                                  "pid %1;\n"
                                  "error_log %2 info;\n"
                                  "events { worker_connections 256; }\n"
                                  "http {\n"
                                  "    access_log %3;\n"
                                  "    client_body_temp_path %4body;\n"
                                  "    proxy_temp_path %4proxy;\n"
                                  "    fastcgi_temp_path %4fastcgi;\n"
                                  "    uwsgi_temp_path %4uwsgi;\n"
                                  "    scgi_temp_path %4scgi;\n"
                                  "    include site.conf;\n"
                                  "}\n")
                       .arg(dir.filePath(QStringLiteral("nginx.pid")), dir.filePath(QStringLiteral("logs/error.log")),
                            dir.filePath(QStringLiteral("logs/access.log")), temp);
    if (::geteuid() == 0)
        main.prepend(QStringLiteral("user root root;\n"));
    if (!writeText(configFile(), main)) {
        m_error = QStringLiteral("cannot write ") + configFile();
        return false;
    }
    m_configured = true;
    return true;
}

namespace {

QStringList nginxArguments(const QTemporaryDir &dir, const QString &config)
{
    // -e: the error log from the very start, before the configuration names
    // one (the compiled-in path is not ours to write).
    return {QStringLiteral("-p"), dir.path() + QLatin1Char('/'), QStringLiteral("-c"), config, QStringLiteral("-e"),
            dir.filePath(QStringLiteral("logs/error.log"))};
}

} // namespace

bool NginxTlsFront::check(QString *output) const
{
    QProcess nginx;
    // nginx -t reports on its error stream, so the channels are merged for the caller to get the
    // whole report.
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    tieToTestProcess(nginx);
    nginx.start(program(), QStringList{QStringLiteral("-t")} + nginxArguments(m_dir, configFile()));
    const bool finished = nginx.waitForFinished(30000);
    if (output)
        *output = QString::fromLocal8Bit(nginx.readAll());
    // nginx runs even when configure() has failed, which still yields its output, but the result
    // is then false.
    return m_configured && finished && nginx.exitStatus() == QProcess::NormalExit && nginx.exitCode() == 0;
}

bool NginxTlsFront::start(const Site &site)
{
    // Ends a process left from an earlier start() before its configuration and ports are replaced.
    stop();
    if (program().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed (scripts/setup-deps installs it)");
        return false;
    }
    if (!configure(site))
        return false;
    const QString stderrFile = m_dir.filePath(QStringLiteral("logs/stderr.log"));
    // Both streams go to one file, opened for appending so that neither overwrites the other.
    // errorLog() includes this file, which covers messages nginx prints outside its own error log.
    m_process.setStandardOutputFile(stderrFile, QIODevice::Append);
    m_process.setStandardErrorFile(stderrFile, QIODevice::Append);
    tieToTestProcess(m_process);
    m_process.start(program(), nginxArguments(m_dir, configFile()));
    // This only tells that the program was launched; whether it accepted its configuration shows
    // in the wait for the ports below.
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("nginx does not start: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // A held port refuses connections, so an open one means a program is listening there. All
    // three are needed, since a test may use any of them as soon as start() returns.
    const auto listening = [this] {
        return StandInProbe::portOpen(m_site.clientPort) && StandInProbe::portOpen(m_site.browserPort)
            && StandInProbe::portOpen(m_site.redirectPort);
    };
    while (!listening()) {
        // nginx exiting, for instance over a bad configuration, ends the wait at once; otherwise
        // it lasts up to 10 seconds.
        if (m_process.state() != QProcess::Running || timer.elapsed() > 10000) {
            m_error = QStringLiteral("nginx did not come up: ") + errorLog();
            stop();
            return false;
        }
        QThread::msleep(20);
    }
    // nginx has its own listening sockets by now, so the reservations are no longer needed.
    // Releasing them earlier would open a gap in which another program could take a port.
    m_heldPorts.clear();
    return true;
}

// Harmless when nothing runs. A process that ignores SIGTERM for 5 seconds is killed, and the
// temporary folder stays, so the logs can still be read afterwards.
void NginxTlsFront::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM: nginx's fast shutdown
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    m_heldPorts.clear();
}

QStringList NginxTlsFront::accessLog() const
{
    // The same path that configure() writes into the site's access_log directive; the main
    // configuration's logs/access.log is a separate file and is not read here. Skipping empty
    // parts drops the one after the final line break.
    return readText(m_dir.filePath(QStringLiteral("logs/yundo-server.access.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// nginx's own error log comes first, then what it printed on its standard streams, so the text is
// not in order of time across the two.
QString NginxTlsFront::errorLog() const
{
    return readText(m_dir.filePath(QStringLiteral("logs/error.log")))
        + readText(m_dir.filePath(QStringLiteral("logs/stderr.log")));
}
