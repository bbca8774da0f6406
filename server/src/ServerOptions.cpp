/*
 * Turns the command-line arguments into one CommandLine: the server's options, the database and
 * log locations, and the task to run, if one was asked for. parseCommandLine declares the options,
 * parses, then fills the struct section by section, with helpers for numbers, mail and Alipay. A
 * number that isn't given keeps its default. The first bad value ends the work with an error
 * message, so the caller never gets a partly filled struct. Login and key files are read here too,
 * and the process's descriptor limit caps the number of connections.
 */
#include "ServerOptions.h"

#include "http/ClientSource.h"
#include "payments/RsaKey.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <sys/resource.h>

namespace {

// Leaves *value untouched when the option is absent, so the caller must have put the default there
// first. When it is present, "0", "-5", "10s" and a number too large for an int are all refused,
// and *value changes only on success.
Result<void> positiveInt(const QCommandLineParser &parser, const QString &name, int *value)
{
    if (!parser.isSet(name))
        return {};
    bool ok = false;
    const int parsed = parser.value(name).toInt(&ok);
    if (!ok || parsed <= 0)
        return failure(QStringLiteral("--%1 needs a positive number").arg(name));
    *value = parsed;
    return {};
}

// An entry with a third string takes a value; one without is a switch, for which only isSet()
// tells anything. Defaults appear just in the help texts and are not handed to the parser, so
// isSet() means the user gave the option, and value() of an absent one is empty. The readers below
// depend on both. A default changed in the code has to be changed in its text here as well.
void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("The 云豆VPN backend: accounts, lines, payments."));
    parser.addHelpOption();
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
        {QStringLiteral("line-api-port"),
         QStringLiteral("With --write-line-servers: line N's server also opens the core's handler and statistics"
                        " API for its agent on 127.0.0.1, port PORT+N."),
         QStringLiteral("PORT")},
        {QStringLiteral("list-lines"), QStringLiteral("Print every line (id, state, name, region, address), then exit.")},
        {QStringLiteral("put-line"),
         QStringLiteral("Add the line of the JSON file (seed form; - reads standard input), or change the line with"
                        " its id by the fields given, and put it in service; then exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("retire-line"),
         QStringLiteral("Take the line out of service: no longer listed, its configurations refused; then exit."),
         QStringLiteral("ID")},
        {QStringLiteral("order-lines"), QStringLiteral("List these lines first, in this order (e.g. 3,1,2); then exit."),
         QStringLiteral("IDS")},
        {QStringLiteral("list-packages"), QStringLiteral("Print every package, then exit.")},
        {QStringLiteral("put-package"),
         QStringLiteral("Add the package of the JSON file (name, amount, showAmount, months), or change the one with"
                        " its id by the fields given, and put it on sale; then exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("retire-package"), QStringLiteral("Take the package off sale, then exit."), QStringLiteral("ID")},
        {QStringLiteral("order-packages"), QStringLiteral("Show these packages first, in this order; then exit."),
         QStringLiteral("IDS")},
        {QStringLiteral("import-seed"),
         QStringLiteral("Update lines (by id), packages (by name), version and settings from a seed file; accounts"
                        " and orders stay as they are. Then exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("add-node"),
         QStringLiteral("Add a line server's node serving the lines of --node-lines and print its key, once; then"
                        " exit."),
         QStringLiteral("ID")},
        {QStringLiteral("node-lines"), QStringLiteral("The lines a node added by --add-node serves (e.g. 1,2)."),
         QStringLiteral("IDS")},
        {QStringLiteral("list-nodes"),
         QStringLiteral("Print every node (lines, last report, accounts online, traffic), then exit.")},
        {QStringLiteral("rotate-node-key"),
         QStringLiteral("Give the node a new key and print it, once; the old key stops working. Then exit."),
         QStringLiteral("ID")},
        {QStringLiteral("end-account-time"),
         QStringLiteral("End the account's paid time now: its configurations are refused and line servers drop it"
                        " at their next fetch. Then exit."),
         QStringLiteral("EMAIL")},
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
        {QStringLiteral("trusted-proxy"),
         QStringLiteral("A proxy range (CIDR; repeatable): for peers in it the source is read from X-Forwarded-For"
                        " or X-Real-IP. Anyone else's such headers are ignored."),
         QStringLiteral("CIDR")},
        {QStringLiteral("max-connections"),
         QStringLiteral("Open connections at most; beyond, the source holding most closes its longest stalled one (default 512)."),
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
        {QStringLiteral("database-workers"),
         QStringLiteral("Threads that run database statements, each with its own connection (default: four per"
                        " processor core, at least four)."),
         QStringLiteral("N")},
        {QStringLiteral("max-database-jobs"),
         QStringLiteral("Requests at the database threads at once; more are answered 503 (default: 64 per thread)."),
         QStringLiteral("N")},
        {QStringLiteral("reuse-port"),
         QStringLiteral("Share the port with other servers started with this option (SO_REUSEPORT): the system"
                        " spreads new connections over them. Run one per core on one database.")},
        {QStringLiteral("smtp"),
         QStringLiteral("Send mail through this server: smtp://HOST[:PORT] (STARTTLS required) or smtps://HOST[:PORT]."
                        " Without it, mail is only written to the outbox folder."),
         QStringLiteral("URL")},
        {QStringLiteral("mail-from"), QStringLiteral("Sender address of the mail (with --smtp)."), QStringLiteral("ADDRESS")},
        {QStringLiteral("smtp-login-file"),
         QStringLiteral("File with the SMTP user on its first line and the password on its second (default:"
                        " YUNDO_SMTP_USER and YUNDO_SMTP_PASSWORD, else no login)."),
         QStringLiteral("FILE")},
        {QStringLiteral("smtp-allow-plain"),
         QStringLiteral("Let smtp:// go on without STARTTLS when the server offers none (a relay on this machine).")},
        {QStringLiteral("smtp-timeout"), QStringLiteral("Seconds one mail may take to send (default 20)."),
         QStringLiteral("S")},
        {QStringLiteral("alipay-app-id"),
         QStringLiteral("Take payments through Alipay's computer-website payment with this application id (needs"
                        " --alipay-private-key and --alipay-public-key)."),
         QStringLiteral("ID")},
        {QStringLiteral("alipay-private-key"),
         QStringLiteral("File with the application's RSA private key (PEM or base64), readable by this user only."),
         QStringLiteral("FILE")},
        {QStringLiteral("alipay-public-key"), QStringLiteral("File with Alipay's RSA public key (PEM or base64)."),
         QStringLiteral("FILE")},
        {QStringLiteral("alipay-seller-id"),
         QStringLiteral("The merchant's id on Alipay (the 2088... partner id); notifications for another seller are"
                        " refused. Required with --alipay-app-id."),
         QStringLiteral("ID")},
        {QStringLiteral("alipay-gateway"),
         QStringLiteral("Alipay's gateway (default https://openapi.alipay.com/gateway.do; plain http only on this"
                        " machine, for a simulator)."),
         QStringLiteral("URL")},
        {QStringLiteral("alipay-timeout"), QStringLiteral("Seconds one trade query may take (default 10)."),
         QStringLiteral("S")},
        {QStringLiteral("demo-payments"),
         QStringLiteral("The payment page marks an order paid at the press of a button, with no payment (demos only).")},
    });
}

// The SMTP login: two lines (user, password) of the login file, or
// YUNDO_SMTP_USER and YUNDO_SMTP_PASSWORD; never an argument, which any local
// user's ps would show.
Result<void> readSmtpLogin(const QCommandLineParser &parser, MailOptions *mail)
{
    const QString loginFile = parser.value(QStringLiteral("smtp-login-file"));
    if (loginFile.isEmpty()) {
        mail->user = qEnvironmentVariable("YUNDO_SMTP_USER");
        mail->password = qEnvironmentVariable("YUNDO_SMTP_PASSWORD");
        return {};
    }
    QFile file(loginFile);
    // Mode 0644 is refused and 0640 passes, since only the read bit for others counts. A file that
    // doesn't exist has no permission bits, so it gets past this test and fails in open(), which
    // supplies the reason.
    if (file.permissions() & QFileDevice::ReadOther)
        return failure(QStringLiteral("--smtp-login-file must not be readable by other users"));
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read the SMTP login file: ") + file.errorString());
    // value() gives an empty string for a missing line, so a one-line file leads to an empty
    // password and not to an out-of-range access. The user is trimmed, but blanks may belong to a
    // password, so it loses only the carriage return of a Windows line end: "user\r\n pw \r\n"
    // gives "user" and " pw ".
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    mail->user = lines.value(0).trimmed();
    mail->password = lines.value(1);
    if (mail->password.endsWith(QLatin1Char('\r')))
        mail->password.chop(1);
    if (mail->user.isEmpty())
        return failure(QStringLiteral("the SMTP login file holds the user on its first line, the password on its second"));
    return {};
}

// Without --smtp the struct stays as it came and the other mail options are not looked at. With
// it, server, sender and timeout are checked before the login, so a mistake in these arguments is
// reported before the login file is touched.
Result<void> readMailOptions(const QCommandLineParser &parser, MailOptions *mail)
{
    if (!parser.isSet(QStringLiteral("smtp")))
        return {};
    const QUrl url(parser.value(QStringLiteral("smtp")), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("smtp") && url.scheme() != QLatin1String("smtps"))
        || url.host().isEmpty())
        return failure(QStringLiteral("--smtp needs smtp://HOST[:PORT] or smtps://HOST[:PORT]"));
    if (!url.userInfo().isEmpty())
        return failure(QStringLiteral("--smtp must not carry a login; use --smtp-login-file or YUNDO_SMTP_USER and"
                                      " YUNDO_SMTP_PASSWORD"));
    mail->smtpUrl = url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // An absent --mail-from reads as an empty string, which the "@" test refuses, so one test
    // covers both a missing and a malformed sender.
    mail->from = parser.value(QStringLiteral("mail-from"));
    if (!mail->from.contains(QLatin1Char('@')))
        return failure(QStringLiteral("--smtp needs --mail-from ADDRESS"));
    mail->allowPlain = parser.isSet(QStringLiteral("smtp-allow-plain"));
    if (Result<void> timeout = positiveInt(parser, QStringLiteral("smtp-timeout"), &mail->timeoutSeconds); !timeout)
        return timeout;
    return readSmtpLogin(parser, mail);
}

// A key file's text, checked to hold a key of the kind; a private key's file
// must not be readable by other users, and a public key's must not be
// writable by them: whoever could replace it could sign notifications.
Result<QByteArray> readKeyFile(const QString &option, const QString &path, RsaKey::Kind kind)
{
    if (path.isEmpty())
        return failure(QStringLiteral("--alipay-app-id needs --%1 FILE").arg(option));
    QFile file(path);
    // The two kinds are guarded differently. A private key must stay unread by others, so 0600
    // passes and 0644 fails; a public key may be read by all but not replaced, so 0644 passes and
    // 0664 fails.
    if (kind == RsaKey::Kind::Private && (file.permissions() & QFileDevice::ReadOther))
        return failure(QStringLiteral("--%1 must not be readable by other users").arg(option));
    if (kind == RsaKey::Kind::Public && (file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)))
        return failure(QStringLiteral("--%1 must not be writable by the group or other users").arg(option));
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read --%1: %2").arg(option, file.errorString()));
    const QByteArray text = file.read(64 * 1024);
    // The parsed key serves as a test and is dropped; the text is what the caller gets. A file
    // that doesn't parse as the wanted kind is thus reported while the options are read, not at
    // the first payment.
    if (const Result<RsaKey> key = RsaKey::parse(text, kind); !key)
        return failure(QStringLiteral("--%1: %2").arg(option, key.error()));
    return text;
}

