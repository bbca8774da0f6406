#pragma once

#include <QWidget>

#include <memory>

struct AppServices;
class IDeviceId;
class _LoginPageState;

// The sign-in screen: log in, sign up with an e-mail code, or have the
// password reset. It leaves itself only by handing over to the home screen.
class LoginPage : public QWidget
{
    Q_OBJECT

public:
    LoginPage(const AppServices &services, IDeviceId &deviceId, QWidget *parent = nullptr);
    ~LoginPage() override;

private:
    std::unique_ptr<_LoginPageState> m_state;
};

// The factory the navigator registers for Screen::Login.
QWidget *createLoginPage(const AppServices &services, IDeviceId &deviceId, QWidget *parent = nullptr);
