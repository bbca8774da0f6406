#include "ApiServer.h"
#include "CoreConfig.h"
#include "Crypto.h"
#include "Repository.h"
#include "ServerLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the database closes cleanly.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

int failWith(const QString &message)
{
    QTextStream(stderr) << "yundo-server: " << message << Qt::endl;
    return 1;
}

bool positiveInt(const QCommandLineParser &parser, const QString &name, int *value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int parsed = parser.value(name).toInt(&ok);
    if (!ok || parsed <= 0)
        return false;
    *value = parsed;
    return true;
}

// Writes one line-server configuration per line into the folder and prints their paths.
int writeLineServers(Repository &db, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return failWith(QStringLiteral("cannot create %1").arg(folder));
    QTextStream out(stdout);
    for (const LineRecord &line : db.lines()) {
        if (line.security != QLatin1String("none")) {
            QTextStream(stderr) << "yundo-server: line " << line.id << " uses TLS; no local server written"
                                << Qt::endl;
            continue;
        }
        const QString path = QDir(folder).filePath(QStringLiteral("line-%1.json").arg(line.id));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failWith(QStringLiteral("cannot write %1").arg(path));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(CoreConfig::lineServerConfig(line)).toJson());
        out << path << Qt::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("yundo-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss} %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The 云豆VPN backend: accounts, lines, payments."));
    parser.addHelpOption();
    const ServerOptions defaults;
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Folder for server.sqlite and the mail outbox."), QStringLiteral("DIR")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on (default 18199; 0 picks a free one)."),
         QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("JSON file with lines, packages and version, loaded once."),
         QStringLiteral("FILE")},
        {QStringLiteral("add-admin"),
         QStringLiteral("Create or promote this administrator with the password read from standard input, then exit."),
         QStringLiteral("EMAIL")},
        {QStringLiteral("add-user"),
         QStringLiteral("Create this account, or set its password, with the password read from standard input, then exit."),
         QStringLiteral("EMAIL")},
        {QStringLiteral("write-line-servers"),
         QStringLiteral("Write a proxy-core server configuration for each line into DIR, print the paths, then exit."),
         QStringLiteral("DIR")},
        {QStringLiteral("token-days"), QStringLiteral("Lifetime of login tokens in days (default 30)."), QStringLiteral("N")},
        {QStringLiteral("trial-days"), QStringLiteral("Trial period of new accounts in days (default 3)."), QStringLiteral("N")},
        {QStringLiteral("reset-password"),
         QStringLiteral("Password set by a device-verified reset (default 907381, the value the client announces)."),
         QStringLiteral("TEXT")},
        {QStringLiteral("public-url"),
         QStringLiteral("Base address of payment pages, e.g. http://host:18199 (default: the listen address)."),
         QStringLiteral("URL")},
        {QStringLiteral("database"),
         QStringLiteral("postgresql://USER@HOST:PORT/NAME to use PostgreSQL (password from PGPASSWORD or ~/.pgpass);"
                        " default: server.sqlite in the data folder."),
         QStringLiteral("URL")},
        {QStringLiteral("log"), QStringLiteral("Write the log to FILE instead of standard error, rotated by size."),
         QStringLiteral("FILE")},
        {QStringLiteral("log-max-kb"), QStringLiteral("Size at which the log file is rotated (default 10240)."),
         QStringLiteral("N")},
        {QStringLiteral("max-connections"),
         QStringLiteral("Open connections at most; the oldest idle one closes for a newcomer (default 512)."),
         QStringLiteral("N")},
        {QStringLiteral("header-timeout"),
         QStringLiteral("Seconds a client has to send a whole request once it began (default 10)."), QStringLiteral("S")},
        {QStringLiteral("idle-timeout"),
         QStringLiteral("Seconds an open connection may wait without a request (default 60)."), QStringLiteral("S")},
        {QStringLiteral("password-workers"),
         QStringLiteral("Threads that hash passwords (default: one less than the processor cores)."),
         QStringLiteral("N")},
        {QStringLiteral("max-password-jobs"),
         QStringLiteral("Logins, sign-ups and resets hashing or waiting at once; more are answered 503"
                        " (default: four per thread)."),
         QStringLiteral("N")},
    });
    parser.process(app);

    if (!parser.isSet(QStringLiteral("data")))
        return failWith(QStringLiteral("--data DIR is required"));

    ServerOptions options;
    options.dataDir = QDir(parser.value(QStringLiteral("data"))).absolutePath();
    if (parser.isSet(QStringLiteral("listen")) && !options.listenAddress.setAddress(parser.value(QStringLiteral("listen"))))
        return failWith(QStringLiteral("--listen needs an IP address"));
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port > 65535)
            return failWith(QStringLiteral("--port needs a number from 0 to 65535"));
        options.port = static_cast<quint16>(port);
    }
    if (!positiveInt(parser, QStringLiteral("token-days"), &options.tokenLifetimeDays)
        || !positiveInt(parser, QStringLiteral("trial-days"), &options.trialDays))
        return failWith(QStringLiteral("--token-days and --trial-days need a positive number"));
    int headerTimeout = options.limits.headerTimeoutMs / 1000;
    int idleTimeout = options.limits.idleTimeoutMs / 1000;
    int logMaxKb = 10240;
    for (const auto &[name, value] : {std::pair{QStringLiteral("max-connections"), &options.limits.maxConnections},
                                      std::pair{QStringLiteral("header-timeout"), &headerTimeout},
                                      std::pair{QStringLiteral("idle-timeout"), &idleTimeout},
                                      std::pair{QStringLiteral("password-workers"), &options.passwordWorkers},
                                      std::pair{QStringLiteral("max-password-jobs"), &options.maxPasswordJobs},
                                      std::pair{QStringLiteral("log-max-kb"), &logMaxKb}}) {
        if (!positiveInt(parser, name, value))
            return failWith(QStringLiteral("--%1 needs a positive number").arg(name));
    }
    options.limits.headerTimeoutMs = headerTimeout * 1000;
    options.limits.idleTimeoutMs = idleTimeout * 1000;
    // Stay clear of the descriptor limit, where accepting would fail over and over.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        options.limits.maxConnections = std::max<int>(
            1, std::min<qint64>(options.limits.maxConnections, qint64(files.rlim_cur) - 64));
    if (parser.isSet(QStringLiteral("reset-password"))) {
        options.resetPassword = parser.value(QStringLiteral("reset-password"));
        if (options.resetPassword.isEmpty())
            return failWith(QStringLiteral("--reset-password must not be empty"));
    }
    options.publicUrl = parser.value(QStringLiteral("public-url"));
    while (options.publicUrl.endsWith(QLatin1Char('/')))
        options.publicUrl.chop(1);

    if (!QDir().mkpath(options.dataDir))
        return failWith(QStringLiteral("cannot create %1").arg(options.dataDir));
    QFile::setPermissions(options.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QString error;
    if (parser.isSet(QStringLiteral("log"))
        && !ServerLog::writeTo(parser.value(QStringLiteral("log")), qint64(logMaxKb) * 1024, 3, &error))
        return failWith(QStringLiteral("cannot write the log: ") + error);
    options.secret = Crypto::loadOrCreateSecret(QDir(options.dataDir).filePath(QStringLiteral("server.key")), &error);
    if (options.secret.isEmpty())
        return failWith(QStringLiteral("cannot read or create the server key: ") + error);

    Repository db;
    const QString sqliteFile = QDir(options.dataDir).filePath(QStringLiteral("server.sqlite"));
    const QString database = parser.isSet(QStringLiteral("database")) ? parser.value(QStringLiteral("database")) : sqliteFile;
    if (!db.open(database, &error))
        return failWith(QStringLiteral("cannot open the database: ") + error);
    if (!db.isPostgres())
        QFile::setPermissions(sqliteFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!db.loadSeedIfNeeded(parser.value(QStringLiteral("seed")), &error))
        return failWith(error);

    for (const QString &option : {QStringLiteral("add-admin"), QStringLiteral("add-user")}) {
        if (!parser.isSet(option))
            continue;
        const QString email = parser.value(option);
        if (!Repository::isPlausibleEmail(email))
            return failWith(QStringLiteral("--%1 needs an e-mail address").arg(option));
        QTextStream in(stdin);
        const QString password = in.readLine();
        if (password.isEmpty())
            return failWith(QStringLiteral("no password on standard input"));
        const bool admin = option == QLatin1String("add-admin");
        const qint64 id = db.upsertAccount(email, Crypto::hashPassword(password), admin,
                                           QDateTime::currentSecsSinceEpoch() + qint64(options.trialDays) * 86400,
                                           &error);
        if (id < 0)
            return failWith(QStringLiteral("cannot store the account: ") + error);
        QTextStream(stdout) << (admin ? "administrator" : "account") << " ready (account " << id << ")" << Qt::endl;
        return 0;
    }

    if (parser.isSet(QStringLiteral("write-line-servers")))
        return writeLineServers(db, parser.value(QStringLiteral("write-line-servers")));

    ApiServer server(db, options);
    const quint16 port = server.start();
    if (port == 0)
        return failWith(QStringLiteral("cannot listen on %1 port %2")
                            .arg(options.listenAddress.toString())
                            .arg(options.port));
    QString shown = options.listenAddress.toString();
    if (options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol)
        shown = QLatin1Char('[') + shown + QLatin1Char(']');
    if (options.publicUrl.isEmpty() && (options.listenAddress == QHostAddress::AnyIPv4
                                        || options.listenAddress == QHostAddress::AnyIPv6
                                        || options.listenAddress == QHostAddress::Any))
        qWarning() << "payment links name the listen address; set --public-url to the address clients reach";
    // Signals are handled before the address is announced: whoever waits for
    // the announcement may stop the server at once, and it still ends in order.
    quitOnSignals(app);
    QTextStream(stdout) << "listening on http://" << shown << ':' << port << "/ssr" << Qt::endl;
    return app.exec();
}
