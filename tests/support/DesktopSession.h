#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// A desktop session of the suite's own: HOME, the XDG folders and a private
// D-Bus session bus, with dconf as GSettings' backend. dconf-service is
// started by the bus with the bus's environment, so the bus is started after
// the folders are set: the service then writes where this process and its
// children read. start() sets this process's environment, so it must run
// before anything in the process touches D-Bus or GSettings.
class DesktopSession
{
public:
    ~DesktopSession() { stop(); }

    // With busRuntime, the bus and dconf-service get that runtime folder
    // instead of this process's: as for a client started from another
    // login, dconf then never tells this process that its cached reads went
    // stale.
    bool start(const QString &root, const QByteArray &desktop = "GNOME", const QString &busRuntime = {})
    {
        m_root = root;
        for (const auto &[variable, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "run"}}) {
            const QString path = root + QLatin1Char('/') + QLatin1String(folder);
            if (!QDir().mkpath(path))
                return false;
            ::chmod(QFile::encodeName(path).constData(), 0700);
            qputenv(variable, QFile::encodeName(path));
        }
        qputenv("GSETTINGS_BACKEND", "dconf");
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        qunsetenv("YUNDO_SYSTEM_PROXY");
        if (!busRuntime.isEmpty()) {
            if (!QDir().mkpath(busRuntime))
                return false;
            ::chmod(QFile::encodeName(busRuntime).constData(), 0700);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), busRuntime);
            m_bus.setProcessEnvironment(environment);
        }
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000))
            return false;
        const QByteArray address = m_bus.readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    void stop()
    {
        if (m_bus.state() == QProcess::NotRunning)
            return;
        outliveTheBus();
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000))
            m_bus.kill();
        m_bus.waitForFinished(2000);
    }

    QString root() const { return m_root; }

    // Runs a program of the session; its standard output, trimmed.
    static QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(20000);
        if (exitCode)
            *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // "gsettings get SCHEMA KEY" as any GNOME program reads it.
    static QString gsettings(const QString &schema, const QString &key)
    {
        return run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    }

    static bool gsettingsSet(const QString &schema, const QString &key, const QString &value)
    {
        int code = -1;
        run(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}, &code);
        return code == 0;
    }

    // What the user has set at a dconf path; empty for a key at its default.
    static QString dconfRead(const QString &path)
    {
        return run(QStringLiteral("dconf"), {QStringLiteral("read"), path});
    }

    // Every key under /system/proxy/ back at its default.
    static bool resetProxySettings()
    {
        int code = -1;
        run(QStringLiteral("dconf"), {QStringLiteral("reset"), QStringLiteral("-f"), QStringLiteral("/system/proxy/")},
            &code);
        return code == 0;
    }

private:
    // A session's bus outlives the programs of the session; this one stops
    // under a running process. GLib's shared connection to the session bus
    // (the one dconf's engine holds) ends its process with SIGTERM when the
    // bus goes away: told not to, it is merely closed.
    static void outliveTheBus();

    QString m_root;
    QProcess m_bus;
};
