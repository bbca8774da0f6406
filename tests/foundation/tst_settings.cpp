// The settings store across real processes, with the real preference file and
// the real secure credential store (gnome-keyring on a private D-Bus session).
#include "MemorySecretStore.h"

#include "utils/AppCommon.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Runs a separate probe executable once per operation, so a value that comes back has crossed a
// process boundary. init() clears the preference file and picks a fresh service name. The tests
// then chain "set", "get" and "remove-token" calls that share that name and one temporary config
// directory. Each call yields the preference file's path and the value the probe printed, and the
// tests compare these with what should have persisted. The last test instead drives a store inside
// this process, with a fake secret store.
struct ProbeResult {
    QString file;
    std::optional<QString> value;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QString m_service;

    // The service name goes first on every command line, so successive probes within one test
    // address the same entries. Output lines with other prefixes are ignored. When no "value:"
    // line is printed, value stays nullopt, which is how an absent key differs from an empty one.
    ProbeResult probe(const QStringList &args, const QProcessEnvironment &env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SETTINGS_PROBE), QStringList{m_service} + args);
        // QVERIFY and QCOMPARE expand to a bare return, which cannot compile in a function that
        // returns a value, hence the lambdas. A failure is recorded against the test, but probe()
        // itself carries on.
        [&] { QVERIFY(process.waitForFinished(60'000)); }();
        [&] { QCOMPARE(process.exitCode(), 0); }();
        ProbeResult result;
        for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
            if (line.startsWith("file:"))
                result.file = line.mid(5);
            else if (line.startsWith("value:"))
                result.value = line.mid(6);
        }
        return result;
    }

    QProcessEnvironment keyringEnv() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_config.path());
        return env;
    }

    // Nothing here creates a socket at that path, so connecting to the session bus fails while the
    // preference directory stays the same as in keyringEnv().
    QProcessEnvironment noKeyringEnv() const
    {
        auto env = keyringEnv();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_config.filePath("no-bus"));
        return env;
    }

    // A file that is missing or cannot be opened reads as empty, so a "does not contain" check
    // also holds when no file was written.
    QByteArray preferenceFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_config.isValid());
        // The config directory lives as long as the test object, so preferences left by an earlier
        // test would otherwise show up as present in absentIsNeverEmptyText().
        QFile::remove(m_config.filePath("yundo/yundo-vpn.conf"));
        // Each run its own keychain entries, so parallel runs never meet.
        m_service = QStringLiteral("yundo-vpn-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void valuesSurviveTheProcess_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("preference") << StorageKeys::kDefRegion;
        QTest::newRow("token in the keyring") << StorageKeys::kUserToken;
        QTest::newRow("password in the keyring") << StorageKeys::kPassword;
    }

    void valuesSurviveTheProcess()
    {
        QFETCH(QString, key);
        if (SettingsStore::isSecretKey(key))
            QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                     "needs a Secret Service on the session bus (run through scripts/test)");
        // The non-ASCII prefix sends the value through argument passing, storage and UTF-8 output,
        // and the UUID keeps a value left by another row from matching.
        const QString value = QStringLiteral("值-") + QUuid::createUuid().toString();
        const ProbeResult written = probe({"set", key, value}, keyringEnv());
        QCOMPARE(written.value, std::optional<QString>(value));
        QCOMPARE(probe({"get", key}, keyringEnv()).value, std::optional<QString>(value));
        // Secrets never reach the preference file.
        QCOMPARE(preferenceFile(written.file).contains(value.toUtf8()), !SettingsStore::isSecretKey(key));
    }

    void absentIsNeverEmptyText()
    {
        QCOMPARE(probe({"get", StorageKeys::kDefLineId}, keyringEnv()).value, std::nullopt);
        QCOMPARE(probe({"get", StorageKeys::kUserToken}, keyringEnv()).value, std::nullopt);
        // An empty value is printed as a bare "value:" line, so it comes back as an engaged
        // optional holding empty text.
        probe({"set", StorageKeys::kDefLineId, ""}, keyringEnv());
        QCOMPARE(probe({"get", StorageKeys::kDefLineId}, keyringEnv()).value, std::optional<QString>(QString()));
    }

    void removeStorageRemovesTheTokenOnly()
    {
        const auto env = keyringEnv();
        const QStringList keys{StorageKeys::kUserToken, StorageKeys::kUsername, StorageKeys::kPassword,
                               StorageKeys::kDefLine, StorageKeys::kDefLineId, StorageKeys::kDefRegion};
        // Each value is built from its own key, so an entry stored or read under the wrong key
        // would show.
        for (const QString &key : keys)
            probe({"set", key, key + "-v"}, env);
        probe({"remove-token"}, env);
        for (const QString &key : keys) {
            const auto expected = key == StorageKeys::kUserToken ? std::nullopt : std::optional<QString>(key + "-v");
            QCOMPARE(probe({"get", key}, env).value, expected);
        }
    }

    void withoutKeyringSecretsLiveInMemoryOnly()
    {
        const auto env = noKeyringEnv();
        const ProbeResult written = probe({"set", StorageKeys::kUserToken, "tok-memory-only"}, env);
        QCOMPARE(written.value, std::optional<QString>("tok-memory-only"));
        QVERIFY(!preferenceFile(written.file).contains("tok-memory-only"));
        // This second process uses the same service name and environment, so nullopt shows that
        // the token ended with the process that set it.
        QCOMPARE(probe({"get", StorageKeys::kUserToken}, env).value, std::nullopt);
        // Ordinary preferences still persist.
        probe({"set", StorageKeys::kDefLineId, "9"}, env);
        QCOMPARE(probe({"get", StorageKeys::kDefLineId}, env).value, std::optional<QString>("9"));
    }

    void writesAreSeenAtOnceInTheSameRun()
    {
        QTemporaryDir dir;
        auto secrets = std::make_unique<MemorySecretStore>();
        // With the fake store marked unavailable, the token has to be readable from the
        // SettingsStore object itself.
        secrets->available = false;
        SettingsStore store(std::make_unique<QSettings>(dir.filePath("p.ini"), QSettings::IniFormat),
                            std::move(secrets));
        // Not awaited, as screens do; the next read sees the values.
        store.set(StorageKeys::kUserToken, "t1");
        store.set(StorageKeys::kDefLineId, "3");
        QCOMPARE(QCoro::waitFor(store.get(StorageKeys::kUserToken)), std::optional<QString>("t1"));
        QCOMPARE(QCoro::waitFor(store.get(StorageKeys::kDefLineId)), std::optional<QString>("3"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
