// networksetup: a stand-in for the macOS tool of the same name, for Linux.
//
// It answers the proxy commands the client uses with what the macOS tool
// prints, byte for byte, and keeps a few network services and their proxy
// settings in a JSON file: the file named by NETWORKSETUP_STATE, or
// $XDG_STATE_HOME/yundo-vpn/networksetup.json (~/.local/state when unset).
// Without a file the services are "Wi-Fi" and "USB 10/100/1000 LAN" (enabled)
// and "Bluetooth PAN" (disabled).
//
// State file:
//   {"services": [{"name": "Wi-Fi", "enabled": true,
//                  "socks":     {"enabled": false, "server": "", "port": 0},
//                  "web":       {...}, "secureweb": {...},
//                  "autoproxy": {"enabled": false, "url": ""},
//                  "autodiscovery": false}, ...]}
//
// Every command holds a lock file beside the state while it reads and writes,
// and the state is replaced by rename, so concurrent calls never lose or
// corrupt a change.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInvalid = 4;
// Older macOS releases report a missing service with 8, newer ones with 0.
constexpr int kExitNotFound = 8;
constexpr int kExitStateError = 1;

const char kInvalidParameters[] = "** Error: The parameters were not valid.\n";
const char kNotFound[] = "** Error: Unable to find item in network database.\n";

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void err(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

QString statePath()
{
    const QString configured = qEnvironmentVariable("NETWORKSETUP_STATE");
    if (!configured.isEmpty())
        return configured;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/yundo-vpn/networksetup.json");
}

QJsonObject emptyProxy()
{
    return {{QStringLiteral("enabled"), false}, {QStringLiteral("server"), QString()}, {QStringLiteral("port"), 0}};
}

QJsonObject newService(const QString &name, bool enabled)
{
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("socks"), emptyProxy()},
        {QStringLiteral("web"), emptyProxy()},
        {QStringLiteral("secureweb"), emptyProxy()},
        {QStringLiteral("autoproxy"), QJsonObject{{QStringLiteral("enabled"), false}, {QStringLiteral("url"), QString()}}},
        {QStringLiteral("autodiscovery"), false},
    };
}

QJsonArray defaultServices()
{
    return {
        newService(QStringLiteral("Wi-Fi"), true),
        newService(QStringLiteral("USB 10/100/1000 LAN"), true),
        newService(QStringLiteral("Bluetooth PAN"), false),
    };
}

class State
{
public:
    explicit State(QString path) : m_path(std::move(path)) {}

    bool load(QString *error)
    {
        QFile file(m_path);
        if (!file.exists()) {
            m_services = defaultServices();
            return true;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!document.isObject() || !document.object().value(QStringLiteral("services")).isArray()) {
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("no service list");
            return false;
        }
        m_services = document.object().value(QStringLiteral("services")).toArray();
        return true;
    }

    bool save(QString *error) const
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("services"), m_services}}).toJson());
        if (!file.commit()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }

    const QJsonArray &services() const { return m_services; }

    int indexOf(const QString &name) const
    {
        for (qsizetype i = 0; i < m_services.size(); ++i) {
            if (m_services.at(i).toObject().value(QStringLiteral("name")).toString() == name)
                return static_cast<int>(i);
        }
        return -1;
    }

    QJsonObject service(int index) const { return m_services.at(index).toObject(); }
    void setService(int index, const QJsonObject &service) { m_services.replace(index, service); }

private:
    QString m_path;
    QJsonArray m_services;
};

