/*
 * Turns the command line into a checked NodeOptions, or a text that says what is wrong.
 * parseNodeOptions stops at the first problem, and reads the key through readNodeKey only once the
 * backend URL has passed. isLoopbackHost decides both whether plain http is allowed and whether
 * the core's API address is accepted. The rest of the agent relies on these checks and does not
 * repeat them.
 */
#include "NodeOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <sys/stat.h>

bool isLoopbackHost(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

Result<QString> readNodeKey(const QString &path)
{
    struct stat info {};
    // stat follows symbolic links, so the mode tested below is that of the file the key is really
    // in.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return failure(QStringLiteral("cannot read the node key file %1").arg(path));
    // One group or other bit is enough to refuse, execute included: 0600 and 0400 pass, while 0640
    // fails and is shown as 640.
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return failure(QStringLiteral("the node key file %1 is open to others (mode %2): chmod 600 it")
                           .arg(path)
                           .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read the node key file %1").arg(path));
    // Trimming drops the newline an editor leaves at the end, so a newline still present means
    // more than one line of text.
    const QString key = QString::fromUtf8(file.readAll()).trimmed();
    if (key.isEmpty() || key.contains(QLatin1Char('\n')))
        return failure(QStringLiteral("the node key file %1 must hold the key on one line").arg(path));
    return key;
}

Result<NodeOptions> parseNodeOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("backend"), QStringLiteral("The backend's URL (https; http on loopback only)."),
         QStringLiteral("URL")},
        {QStringLiteral("node-id"), QStringLiteral("This node's id."), QStringLiteral("ID")},
        {QStringLiteral("node-key-file"), QStringLiteral("File holding the node key (mode 600)."),
         QStringLiteral("FILE")},
        {QStringLiteral("core-api"), QStringLiteral("The core's gRPC API, on loopback."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("inbound-tag"),
         QStringLiteral("An inbound of the core and its protocol (vmess, vless, trojan); repeat for each."),
         QStringLiteral("TAG=PROTOCOL")},
        {QStringLiteral("state-dir"), QStringLiteral("Folder for the last user list and unreported traffic."),
         QStringLiteral("DIR")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between rounds (default 60)."), QStringLiteral("S"),
         QStringLiteral("60")},
    });
    parser.addHelpOption();
    // parse reports errors back, where process would print them and exit by itself; main decides
    // the exit code.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // Comes before the required options are checked, so that --help works alone. main recognises
    // this case by the non-empty help text.
    if (parser.isSet(QStringLiteral("help"))) {
        NodeOptions help;
        help.help = parser.helpText();
        return help;
    }
    for (const char *required : {"backend", "node-id", "node-key-file", "core-api", "inbound-tag", "state-dir"}) {
        if (!parser.isSet(QString::fromLatin1(required)))
            return failure(QStringLiteral("--%1 is required").arg(QString::fromLatin1(required)));
    }

    NodeOptions options;
    options.backend = QUrl(parser.value(QStringLiteral("backend")));
    const bool tls = options.backend.scheme() == QLatin1String("https");
    const bool loopbackHttp = options.backend.scheme() == QLatin1String("http") && isLoopbackHost(options.backend.host());
    if (!options.backend.isValid() || options.backend.host().isEmpty() || !(tls || loopbackHttp))
        return failure(QStringLiteral("--backend must be an https URL (plain http only to a loopback address)"));

    options.nodeId = parser.value(QStringLiteral("node-id"));
    const Result<QString> key = readNodeKey(parser.value(QStringLiteral("node-key-file")));
    if (!key)
        return failure(key.error());
    // The dot belongs to the test: without it, a key starting with node10. would pass for a node
    // called node1.
    if (!key->startsWith(options.nodeId + QLatin1Char('.')))
        return failure(QStringLiteral("the key in the node key file is not node %1's").arg(options.nodeId));
    options.nodeKey = *key;

    options.coreApi = parser.value(QStringLiteral("core-api"));
    const qsizetype colon = options.coreApi.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon < 0 ? 0 : options.coreApi.mid(colon + 1).toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535 || !isLoopbackHost(options.coreApi.left(colon)))
        return failure(QStringLiteral("--core-api must be a loopback address and port, e.g. 127.0.0.1:10085"));

    for (const QString &value : parser.values(QStringLiteral("inbound-tag"))) {
        const QString tag = value.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign: line-in=vmess gives vmess, a=b=vmess gives
        // b=vmess and is refused, and a value without the sign gives an empty protocol, refused
        // too. The match is case-sensitive, as the string later selects the account type and the
        // user's secret.
        const QString protocol = value.section(QLatin1Char('='), 1);
        if (tag.isEmpty()
            || !QStringList{QStringLiteral("vmess"), QStringLiteral("vless"), QStringLiteral("trojan")}.contains(protocol))
            return failure(QStringLiteral("--inbound-tag %1: expected TAG=vmess, TAG=vless or TAG=trojan").arg(value));
        options.inbounds.append({tag, protocol});
    }

    options.stateDir = parser.value(QStringLiteral("state-dir"));
    bool intervalOk = false;
    options.intervalSeconds = parser.value(QStringLiteral("interval")).toInt(&intervalOk);
    // Zero would let the agent's rounds follow each other without a pause. The default of 60
    // reaches this check as text, like a given value.
    if (!intervalOk || options.intervalSeconds < 1 || options.intervalSeconds > 3600)
        return failure(QStringLiteral("--interval must be between 1 and 3600 seconds"));
    return options;
}
