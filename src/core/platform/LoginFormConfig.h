#pragma once

#include <QString>
#include <QCoroTask>

#include <functional>
#include <optional>

// What the user typed on the login card.
struct LoginData {
    QString name;
    QString password;
};

// What the user typed on the login card in sign-up mode.
struct SignupData {
    QString name;
    QString password;
};

// Every text the login form shows. The last five are the form's own texts
// and rarely need changing.
struct LoginMessages {
    QString userHint = QStringLiteral("Email");
    QString passwordHint = QStringLiteral("Password");
    QString confirmPasswordHint = QStringLiteral("Confirm Password");
    QString forgotPasswordButton = QStringLiteral("Forgot Password?");
    QString loginButton = QStringLiteral("LOGIN");
    QString signupButton = QStringLiteral("SIGNUP");
    QString recoverPasswordIntro = QStringLiteral("Reset your password here");
    QString recoverPasswordDescription = QStringLiteral("We will send your plain-text password to this email account.");
    QString recoverPasswordButton = QStringLiteral("RECOVER");
    QString goBackButton = QStringLiteral("BACK");
    QString recoverPasswordSuccess = QStringLiteral("An email has been sent");
    QString confirmSignupIntro = QStringLiteral("A confirmation code was sent to your email. "
                                                "Please enter the code to confirm your account.");
    QString confirmationCodeHint = QStringLiteral("Confirmation Code");
    QString confirmSignupButton = QStringLiteral("CONFIRM");
    QString resendCodeButton = QStringLiteral("Resend code");
    QString resendCodeSuccess = QStringLiteral("A new email has been sent.");

    QString errorTitle = QStringLiteral("Error");
    QString successTitle = QStringLiteral("Success");
    QString confirmPasswordError = QStringLiteral("Password do not match!");
    QString confirmationCodeValidationError = QStringLiteral("Confirmation code is empty");
    QString confirmSignupSuccess = QStringLiteral("Account confirmed.");
};

// Asynchronous steps the form waits for. Each completes with nothing when the
// step succeeded, or with the text to show as the error.
using LoginFormResult = std::optional<QString>;
using LoginCallback = std::function<QCoro::Task<LoginFormResult>(LoginData)>;
using SignupCallback = std::function<QCoro::Task<LoginFormResult>(SignupData)>;
using ConfirmSignupCallback = std::function<QCoro::Task<LoginFormResult>(QString code, LoginData)>;
using ResendCodeCallback = std::function<QCoro::Task<LoginFormResult>(SignupData)>;
using RecoverCallback = std::function<QCoro::Task<LoginFormResult>(QString name)>;

// Checks one field; nothing when the value is acceptable, otherwise the
// message shown under the field.
using FieldValidator = std::function<std::optional<QString>(const QString &value)>;

struct LoginFormConfig {
    enum class Mode { Login, Signup };
    enum class UserType { Email, Name };

    QString title;
    QString logo;                       // image file; empty for none
    UserType userType = UserType::Email;
    Mode initialMode = Mode::Login;
    LoginMessages messages;

    LoginCallback onLogin;
    SignupCallback onSignup;
    // Present: every sign-up is followed by the confirm-sign-up card.
    ConfirmSignupCallback onConfirmSignup;
    ResendCodeCallback onResendCode;
    RecoverCallback onRecoverPassword;

    FieldValidator userValidator;       // none: every value is accepted
    FieldValidator passwordValidator;

    // Runs once, after a successful login (or confirmed sign-up, with
    // loginAfterSignUp) when the form's exit transition is over.
    std::function<void()> onSubmitAnimationCompleted;

    bool hideForgotPasswordButton = false;
    bool hideSignupButton = false;
    bool loginAfterSignUp = true;

    QString savedEmail;
    QString savedPassword;
};
