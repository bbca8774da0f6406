// The login form with scripted callbacks: the cards and their transitions,
// the form's own checks, the busy state, notices and the completion action.
#include "widgets/loginform/FormNotice.h"
#include "widgets/loginform/LoginForm.h"
#include "widgets/loginform/SubmitButton.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using Card = LoginForm::Card;
using Mode = LoginForm::Mode;

// Holds a callback until the test answers it.
class Gate : public QObject
{
    Q_OBJECT

public:
    // Answers the callback now held in wait(): nullopt stands for success, a string for the error
    // text the form shows. The result is stored before the signal goes out, so the resumed
    // coroutine reads the new value.
    void open(LoginFormResult result)
    {
        m_result = std::move(result);
        Q_EMIT opened();
    }

    // Suspends until the next opened() signal. The signal is not remembered: an open() that comes
    // before the wait releases nobody, and a later wait() needs an open() of its own. One gate can
    // therefore serve several submissions in turn, each answered separately.
    QCoro::Task<LoginFormResult> wait()
    {
        co_await qCoro(this, &Gate::opened);
        LoginFormResult result = m_result; // a copy: co_return would move from the member
        co_return result;
    }

Q_SIGNALS:
    void opened();

private:
    LoginFormResult m_result;
};

// Each test gets a new script and a new form, and drives the form by object names and simulated
// input. An answer is given by opening the gate, and what follows it is polled with the QTRY
// macros because it arrives through the event loop.
class TestLoginForm : public QObject
{
    Q_OBJECT

private:
    // Every callback records its arguments and then waits at the gate.
    struct Script {
        Gate gate;
        QStringList calls;
        int completions = 0;
    };

    // Declared before the form so that it is destroyed after it: the form's callbacks hold a raw
    // pointer to the script.
    std::unique_ptr<Script> m_script;
    std::unique_ptr<LoginForm> m_form;

    // Needs m_script to exist already, since its address is captured here. The lambdas are plain
    // functions that hand on the gate's task, so the suspended coroutine refers to the gate and
    // not to a lambda's captures, which may go away with the form.
    LoginFormConfig config()
    {
        Script *script = m_script.get();
        LoginFormConfig config;
        config.title = QStringLiteral("Title");
        config.messages.signupButton = QStringLiteral("SIGN");
        config.messages.loginButton = QStringLiteral("LOG");
        config.messages.recoverPasswordSuccess = QStringLiteral("recovered\nline two");
        config.messages.resendCodeSuccess = QStringLiteral("sent again");
        // The validators return nullopt for a good value and the message otherwise. Names need 3
        // characters and passwords 6, so "ab" and "12345" fail while "abc" and "123456" pass.
        config.userValidator = [](const QString &v) -> std::optional<QString> {
            return v.size() < 3 ? std::optional(QStringLiteral("bad user")) : std::nullopt;
        };
        config.passwordValidator = [](const QString &v) -> std::optional<QString> {
            return v.size() < 6 ? std::optional(QStringLiteral("bad password")) : std::nullopt;
        };
        config.onLogin = [script](LoginData d) {
            script->calls << QStringLiteral("login:%1/%2").arg(d.name, d.password);
            return script->gate.wait();
        };
        config.onSignup = [script](SignupData d) {
            script->calls << QStringLiteral("signup:%1/%2").arg(d.name, d.password);
            return script->gate.wait();
        };
        config.onConfirmSignup = [script](QString code, LoginData d) {
            script->calls << QStringLiteral("confirm:%1:%2/%3").arg(code, d.name, d.password);
            return script->gate.wait();
        };
        config.onResendCode = [script](SignupData d) {
            script->calls << QStringLiteral("resend:%1/%2").arg(d.name, d.password);
            return script->gate.wait();
        };
        config.onRecoverPassword = [script](QString name) {
            script->calls << QStringLiteral("recover:") + name;
            return script->gate.wait();
        };
        // Counted and not just flagged, so that a completion reported twice shows up.
        config.onSubmitAnimationCompleted = [script] { ++script->completions; };
        return config;
    }

