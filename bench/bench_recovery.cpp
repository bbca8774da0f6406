// Time the start-up recovery takes to undo what a killed client left: two
// services pointed at the local proxy and an orphaned core (a copy of sleep
// standing in for it, in the core directory). Target: within 2 s, so the
// machine is clean long before the splash hands over to the home screen.
#include "platform/IToast.h"
#include "tunnel/TunnelJournal.h"
#include "tunnel/TunnelRecovery.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

class NullToast final : public IToast
{
public:
    void showLoading(const QString &) override {}
    void dismiss() override {}
    void dismissLoading() override {}
    void showInfo(const QString &) override {}
    void showSuccess(const QString &) override {}
    void showError(const QString &) override {}
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr qint64 kTargetMs = 2000;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QTemporaryDir dir;
    qputenv("PATH", QCoreApplication::applicationDirPath().toUtf8() + ':' + qgetenv("PATH"));
    qputenv("NETWORKSETUP_STATE", dir.filePath(QStringLiteral("networksetup.json")).toUtf8());
    qputenv("YUNDO_SYSTEM_PROXY", "networksetup");
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    const QString coreDir = dir.filePath(QStringLiteral("core"));
    const QString core = coreDir + QStringLiteral("/xray-core");
    QDir().mkpath(coreDir);
    QFile::copy(QStringLiteral("/bin/sleep"), core);

    const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100/1000 LAN")};
    for (const QString &service : services) {
        QProcess::execute(QStringLiteral("networksetup"), {QStringLiteral("-setsocksfirewallproxy"), service,
                                                           QStringLiteral("127.0.0.1"), QStringLiteral("10808")});
    }
    QProcess orphan;
    orphan.start(core, {QStringLiteral("60")});
    orphan.waitForStarted();
    if (const Result<> written = TunnelJournal::write({services, QStringLiteral("127.0.0.1"), 10808,
                                                       orphan.processId(), core, {}});
        !written) {
        std::fprintf(stderr, "bench_recovery: %s\n", qPrintable(written.error()));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    // The toast goes nowhere.
    NullToast toast;
    const TunnelRecovery::Outcome outcome = QCoro::waitFor(TunnelRecovery::run(toast, {coreDir}));
    const qint64 elapsed = clock.elapsed();
    const bool done = outcome.coreStopped && outcome.cleared == services;

    std::printf("recovery after a killed client: %lld ms (target <= %lld ms): %s\n", static_cast<long long>(elapsed),
                static_cast<long long>(kTargetMs), done && elapsed <= kTargetMs ? "met" : "MISSED");
    return done && elapsed <= kTargetMs ? 0 : 1;
}
