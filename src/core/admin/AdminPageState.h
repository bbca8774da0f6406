#pragma once

#include "utils/http/BackendApi.h"
#include "utils/http/Json.h"

#include <QObject>
#include <QString>
#include <QCoroTask>

class INavigator;
class IToast;

// The administrator console's state: the typed login name and the account
// last found. Top-ups act on the shown account, never on the typed name, so
// a name typed but not looked up redirects nothing. Whether the signed-in
// account may do any of this is for the backend to decide.
class _AdminPageState : public QObject
{
    Q_OBJECT

public:
    static inline const QString kNotFound = QStringLiteral("未查询到用户信息！");
    static inline const QString kLookUpFirst = QStringLiteral("请先查询用户信息！");

    _AdminPageState(IToast &toast, INavigator &navigator, QObject *parent = nullptr);

    const QString &accountField() const { return m_accountField; }
    void setAccountField(const QString &text);

    // Empty while no account is looked up.
    const QString &shownAccount() const { return m_shownAccount; }
    const QString &createTime() const { return m_createTime; }
    const QString &dueTime() const { return m_dueTime; }

    // Looks up the typed name exactly as typed.
    QCoro::Task<> lookUp();
    // Extends the shown account by the period, then shows its new due time.
    // Refused while the card does not show the answer of the newest look-up;
    // ignored while a top-up is under way.
    QCoro::Task<> topUp(BackendApi::TopUpPeriod period);
    // Reloads the account and shows it; clears the card when none is found.
    // Of several look-ups waiting at once, only the newest one's answer shows.
    QCoro::Task<> refData(QString account);
    bool isToppingUp() const { return m_toppingUp; }

    // A time for display: text with every "T" made a blank, cut to date and
    // time to the second (19 characters); shorter texts and other values as they come.
    static QString timeText(const Json &value);

Q_SIGNALS:
    void stateChanged();

private:
    bool shownAccountIsCurrent() const;

    IToast &m_toast;
    INavigator &m_navigator;
    QString m_accountField;
    QString m_shownAccount;
    QString m_createTime;
    QString m_dueTime;
    quint64 m_lookUps = 0;     // look-ups started, reloads included
    quint64 m_shownLookUp = 0; // the look-up whose answer the card shows
    bool m_toppingUp = false;
};
