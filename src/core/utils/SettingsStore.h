#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QCoroTask>

#include <memory>
#include <optional>

class ISecretStore;
class QSettings;

// One in-memory map of the client's settings, loaded once from the preference
// store (QSettings) and the secure credential store, and written back to them.
// Secret keys never reach the preference file.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    SettingsStore(std::unique_ptr<QSettings> preferences, std::unique_ptr<ISecretStore> secrets,
                  QObject *parent = nullptr);
    ~SettingsStore() override;

    // A store on the platform's preference file and secure credential store
    // (entries under the given keychain service).
    static std::unique_ptr<SettingsStore> createDefault(const QString &keychainService);

    // The process-wide store, created on first use with the platform's stores.
    static SettingsStore &instance();
    // Tests: replace the process-wide store (nullptr: create afresh on next use).
    static void setInstance(std::unique_ptr<SettingsStore> store);

    static bool isSecretKey(const QString &key);

    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<> set(QString key, QString value);
    QCoro::Task<> remove(QString key);

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> load();
    // Holds a value in memory; credentials are also masked in every log line.
    void keep(const QString &key, const QString &value);

    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<ISecretStore> m_secrets;
    QHash<QString, QString> m_values;
    bool m_loaded = false;
    bool m_loading = false;
};
