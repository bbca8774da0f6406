// How long the event loop goes without running while a connect lays out the
// proxy core (tens of megabytes) and starts it. Target: no gap longer than a
// frame (16 ms).
#include "tunnel/V2RayCore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoroTask>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    constexpr int kRounds = 5;
    constexpr qint64 kFrameMs = 16;
    // An empty configuration: the core starts, rejects it and ends, which is
    // enough to cover the whole lay-out and start.
    const QString config;

    qint64 worstGap = 0;
    QElapsedTimer total;
    total.start();
    for (int round = 0; round < kRounds; ++round) {
        V2RayCore core(V2RayCore::Options{work.path(), {}});
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worstGap = qMax(worstGap, sinceTick.restart());
        });
        ticker.start(1);
        QCoro::waitFor(core.executeV2RayCore(config));
        ticker.stop();
    }
    std::printf("connect lay-out: %d rounds in %lld ms, longest event-loop gap %lld ms (target <= %lld ms): %s\n",
                kRounds, static_cast<long long>(total.elapsed()), static_cast<long long>(worstGap),
                static_cast<long long>(kFrameMs), worstGap <= kFrameMs ? "met" : "MISSED");
    return worstGap <= kFrameMs ? 0 : 1;
}
