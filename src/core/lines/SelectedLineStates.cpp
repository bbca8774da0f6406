/*
 * Serves the two bottom cards of the home screen, which share one way of reading the stored line
 * label. The selected-line card reads it again on each LineSelectEvent, while the in-use card
 * reads it at construction and takes its live numbers from the traffic meter. The meter counts
 * watchers through setShown, so the card has to report when it appears and disappears.
 */
#include "lines/SelectedLineStates.h"

#include "entity/LineSelectEvent.h"
#include "platform/INavigator.h"
#include "tunnel/TrafficMeter.h"
#include "utils/AppCommon.h"
#include "utils/AppDialogs.h"
#include "utils/StorageKeys.h"

#include <QPointer>

QCoro::Task<> StoredLineLabelState::readLineLabel()
{
    QPointer<StoredLineLabelState> self(this);
    const auto label = co_await AppCommon::getStorage(StorageKeys::kDefRegion);
    if (!self || !label)
        co_return;
    m_lineLabel = *label;
    Q_EMIT stateChanged();
}

_SelectLocationState::_SelectLocationState(INavigator &navigator, QObject *parent)
    : StoredLineLabelState(parent)
    , m_navigator(navigator)
{
    // Subscribed before the first read, so a choice made while that read is waiting still causes
    // another one.
    m_lineSelectSubscription = AppCommon::eventRegister<LineSelectEvent>(
        this, [this](const LineSelectEvent &) { initSelectLine(); });
    initSelectLine();
}

QString _SelectLocationState::text() const
{
    return lineLabel().isEmpty() ? QStringLiteral(" 查看所有加速节点") : QStringLiteral(" 已选择 ") + lineLabel();
}

void _SelectLocationState::open()
{
    m_navigator.push(Screen::ServerList);
}

_ConnectionStatsState::_ConnectionStatsState(IDialogs &dialogs, TrafficMeter *meter, QObject *parent)
    : StoredLineLabelState(parent)
    , m_dialogs(dialogs)
    , m_meter(meter)
{
    if (m_meter)
        connect(m_meter, &TrafficMeter::updated, this, &_ConnectionStatsState::trafficChanged);
    initLineName();
}

_ConnectionStatsState::~_ConnectionStatsState()
{
    // A card destroyed while on screen gives its watcher back here; for a hidden one this does
    // nothing.
    setShown(false);
}

QString _ConnectionStatsState::text() const
{
    return lineLabel() + QStringLiteral(" 正在加速中...");
}

QString _ConnectionStatsState::speedText() const
{
    return m_meter ? m_meter->speedText() : QString();
}

QString _ConnectionStatsState::elapsedText() const
{
    return m_meter ? m_meter->elapsedText() : QString();
}

QString _ConnectionStatsState::speedDescription() const
{
    if (!m_meter || !m_meter->hasSpeed())
        return {};
    return QStringLiteral("上传速度 ") + TrafficMeter::formatRate(m_meter->uplinkRate()) + QStringLiteral("，下载速度 ")
        + TrafficMeter::formatRate(m_meter->downlinkRate());
}

void _ConnectionStatsState::setShown(bool shown)
{
    // Repeated values are dropped to keep the watcher calls paired: true, true, false adds one
    // watcher and removes one.
    if (shown == m_shown || !m_meter)
        return;
    m_shown = shown;
    if (shown)
        m_meter->addWatcher();
    else
        m_meter->removeWatcher();
}

QCoro::Task<> _ConnectionStatsState::press()
{
    co_await AppDialogs::dialogWarning(m_dialogs, {});
}