// The application id switches Alipay on; the seller id and both key files are then required, while
// gateway and timeout may keep their defaults. Fields set before a failure are not reset, so the
// caller must discard the options on an error, as parseCommandLine does.
Result<void> readAlipayOptions(const QCommandLineParser &parser, AlipayOptions *alipay)
{
    if (!parser.isSet(QStringLiteral("alipay-app-id"))) {
        // These options mean nothing without the application id, so giving one is an error, which
        // brings a forgotten --alipay-app-id to light. The first of this list that is set gets
        // named, whatever the order typed.
        for (const char *name : {"alipay-private-key", "alipay-public-key", "alipay-seller-id", "alipay-gateway",
                                 "alipay-timeout"}) {
            if (parser.isSet(QLatin1String(name)))
                return failure(QStringLiteral("--%1 needs --alipay-app-id").arg(QLatin1String(name)));
        }
        return {};
    }
    alipay->appId = parser.value(QStringLiteral("alipay-app-id"));
    static const QRegularExpression appIdShape(QStringLiteral("^[0-9A-Za-z]{1,32}$"));
    if (!appIdShape.match(alipay->appId).hasMatch())
        return failure(QStringLiteral("--alipay-app-id needs the application id (letters and digits)"));
    // Without the merchant's id, a notification signed by Alipay for another
    // merchant's trade with a matching order number could not be told apart.
    alipay->sellerId = parser.value(QStringLiteral("alipay-seller-id"));
    static const QRegularExpression sellerIdShape(QStringLiteral("^[0-9]{1,32}$"));
    if (!sellerIdShape.match(alipay->sellerId).hasMatch())
        return failure(QStringLiteral("--alipay-app-id needs --alipay-seller-id ID (the merchant's partner id, digits)"));
    if (parser.isSet(QStringLiteral("alipay-gateway"))) {
        const QUrl url(parser.value(QStringLiteral("alipay-gateway")), QUrl::StrictMode);
        // isLoopback() works on numeric addresses. A host name makes a null address, which is not
        // loopback, so localhost has to be compared by name. No lookup takes place: another name
        // that resolves to this machine doesn't count as local.
        const bool local = QHostAddress(url.host()).isLoopback() || url.host() == QLatin1String("localhost");
        // With https any host will do, with http only a local one. Unlike the mail URL, this one
        // keeps its path, which is part of the gateway's address.
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
            || !(url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && local)))
            return failure(QStringLiteral("--alipay-gateway needs https://HOST/PATH (http:// only on this machine)"));
        alipay->gatewayUrl = url.toString();
    }
    if (Result<void> timeout = positiveInt(parser, QStringLiteral("alipay-timeout"), &alipay->timeoutSeconds); !timeout)
        return timeout;
    // Both keys are read into locals and stored only after both have parsed, so a failure in the
    // second doesn't leave the first behind.
    const Result<QByteArray> privateKey = readKeyFile(QStringLiteral("alipay-private-key"),
                                                      parser.value(QStringLiteral("alipay-private-key")),
                                                      RsaKey::Kind::Private);
    if (!privateKey)
        return failure(privateKey.error());
    const Result<QByteArray> publicKey = readKeyFile(QStringLiteral("alipay-public-key"),
                                                     parser.value(QStringLiteral("alipay-public-key")),
                                                     RsaKey::Kind::Public);
    if (!publicKey)
        return failure(publicKey.error());
    alipay->privateKey = *privateKey;
    alipay->alipayPublicKey = *publicKey;
    return {};
}

} // namespace

