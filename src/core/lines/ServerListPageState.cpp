#include "lines/ServerListPageState.h"

#include "lines/LineChoice.h"
#include "platform/INavigator.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

_ServerListPageState::_ServerListPageState(const AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

QCoro::Task<> _ServerListPageState::_getLines()
{
    QPointer<_ServerListPageState> self(this);
    const quint64 load = ++m_load;
    m_services.toast.showLoading(QStringLiteral("线路信息查询中..."));
    m_lines.clear();
    m_records.clear();
    Q_EMIT stateChanged();

    const BaseResponse res = co_await HttpUtils::send(BackendApi::lines());
    if (!self || load != m_load)
        co_return;
    m_services.toast.dismissLoading();
    // A failed request, or a reply whose payload is not a list (it then
    // arrives as `data`), leaves the screen empty and the mark where it was.
    if (!res.isSuccess() || res.data)
        co_return;
    m_records = parseLines(res.items());
    for (const LineRecord &line : m_records)
        m_lines.append(ServerEntity::fromLine(line));
    Q_EMIT stateChanged();

    const auto defLineId = co_await AppCommon::getStorage(StorageKeys::kDefLineId);
    if (!self || load != m_load || !defLineId)
        co_return;
    m_selectedId = *defLineId;
    Q_EMIT stateChanged();
}

void _ServerListPageState::chooseLine(qsizetype index)
{
    if (index < 0 || index >= m_records.size())
        return;
    const LineRecord line = m_records.at(index);
    LineChoice::choose(line);
    // Going back removes this screen; the toast belongs to the application.
    IToast &toast = m_services.toast;
    m_services.navigator.back();
    toast.showSuccess(QStringLiteral("已为您切换至【") + line.name + QStringLiteral("】加速节点"));
}
