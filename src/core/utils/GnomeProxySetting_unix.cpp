// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include "utils/GnomeProxySetting.h"

#include <cstring>

namespace {

const char kProxySchema[] = "org.gnome.system.proxy";
const char kSocksSchema[] = "org.gnome.system.proxy.socks";

// The keys the client changes, by the names the journal records.
const QString kMode = QStringLiteral("mode");
// Journal names only: the prefix sets them apart from the mode key, while GSettings itself knows
// these two as "host" and "port" in the socks schema.
const QString kSocksHost = QStringLiteral("socks.host");
const QString kSocksPort = QStringLiteral("socks.port");

// Looks the schema up before anyone calls g_settings_new(), which aborts the whole process when a
// schema is not installed. The source is null when the system has no schemas at all, and TRUE
// extends the search to parent sources.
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
    // This call returns a reference of our own, hence the unref once the type name has been
    // compared.
    GSettingsBackend *backend = g_settings_backend_get_default();
    const char *type = G_OBJECT_TYPE_NAME(backend);
    const bool shared = std::strcmp(type, "GMemorySettingsBackend") != 0 && std::strcmp(type, "GNullSettingsBackend") != 0;
    g_object_unref(backend);
    return shared;
}

// Takes ownership of a string GLib allocated: copies it, then frees it, so callers can wrap a GLib
// getter directly.
QString takeText(gchar *text)
{
    const QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

} // namespace

std::unique_ptr<GnomeProxySetting> GnomeProxySetting::open()
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!schemaInstalled(source, kProxySchema) || !schemaInstalled(source, kSocksSchema) || !backendIsShared())
        return nullptr;
    return std::unique_ptr<GnomeProxySetting>(
        new GnomeProxySetting(g_settings_new(kProxySchema), g_settings_new(kSocksSchema)));
}

GnomeProxySetting::GnomeProxySetting(GSettings *proxy, GSettings *socks)
    : m_proxy(proxy)
    , m_socks(socks)
{
}

GnomeProxySetting::~GnomeProxySetting()
{
    g_object_unref(m_socks);
    g_object_unref(m_proxy);
}

QString GnomeProxySetting::name() const
{
    return QString::fromLatin1(kProxySchema);
}

namespace {

struct Key {
    GSettings *settings;
    const char *name;
};

// Gives the value as GVariant text, the form writeKey() parses back: a mode prints as 'manual'
// with its quotes, a port as plain 10808. A key the user never set gives nothing rather than the
// schema default, so that restoring it resets the key instead of pinning the default.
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
    // Read only for its type, which tells the parser what the text must be, so that 10808 becomes
    // the integer type of the port key. The type belongs to this value, so it is released only
    // after parsing.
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

ProxySnapshot GnomeProxySetting::read()
{
    return {{kMode, userValue({m_proxy, "mode"})},
            {kSocksHost, userValue({m_socks, "host"})},
            {kSocksPort, userValue({m_socks, "port"})}};
}

ProxySnapshot GnomeProxySetting::pointingAt(const QString &host, quint16 port) const
{
    GVariant *hostValue = g_variant_ref_sink(g_variant_new_string(host.toUtf8().constData()));
    const QString quotedHost = takeText(g_variant_print(hostValue, FALSE));
    g_variant_unref(hostValue);
    return {{kMode, QStringLiteral("'manual'")}, {kSocksHost, quotedHost}, {kSocksPort, QString::number(port)}};
}

// Compares the effective values, schema defaults included, as plain strings. That is why manual
// has no quotes here, unlike in the snapshots.
bool GnomeProxySetting::pointsAt(const QString &host, quint16 port)
{
    return takeText(g_settings_get_string(m_proxy, "mode")) == QLatin1String("manual")
        && takeText(g_settings_get_string(m_socks, "host")) == host
        && g_settings_get_int(m_socks, "port") == port;
}

Result<> GnomeProxySetting::write(const ProxySnapshot &values)
{
    // Readers never see the manual mode with another proxy's address: the
    // address goes first when switching to manual, last when switching away.
    const bool toManual = values.value(kMode) == QStringLiteral("'manual'");
    const QList<std::pair<Key, QString>> socks{{{m_socks, "host"}, kSocksHost}, {{m_socks, "port"}, kSocksPort}};
    QList<std::pair<Key, QString>> order;
    if (!toManual)
        order.append({{m_proxy, "mode"}, kMode});
    order.append(socks);
    if (toManual)
        order.append({{m_proxy, "mode"}, kMode});
    QStringList failures;
    for (const auto &[key, name] : std::as_const(order)) {
        // A key missing from the snapshot is left alone, whereas a key present without a value is
        // reset by writeKey().
        if (!values.contains(name))
            continue;
        // One refused key does not stop the rest; the failures are collected and returned together
        // after the sync, so a failed result can still mean that some keys were changed.
        if (const Result<> written = writeKey(key, values.value(name)); !written)
            failures << written.error();
    }
    // Every write has reached the backend (dconf) before the caller reads
    // back or goes on.
    g_settings_sync();
    if (!failures.isEmpty())
        return Failure{failures.join(QStringLiteral("; "))};
    return {};
}
