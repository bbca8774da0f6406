#include "lines/SelectedLineStates.h"

#include "entity/LineSelectEvent.h"
#include "platform/INavigator.h"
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

_ConnectionStatsState::_ConnectionStatsState(IDialogs &dialogs, QObject *parent)
    : StoredLineLabelState(parent)
    , m_dialogs(dialogs)
{
    initLineName();
}

QString _ConnectionStatsState::text() const
{
    return lineLabel() + QStringLiteral(" 正在加速中...");
}

QCoro::Task<> _ConnectionStatsState::press()
{
    co_await AppDialogs::dialogWarning(m_dialogs, {});
}
