#pragma once

#include "tunnel/CoreApiAddress.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class CoreStatsClient;

// The live numbers of one connection: how long it has been up, and, when
// its configuration names the core's stats API, the rates and totals of
// what programs sent and received through the core (every inbound but the
// API's own). Read once a second while somebody watches (the window shows
// them); otherwise (the tray's tooltip) the clock moves once a minute and
// the counters are read every five minutes; while no connection is up
// nothing runs.
class TrafficMeter : public QObject
{
    Q_OBJECT

public:
    explicit TrafficMeter(QObject *parent = nullptr);
    ~TrafficMeter() override;

    // A connection was opened with this configuration: the clock starts.
    void start(const QString &config);
    // The connection is down: no timer, no question to the core remains.
    void stop();
    bool isRunning() const { return m_running; }
    // The timer that reads the numbers, if one runs, and its period.
    bool isTicking() const { return m_timer.isActive(); }
    std::chrono::milliseconds interval() const { return m_timer.intervalAsDuration(); }

    // Watchers are counted; with at least one the numbers are read each
    // second, and at once when the first arrives and when the last leaves.
    void addWatcher();
    void removeWatcher();

    // The configuration named a stats API that the client may ask.
    bool hasApi() const { return m_api.has_value(); }
    // The core has answered since the start: the rates mean something.
    bool hasSpeed() const { return m_hasSpeed; }
    qint64 uplinkTotal() const { return m_uplinkTotal; }
    qint64 downlinkTotal() const { return m_downlinkTotal; }
    double uplinkRate() const { return m_uplinkRate; }     // bytes per second
    double downlinkRate() const { return m_downlinkRate; } // bytes per second
    qint64 elapsedSeconds() const;

    // "↑ 12.3 KB/s  ↓ 1.2 MB/s"; empty without speed.
    QString speedText() const;
    // "已加速 01:02:03"; empty while stopped.
    QString elapsedText() const;

    // 0 to 1023 B/s in whole bytes, then KB/s and MB/s with one decimal
    // (1024 steps), each unit from where its rounded figure reaches 1.0.
    static QString formatRate(double bytesPerSecond);
    // Hours, minutes and seconds, two digits each; hours go past 24.
    static QString formatElapsed(qint64 seconds);

    // unwatchedReads: how far apart unwatched reads of the counters are; by
    // default one each unwatched tick.
    static void setIntervalsForTesting(std::chrono::milliseconds watched, std::chrono::milliseconds unwatched,
                                       std::optional<std::chrono::milliseconds> unwatchedReads = {});

Q_SIGNALS:
    // New numbers (or a tick of the clock) to show.
    void updated();

private:
    // stop() without telling anyone.
    void halt();
    void tick() { advance(false); }
    // A tick; readIfNoSpeed: the counters are also read now when no rates
    // are known yet (the card gone, its numbers to the tooltip).
    void advance(bool readIfNoSpeed);
    void schedule();
    QCoro::Task<> read(quint64 run);

    std::optional<CoreApiAddress> m_api;
    std::unique_ptr<CoreStatsClient> m_client;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceSample;
    bool m_running = false;
    bool m_reading = false;
    bool m_hasSpeed = false;
    int m_watchers = 0;
    quint64 m_run = 0; // counts starts, so a late answer of an earlier connection is dropped
    qint64 m_uplinkTotal = 0;
    qint64 m_downlinkTotal = 0;
    double m_uplinkRate = 0;
    double m_downlinkRate = 0;
};