std::optional<bool> parseSwitch(const QString &text)
{
    if (text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

bool isEmptyWord(const QString &text)
{
    return text.compare(QLatin1String("empty"), Qt::CaseInsensitive) == 0;
}

QString proxyKey(const QString &command)
{
    const QString c = command.toLower();
    if (c.contains(QLatin1String("securewebproxy")))
        return QStringLiteral("secureweb");
    if (c.contains(QLatin1String("webproxy")))
        return QStringLiteral("web");
    return QStringLiteral("socks");
}

QString printProxy(const QJsonObject &proxy)
{
    return QStringLiteral("Enabled: ") + (proxy.value(QStringLiteral("enabled")).toBool() ? QStringLiteral("Yes") : QStringLiteral("No"))
        + QStringLiteral("\nServer: ") + proxy.value(QStringLiteral("server")).toString()
        + QStringLiteral("\nPort: ") + QString::number(proxy.value(QStringLiteral("port")).toInt())
        + QStringLiteral("\nAuthenticated Proxy Enabled: 0\n");
}

int usage()
{
    err(QStringLiteral("Usage: networksetup -listallnetworkservices\n"
                       "       networksetup -get{socksfirewall,web,secureweb}proxy SERVICE\n"
                       "       networksetup -set{socksfirewall,web,secureweb}proxy SERVICE HOST PORT\n"
                       "       networksetup -set{socksfirewall,web,secureweb}proxystate SERVICE on|off\n"
                       "       networksetup -setsocksfirewallactive SERVICE on|off\n"
                       "       networksetup -setautoproxystate|-setproxyautodiscovery SERVICE on|off\n"
                       "       networksetup -getautoproxyurl|-getproxyautodiscovery SERVICE\n"
                       "       networksetup -setnetworkserviceenabled SERVICE on|off\n"
                       "       networksetup -getnetworkserviceenabled SERVICE\n"));
    return kExitInvalid;
}

// One command against the loaded state. Returns the exit code; sets *changed
// when the state must be written back.
int execute(const QStringList &args, State &state, bool *changed)
{
    const QString command = args.value(0).toLower();

    if (command == QLatin1String("-listallnetworkservices")) {
        QString text = QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n");
        for (const QJsonValue &value : state.services()) {
            const QJsonObject service = value.toObject();
            if (!service.value(QStringLiteral("enabled")).toBool(true))
                text += QLatin1Char('*');
            text += service.value(QStringLiteral("name")).toString() + QLatin1Char('\n');
        }
        out(text);
        return kExitOk;
    }

    struct Shape {
        const char *name;
        int arguments; // after the command, the service included
        bool serviceCommand; // reports an unknown name as "not a recognized network service"
    };
    static const Shape shapes[] = {
        {"-getsocksfirewallproxy", 1, false},    {"-getwebproxy", 1, false},
        {"-getsecurewebproxy", 1, false},        {"-setsocksfirewallproxy", 3, false},
        {"-setwebproxy", 3, false},              {"-setsecurewebproxy", 3, false},
        {"-setsocksfirewallproxystate", 2, false}, {"-setsocksfirewallactive", 2, false},
        {"-setwebproxystate", 2, false},         {"-setsecurewebproxystate", 2, false},
        {"-setautoproxystate", 2, false},        {"-getautoproxyurl", 1, false},
        {"-setproxyautodiscovery", 2, false},    {"-getproxyautodiscovery", 1, false},
        {"-setnetworkserviceenabled", 2, true},  {"-getnetworkserviceenabled", 1, true},
    };
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes) {
        if (command == QLatin1String(candidate.name))
            shape = &candidate;
    }
    if (!shape)
        return usage();

    // The set-proxy commands also take "authenticated USER PASSWORD".
    const qsizetype given = args.size() - 1;
    const bool setsProxy = command.endsWith(QLatin1String("proxy")) && command.startsWith(QLatin1String("-set"));
    if (given < shape->arguments || (given > shape->arguments && !(setsProxy && given == shape->arguments + 3))) {
        out(QString::fromLatin1(kInvalidParameters));
        return kExitInvalid;
    }
    const QString name = args.at(1);
    if (name.isEmpty()) {
        out(QString::fromLatin1(kInvalidParameters));
        return kExitInvalid;
    }
    const int index = state.indexOf(name);
    if (index < 0) {
        if (shape->serviceCommand) {
            out(name + QStringLiteral(" is not a recognized network service.\n") + QString::fromLatin1(kInvalidParameters));
            return kExitInvalid;
        }
        out(QString::fromLatin1(kNotFound));
        return kExitNotFound;
    }
    QJsonObject service = state.service(index);

    if (command == QLatin1String("-getnetworkserviceenabled")) {
        out(service.value(QStringLiteral("enabled")).toBool(true) ? QStringLiteral("Enabled\n") : QStringLiteral("Disabled\n"));
        return kExitOk;
    }
    if (command == QLatin1String("-getautoproxyurl")) {
        const QJsonObject auto_ = service.value(QStringLiteral("autoproxy")).toObject();
        const QString url = auto_.value(QStringLiteral("url")).toString();
        out(QStringLiteral("URL: ") + (url.isEmpty() ? QStringLiteral("(null)") : url)
            + QStringLiteral("\nEnabled: ") + (auto_.value(QStringLiteral("enabled")).toBool() ? QStringLiteral("Yes") : QStringLiteral("No"))
            + QLatin1Char('\n'));
        return kExitOk;
    }
    if (command == QLatin1String("-getproxyautodiscovery")) {
        out(QStringLiteral("Auto Proxy Discovery: ")
            + (service.value(QStringLiteral("autodiscovery")).toBool() ? QStringLiteral("On") : QStringLiteral("Off"))
            + QLatin1Char('\n'));
        return kExitOk;
    }
    if (command.startsWith(QLatin1String("-get"))) {
        out(printProxy(service.value(proxyKey(command)).toObject()));
        return kExitOk;
    }

    if (setsProxy) {
        const QString host = isEmptyWord(args.at(2)) ? QString() : args.at(2);
        bool numeric = false;
        const int port = isEmptyWord(args.at(3)) ? 0 : args.at(3).toInt(&numeric);
        if (!isEmptyWord(args.at(3)) && (!numeric || port < 0 || port > 65535)) {
            out(QString::fromLatin1(kInvalidParameters));
            return kExitInvalid;
        }
        // As on macOS, setting the proxy also switches it on.
        service.insert(proxyKey(command), QJsonObject{
            {QStringLiteral("enabled"), true}, {QStringLiteral("server"), host}, {QStringLiteral("port"), port}});
    } else {
        const std::optional<bool> on = parseSwitch(args.at(2));
        if (!on) {
            out(QString::fromLatin1(kInvalidParameters));
            return kExitInvalid;
        }
        if (command == QLatin1String("-setnetworkserviceenabled")) {
            service.insert(QStringLiteral("enabled"), *on);
        } else if (command == QLatin1String("-setproxyautodiscovery")) {
            service.insert(QStringLiteral("autodiscovery"), *on);
        } else {
            const QString key = command == QLatin1String("-setautoproxystate") ? QStringLiteral("autoproxy")
                                                                                : proxyKey(command);
            QJsonObject setting = service.value(key).toObject();
            setting.insert(QStringLiteral("enabled"), *on);
            service.insert(key, setting);
        }
    }
    state.setService(index, service);
    *changed = true;
    return kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        return usage();

    const QString path = statePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.lock()) {
        err(QStringLiteral("networksetup: cannot lock %1\n").arg(path));
        return kExitStateError;
    }

    State state(path);
    QString error;
    if (!state.load(&error)) {
        err(QStringLiteral("networksetup: cannot read %1: %2\n").arg(path, error));
        return kExitStateError;
    }
    bool changed = false;
    const int code = execute(args, state, &changed);
    if (changed && !state.save(&error)) {
        err(QStringLiteral("networksetup: cannot write %1: %2\n").arg(path, error));
        return kExitStateError;
    }
    std::fflush(stdout);
    return code;
}
