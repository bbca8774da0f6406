// A client without a window for the process suites: the real connection
// controller, core and system proxy service, connected to the backend given
// as the first argument, then waiting to be killed. Lines on standard output
// report its progress ("connected", "handed off"); the line "handoff" on
// standard input removes the controller while connected, as a logout does.
// It ends on SIGTERM like the client: shutdown steps first.
#include "HomeTestBed.h"
#include "StandInProbe.h"

#include "home/MyHomePageState.h"
#include "platform/QuitSignals.h"
#include "base/ShutdownSteps.h"
#include "tunnel/TunnelJournal.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/api.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool journalNamesServices()
{
    const auto journal = TunnelJournal::read();
    const auto *record = std::get_if<TunnelRecord>(&journal);
    return record && !record->services.isEmpty();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tunnel_probe BASE_URL PREFERENCE_FILE\n");
        return 2;
    }
    // The bed's doubles only: the stand-in, the state directory and the core
    // directory are the ones the environment names, as for the client.
    HomeTestBed bed;
    CallFeedback feedback(bed.toast);
    useTestSettings(QString::fromLocal8Bit(argv[2]));
    Api::setBaseUrl(QString::fromLocal8Bit(argv[1]));
    QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));

    auto state = std::make_unique<MyHomePageState>(bed.services(), Tunnel::createDefault(bed.shutdownSteps()),
                                                   bed.shutdownSteps());
    state->initState();
    QuitSignals::install([&app](int) { app.quit(); });

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (state && state->isConnected() && journalNamesServices() && StandInProbe::proxySetEverywhere()) {
            watch.stop();
            say("connected");
        }
    });
    watch.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64] = {};
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (length <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, length).contains("handoff")) {
            state.reset();
            say("handed off");
        }
    });

    state->pressBtn();
    const int code = app.exec();
    QCoro::waitFor(bed.shutdownSteps().runAll());
    return code;
}
