#include "admin/AdminPageState.h"

#include "entity/AccountEntity.h"
#include "platform/IToast.h"
#include "utils/AppCommon.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

_AdminPageState::_AdminPageState(IToast &toast, INavigator &navigator, QObject *parent)
    : QObject(parent)
    , m_toast(toast)
    , m_navigator(navigator)
{
}

void _AdminPageState::setAccountField(const QString &text)
{
    m_accountField = text;
}

QString _AdminPageState::timeText(const Json &value)
{
    if (!value.is_string())
        return jsonToText(value);
    QString text = jsonToText(value);
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return text.left(19);
}

QCoro::Task<> _AdminPageState::lookUp()
{
    co_await refData(m_accountField);
}

QCoro::Task<> _AdminPageState::refData(QString account)
{
    const QPointer<_AdminPageState> self(this);
    // The newest look-up decides what the card shows: a slower, older one
    // that answers later changes nothing.
    const quint64 lookUp = ++m_lookUps;
    const BaseResponse res = co_await HttpUtils::send(BackendApi::findByEmail(account));
    if (!self || lookUp != m_lookUps || res.isAbandoned())
        co_return;
    m_shownLookUp = lookUp;
    // Only the payload decides: a refusal carries no account record either.
    const std::optional<AccountEntity> found = res.data ? AccountEntity::fromJson(*res.data) : std::nullopt;
    if (!found) {
        m_toast.showError(kNotFound);
        m_shownAccount.clear();
        m_createTime.clear();
        m_dueTime.clear();
    } else {
        m_shownAccount = found->email;
        m_createTime = timeText(found->createTime);
        m_dueTime = timeText(found->dueDate);
    }
    emit stateChanged();
}

bool _AdminPageState::shownAccountIsCurrent() const
{
    return !m_shownAccount.isEmpty() && m_shownLookUp == m_lookUps;
}

QCoro::Task<> _AdminPageState::topUp(BackendApi::TopUpPeriod period)
{
    // A second press (a double click, Space held or pressed twice) while a
    // top-up is under way is not a second top-up.
    if (m_toppingUp)
        co_return;
    // The card must show the answer of the newest look-up: while a newer
    // one is waiting, the account shown is no longer the one asked for.
    if (!shownAccountIsCurrent()) {
        m_toast.showError(kLookUpFirst);
        co_return;
    }
    const QString account = m_shownAccount;
    const quint64 lookUpShown = m_lookUps;
    const QPointer<_AdminPageState> self(this);
    m_toppingUp = true;
    const BaseResponse res = co_await HttpUtils::send(BackendApi::topUp(account, period));
    if (!self)
        co_return;
    bool succeeded = false;
    AppCommon::dealRes(res, m_toast, m_navigator, [&succeeded] { succeeded = true; });
    if (succeeded) {
        m_toast.showSuccess(res.text());
        // A look-up started meanwhile has the card; the reload would take it back.
        if (m_lookUps == lookUpShown)
            co_await refData(account);
    }
    if (self)
        m_toppingUp = false;
}
