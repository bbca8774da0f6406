#pragma once

#include "platform/AppServices.h"
#include "platform/IWindowManager.h"
#include "platform/LoginFormConfig.h"

#include <QObject>
#include <QCoroTask>

class IDeviceId;

// The login screen's state: the login form's texts, checks and callbacks,
// the backend calls behind them, and the question before the window is
// closed from this screen.
class _LoginPageState : public QObject, public IWindowListener
{
    Q_OBJECT

public:
    _LoginPageState(const AppServices &services, IDeviceId &deviceId, QObject *parent = nullptr);
    ~_LoginPageState() override;

    // The form as this screen configures it.
    LoginFormConfig _config();

    void onWindowClose() override;

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> _init();
    QCoro::Task<> _onCloseRequest();

    QCoro::Task<LoginFormResult> _authUser(LoginData data);
    QCoro::Task<LoginFormResult> _signupUser(SignupData data);
    QCoro::Task<LoginFormResult> _onResendCode(SignupData data);
    QCoro::Task<LoginFormResult> _signupConfirm(QString code, LoginData data);
    QCoro::Task<LoginFormResult> _recoverPassword(QString name);

    AppServices m_services; // a bundle of references: cheap to hold by value
    IDeviceId &m_deviceId;
};
