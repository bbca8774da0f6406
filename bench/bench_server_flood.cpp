// The backend through rounds of a slow flood from 16 loopback sources: the
// resident size after each round, and how many of a bystander's connections,
// opened while the flood goes on, were answered. Targets: the size after the
// last round within 2 MB of the size after the first; every bystander served.
//
//   bench_server_flood [ROUNDS] [SECONDS_PER_ROUND]
#include "ServerHarness.h"
#include "SlowFlood.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

namespace {

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(2, args[1].toInt()) : 10;
    const int seconds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    QTextStream out(stdout);

    ServerProcess server;
    if (!server.start()) {
        out << "the server did not start\n";
        return 1;
    }
    const qint64 pid = serverPid(server);
    out << "slow flood: 16 sources, 64 connections each at most, " << rounds << " rounds of " << seconds << " s\n";
    out << "before: " << residentKb(pid) << " kB\n";
    out.flush();
    qint64 firstKb = 0;
    qint64 lastKb = 0;
    int tried = 0;
    int served = 0;
    for (int round = 1; round <= rounds; ++round) {
        Bystander bystander(server.port(), QHostAddress(QStringLiteral("127.0.0.60")));
        qint64 connects = 0;
        {
            SlowFlood flood(server.port(), 16, 64);
            QElapsedTimer timer;
            timer.start();
            for (int step = 0; timer.elapsed() < seconds * 1000; ++step) {
                flood.step(4);
                runEvents(20);
                if (step % 2 == 1)
                    bystander.connectOnce();
            }
            runEvents(1000); // the last bystanders' replies, the flood still open
            connects = flood.connects();
        }
        runEvents(500);
        lastKb = residentKb(pid);
        if (round == 1)
            firstKb = lastKb;
        tried += bystander.tried();
        served += bystander.served();
        out << "round " << round << ": " << connects << " connects, bystander served " << bystander.served() << " of "
            << bystander.tried() << ", resident " << lastKb << " kB\n";
        out.flush();
    }
    const bool flat = lastKb - firstKb <= 2 * 1024;
    const bool allServed = served == tried;
    out << "resident after the last round - after the first: " << (lastKb - firstKb) << " kB (target <= 2048) "
        << (flat ? "met" : "MISSED") << "\n";
    out << "bystander served: " << served << " of " << tried << " (target all) " << (allServed ? "met" : "MISSED") << "\n";
    return flat && allServed ? 0 : 1;
}
