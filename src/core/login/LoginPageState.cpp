/*
 * Configures the login form and answers its callbacks with backend requests. Each callback returns
 * nothing for success or the message to show, and a successful login or confirmed sign-up also
 * stores the token. Sign-up takes two steps: the first sends only the address, the second the code
 * together with the name and password. The state also listens to the window for its whole life, so
 * that closing it asks for confirmation first.
 */
#include "login/LoginPageState.h"

#include "platform/IDeviceId.h"
#include "platform/IDialogs.h"
#include "platform/INavigator.h"
#include "utils/AppCommon.h"
#include "utils/LogRedaction.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"

#include <QPointer>

namespace {

// Lengths count characters (code points), not UTF-16 units.
qsizetype characters(const QString &value)
{
    // A character outside the basic plane takes two UTF-16 units but counts once here: two of them
    // give 2, not 4, and are too short for a user name.
    return value.toUcs4().size();
}

std::optional<QString> validateUser(const QString &value)
{
    // Returning no value accepts the input: "ab" gets the message, "abc" passes.
    if (characters(value) < 3)
        return QStringLiteral("请输入正确的用户名！");
    return std::nullopt;
}

std::optional<QString> validatePassword(const QString &value)
{
    // Five characters are refused, six are accepted.
    if (characters(value) < 6)
        return QStringLiteral("请输入正确的密码！");
    return std::nullopt;
}

// The backend's message for anything but 200, nothing for success.
LoginFormResult outcomeOf(const BaseResponse &res)
{
    if (res.isSuccess())
        return std::nullopt;
    return res.text();
}

} // namespace

