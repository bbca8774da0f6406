#include "accounts/AccountStore.h"
#include "admin/CatalogCommands.h"
#include "ApiServer.h"
#include "lines/CoreConfig.h"
#include "foundation/Crypto.h"
#include "db/Database.h"
#include "lines/LineStore.h"
#include "admin/NodeCommands.h"
#include "lines/NodeStore.h"
#include "admin/SeedLoader.h"
#include "foundation/ServerLog.h"
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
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

// Writes one line-server configuration per line into the folder and prints
// their paths. Each lets in the accounts allowed on the lines now, each with
// its own credential; a line's agent keeps the list current from then on,
// through the API line N opens at apiBasePort + N (none when 0).
int writeLineServers(Database &db, const QString &folder, int apiBasePort, const Clock &clock)
{
    if (!QDir().mkpath(folder))
        return failWith(QStringLiteral("cannot create %1").arg(folder));
    const Result<QList<LineRecord>> lines = LineStore(db).lines();
    if (!lines)
        return failWith(QStringLiteral("cannot read the lines: ") + lines.error());
    const Result<QList<NodeUser>> users = NodeStore(db).allowedUsers(clock.secs());
    if (!users)
        return failWith(QStringLiteral("cannot read the accounts: ") + users.error());
    QTextStream out(stdout);
    for (const LineRecord &line : *lines) {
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
        QList<CoreConfig::LineUser> lineUsers;
        for (const NodeUser &user : *users)
            lineUsers.append({lineUserName(user.accountId), user.credentials.forProtocol(line.protocol)});
        const int apiPort = apiBasePort > 0 ? apiBasePort + int(line.id) : 0;
        if (apiPort > 65535)
            return failWith(QStringLiteral("line %1's API port is past 65535").arg(line.id));
        file.write(QJsonDocument(CoreConfig::lineServerConfig(line, lineUsers, apiPort)).toJson());
        out << path << Qt::endl;
    }
    return 0;
}

// Creates the account, or sets its password, with the password on standard input.
int addAccount(Database &db, const QString &email, bool admin, int trialDays, const Clock &clock)
{
    const QString option = admin ? QStringLiteral("add-admin") : QStringLiteral("add-user");
    if (!AccountStore::isPlausibleEmail(email))
        return failWith(QStringLiteral("--%1 needs an e-mail address").arg(option));
    QTextStream in(stdin);
    const QString password = in.readLine();
    if (password.isEmpty())
        return failWith(QStringLiteral("no password on standard input"));
    const Result<qint64> id = AccountStore(db, clock).upsertAccount(
        email, Crypto::hashPassword(password), admin, clock.secs() + qint64(trialDays) * 86400);
    if (!id)
        return failWith(QStringLiteral("cannot store the account: ") + id.error());
    QTextStream(stdout) << (admin ? "administrator" : "account") << " ready (account " << *id << ")" << Qt::endl;
    return 0;
}

int serve(QCoreApplication &app, Database &db, const ServerOptions &options, const Clock &clock)
{
    ApiServer server(db, options, clock);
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
    if (options.mail.smtpUrl.isEmpty())
        qWarning() << "mail is not delivered: codes and links are only written to the outbox folder; set --smtp to send them";
    // Signals are handled before the address is announced: whoever waits for
    // the announcement may stop the server at once, and it still ends in order.
    quitOnSignals(app);
    QTextStream(stdout) << "listening on http://" << shown << ':' << port << "/ssr" << Qt::endl;
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher rather than GLib's: GLib wakes its loop through
    // a descriptor write each time a socket notifier is switched on or off and
    // each time an event is posted, and the server does both for every reply.
    // Nothing here uses GLib's loop (database and mail work run on threads).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("yundo-server"));
    (void)ServerLog::writeTo(); // standard error until the command line names a file

    Result<CommandLine> parsed = parseCommandLine(QCoreApplication::arguments());
    if (!parsed)
        return failWith(parsed.error());
    CommandLine &commandLine = parsed.value();
    ServerOptions &options = commandLine.server;

    if (!QDir().mkpath(options.dataDir))
        return failWith(QStringLiteral("cannot create %1").arg(options.dataDir));
    QFile::setPermissions(options.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    if (!commandLine.logFile.isEmpty()) {
        if (const Result<void> log = ServerLog::writeTo(commandLine.logFile, commandLine.logMaxBytes, 3); !log)
            return failWith(QStringLiteral("cannot write the log: ") + log.error());
    }
    const Result<QByteArray> secret =
        Crypto::loadOrCreateSecret(QDir(options.dataDir).filePath(QStringLiteral("server.key")));
    if (!secret)
        return failWith(QStringLiteral("cannot read or create the server key: ") + secret.error());
    options.secret = *secret;

    // The one place the server reads the system's time from; everything
    // below is handed this clock.
    const Clock &clock = Clock::system();
    Database db(clock);
    if (const Result<void> opened = db.open(commandLine.database); !opened)
        return failWith(QStringLiteral("cannot open the database: ") + opened.error());
    if (!db.isPostgres())
        QFile::setPermissions(commandLine.database, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (const Result<void> seeded = loadSeedIfNeeded(db, commandLine.seedFile); !seeded)
        return failWith(seeded.error());

    switch (commandLine.task) {
    case CommandLine::Task::AddAdmin:
        return addAccount(db, commandLine.taskArgument, true, options.accounts.trialDays, clock);
    case CommandLine::Task::AddUser:
        return addAccount(db, commandLine.taskArgument, false, options.accounts.trialDays, clock);
    case CommandLine::Task::WriteLineServers:
        return writeLineServers(db, commandLine.taskArgument, commandLine.lineApiPort, clock);
    case CommandLine::Task::Serve:
        break;
    case CommandLine::Task::AddNode:
    case CommandLine::Task::ListNodes:
    case CommandLine::Task::RotateNodeKey:
    case CommandLine::Task::EndAccountTime:
        return runNodeCommand(db, commandLine, clock);
    default:
        return runCatalogCommand(db, commandLine.task, commandLine.taskArgument);
    }
    return serve(app, db, options, clock);
}
