// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include "tunnel/proxy/gnome/GSettingsProxySetting.h"
#include "tunnel/proxy/gnome/GnomeProxyModule.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

const char kProxySchema[] = "org.gnome.system.proxy";
const char kSocksSchema[] = "org.gnome.system.proxy.socks";

// The keys the client changes, by the names the journal records.
const QString kMode = QStringLiteral("mode");
const QString kSocksHost = QStringLiteral("socks.host");
const QString kSocksPort = QStringLiteral("socks.port");

bool schemaInstalled(GSettingsSchemaSource *source, const char *id)
{
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

// Whether what GSettings writes reaches other programs: the memory backend
// (no dconf installed) keeps it in this process only.
bool backendIsShared()
{
    GSettingsBackend *backend = g_settings_backend_get_default();
    const char *type = G_OBJECT_TYPE_NAME(backend);
    const bool shared = std::strcmp(type, "GMemorySettingsBackend") != 0 && std::strcmp(type, "GNullSettingsBackend") != 0;
    g_object_unref(backend);
    return shared;
}

QString takeText(gchar *text)
{
    const QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

// dconf's engine keeps the database mapped and opens it again only when
// dconf-service marks it changed, in a file under the runtime folder. A
// client whose runtime folder is not the service's is never told: its own
// engine goes on reading what it mapped first. A new engine maps the
// database as the service last wrote it, as every other program reads it.
bool isDconf(GSettingsBackend *backend)
{
    return std::strcmp(G_OBJECT_TYPE_NAME(backend), "DConfSettingsBackend") == 0;
}

QString effectiveFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The runtime folder dconf marks its changes in, as a process with this
// environment (NAME=value, NUL-separated) computes it: GLib falls back to
// the cache folder.
QString runtimeFolderOf(const QByteArray &environment)
{
    QString runtime, cache, home;
    for (const QByteArray &entry : environment.split('\0')) {
        const auto valueOf = [&](const char *name) -> std::optional<QString> {
            const QByteArray prefix = QByteArray(name) + '=';
            return entry.startsWith(prefix) ? std::optional(QFile::decodeName(entry.mid(prefix.size()))) : std::nullopt;
        };
        if (const auto value = valueOf("XDG_RUNTIME_DIR"))
            runtime = *value;
        else if (const auto value = valueOf("XDG_CACHE_HOME"))
            cache = *value;
        else if (const auto value = valueOf("HOME"))
            home = *value;
    }
    if (!runtime.isEmpty())
        return runtime;
    return cache.isEmpty() ? home + QStringLiteral("/.cache") : cache;
}

// The runtime folder of the dconf-service on this session's bus, read from
// its environment; nothing when it cannot be told (no service running, no
// access to its process).
std::optional<QString> dconfServiceRuntimeFolder()
{
    // The process's shared connection, which dconf's engine has opened by
    // the first write: no second connection for one call.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "ca.desrt.dconf"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (pid == 0 || !environ.open(QIODevice::ReadOnly))
        return std::nullopt;
    return runtimeFolderOf(environ.readAll());
}

void warnWhenRuntimeFoldersDiffer()
{
    const std::optional<QString> service = dconfServiceRuntimeFolder();
    const QString own = QFile::decodeName(g_get_user_runtime_dir());
    if (!service || effectiveFolder(*service) == effectiveFolder(own))
        return;
    qWarning().noquote() << QStringLiteral(
                                "[DesktopProxy] ⚠️ 本程序的运行目录 (%1) 与 dconf 服务的运行目录 (%2) 不同："
                                "从本程序启动的程序可能读到过时的代理设置，请在桌面会话中启动本程序")
                                .arg(own, *service);
}

} // namespace

std::unique_ptr<GSettingsProxySetting> GSettingsProxySetting::open()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!schemaInstalled(source, kProxySchema) || !schemaInstalled(source, kSocksSchema) || !backendIsShared())
        return nullptr;
    return std::unique_ptr<GSettingsProxySetting>(
        new GSettingsProxySetting(g_settings_new(kProxySchema), g_settings_new(kSocksSchema)));
}

GSettingsProxySetting::GSettingsProxySetting(GSettings *proxy, GSettings *socks)
    : m_proxy(proxy)
    , m_socks(socks)
{
}

// The two schemas as every other program reads them now: over a new dconf
// engine, or the long-lived ones where the backend is not dconf.
struct GSettingsProxySetting::FreshRead {
    explicit FreshRead(const GSettingsProxySetting &setting)
    {
        GSettingsBackend *current = g_settings_backend_get_default();
        if (isDconf(current)) {
            backend = G_SETTINGS_BACKEND(g_object_new(G_OBJECT_TYPE(current), nullptr));
            proxy = g_settings_new_with_backend(kProxySchema, backend);
            socks = g_settings_new_with_backend(kSocksSchema, backend);
        } else {
            proxy = G_SETTINGS(g_object_ref(setting.m_proxy));
            socks = G_SETTINGS(g_object_ref(setting.m_socks));
        }
        g_object_unref(current);
    }
    ~FreshRead()
    {
        g_object_unref(socks);
        g_object_unref(proxy);
        if (backend)
            g_object_unref(backend);
    }
    FreshRead(const FreshRead &) = delete;
    FreshRead &operator=(const FreshRead &) = delete;

