// A client without a window for the process suites: the real connection
// controller, core and system proxy (the one this environment chooses),
// connected to the backend given as the first argument, then waiting to be
// killed. A third argument names a file holding a login token to use. Lines on standard output
// report its progress ("connected", "handed off", "disconnected"); the line
// "handoff" on standard input removes the controller while connected, as a
// logout does, and "disconnect" switches acceleration off and waits for it.
// It ends on SIGTERM like the client: shutdown steps first.
#include "HomeTestBed.h"

#include "home/MyHomePageState.h"
#include "platform/QuitSignals.h"
#include "base/ShutdownSteps.h"
#include "tunnel/TunnelJournal.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/api.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Every service the journal names points at the core, as the system proxy
// reads it back; services macOS lists as disabled ("*") are never set.
QCoro::Task<bool> proxyPointsAtCore(ISystemProxy &proxy)
{
    const auto journal = TunnelJournal::read();
    const TunnelRecord *record = journal ? &journal.value() : nullptr;
    if (!record || record->services.isEmpty())
        co_return false;
    const QStringList services = record->services;
    for (const QString &service : services) {
        if (service.startsWith(QLatin1Char('*')))
            continue;
        const Result<bool> active = co_await proxy.verify(service);
        if (!active || !*active)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> sayWhenConnected(std::unique_ptr<MyHomePageState> *state, ISystemProxy *proxy)
{
    using namespace std::chrono_literals;
    while (!(*state && (*state)->isConnected() && co_await proxyPointsAtCore(*proxy)))
        co_await QCoro::sleepFor(100ms);
    say("connected");
}

QCoro::Task<> disconnectAndSay(MyHomePageState *state)
{
    co_await state->connection().shutDown();
    say("disconnected");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tunnel_probe BASE_URL PREFERENCE_FILE [TOKEN_FILE]\n");
        return 2;
    }
    // The bed's doubles only: the stand-in, the state directory and the core
    // directory are the ones the environment names, as for the client.
    HomeTestBed bed;
    CallFeedback feedback(bed.toast);
    useTestSettings(QString::fromLocal8Bit(argv[2]));
    Api::setBaseUrl(QString::fromLocal8Bit(argv[1]));
    QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
    if (argc == 4) {
        QFile token(QString::fromLocal8Bit(argv[3]));
        if (!token.open(QIODevice::ReadOnly))
            return 2;
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QString::fromUtf8(token.readAll().trimmed())));
    }

    auto state = std::make_unique<MyHomePageState>(bed.services(), Tunnel::createDefault(bed.shutdownSteps()),
                                                   bed.shutdownSteps());
    state->initState();
    QuitSignals::install([&app](int) { app.quit(); });

    const std::unique_ptr<ISystemProxy> proxy = Tunnel::createSystemProxy();
    sayWhenConnected(&state, proxy.get());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64] = {};
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (length <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, length).contains("disconnect") && state) {
            disconnectAndSay(state.get());
        } else if (QByteArray(buffer, length).contains("handoff")) {
            state.reset();
            say("handed off");
        }
    });

    state->pressBtn();
    const int code = app.exec();
    QCoro::waitFor(bed.shutdownSteps().runAll());
    return code;
}
