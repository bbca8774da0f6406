/*
 * Fills the recommended-lines panel from two independent loads, the list from the backend and the
 * marked id from storage; either may finish first, and each announces stateChanged. Pressing a
 * card marks it at once and stores the choice, and the resulting LineSelectEvent makes the id be
 * read again, as does a choice made elsewhere.
 */
#include "lines/RecentConnectionState.h"

#include "entity/LineSelectEvent.h"
#include "lines/LineChoice.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/global_config.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

_RecentConnection::_RecentConnection(IToast &toast, QObject *parent)
    : QObject(parent)
    , m_toast(toast)
{
}

void _RecentConnection::initState()
{
    getServerList();
    _getDefSelectLine();
    m_lineSelectSubscription = GlobalConfig::eventBus().subscribe<LineSelectEvent>(
        this, [this](const LineSelectEvent &) { _getDefSelectLine(); });
}

QCoro::Task<> _RecentConnection::getServerList()
{
    QPointer<_RecentConnection> self(this);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
    if (!self)
        co_return;
    // The reply that arrives last decides, so overlapping loads never mix.
    m_lines = parseLines(res.items());
    Q_EMIT stateChanged();
}

QCoro::Task<> _RecentConnection::_getDefSelectLine()
{
    QPointer<_RecentConnection> self(this);
    const auto defLineId = co_await AppCommon::getStorage(StorageKeys::kDefLineId);
    // With no stored id the current mark stays; it is not cleared.
    if (!self || !defLineId)
        co_return;
    m_selectedId = *defLineId;
    Q_EMIT stateChanged();
}

void _RecentConnection::chooseLine(qsizetype index)
{
    // Each reply replaces the list, so a position taken from an earlier one can lie past the end.
    if (index < 0 || index >= m_lines.size())
        return;
    m_toast.dismissLoading();
    if (m_isConnected) {
        m_toast.showInfo(QStringLiteral("请先断开VPN以后再切换节点！"));
        return;
    }
    // A copy, because the signal below runs slots that are free to replace m_lines.
    const LineRecord line = m_lines.at(index);
    m_selectedId = line.idText();
    Q_EMIT stateChanged();
    // The selected-line card and the tray follow the stored choice at once.
    LineChoice::choose(line);
    m_toast.showSuccess(QStringLiteral("已为您切换至【") + line.name + QStringLiteral("】线路"));
}