    GSettingsBackend *backend = nullptr;
    GSettings *proxy = nullptr;
    GSettings *socks = nullptr;
};

GSettingsProxySetting::~GSettingsProxySetting()
{
    g_object_unref(m_socks);
    g_object_unref(m_proxy);
}

QString GSettingsProxySetting::name() const
{
    return QString::fromLatin1(kProxySchema);
}

namespace {

struct Key {
    GSettings *settings;
    const char *name;
};

std::optional<QString> userValue(Key key)
{
    GVariant *value = g_settings_get_user_value(key.settings, key.name);
    if (!value)
        return std::nullopt;
    QString text = takeText(g_variant_print(value, FALSE));
    g_variant_unref(value);
    return text;
}

Result<> writeKey(Key key, const std::optional<QString> &text)
{
    if (!text) {
        g_settings_reset(key.settings, key.name);
        return {};
    }
    GVariant *current = g_settings_get_value(key.settings, key.name);
    const QByteArray utf8 = text->toUtf8();
    GError *error = nullptr;
    GVariant *value = g_variant_parse(g_variant_get_type(current), utf8.constData(), nullptr, nullptr, &error);
    g_variant_unref(current);
    if (!value) {
        const QString reason = QString::fromUtf8(error->message);
        g_error_free(error);
        return Failure{QStringLiteral("%1: %2").arg(QString::fromLatin1(key.name), reason)};
    }
    // Takes the floating reference.
    if (!g_settings_set_value(key.settings, key.name, value))
        return Failure{QStringLiteral("%1 is not writable or out of range").arg(QString::fromLatin1(key.name))};
    return {};
}

} // namespace

ProxySnapshot GSettingsProxySetting::read()
{
    const FreshRead fresh(*this);
    return {{kMode, userValue({fresh.proxy, "mode"})},
            {kSocksHost, userValue({fresh.socks, "host"})},
            {kSocksPort, userValue({fresh.socks, "port"})}};
}

ProxySnapshot GSettingsProxySetting::pointingAt(const QString &host, quint16 port) const
{
    GVariant *hostValue = g_variant_ref_sink(g_variant_new_string(host.toUtf8().constData()));
    const QString quotedHost = takeText(g_variant_print(hostValue, FALSE));
    g_variant_unref(hostValue);
    return {{kMode, QStringLiteral("'manual'")}, {kSocksHost, quotedHost}, {kSocksPort, QString::number(port)}};
}

bool GSettingsProxySetting::pointsAt(const QString &host, quint16 port)
{
    const FreshRead fresh(*this);
    return takeText(g_settings_get_string(fresh.proxy, "mode")) == QLatin1String("manual")
        && takeText(g_settings_get_string(fresh.socks, "host")) == host
        && g_settings_get_int(fresh.socks, "port") == port;
}

Result<> GSettingsProxySetting::write(const ProxySnapshot &values)
{
    // One change of dconf for all keys: readers see the mode and the
    // address switch together (never the manual mode with another proxy's
    // address), and dconf-service writes its database once, not per key.
    // The SOCKS keys are the proxy schema's child, so they share its batch.
    GSettings *batch = g_settings_new(kProxySchema);
    g_settings_delay(batch);
    GSettings *socks = g_settings_get_child(batch, "socks");
    const QList<std::pair<Key, QString>> keys{
        {{batch, "mode"}, kMode}, {{socks, "host"}, kSocksHost}, {{socks, "port"}, kSocksPort}};
    QStringList failures;
    for (const auto &[key, name] : keys) {
        if (!values.contains(name))
            continue;
        if (const Result<> written = writeKey(key, values.value(name)); !written)
            failures << written.error();
    }
    g_settings_apply(batch);
    g_object_unref(socks);
    g_object_unref(batch);
    // Every write has reached the backend (dconf) and been acknowledged
    // before the caller reads back or goes on.
    g_settings_sync();
    // Once, after the first write: dconf-service runs by then.
    if (!m_runtimeChecked) {
        m_runtimeChecked = true;
        warnWhenRuntimeFoldersDiffer();
    }
    if (!failures.isEmpty())
        return Failure{failures.join(QStringLiteral("; "))};
    return {};
}

extern "C" Q_DECL_EXPORT IDesktopProxySetting *yundo_gnome_proxy_setting_open()
{
    return GSettingsProxySetting::open().release();
}