// The arguments must start with the program's name, which the parser skips. Everything goes into a
// local CommandLine returned at the very end, so on failure the caller has a message and no
// options. The chosen task is only recorded here, for the caller to run.
Result<CommandLine> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // parse() hands errors back, where process() would print them and exit by itself. In exchange
    // it doesn't act on --help, which is why that is done by hand below.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // showHelp() prints the text and ends the process with code 0. It comes before the --data test
    // so that --help works on its own.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.isSet(QStringLiteral("data")))
        return failure(QStringLiteral("--data DIR is required"));

    CommandLine line;
    ServerOptions &options = line.server;
    // Made absolute against the current directory now, so a later change of directory can't move
    // the folder. The default database path further down is built from it.
    options.dataDir = QDir(parser.value(QStringLiteral("data"))).absolutePath();
    if (parser.isSet(QStringLiteral("listen")) && !options.listenAddress.setAddress(parser.value(QStringLiteral("listen"))))
        return failure(QStringLiteral("--listen needs an IP address"));
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        // positiveInt() can't serve here because 0 is a valid choice, asking for a free port. The
        // range is tested before the narrowing cast, which would silently turn 70000 into 4464. A
        // negative number already fails in toUInt().
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port > 65535)
            return failure(QStringLiteral("--port needs a number from 0 to 65535"));
        options.port = static_cast<quint16>(port);
    }
    if (!positiveInt(parser, QStringLiteral("token-days"), &options.accounts.tokenLifetimeDays)
        || !positiveInt(parser, QStringLiteral("trial-days"), &options.accounts.trialDays))
        return failure(QStringLiteral("--token-days and --trial-days need a positive number"));
    // The options count seconds and the limits milliseconds, so defaults are converted here and
    // back after the loop. A default of 10000 ms becomes 10 and, with the option absent, returns
    // as 10000; one that isn't a whole number of seconds would lose its fraction.
    int headerTimeout = options.limits.headerTimeoutMs / 1000;
    int idleTimeout = options.limits.idleTimeoutMs / 1000;
    int logMaxKb = 10240;
    // Each pair ties an option to the int it fills, which already holds its default. Some pointers
    // aim at the three locals above, so those may be copied into their final fields only after the
    // loop. Another positive number needs one more pair here and its entry in addOptions().
    for (const auto &[name, value] : {std::pair{QStringLiteral("max-connections"), &options.limits.maxConnections},
                                      std::pair{QStringLiteral("header-timeout"), &headerTimeout},
                                      std::pair{QStringLiteral("idle-timeout"), &idleTimeout},
                                      std::pair{QStringLiteral("password-workers"), &options.passwordWorkers},
                                      std::pair{QStringLiteral("max-password-jobs"), &options.maxPasswordJobs},
                                      std::pair{QStringLiteral("database-workers"), &options.databaseWorkers},
                                      std::pair{QStringLiteral("max-database-jobs"), &options.maxDatabaseJobs},
                                      std::pair{QStringLiteral("log-max-kb"), &logMaxKb}}) {
        if (Result<void> parsed = positiveInt(parser, name, value); !parsed)
            return failure(parsed.error());
    }
    options.reusePort = parser.isSet(QStringLiteral("reuse-port"));
    options.limits.headerTimeoutMs = headerTimeout * 1000;
    options.limits.idleTimeoutMs = idleTimeout * 1000;
    // Widened before multiplying: 10240 gives 10485760 bytes, but from 2097152 KB on the product
    // would no longer fit an int.
    line.logMaxBytes = qint64(logMaxKb) * 1024;
    // Stay clear of the descriptor limit, where accepting would fail over and over.
    rlimit files{};
    // Holds 64 descriptors back for whatever isn't a client connection. With a soft limit of 1024
    // the ceiling is 960, so 512 connections stay 512; with 256 it is 192; with 50 the difference
    // is -14 and the outer max() leaves 1. An unlimited or unreadable limit changes nothing. This
    // has to follow the loop above, which would otherwise overwrite the reduced value with the one
    // from the command line.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        options.limits.maxConnections = std::max<int>(
            1, std::min<qint64>(options.limits.maxConnections, qint64(files.rlim_cur) - 64));
    // Tells an absent option, which keeps the default, from one given with an empty text, which is
    // refused.
    if (parser.isSet(QStringLiteral("reset-password"))) {
        options.accounts.resetPassword = parser.value(QStringLiteral("reset-password"));
        if (options.accounts.resetPassword.isEmpty())
            return failure(QStringLiteral("--reset-password must not be empty"));
    }
    // values() returns each occurrence, so the option may be repeated. One unreadable range fails
    // the whole command line: if it were skipped, requests through that proxy would be put down to
    // the proxy's own address.
    for (const QString &text : parser.values(QStringLiteral("trusted-proxy"))) {
        const std::optional<ClientSource::Network> range = ClientSource::parseNetwork(text);
        if (!range)
            return failure(QStringLiteral("--trusted-proxy needs an address range such as 10.0.0.0/8, not %1").arg(text));
        options.trustedProxies.append(*range);
    }
    // A base typed with trailing slashes ends up the same as one without. An absent option gives
    // an empty string, on which the loop stops at once.
    options.publicUrl = parser.value(QStringLiteral("public-url"));
    while (options.publicUrl.endsWith(QLatin1Char('/')))
        options.publicUrl.chop(1);

    if (Result<void> mail = readMailOptions(parser, &options.mail); !mail)
        return failure(mail.error());
    options.billing.demoPayments = parser.isSet(QStringLiteral("demo-payments"));
    if (Result<void> alipay = readAlipayOptions(parser, &options.alipay); !alipay)
        return failure(alipay.error());

    line.database = parser.isSet(QStringLiteral("database"))
        ? parser.value(QStringLiteral("database"))
        : QDir(options.dataDir).filePath(QStringLiteral("server.sqlite"));
    // Absent options become empty strings here, not failures. For the seed path,
    // loadSeedIfNeeded() takes an empty one as nothing to load.
    line.seedFile = parser.value(QStringLiteral("seed"));
    line.logFile = parser.value(QStringLiteral("log"));
    line.nodeLines = parser.value(QStringLiteral("node-lines"));
    // Unlike --port, this refuses 0: the number is a base to which line ids are added, so it has
    // to be a definite port.
    if (parser.isSet(QStringLiteral("line-api-port"))) {
        bool ok = false;
        line.lineApiPort = parser.value(QStringLiteral("line-api-port")).toInt(&ok);
        if (!ok || line.lineApiPort < 1 || line.lineApiPort > 65535)
            return failure(QStringLiteral("--line-api-port needs a port number"));
    }
    // The order of this table decides, not the order typed: --list-lines together with --add-user
    // gives AddUser, because the loop stops at the first name that is set. One call therefore
    // carries one task. With none set, task keeps the default that CommandLine gives it.
    for (const auto &[name, task] : {std::pair{QStringLiteral("add-admin"), CommandLine::Task::AddAdmin},
                                     std::pair{QStringLiteral("add-user"), CommandLine::Task::AddUser},
                                     std::pair{QStringLiteral("write-line-servers"), CommandLine::Task::WriteLineServers},
                                     std::pair{QStringLiteral("list-lines"), CommandLine::Task::ListLines},
                                     std::pair{QStringLiteral("put-line"), CommandLine::Task::PutLine},
                                     std::pair{QStringLiteral("retire-line"), CommandLine::Task::RetireLine},
                                     std::pair{QStringLiteral("order-lines"), CommandLine::Task::OrderLines},
                                     std::pair{QStringLiteral("list-packages"), CommandLine::Task::ListPackages},
                                     std::pair{QStringLiteral("put-package"), CommandLine::Task::PutPackage},
                                     std::pair{QStringLiteral("retire-package"), CommandLine::Task::RetirePackage},
                                     std::pair{QStringLiteral("order-packages"), CommandLine::Task::OrderPackages},
                                     std::pair{QStringLiteral("import-seed"), CommandLine::Task::ImportSeed},
                                     std::pair{QStringLiteral("add-node"), CommandLine::Task::AddNode},
                                     std::pair{QStringLiteral("list-nodes"), CommandLine::Task::ListNodes},
                                     std::pair{QStringLiteral("rotate-node-key"), CommandLine::Task::RotateNodeKey},
                                     std::pair{QStringLiteral("end-account-time"), CommandLine::Task::EndAccountTime}}) {
        if (parser.isSet(name)) {
            line.task = task;
            // Empty for switches such as --list-lines, which take no value. For the others it is
            // the text as typed, not checked here.
            line.taskArgument = parser.value(name);
            break;
        }
    }
    return line;
}
