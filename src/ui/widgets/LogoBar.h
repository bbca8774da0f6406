#pragma once

#include "platform/AppServices.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The home screen's top bar: the brand, " 首页" (opens the website) and
// "退出" (asks, then signs out and shows the login screen). Built for one
// connection state; the home screen builds a new one when the state changes.
//
// Object names: "logoBar", "logoBarTitle", "logoBarHomeButton", "logoBarLogoutButton".
class LogoBar : public QWidget
{
    Q_OBJECT

public:
    LogoBar(bool isConnected, const AppServices &services, QWidget *parent = nullptr);

    bool isConnected() const { return m_isConnected; }

    // The colours drawn for a state: the title's text and the buttons' background.
    static QColor titleColor(bool isConnected);
    static QColor buttonColor(bool isConnected);

private:
    void openWebsite();
    void confirmLogout();

    bool m_isConnected;
    IUrlOpener &m_urlOpener;
    IDialogs &m_dialogs;
    INavigator &m_navigator;
};
