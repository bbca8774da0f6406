/*
 * Serves settings from one in-memory map, filled once from the preference file and the secret
 * store. Reads, writes and removals first await ensureLoaded, so the earliest one starts the load
 * and others arriving meanwhile wait for that same load. A change goes to the map first and then
 * to the one backend that isSecretKey picks.
 */
#include "utils/SettingsStore.h"

#include "platform/ISecretStore.h"
#include "utils/KeychainSecretStore.h"
#include "utils/LogRedaction.h"
#include "utils/StorageKeys.h"

#include <QCoroSignal>
#include <QSettings>

namespace {

std::unique_ptr<SettingsStore> &instanceSlot()
{
    static std::unique_ptr<SettingsStore> store;
    return store;
}

const QString kOrganization = QStringLiteral("yundo");
const QString kApplication = QStringLiteral("yundo-vpn");

// Credentials: never to be seen in a log line.
bool isCredential(const QString &key)
{
    // The user name is masked in logs like a secret but, not being a secret key, is still stored
    // in the preference file.
    return SettingsStore::isSecretKey(key) || key == StorageKeys::kUsername;
}

} // namespace

SettingsStore::SettingsStore(std::unique_ptr<QSettings> preferences,
                             std::unique_ptr<ISecretStore> secrets, QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_secrets(std::move(secrets))
{
}

SettingsStore::~SettingsStore() = default;

std::unique_ptr<SettingsStore> SettingsStore::createDefault(const QString &keychainService)
{
    return std::make_unique<SettingsStore>(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication),
        std::make_unique<KeychainSecretStore>(keychainService));
}

SettingsStore &SettingsStore::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = createDefault(QString::fromLatin1(KeychainSecretStore::kDefaultService));
    return *slot;
}

void SettingsStore::setInstance(std::unique_ptr<SettingsStore> store)
{
    // Assigning destroys the previous store, so references obtained from instance() before this
    // are no longer valid.
    instanceSlot() = std::move(store);
}

bool SettingsStore::isSecretKey(const QString &key)
{
    return key == StorageKeys::kUserToken || key == StorageKeys::kPassword;
}

QCoro::Task<std::optional<QString>> SettingsStore::get(QString key)
{
    co_await ensureLoaded();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> SettingsStore::set(QString key, QString value)
{
    co_await ensureLoaded();
    keep(key, value);
    if (isSecretKey(key)) {
        // A failed write keeps the value in memory for this run; the store
        // has logged why.
        (void)co_await m_secrets->write(key, value);
    } else {
        m_preferences->setValue(key, value);
        m_preferences->sync();
    }
}

QCoro::Task<> SettingsStore::remove(QString key)
{
    co_await ensureLoaded();
    m_values.remove(key);
    if (isSecretKey(key)) {
        (void)co_await m_secrets->remove(key);
    } else {
        m_preferences->remove(key);
        m_preferences->sync();
    }
}

void SettingsStore::keep(const QString &key, const QString &value)
{
    // Registered before the value enters the map, so masking is in place before get can hand it
    // out.
    if (isCredential(key))
        LogRedaction::remember(value);
    m_values.insert(key, value);
}

QCoro::Task<> SettingsStore::ensureLoaded()
{
    if (m_loaded)
        co_return;
    if (!m_loading) {
        // Set before load runs, because load can suspend and a second caller must not start
        // another.
        m_loading = true;
        load(); // runs alongside; announces loaded() when done
    }
    // When load finishes without suspending, the flag is already true and the signal, already
    // emitted, is not waited for.
    while (!m_loaded)
        co_await qCoro(this, &SettingsStore::loaded);
}

QCoro::Task<> SettingsStore::load()
{
    for (const QString &key : m_preferences->childKeys()) {
        if (isSecretKey(key))
            continue; // never trust a secret found in the preference file
        const QVariant value = m_preferences->value(key);
        if (value.isValid())
            keep(key, value.toString());
    }
    for (const QString &key : {StorageKeys::kUserToken, StorageKeys::kPassword}) {
        const Result<std::optional<QString>> result = co_await m_secrets->read(key);
        // The outer test is for a successful read, the inner for an existing entry; failing either
        // leaves the key absent.
        if (result && *result)
            keep(key, **result);
    }
    // Must precede the signal: woken waiters test this flag again and would otherwise go back to
    // waiting.
    m_loaded = true;
    Q_EMIT loaded();
}
