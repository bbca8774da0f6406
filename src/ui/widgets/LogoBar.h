#pragma once

#include "home/LogoBarState.h"
#include "platform/AppServices.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The home screen's top bar: the brand, " 首页" (opens the website) and
// "退出" (asks, then signs out and shows the login screen). It takes the
// colours of the connection state it is given.
//
// Object names: "logoBar", "logoBarTitle", "logoBarHomeButton", "logoBarLogoutButton".
class LogoBar : public QWidget
{
    Q_OBJECT

public:
    LogoBar(bool isConnected, const AppServices &services, QWidget *parent = nullptr);

    bool isConnected() const { return m_isConnected; }
    // Restyles the bar for the state; nothing else changes.
    void setConnected(bool isConnected);

    // The colours drawn for a state: the title's text and the buttons' background.
    static QColor titleColor(bool isConnected);
    static QColor buttonColor(bool isConnected);

private:
    LogoBarState m_state;
    bool m_isConnected = false;
    QLabel *m_title;
    QPushButton *m_home;
    QPushButton *m_logout;
};