    // Searches the whole form by object name and type, hidden cards included. A wrong name aborts
    // the run through qFatal, so callers can use the result without a null check.
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        T *widget = m_form->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(name); }
    // The message label is named after its field: "userField" has "userFieldError". A label hidden
    // within the form counts as no error, whatever text it still holds.
    QString fieldError(const char *name) const
    {
        auto *label = find<QLabel>((QByteArray(name) + "Error").constData());
        return label->isVisibleTo(m_form.get()) ? label->text() : QString();
    }
    // Clears first, so the text replaces what was there; the characters then arrive as real key
    // events, as a user's editing would.
    void type(const char *name, const QString &text)
    {
        edit(name)->clear();
        QTest::keyClicks(edit(name), text);
    }
    void click(const char *name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    void pressEnter(const char *name) { QTest::keyClick(edit(name), Qt::Key_Return); }
    // Read from the label whether or not the notice is on screen; use noticeShown() where
    // visibility matters.
    QString noticeTitle() const { return find<QLabel>("formNoticeTitle")->text(); }
    QString noticeMessage() const { return find<QLabel>("formNoticeMessage")->text(); }
    bool noticeShown() const { return find<FormNotice>("formNotice")->isVisible(); }
    bool onCard(const char *name) const
    {
        return find<QStackedWidget>("formCards")->currentWidget()->objectName() == QLatin1String(name);
    }

    // Login card in sign-up mode, submitted and answered: the confirm card.
    void reachConfirmCard()
    {
        click("switchModeButton");
        type("userField", QStringLiteral("new@example.org"));
        type("passwordField", QStringLiteral("secret1"));
        type("confirmPasswordField", QStringLiteral("secret1"));
        click("loginSubmitButton");
        // The callback has to be waiting at the gate before it opens, or the signal would be lost.
        QTRY_VERIFY(m_form->isBusy());
        m_script->gate.open(std::nullopt);
        QTRY_VERIFY(onCard("confirmSignupCard"));
        // Drops the "signup:" entry, so a test that starts from the confirm card sees just the
        // calls it causes itself.
        m_script->calls.clear();
    }

private Q_SLOTS:
    void init()
    {
        // The script comes first because config() captures its address.
        m_script = std::make_unique<Script>();
        m_form = std::make_unique<LoginForm>(config());
        m_form->resize(480, 640);
        m_form->show();
        // The isVisible() checks, noticeShown() among them, hold only once the window itself is
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup()
    {
        // The form goes before the script its callbacks point into.
        m_form.reset();
        m_script.reset();
    }

    void modeSwitchAndRecoverCardFollowTheTable()
    {
        QVERIFY(onCard("loginCard"));
        QCOMPARE(m_form->mode(), Mode::Login);
        QVERIFY(!edit("confirmPasswordField")->isVisible());
        // The submit button names the current mode and the switch button the one it leads to, so
        // the two texts swap on each switch.
        QCOMPARE(find<QPushButton>("loginSubmitButton")->text(), QStringLiteral("LOG"));
        QCOMPARE(find<QPushButton>("switchModeButton")->text(), QStringLiteral("SIGN"));

        click("switchModeButton");
        QCOMPARE(m_form->mode(), Mode::Signup);
        QVERIFY(edit("confirmPasswordField")->isVisible());
        QVERIFY(!find<QPushButton>("forgotPasswordButton")->isVisible()); // login mode only
        QCOMPARE(find<QPushButton>("loginSubmitButton")->text(), QStringLiteral("SIGN"));
        QCOMPARE(find<QPushButton>("switchModeButton")->text(), QStringLiteral("LOG"));

        click("switchModeButton");
        QCOMPARE(m_form->mode(), Mode::Login);
        QVERIFY(find<QPushButton>("forgotPasswordButton")->isVisible());

        // The typed name goes along to the recover card and comes back.
        type("userField", QStringLiteral("abc"));
        click("forgotPasswordButton");
        QVERIFY(onCard("recoverCard"));
        QCOMPARE(edit("recoverUserField")->text(), QStringLiteral("abc"));
        type("recoverUserField", QStringLiteral("abcd"));
        click("recoverBackButton");
        QVERIFY(onCard("loginCard"));
        QCOMPARE(m_form->mode(), Mode::Login);
        QCOMPARE(edit("userField")->text(), QStringLiteral("abcd"));
        // Moving between modes and cards calls no callback.
        QVERIFY(m_script->calls.isEmpty());
    }

    void loginIsBusyOnceThenCompletesAfterTheExit()
    {
        type("userField", QStringLiteral("user@example.org"));
        type("passwordField", QStringLiteral("secret1"));
        pressEnter("passwordField");

        // Compared without polling: the callback has to be called, and the form to turn busy,
        // within the key press itself.
        QCOMPARE(m_script->calls, QStringList{QStringLiteral("login:user@example.org/secret1")});
        QVERIFY(m_form->isBusy());
        QVERIFY(find<SubmitButton>("loginSubmitButton")->isBusy());
        for (const char *name : {"userField", "passwordField"})
            QVERIFY2(!edit(name)->isEnabled(), name);
        for (const char *name : {"loginSubmitButton", "switchModeButton", "forgotPasswordButton"})
            QVERIFY2(!find<QPushButton>(name)->isEnabled(), name);

        // No second submission while the first runs, by key or by click.
        pressEnter("passwordField");
        click("loginSubmitButton");
        QCOMPARE(m_script->calls.size(), 1);

        m_script->gate.open(std::nullopt);
        QTRY_VERIFY(m_form->isFinished());
        // Finished and completed are separate steps: this check relies on the exit transition
        // still running when the poll above sees isFinished().
        QCOMPARE(m_script->completions, 0); // not before the exit transition
        QTRY_COMPARE(m_script->completions, 1);
        // Leaves time for a second completion to show itself before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(m_script->completions, 1);
    }

    void failureShowsErrorKeepsCardAndValues()
    {
        type("userField", QStringLiteral("user@example.org"));
        type("passwordField", QStringLiteral("secret1"));
        click("loginSubmitButton");
        m_script->gate.open(QStringLiteral("账号或密码错误"));

        QTRY_VERIFY(noticeShown());
        QCOMPARE(noticeTitle(), QStringLiteral("Error"));
        QCOMPARE(noticeMessage(), QStringLiteral("账号或密码错误"));
        QVERIFY(!m_form->isBusy());
        QVERIFY(!find<SubmitButton>("loginSubmitButton")->isBusy());
        QVERIFY(edit("passwordField")->isEnabled());
        QVERIFY(onCard("loginCard"));
        QCOMPARE(edit("userField")->text(), QStringLiteral("user@example.org"));
        QCOMPARE(edit("passwordField")->text(), QStringLiteral("secret1"));

        // The notice goes away by itself; a second try is possible.
        QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(), 6000);
        QCOMPARE(m_script->completions, 0);
        // Enter in the name field submits too, with the values kept from the failed try.
        pressEnter("userField");
        QCOMPARE(m_script->calls.size(), 2);
        // Answers the second call as well, so the test does not end with a submission under way.
        m_script->gate.open(QStringLiteral("again"));
        QTRY_VERIFY(!m_form->isBusy());
    }

    void validatorsBlockTheCallback()
    {
        type("userField", QStringLiteral("ab"));
        type("passwordField", QStringLiteral("12345"));
        click("loginSubmitButton");
        QCOMPARE(fieldError("userField"), QStringLiteral("bad user"));
        QCOMPARE(fieldError("passwordField"), QStringLiteral("bad password"));

        // Editing a field drops its message.
        QTest::keyClicks(edit("userField"), QStringLiteral("c"));
        // The name is now "abc", but the message goes on the edit itself, without another
        // submission.
        QCOMPARE(fieldError("userField"), QString());

        click("switchModeButton");
        type("userField", QStringLiteral("abc"));
        type("passwordField", QStringLiteral("123456"));
        type("confirmPasswordField", QStringLiteral("123457"));
        pressEnter("confirmPasswordField");
        // Both passwords have 6 characters and pass the validator; they differ only in the last
        // digit, so it is the form's own comparison that refuses them.
        QCOMPARE(fieldError("confirmPasswordField"), QStringLiteral("Password do not match!"));
        QVERIFY(m_script->calls.isEmpty());
    }

    void signupConfirmationRoad()
    {
        reachConfirmCard();
        QCOMPARE(m_form->mode(), Mode::Login); // the login card is back in login mode behind

        // An empty code is refused by the form itself.
        click("confirmSubmitButton");
        QCOMPARE(fieldError("codeField"), QStringLiteral("Confirmation code is empty"));
        QVERIFY(m_script->calls.isEmpty());

        click("resendCodeButton");
        // The form keeps the name and password from the sign-up and passes them on again; the user
        // does not retype them here or for the confirmation.
        QCOMPARE(m_script->calls, QStringList{QStringLiteral("resend:new@example.org/secret1")});
        m_script->gate.open(std::nullopt);
        QTRY_VERIFY(noticeShown());
        QCOMPARE(noticeTitle(), QStringLiteral("Success"));
        QCOMPARE(noticeMessage(), QStringLiteral("sent again"));
        QVERIFY(onCard("confirmSignupCard"));
        m_script->calls.clear();

        type("codeField", QStringLiteral("000000"));
        pressEnter("codeField");
        m_script->gate.open(QStringLiteral("验证码错误"));
        // Waits for the text and not for noticeShown(), which may still be true from the "sent
        // again" notice.
        QTRY_COMPARE(noticeMessage(), QStringLiteral("验证码错误"));
        QCOMPARE(noticeTitle(), QStringLiteral("Error"));
        QVERIFY(onCard("confirmSignupCard"));
        QCOMPARE(edit("codeField")->text(), QStringLiteral("000000"));

        type("codeField", QStringLiteral("123456"));
        click("confirmSubmitButton");
        m_script->gate.open(std::nullopt);
        // Confirming also finishes the form: the completion follows without a return to the login
        // card.
        QTRY_COMPARE(noticeMessage(), QStringLiteral("Account confirmed."));
        QCOMPARE(noticeTitle(), QStringLiteral("Success"));
        QTRY_COMPARE(m_script->completions, 1);
        // No "login:" entry appears between or after the two attempts, so the form itself does not
        // call onLogin once the code is accepted.
        QCOMPARE(m_script->calls,
                 (QStringList{QStringLiteral("confirm:000000:new@example.org/secret1"),
                              QStringLiteral("confirm:123456:new@example.org/secret1")}));
    }

    void signupFailureAndConfirmBack()
    {
        click("switchModeButton");
        type("userField", QStringLiteral("new@example.org"));
        type("passwordField", QStringLiteral("secret1"));
        type("confirmPasswordField", QStringLiteral("secret1"));
        click("loginSubmitButton");
        m_script->gate.open(QStringLiteral("发送太频繁"));
        QTRY_COMPARE(noticeMessage(), QStringLiteral("发送太频繁"));
        QVERIFY(onCard("loginCard"));
        QCOMPARE(m_form->mode(), Mode::Signup);

        // The fields kept their values after the refusal, so one click submits the same sign-up
        // again.
        click("loginSubmitButton");
        m_script->gate.open(std::nullopt);
        QTRY_VERIFY(onCard("confirmSignupCard"));
        click("confirmBackButton");
        QVERIFY(onCard("loginCard"));
        // Going back leads to login mode, although the card was left in sign-up mode.
        QCOMPARE(m_form->mode(), Mode::Login);
        QCOMPARE(m_script->completions, 0);
    }

    void recoverRoad()
    {
        click("forgotPasswordButton");
        type("recoverUserField", QStringLiteral("ab"));
        click("recoverSubmitButton");
        // The recover field goes through the same user validator as the login card: "ab" is one
        // character short.
        QCOMPARE(fieldError("recoverUserField"), QStringLiteral("bad user"));
        QVERIFY(m_script->calls.isEmpty());

        type("recoverUserField", QStringLiteral("someone@example.org"));
        pressEnter("recoverUserField");
        QCOMPARE(m_script->calls, QStringList{QStringLiteral("recover:someone@example.org")});
        m_script->gate.open(QStringLiteral("设备不匹配"));
        QTRY_COMPARE(noticeMessage(), QStringLiteral("设备不匹配"));
        QVERIFY(onCard("recoverCard"));

        click("recoverSubmitButton");
        m_script->gate.open(std::nullopt);
        QTRY_VERIFY(onCard("loginCard"));
        QCOMPARE(noticeTitle(), QStringLiteral("Success"));
        // The line break in the configured message reaches the label unchanged.
        QCOMPARE(noticeMessage(), QStringLiteral("recovered\nline two"));
        QCOMPARE(m_form->mode(), Mode::Login);
        QCOMPARE(edit("userField")->text(), QStringLiteral("someone@example.org"));
        // Recovery ends on the login card with the name filled in; it does not count as signing
        // in.
        QCOMPARE(m_script->completions, 0);
    }

    void formDestroyedWhileCallbackRuns()
    {
        type("userField", QStringLiteral("user@example.org"));
        type("passwordField", QStringLiteral("secret1"));
        click("loginSubmitButton");
        QVERIFY(m_form->isBusy());
        // Only the form is destroyed. The script and its gate must live on, as the suspended
        // callback still belongs to them.
        m_form.reset();
        m_script->gate.open(std::nullopt); // resumes into a form that is gone
        // Waits past the exit transition, so that a completion wrongly started by the late answer
        // would have been counted by now.
        QTest::qWait(LoginForm::kExitTransition.count() + 200);
        QCOMPARE(m_script->completions, 0);
    }
};

// Widgets need a QApplication, which this macro sets up before it runs the tests.
QTEST_MAIN(TestLoginForm)
#include "tst_login_form.moc"
