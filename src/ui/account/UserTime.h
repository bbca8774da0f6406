#pragma once

#include "platform/AppServices.h"

#include <QWidget>
#include <QCoroTask>

#include <memory>

class _UserTimeState;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

// The home screen's subscription panel: "我的时长" with a refresh button, and
// a card with the due date, the traffic and "充值", which opens the packages
// in a sheet. It loads once when created and on refresh only; the home
// screen recolours it for the connection state without reloading.
//
// Object names: "userTime", "userTimeHeader", "userTimeRefresh", "userTimeCard",
// "userTimeTitle", "userTimeDue", "userTimeBar", "userTimeTraffic", "userTimeRecharge".
class UserTime : public QWidget
{
    Q_OBJECT

public:
    explicit UserTime(const AppServices &services, QWidget *parent = nullptr);
    ~UserTime() override;

    _UserTimeState &state() { return *m_state; }

    void setConnected(bool isConnected);
    bool isConnected() const { return m_isConnected; }

    // The colours drawn for a state.
    static QColor cardColor(bool isConnected);
    static QColor textColor(bool isConnected);
    static QColor dueColor(bool isConnected);

    // Opens the packages page in a sheet over the window; completes when it closes.
    QCoro::Task<> openPackages();

private:
    void redraw();
    void recolour();

    AppServices m_services;
    std::unique_ptr<_UserTimeState> m_state;
    bool m_isConnected = false;
    QLabel *m_header;
    QPushButton *m_refresh;
    QFrame *m_card;
    QLabel *m_title;
    QLabel *m_due;
    QProgressBar *m_bar;
    QLabel *m_traffic;
    QPushButton *m_recharge;
};
