/*
 * Runs the login, sign-up, password recovery and sign-up confirmation steps on three stacked
 * cards. Each submit method checks its input, copies the callback and values it needs, and hands
 * them to runStep(), which blocks the cards, awaits the callback and shows an error or continues.
 * Two flags guard the handlers: m_busy while a step runs, and m_finished once the exit has begun.
 * setMode() switches between login and sign-up on the first card, and showCard() changes the card.
 * A successful end goes through startExit(), which fades the cards out and calls the configured
 * completion action.
 */
#include "widgets/loginform/LoginForm.h"

#include "widgets/loginform/FormField.h"
#include "widgets/loginform/FormNotice.h"
#include "widgets/loginform/SubmitButton.h"
#include "widgets/Icons.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Rules match on class names, object names and the dynamic properties "role" and "kind". Those
// strings are set in code here and in the field and notice classes, so a change on one side has to
// be made on the other.
const char *const kStyle = R"(
LoginForm { background: #f2f3f7; }
QLabel#formTitle { font-size: 28px; font-weight: 600; color: #2b2d42; }
QWidget[role="card"] { background: white; border-radius: 14px; }
QLineEdit {
    border: 1px solid #d5d8e0; border-radius: 18px; padding: 0 14px;
    background: #f7f8fb; color: #20222e; font-size: 14px;
}
QLineEdit:focus { border-color: palette(highlight); background: white; }
QLabel[role="fieldError"] { color: #d63a3a; font-size: 12px; padding-left: 14px; }
QLabel[role="cardTitle"] { font-size: 18px; font-weight: 600; color: #2b2d42; }
QLabel[role="cardText"] { color: #5c5f70; font-size: 13px; }
SubmitButton {
    border: none; border-radius: 19px; background: palette(highlight); color: palette(highlighted-text);
    font-size: 15px; font-weight: 600; padding: 0 28px;
}
SubmitButton:disabled { color: #8a8d99; }
QPushButton[role="link"] { border: none; background: transparent; color: palette(link); font-size: 13px; }
QPushButton[role="link"]:hover { text-decoration: underline; }
QPushButton[role="link"]:disabled { color: #a9b4d6; }
FormNotice { border-top-left-radius: 10px; border-top-right-radius: 10px; }
FormNotice[kind="error"] { background: #c92a2a; }
FormNotice[kind="success"] { background: #2b8a3e; }
FormNotice QLabel { color: white; font-size: 13px; }
)";

QPushButton *linkButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("role", QStringLiteral("link"));
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not focused by a mouse click, so clicking a link leaves the cursor in the
    // field.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QLabel *textLabel(const QString &name, const QString &text, const char *role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("role", QString::fromLatin1(role));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget *card(const QString &name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setProperty("role", QStringLiteral("card"));
    // Lets the plain widget paint the white rounded background the sheet gives to role "card".
    widget->setAttribute(Qt::WA_StyledBackground);
    return widget;
}

QVBoxLayout *cardLayout(QWidget *card)
{
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 26, 28, 20);
    layout->setSpacing(10);
    return layout;
}

// The outcome of a step that has no callback configured.
QCoro::Task<LoginFormResult> succeeded()
{
    // A result holds an error message, so no value means success.
    co_return std::nullopt;
}

// Fades the widget in; the effect is dropped afterwards so that the widget
// paints directly again.
void fadeIn(QWidget *widget, std::chrono::milliseconds duration)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    // The widget owns the effect, and setting a new one deletes the old. The animation is a child
    // of the effect and goes with it, so a fade begun during another simply takes its place.
    widget->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(int(duration.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, effect] {
        // Removes only its own effect; one that was set since then stays.
        if (widget->graphicsEffect() == effect)
            widget->setGraphicsEffect(nullptr);
    });
    animation->start();
}

} // namespace

LoginForm::LoginForm(LoginFormConfig config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_mode(m_config.initialMode)
{
    setObjectName(QStringLiteral("loginForm"));
    setAttribute(Qt::WA_StyledBackground);
    // Set on the form, the sheet also covers the cards, fields and notice, which are all its
    // descendants.
    setStyleSheet(QString::fromLatin1(kStyle));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(18);
    root->addStretch(1);

    if (!m_config.logo.isEmpty()) {
        auto *logo = new QLabel(this);
        logo->setObjectName(QStringLiteral("formLogo"));
        logo->setPixmap(Icons::pixmap(m_config.logo).scaledToHeight(72, Qt::SmoothTransformation));
        root->addWidget(logo, 0, Qt::AlignHCenter);
    }
    if (!m_config.title.isEmpty()) {
        auto *title = new QLabel(m_config.title, this);
        title->setObjectName(QStringLiteral("formTitle"));
        title->setTextFormat(Qt::PlainText);
        root->addWidget(title, 0, Qt::AlignHCenter);
    }

    // All three cards exist from the start, so text can be carried from one to another before the
    // target is shown.
    m_cards = new QStackedWidget(this);
    m_cards->setObjectName(QStringLiteral("formCards"));
    m_cards->setFixedWidth(340);
    m_cards->addWidget(buildLoginCard());
    m_cards->addWidget(buildRecoverCard());
    m_cards->addWidget(buildConfirmSignupCard());
    root->addWidget(m_cards, 0, Qt::AlignHCenter);
    root->addStretch(1);

    // A child of the form rather than of a card, so a notice stays up when the card changes or the
    // cards are disabled.
    m_notice = new FormNotice(this);

    m_user->setText(m_config.savedEmail);
    m_password->setText(m_config.savedPassword);
    // m_mode already holds this value, so the call sets up texts and visibility without emitting
    // modeChanged. It needs the widgets built above.
    setMode(m_mode);
    m_cards->setCurrentWidget(m_loginCard);
    // Giving focus to the form puts the cursor in the user field.
    setFocusProxy(m_user->lineEdit());
}

LoginForm::~LoginForm() = default;

QWidget *LoginForm::buildLoginCard()
{
    const LoginMessages &texts = m_config.messages;
    // With the Email type the field asks for an e-mail keyboard; any other type gets a plain text
    // field.
    const auto userKind =
        m_config.userType == LoginFormConfig::UserType::Email ? FormField::Kind::Email : FormField::Kind::Text;

    m_loginCard = card(QStringLiteral("loginCard"), this);
    auto *layout = cardLayout(m_loginCard);

    m_user = new FormField(QStringLiteral("userField"), texts.userHint, userKind, m_loginCard);
    m_password = new FormField(QStringLiteral("passwordField"), texts.passwordHint, FormField::Kind::Password,
                               m_loginCard);
    m_confirmPassword = new FormField(QStringLiteral("confirmPasswordField"), texts.confirmPasswordHint,
                                      FormField::Kind::Password, m_loginCard);
    m_forgotPassword = linkButton(QStringLiteral("forgotPasswordButton"), texts.forgotPasswordButton, m_loginCard);
    m_loginSubmit = new SubmitButton(texts.loginButton, m_loginCard);
    m_loginSubmit->setObjectName(QStringLiteral("loginSubmitButton"));
    m_switchMode = linkButton(QStringLiteral("switchModeButton"), texts.signupButton, m_loginCard);

    layout->addWidget(m_user);
    layout->addWidget(m_password);
    layout->addWidget(m_confirmPassword);
    layout->addWidget(m_forgotPassword, 0, Qt::AlignRight);
    layout->addSpacing(6);
    layout->addWidget(m_loginSubmit, 0, Qt::AlignHCenter);
    layout->addWidget(m_switchMode, 0, Qt::AlignHCenter);

    // The password typed on the sign-up card is what the confirmation must match.
    connect(m_password->lineEdit(), &QLineEdit::textEdited, this, [this] { m_confirmPassword->setError(std::nullopt); });
    // Return in any of the three fields submits, also in the confirmation field, which is visible
    // only for sign-up.
    for (FormField *field : {m_user, m_password, m_confirmPassword})
        connect(field, &FormField::submitted, this, &LoginForm::submitLogin);
    connect(m_loginSubmit, &QPushButton::clicked, this, &LoginForm::submitLogin);
    connect(m_switchMode, &QPushButton::clicked, this, &LoginForm::switchMode);
    connect(m_forgotPassword, &QPushButton::clicked, this, [this] {
        if (m_busy || m_finished || m_mode != Mode::Login)
            return;
        // Takes the name along, so the user need not type it again on the recovery card.
        m_recoverUser->setText(m_user->text());
        m_recoverUser->setError(std::nullopt);
        showCard(Card::Recover);
    });
    return m_loginCard;
}

QWidget *LoginForm::buildRecoverCard()
{
    const LoginMessages &texts = m_config.messages;
    const auto userKind =
        m_config.userType == LoginFormConfig::UserType::Email ? FormField::Kind::Email : FormField::Kind::Text;

    m_recoverCard = card(QStringLiteral("recoverCard"), this);
    auto *layout = cardLayout(m_recoverCard);

    auto *intro = textLabel(QStringLiteral("recoverIntro"), texts.recoverPasswordIntro, "cardTitle", m_recoverCard);
    intro->setAlignment(Qt::AlignHCenter);
    m_recoverUser = new FormField(QStringLiteral("recoverUserField"), texts.userHint, userKind, m_recoverCard);
    auto *description = textLabel(QStringLiteral("recoverDescription"), texts.recoverPasswordDescription, "cardText",
                                  m_recoverCard);
    m_recoverSubmit = new SubmitButton(texts.recoverPasswordButton, m_recoverCard);
    m_recoverSubmit->setObjectName(QStringLiteral("recoverSubmitButton"));
    m_recoverBack = linkButton(QStringLiteral("recoverBackButton"), texts.goBackButton, m_recoverCard);

    layout->addWidget(intro);
    layout->addWidget(m_recoverUser);
    layout->addWidget(description);
    layout->addSpacing(6);
    layout->addWidget(m_recoverSubmit, 0, Qt::AlignHCenter);
    layout->addWidget(m_recoverBack, 0, Qt::AlignHCenter);

    connect(m_recoverUser, &FormField::submitted, this, &LoginForm::submitRecover);
    connect(m_recoverSubmit, &QPushButton::clicked, this, &LoginForm::submitRecover);
    connect(m_recoverBack, &QPushButton::clicked, this, [this] {
        if (m_busy || m_finished)
            return;
        // The name goes back too, with any correction made on the recovery card.
        m_user->setText(m_recoverUser->text());
        setMode(Mode::Login);
        showCard(Card::Login);
    });
    return m_recoverCard;
}

QWidget *LoginForm::buildConfirmSignupCard()
{
    const LoginMessages &texts = m_config.messages;

    m_confirmCard = card(QStringLiteral("confirmSignupCard"), this);
    auto *layout = cardLayout(m_confirmCard);

    auto *intro = textLabel(QStringLiteral("confirmIntro"), texts.confirmSignupIntro, "cardText", m_confirmCard);
    m_code = new FormField(QStringLiteral("codeField"), texts.confirmationCodeHint, FormField::Kind::Text,
                           m_confirmCard);
    m_code->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_confirmSubmit = new SubmitButton(texts.confirmSignupButton, m_confirmCard);
    m_confirmSubmit->setObjectName(QStringLiteral("confirmSubmitButton"));
    m_resendCode = linkButton(QStringLiteral("resendCodeButton"), texts.resendCodeButton, m_confirmCard);
    // Without a callback there is nothing to send, so the link is not offered.
    m_resendCode->setVisible(bool(m_config.onResendCode));
    m_confirmBack = linkButton(QStringLiteral("confirmBackButton"), texts.goBackButton, m_confirmCard);

    layout->addWidget(intro);
    layout->addWidget(m_code);
    layout->addSpacing(6);
    layout->addWidget(m_confirmSubmit, 0, Qt::AlignHCenter);
    layout->addWidget(m_resendCode, 0, Qt::AlignHCenter);
    layout->addWidget(m_confirmBack, 0, Qt::AlignHCenter);

    connect(m_code, &FormField::submitted, this, &LoginForm::submitConfirmSignup);
    connect(m_confirmSubmit, &QPushButton::clicked, this, &LoginForm::submitConfirmSignup);
    connect(m_resendCode, &QPushButton::clicked, this, &LoginForm::resendCode);
    connect(m_confirmBack, &QPushButton::clicked, this, [this] {
        if (m_busy || m_finished)
            return;
        // Going back leads to login even though the user came from sign-up. The pending sign-up
        // data is kept.
        setMode(Mode::Login);
        showCard(Card::Login);
    });
    return m_confirmCard;
}

void LoginForm::setMode(Mode mode)
{
    const LoginMessages &texts = m_config.messages;
    const bool signup = mode == Mode::Signup;
    // Compared before m_mode is overwritten, so that setting the same mode again emits no signal.
    const bool changed = m_mode != mode;
    m_mode = mode;

    m_confirmPassword->setVisible(signup);
    m_confirmPassword->setError(std::nullopt);
    // Recovery is offered only for login, when it is not hidden by the configuration and there is
    // a callback to run it.
    m_forgotPassword->setVisible(!signup && !m_config.hideForgotPasswordButton && m_config.onRecoverPassword);
    m_switchMode->setVisible(!m_config.hideSignupButton);
    m_loginSubmit->setText(signup ? texts.signupButton : texts.loginButton);
    // The link names the other mode: during sign-up it reads as the login button, and the reverse.
    m_switchMode->setText(signup ? texts.loginButton : texts.signupButton);
    m_user->setError(std::nullopt);
    m_password->setError(std::nullopt);

    // Emitted last, so receivers find the form already in its new mode.
    if (changed)
        Q_EMIT modeChanged(mode);
}

void LoginForm::switchMode()
{
    if (m_busy || m_finished || m_card != Card::Login)
        return;
    setMode(m_mode == Mode::Login ? Mode::Signup : Mode::Login);
    // The card stays the same, so only the fade marks the change. Afterwards the cursor goes to
    // the password if sign-up starts with a name already filled in, otherwise to the user field.
    fadeIn(m_loginCard, kCardTransition);
    (m_mode == Mode::Signup && !m_user->text().isEmpty() ? m_password : m_user)->lineEdit()->setFocus();
}

void LoginForm::showCard(Card card)
{
    QWidget *target = card == Card::Login ? m_loginCard : card == Card::Recover ? m_recoverCard : m_confirmCard;
    const bool changed = m_card != card;
    m_card = card;
    m_cards->setCurrentWidget(target);
    fadeIn(target, kCardTransition);

    FormField *first = card == Card::Login ? m_user : card == Card::Recover ? m_recoverUser : m_code;
    // A disabled widget cannot take the focus, so after a step the cards have to be enabled again
    // before this; runStep() sees to that order.
    first->lineEdit()->setFocus();
    if (changed)
        Q_EMIT cardChanged(card);
}

void LoginForm::showError(const QString &message)
{
    m_notice->showNotice(FormNotice::Kind::Error, m_config.messages.errorTitle, message);
    // The signal carries the same title and text as the bar, for listeners that do not look at the
    // widgets.
    Q_EMIT noticeShown(m_config.messages.errorTitle, message);
}

void LoginForm::showSuccess(const QString &message)
{
    m_notice->showNotice(FormNotice::Kind::Success, m_config.messages.successTitle, message);
    Q_EMIT noticeShown(m_config.messages.successTitle, message);
}

void LoginForm::setBusy(SubmitButton *button, bool busy)
{
    m_busy = busy;
    // Recorded before the cards are disabled, because disabling takes the focus away from the
    // field.
    if (busy)
        m_focusBeforeBusy = focusWidget();
    button->setBusy(busy);
    // Nothing on the cards can be edited or pressed while the step runs.
    m_cards->setEnabled(!busy);
    // Returns the cursor to where the user was, for instance to correct a password after an error.
    // A follow-up that shows another card moves it on afterwards.
    if (!busy && m_focusBeforeBusy && m_focusBeforeBusy->isVisibleTo(this))
        m_focusBeforeBusy->setFocus();
}

void LoginForm::startExit()
{
    // Nothing here resets this flag, so no further step or card change can start during or after
    // the fade.
    m_finished = true;
    m_cards->setEnabled(false);
    // One opacity effect at a time: a card still fading in gives up its own.
    m_cards->currentWidget()->setGraphicsEffect(nullptr);

    auto *effect = new QGraphicsOpacityEffect(m_cards);
    m_cards->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(int(kExitTransition.count()));
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    // Begins slowly: halfway through the time only an eighth of the opacity is gone, leaving
    // 0.875.
    animation->setEasingCurve(QEasingCurve::InCubic);
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        // From the event loop: the action may well delete this form.
        QTimer::singleShot(0, this, [this] {
            // A local copy, because the action may delete the form and m_config with it while the
            // function is still running. The form is also the timer's context, so if it is deleted
            // before the timer fires, the action is not called.
            const std::function<void()> done = m_config.onSubmitAnimationCompleted;
            if (done)
                done();
        });
    });
    animation->start();
}

QCoro::Task<> LoginForm::runStep(SubmitButton *button, std::function<QCoro::Task<LoginFormResult>()> step,
                                 std::function<void()> onSuccess)
{
    // A second press or Return during a step ends here, so one step runs at a time.
    if (m_busy || m_finished)
        co_return;
    // The form can be deleted while the step is awaited. The pointer lives in the coroutine frame
    // and turns null then, so no member is touched afterwards.
    QPointer<LoginForm> self(this);
    setBusy(button, true);
    // step is a by-value parameter kept in the coroutine frame, so the callback and values it
    // captured stay alive for the whole wait, even if the form does not.
    const LoginFormResult error = co_await step();
    if (!self)
        co_return; // the form went away while the step ran
    // Comes before both outcomes: the user can retry after an error, and onSuccess finds the cards
    // enabled and can set the focus.
    setBusy(button, false);
    if (error) {
        showError(*error);
        co_return;
    }
    onSuccess();
}

void LoginForm::submitLogin()
{
    // The busy and finished checks are repeated here, before runStep(), so that a stray submit
    // does not change error messages.
    if (m_busy || m_finished || m_card != Card::Login)
        return;

    bool valid = m_user->validate(m_config.userValidator);
    // The call stands left of &&, so the password is checked even when the user name has failed,
    // and both messages appear at once.
    valid = m_password->validate(m_config.passwordValidator) && valid;
    if (m_mode == Mode::Signup) {
        // Both texts are compared exactly as typed. Two empty fields match, so refusing an empty
        // password is up to the password validator.
        const bool same = m_confirmPassword->text() == m_password->text();
        m_confirmPassword->setError(same ? std::nullopt : std::optional(m_config.messages.confirmPasswordError));
        valid = same && valid;
    }
    if (!valid)
        return;

    // Copies for the step and its follow-up, which run later and should see the values as
    // submitted.
    const QString name = m_user->text();
    const QString password = m_password->text();

    if (m_mode == Mode::Login) {
        // Copied out of m_config, which is destroyed with the form if that happens during the
        // wait.
        const LoginCallback callback = m_config.onLogin;
        runStep(
            m_loginSubmit,
            [callback, name, password]() -> QCoro::Task<LoginFormResult> {
                // With no callback configured the step succeeds at once, and the form exits.
                return callback ? callback(LoginData{name, password}) : succeeded();
            },
            [this] { startExit(); });
        return;
    }

    const SignupCallback callback = m_config.onSignup;
    runStep(
        m_loginSubmit,
        [callback, name, password]() -> QCoro::Task<LoginFormResult> {
            return callback ? callback(SignupData{name, password}) : succeeded();
        },
        [this, name, password] {
            // The card returns to login first, so going back from confirmation finds it ready.
            // Then one of three things follows: the confirmation card if a confirm callback is
            // set, else the exit if loginAfterSignUp is set, else the form stays on the login
            // card.
            setMode(Mode::Login);
            if (m_config.onConfirmSignup) {
                // Kept for the confirmation and resend steps, which pass the name and password to
                // their callbacks.
                m_pendingSignup = SignupData{name, password};
                // Removes a code left from an earlier sign-up.
                m_code->setText(QString());
                m_code->setError(std::nullopt);
                showCard(Card::ConfirmSignup);
            } else if (m_config.loginAfterSignUp) {
                startExit();
            }
        });
}

void LoginForm::submitRecover()
{
    if (m_busy || m_finished || m_card != Card::Recover)
        return;
    // The same validator as on the login card, so a name accepted here also passes there.
    if (!m_recoverUser->validate(m_config.userValidator))
        return;

    const QString name = m_recoverUser->text();
    const RecoverCallback callback = m_config.onRecoverPassword;
    runStep(
        m_recoverSubmit, [callback, name]() { return callback ? callback(name) : succeeded(); },
        [this, name] {
            showSuccess(m_config.messages.recoverPasswordSuccess);
            // The name that was submitted is put into the login field, ready for signing in with
            // it.
            m_user->setText(name);
            setMode(Mode::Login);
            showCard(Card::Login);
        });
}

void LoginForm::submitConfirmSignup()
{
    if (m_busy || m_finished || m_card != Card::ConfirmSignup)
        return;
    const QString code = m_code->text();
    // Only emptiness is checked here; whether the code is right is for the callback to say.
    if (code.isEmpty()) {
        m_code->setError(m_config.messages.confirmationCodeValidationError);
        return;
    }
    m_code->setError(std::nullopt);

    // The credentials come from the stored sign-up, not from the login card's fields.
    const LoginData data{m_pendingSignup.name, m_pendingSignup.password};
    const ConfirmSignupCallback callback = m_config.onConfirmSignup;
    runStep(
        m_confirmSubmit, [callback, code, data]() { return callback ? callback(code, data) : succeeded(); },
        [this] {
            showSuccess(m_config.messages.confirmSignupSuccess);
            // Confirming either counts as signing in and starts the exit, or returns to the login
            // card for the user to sign in. The success notice is shown in both cases.
            if (m_config.loginAfterSignUp) {
                startExit();
            } else {
                setMode(Mode::Login);
                showCard(Card::Login);
            }
        });
}

void LoginForm::resendCode()
{
    if (m_busy || m_finished || m_card != Card::ConfirmSignup)
        return;
    // The stored sign-up is left in place, so the code can be sent again and confirmed afterwards.
    const SignupData data = m_pendingSignup;
    const ResendCodeCallback callback = m_config.onResendCode;
    // The link has no busy display of its own, so the confirm button shows the wait. On success
    // the card and any code already typed stay as they are.
    runStep(
        m_confirmSubmit, [callback, data]() { return callback ? callback(data) : succeeded(); },
        [this] { showSuccess(m_config.messages.resendCodeSuccess); });
}
