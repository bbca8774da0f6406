#pragma once

#include "platform/LoginFormConfig.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class FormField;
class FormNotice;
class QLabel;
class QPushButton;
class QStackedWidget;
class SubmitButton;

// An animated sign-in form: the login card (login and sign-up modes), the
// recover-password card and the confirm-sign-up card. It knows nothing of
// accounts or storage; the configuration's callbacks do the work, and the
// form only validates, waits, shows their outcome and moves between cards:
//
//   login card, login mode   -- sign-up switch       --> login card, sign-up mode
//   login card, sign-up mode -- login switch         --> login card, login mode
//   login card, login mode   -- forgot password      --> recover card
//   login card, login mode   -- login succeeded      --> exit, completion action
//   login card, sign-up mode -- sign-up succeeded    --> confirm-sign-up card (login card back in login mode)
//   recover card             -- recovered, or back   --> login card, login mode
//   confirm-sign-up card     -- back                 --> login card, login mode
//   confirm-sign-up card     -- confirmed            --> exit, completion action
//   any card                 -- a callback failed    --> same card, error notice
class LoginForm : public QWidget
{
    Q_OBJECT

public:
    enum class Card { Login, Recover, ConfirmSignup };
    using Mode = LoginFormConfig::Mode;

    static constexpr std::chrono::milliseconds kCardTransition{220};
    static constexpr std::chrono::milliseconds kExitTransition{450};

    explicit LoginForm(LoginFormConfig config, QWidget *parent = nullptr);
    ~LoginForm() override;

    Card currentCard() const { return m_card; }
    Mode mode() const { return m_mode; }
    // A callback is running; the inputs are disabled meanwhile.
    bool isBusy() const { return m_busy; }
    // The exit transition has started; the form takes no more input.
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void cardChanged(LoginForm::Card card);
    void modeChanged(LoginForm::Mode mode);
    void noticeShown(const QString &title, const QString &message);

private:
    QWidget *buildLoginCard();
    QWidget *buildRecoverCard();
    QWidget *buildConfirmSignupCard();

    void setMode(Mode mode);
    void switchMode();
    void showCard(Card card);
    void showError(const QString &message);
    void showSuccess(const QString &message);
    void setBusy(SubmitButton *button, bool busy);
    void startExit();

    void submitLogin();
    void submitRecover();
    void submitConfirmSignup();
    void resendCode();

    // Runs one callback with the button busy; on success runs the next step,
    // on failure shows the error and stays.
    QCoro::Task<> runStep(SubmitButton *button, std::function<QCoro::Task<LoginFormResult>()> step,
                          std::function<void()> onSuccess);

    LoginFormConfig m_config;
    Card m_card = Card::Login;
    Mode m_mode = Mode::Login;
    bool m_busy = false;
    bool m_finished = false;
    SignupData m_pendingSignup;
    QPointer<QWidget> m_focusBeforeBusy;

    QStackedWidget *m_cards = nullptr;
    FormNotice *m_notice = nullptr;

    QWidget *m_loginCard = nullptr;
    FormField *m_user = nullptr;
    FormField *m_password = nullptr;
    FormField *m_confirmPassword = nullptr;
    QPushButton *m_forgotPassword = nullptr;
    SubmitButton *m_loginSubmit = nullptr;
    QPushButton *m_switchMode = nullptr;

    QWidget *m_recoverCard = nullptr;
    FormField *m_recoverUser = nullptr;
    SubmitButton *m_recoverSubmit = nullptr;
    QPushButton *m_recoverBack = nullptr;

    QWidget *m_confirmCard = nullptr;
    FormField *m_code = nullptr;
    SubmitButton *m_confirmSubmit = nullptr;
    QPushButton *m_resendCode = nullptr;
    QPushButton *m_confirmBack = nullptr;
};