_LoginPageState::_LoginPageState(const AppServices &services, IDeviceId &deviceId, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_deviceId(deviceId)
{
    m_services.windowManager.addListener(this);
    _init();
}

_LoginPageState::~_LoginPageState()
{
    // Pairs with addListener in the constructor, so the window manager does not keep a pointer to
    // a destroyed listener.
    m_services.windowManager.removeListener(this);
}

LoginFormConfig _LoginPageState::_config()
{
    LoginFormConfig config;
    config.title = QStringLiteral("云豆加速器");
    config.userType = LoginFormConfig::UserType::Email;
    config.initialMode = LoginFormConfig::Mode::Login;

    LoginMessages &texts = config.messages;
    texts.userHint = QStringLiteral("用户名");
    texts.passwordHint = QStringLiteral("密码");
    texts.confirmPasswordHint = QStringLiteral("确认密码");
    texts.forgotPasswordButton = QStringLiteral("忘记密码？");
    texts.loginButton = QStringLiteral("登录");
    texts.signupButton = QStringLiteral("注册");
    texts.recoverPasswordIntro = QStringLiteral("重置密码");
    texts.recoverPasswordDescription = QStringLiteral("点击重置您的账号密码！");
    texts.recoverPasswordButton = QStringLiteral("重置密码");
    texts.goBackButton = QStringLiteral("返回");
    texts.recoverPasswordSuccess = QStringLiteral("密码重置成功\n重置后密码：907381");
    texts.confirmSignupIntro = QStringLiteral("验证码已发送到您的电子邮件，请输入验证码以确认您的邮箱！");
    texts.confirmationCodeHint = QStringLiteral("验证码");
    texts.confirmSignupButton = QStringLiteral("验证");
    texts.resendCodeButton = QStringLiteral("未收到验证码");
    texts.resendCodeSuccess = QStringLiteral("新的邮件已经发送，请注意查看！");

    // These callbacks capture this, so the form must not start one after the state is destroyed.
    // One already waiting for its reply may outlive it, since it works on its own copies of the
    // arguments.
    config.onLogin = [this](LoginData data) { return _authUser(std::move(data)); };
    config.onSignup = [this](SignupData data) { return _signupUser(std::move(data)); };
    config.onConfirmSignup = [this](QString code, LoginData data) {
        return _signupConfirm(std::move(code), std::move(data));
    };
    config.onResendCode = [this](SignupData data) { return _onResendCode(std::move(data)); };
    config.onRecoverPassword = [this](QString name) { return _recoverPassword(std::move(name)); };
    config.userValidator = validateUser;
    config.passwordValidator = validatePassword;

    INavigator &navigator = m_services.navigator;
    // Holds the navigator alone, not this, so it does not depend on the state still being there
    // when the animation ends.
    config.onSubmitAnimationCompleted = [&navigator] { navigator.replace(Screen::Home); };
    config.loginAfterSignUp = true;
    return config;
}

QCoro::Task<> _LoginPageState::_init()
{
    const QPointer<_LoginPageState> self(this);
    co_await m_services.windowManager.setPreventClose(true);
    if (self)
        Q_EMIT stateChanged();
}

void _LoginPageState::onWindowClose()
{
    // The task is not awaited, as this handler is a plain function; the coroutine carries on by
    // itself while the question is open.
    _onCloseRequest();
}

QCoro::Task<> _LoginPageState::_onCloseRequest()
{
    // The window manager and the dialogs belong to the application and
    // outlive this screen, so the answer is honoured even if it went away.
    IWindowManager &windowManager = m_services.windowManager;
    IDialogs &dialogs = m_services.dialogs;
    // With close prevention off there is nothing to hold back, so no question is asked.
    if (!windowManager.isPreventClose())
        co_return;
    if (co_await dialogs.confirm(QStringLiteral("提示"), QStringLiteral("确认退出吗？")))
        co_await windowManager.destroy();
}

// What the user typed is masked in the log from the moment it is sent,
// whether or not the backend accepts it.
namespace {

void maskInLogs(const QString &name, const QString &password = {})
{
    LogRedaction::remember(name);
    LogRedaction::remember(password);
}

} // namespace

// The callbacks below must not touch the state after their request: the
// screen can be gone by the time the reply arrives.

QCoro::Task<LoginFormResult> _LoginPageState::_authUser(LoginData data)
{
    // Comes before the request is built, so that the values are already masked while it is being
    // sent.
    maskInLogs(data.name, data.password);
    const BaseResponse res = co_await HttpUtils::send(BackendApi::login(data.name, data.password));
    // A refused login returns before the writes below, so whatever was stored earlier stays. After
    // the wait only res, data and AppCommon are used: data is a by-value parameter kept in the
    // coroutine's frame, which makes it readable even when the state is gone.
    if (!res.isSuccess())
        co_return outcomeOf(res);
    AppCommon::setStorage(StorageKeys::kUserToken, res.dataText());
    AppCommon::setStorage(StorageKeys::kUsername, data.name);
    AppCommon::setStorage(StorageKeys::kPassword, data.password);
    co_return std::nullopt;
}

QCoro::Task<LoginFormResult> _LoginPageState::_signupUser(SignupData data)
{
    // Only the address: the password goes with the confirmation.
    co_return outcomeOf(co_await HttpUtils::send(BackendApi::registerEmail(data.name)));
}

QCoro::Task<LoginFormResult> _LoginPageState::_onResendCode(SignupData data)
{
    // Asking for another code repeats the request of the first sign-up step, with the same
    // address.
    co_return outcomeOf(co_await HttpUtils::send(BackendApi::registerEmail(data.name)));
}

QCoro::Task<LoginFormResult> _LoginPageState::_signupConfirm(QString code, LoginData data)
{
    maskInLogs(data.name, data.password);
    // Read before the wait, because m_deviceId is a member and may not be touched afterwards. It
    // is optional, and an absent id is passed on as such.
    const std::optional<QString> deviceId = m_deviceId.deviceId();
    const BaseResponse res =
        co_await HttpUtils::send(BackendApi::registerUser(data.name, data.password, deviceId, code));
    if (!res.isSuccess())
        co_return outcomeOf(res);
    // Only the token is stored here; the name and password are written by _authUser alone.
    AppCommon::setStorage(StorageKeys::kUserToken, res.dataText());
    co_return std::nullopt;
}

QCoro::Task<LoginFormResult> _LoginPageState::_recoverPassword(QString name)
{
    maskInLogs(name);
    const std::optional<QString> deviceId = m_deviceId.deviceId();
    // The reply only decides between success and a message; nothing is written to storage.
    co_return outcomeOf(co_await HttpUtils::send(BackendApi::resetPassword(name, deviceId)));
}
