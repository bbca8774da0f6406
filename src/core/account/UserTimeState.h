#pragma once

#include <QObject>
#include <QString>
#include <QCoroTask>

class IDialogs;
class INavigator;

// The subscription panel's state: the due date and the traffic figures, as
// texts exactly as the backend sent them. They are replaced together by a
// successful load and kept across failed ones.
class _UserTimeState : public QObject
{
    Q_OBJECT

public:
    static inline const QString kExpiredImage = QStringLiteral("assets/imgs/dialog/error.png");
    static inline const QString kExpiredTitle = QStringLiteral("登录信息已过期");
    static inline const QString kExpiredButton = QStringLiteral("确定");

    _UserTimeState(IDialogs &dialogs, INavigator &navigator, QObject *parent = nullptr);

    const QString &dueText() const { return m_dueText; }
    const QString &resetDay() const { return m_resetDay; }
    const QString &total() const { return m_total; }
    const QString &used() const { return m_used; }

    // The due text, "后到期，", the days to the reset, "天后重置流量".
    QString dueSentence() const;
    // "已用", the used traffic, " GB / 总计", the total, " GB".
    QString trafficSentence() const;

    // Loads the due date, then the traffic: one request after the other.
    // An expired login asks to sign in again; other failures change nothing.
    QCoro::Task<> getTime();

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> _loginExpired();

    IDialogs &m_dialogs;
    INavigator &m_navigator;
    QString m_dueText;
    QString m_resetDay;
    QString m_total;
    QString m_used;
};
