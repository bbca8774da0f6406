#include "tunnel/TrafficMeter.h"

#include "tunnel/CoreStatsClient.h"

#include <QPointer>

#include <cmath>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds g_watchedInterval = 1s;
// Unwatched, only the tray's tooltip shows the numbers, and nothing tells
// when it is open. Its clock moves once a minute; the core's counters,
// whose every read wakes the client several times (and the core), are read
// every five minutes, the rates then averaged over those.
std::chrono::milliseconds g_unwatchedInterval = 60s;
std::chrono::milliseconds g_unwatchedReads = 5min;

// Counter names are "inbound>>>TAG>>>traffic>>>uplink" and "...>>>downlink".
const QByteArray kInboundPrefix = QByteArrayLiteral("inbound>>>");
const QByteArray kUplink = QByteArrayLiteral(">>>traffic>>>uplink");
const QByteArray kDownlink = QByteArrayLiteral(">>>traffic>>>downlink");

QString oneDecimal(double value, const char *unit)
{
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(unit);
}

} // namespace

TrafficMeter::TrafficMeter(QObject *parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &TrafficMeter::tick);
}

TrafficMeter::~TrafficMeter()
{
    halt();
}

void TrafficMeter::setIntervalsForTesting(std::chrono::milliseconds watched, std::chrono::milliseconds unwatched,
                                          std::optional<std::chrono::milliseconds> unwatchedReads)
{
    g_watchedInterval = watched;
    g_unwatchedInterval = unwatched;
    g_unwatchedReads = unwatchedReads.value_or(unwatched);
}

void TrafficMeter::start(const QString &config)
{
    halt();
    ++m_run;
    m_running = true;
    m_api = coreApiAddress(config);
    if (m_api)
        m_client = std::make_unique<CoreStatsClient>(*m_api);
    m_clock.start();
    m_sinceSample.start();
    schedule();
    Q_EMIT updated();
}

void TrafficMeter::stop()
{
    const bool wasRunning = m_running;
    halt();
    if (wasRunning)
        Q_EMIT updated();
}

void TrafficMeter::halt()
{
    m_running = false;
    m_timer.stop();
    // The connection to the API goes with its client; a question still
    // pending ends as abandoned.
    m_client.reset();
    m_api.reset();
    m_reading = false;
    m_hasSpeed = false;
    m_uplinkTotal = m_downlinkTotal = 0;
    m_uplinkRate = m_downlinkRate = 0;
}

void TrafficMeter::addWatcher()
{
    if (++m_watchers == 1 && m_running) {
        schedule();
        tick();
    }
}

void TrafficMeter::removeWatcher()
{
    if (m_watchers > 0 && --m_watchers == 0 && m_running) {
        schedule();
        // The tooltip takes over from the card with the numbers as they are
        // now; the connection to the core's API this opens stays for the
        // rare reads that follow, which then cost a question and its answer.
        advance(true);
    }
}

void TrafficMeter::schedule()
{
    m_timer.start(m_watchers > 0 ? g_watchedInterval : g_unwatchedInterval);
}

qint64 TrafficMeter::elapsedSeconds() const
{
    // To the nearest second: the timer that shows it may fire a little early.
    return m_running ? (m_clock.elapsed() + 500) / 1000 : 0;
}

void TrafficMeter::advance(bool readIfNoSpeed)
{
    if (!m_running)
        return;
    // One question at a time; while a slow core is still answering, or
    // without an API, only the clock moves. Unwatched from the start (a
    // connection made with the window hidden), the first read waits its five
    // minutes like the others: read at the first tick of the clock, it cost
    // as many wake-ups as the idle minute had otherwise.
    const bool readDue = m_watchers > 0 || (readIfNoSpeed && !m_hasSpeed)
        || m_sinceSample.elapsed() >= std::chrono::milliseconds(g_unwatchedReads).count();
    if (!m_client || m_reading || !readDue) {
        Q_EMIT updated();
        return;
    }
    read(m_run);
}

QCoro::Task<> TrafficMeter::read(quint64 run)
{
    QPointer<TrafficMeter> self(this);
    m_reading = true;
    const auto counters = co_await m_client->queryStats(kInboundPrefix);
    if (!self || run != m_run || !m_running)
        co_return;
    m_reading = false;
    if (counters) {
        qint64 uplink = 0;
        qint64 downlink = 0;
        const QByteArray apiInbound = kInboundPrefix + m_api->inboundTag.toUtf8() + ">>>";
        for (const CoreStatsWire::Counter &counter : *counters) {
            if (!counter.name.startsWith(kInboundPrefix) || counter.name.startsWith(apiInbound))
                continue;
            if (counter.name.endsWith(kUplink))
                uplink += counter.value;
            else if (counter.name.endsWith(kDownlink))
                downlink += counter.value;
        }
        const double seconds = qMax<qint64>(m_sinceSample.restart(), 1) / 1000.0;
        // Counters that went back belong to a core started anew: they count
        // from zero again.
        const qint64 upDelta = uplink >= m_uplinkTotal ? uplink - m_uplinkTotal : uplink;
        const qint64 downDelta = downlink >= m_downlinkTotal ? downlink - m_downlinkTotal : downlink;
        m_uplinkRate = double(upDelta) / seconds;
        m_downlinkRate = double(downDelta) / seconds;
        m_uplinkTotal = uplink;
        m_downlinkTotal = downlink;
        m_hasSpeed = true;
    }
    Q_EMIT updated();
}

QString TrafficMeter::speedText() const
{
    if (!m_running || !m_hasSpeed)
        return {};
    return QStringLiteral("↑ ") + formatRate(m_uplinkRate) + QStringLiteral("  ↓ ") + formatRate(m_downlinkRate);
}

QString TrafficMeter::elapsedText() const
{
    return m_running ? QStringLiteral("已加速 ") + formatElapsed(elapsedSeconds()) : QString();
}

QString TrafficMeter::formatRate(double bytesPerSecond)
{
    const double bytes = std::isfinite(bytesPerSecond) ? qMax(0.0, bytesPerSecond) : 0.0;
    if (std::round(bytes) < 1024)
        return QString::number(qint64(std::round(bytes))) + QStringLiteral(" B/s");
    const double kilobytes = bytes / 1024;
    if (std::round(kilobytes * 10) < 1024 * 10)
        return oneDecimal(kilobytes, "KB/s");
    return oneDecimal(kilobytes / 1024, "MB/s");
}

QString TrafficMeter::formatElapsed(qint64 seconds)
{
    const qint64 total = qMax<qint64>(0, seconds);
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return two(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}
