#pragma once

#include "platform/AppServices.h"

#include <QObject>

// The state of the home screen's top bar: what its two buttons do. " 首页"
// opens the product website; "退出" asks first, then removes the login and
// shows the login screen.
class LogoBarState : public QObject
{
    Q_OBJECT

public:
    explicit LogoBarState(AppServices services, QObject *parent = nullptr);

    void openWebsite();
    void confirmLogout();

private:
    AppServices m_services;
};
