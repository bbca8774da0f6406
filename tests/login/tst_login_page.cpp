// The login screen driven as a user would, against the reference backend on
// loopback (and a scripted server where the backend cannot show the case):
// what is stored, what is shown, where the screen goes, what reaches the wire
// and what never reaches the debug console.
#include "ConsoleCapture.h"
#include "LoopbackHttpServer.h"
#include "RecordingLoginItem.h"
#include "RecordingNavigator.h"
#include "RecordingToast.h"
#include "RecordingTray.h"
#include "RecordingUrlOpener.h"
#include "RecordingWindowManager.h"
#include "ScriptedDialogs.h"
#include "ServerHarness.h"
#include "TestSettings.h"

#include "login/LoginPage.h"
#include "platform/AppServices.h"
#include "CallFeedback.h"
#include "platform/IDeviceId.h"
#include "widgets/loginform/LoginForm.h"
#include "utils/AppCommon.h"
#include "utils/DebugLog.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Replies of the backend can take a while: passwords are hashed on purpose slowly.
constexpr int kBackendWait = 20000;

// Besides the sign-in address, this is a string the login test looks for in the console output,
// where it must not appear.
const QString kEmail = QStringLiteral("user@example.org");
const QString kPassword = QStringLiteral("Pass-word-61");
// The line break makes two lines of it, which resetFromTheRegisteringDevice() compares one by one;
// the digits at the end are the password that test then logs in with.
const QString kResetNotice = QStringLiteral("密码重置成功\n重置后密码：907381");

// Gives out whatever id holds at the moment of the call, so a test can change or clear it after
// init() has built the page. An empty optional plays the machine without an identifier.
class FixedDeviceId final : public IDeviceId
{
public:
    std::optional<QString> deviceId() const override { return id; }
    std::optional<QString> id;
};

// Turns the asynchronous read into a plain value: QCoro::waitFor() runs a nested event loop until
// the coroutine is done. The tests take nullopt to mean that nothing is stored under the key,
// which differs from an empty string.
std::optional<QString> stored(const QString &key)
{
    return QCoro::waitFor(AppCommon::getStorage(key));
}

// Wraps an expected text in the type stored() returns, so that both sides of QCOMPARE have the
// same type.
std::optional<QString> some(const QString &value)
{
    return value;
}

} // namespace

// Each test gets a new page and a new preferences file from init(), while the recorders and the
// device stub live as long as this object and are put back there. A test that needs a server
// starts one itself, then drives the widgets by object name and polls the notice, the card or the
// recorded navigation.
class TestLoginPage : public QObject
{
    Q_OBJECT

private:
    RecordingToast m_toast;
    RecordingNavigator m_navigator;
    std::unique_ptr<CallFeedback> m_feedback;
    RecordingWindowManager m_windowManager;
    RecordingTray m_tray;
    ScriptedDialogs m_dialogs;
    RecordingUrlOpener m_urlOpener;
    RecordingLoginItem m_loginItem;
    // Takes the recorders declared above it. Members are initialised in the order of declaration,
    // so this one has to stay below them.
    AppServices m_services{m_toast, m_navigator, m_windowManager, m_tray, m_dialogs, m_urlOpener, m_loginItem};
    FixedDeviceId m_device;

    // Replaced by each init(), which deletes the folder of the previous test along with its
    // preferences file.
    std::unique_ptr<QTemporaryDir> m_prefsDir;
    // A test uses this server or the scripted one below, not both, because each start function
    // points the one base URL of Api at its own server.
    std::unique_ptr<ServerProcess> m_backend;
    std::unique_ptr<LoopbackHttpServer> m_scripted;
    // Declared last and therefore destroyed first, while the services and the device stub it was
    // given still exist. Two tests also replace it halfway to get a fresh screen.
    std::unique_ptr<QWidget> m_page;

    void startBackend()
    {
        m_backend = std::make_unique<ServerProcess>();
        QVERIFY2(m_backend->start(), "the reference backend did not start");
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(m_backend->port()));
    }

    // A scripted server answering every request with this envelope.
    void startScripted(const QByteArray &envelope)
    {
        m_scripted = std::make_unique<LoopbackHttpServer>();
        QVERIFY(m_scripted->listen());
        // The HTTP status stays 200 even when the envelope carries statusCode 400: a refusal is
        // told in the body, not by the transport.
        m_scripted->setReply({200, envelope, "application/json", false});
        Api::setBaseUrl(m_scripted->baseUrl());
    }

    // An account registered from device "device-A" through the backend's own endpoints.
    void registerAccount(const QString &email, const QString &password)
    {
        // Registration takes two steps: this request makes the backend issue a code, and
        // registerUser() has to present it. The test needs startBackend() before this helper,
        // since the code is read through m_backend.
        QCOMPARE(QCoro::waitFor(HttpUtils::send(BackendApi::registerEmail(email))).code(), 200);
        const QString code = m_backend->lastCodeFor(email);
        QVERIFY(!code.isEmpty());
        // The device name is the one init() gives m_device, so a later reset comes from the
        // registering device unless the test changes the id.
        const BaseResponse res =
            QCoro::waitFor(HttpUtils::send(BackendApi::registerUser(email, password, QStringLiteral("device-A"), code)));
        QCOMPARE(res.code(), 200);
    }

    LoginForm *form() const { return m_page->findChild<LoginForm *>(); }
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        // Looked up anew at each call instead of being kept, because a pointer would dangle once a
        // test replaces m_page. The type must match as well as the name: a label asked for as a
        // button gives null.
        T *widget = m_page->findChild<T *>(QString::fromLatin1(name));
        // QVERIFY leaves by a plain return and so cannot be used in a function that returns a
        // value; qFatal() ends the whole run and names the widget.
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    // Keys for plain ASCII, an input-method commit (as for Chinese) otherwise.
    void type(const char *name, const QString &text)
    {
        QLineEdit *edit = find<QLineEdit>(name);
        // Both ways of typing insert at the cursor, so old text would otherwise stay in front of
        // the new.
        edit->clear();
        bool ascii = true;
        // A single character from 0x80 up sends the whole text through the input method. An empty
        // text counts as ASCII, types nothing and leaves the field cleared, which the row with
        // both fields refused relies on.
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(edit, text);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            // sendEvent() delivers before it returns, so the event can live on the stack and the
            // text is in the field afterwards.
            QApplication::sendEvent(edit, &commit);
        }
    }
    void click(const char *name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    QString fieldError(const char *name) const
    {
        // An error label is named after its field: "userField" leads to "userFieldError".
        auto *label = find<QLabel>((QByteArray(name) + "Error").constData());
        // Text left in a hidden label counts as no error. A label on a card that is not the
        // current one is hidden too, so the right card must be open when this is called.
        return label->isVisibleTo(m_page.get()) ? label->text() : QString();
    }
    QString notice() const
    {
        // Joins title and message so that one comparison covers both, as in "Error|refused".
        return find<QLabel>("formNoticeTitle")->text() + QLatin1Char('|') + find<QLabel>("formNoticeMessage")->text();
    }
    QString card() const { return find<QStackedWidget>("formCards")->currentWidget()->objectName(); }
    QList<QPair<RecordingNavigator::Kind, Screen>> wentHome() const
    {
        // Compared with the whole list of recorded calls, so a second navigation or one to another
        // screen fails the test as well.
        return {{RecordingNavigator::Kind::Replace, Screen::Home}};
    }

    // Submits with the Return key and comes back without waiting for the reply; callers poll for
    // the outcome.
    void logIn(const QString &email, const QString &password)
    {
        type("userField", email);
        type("passwordField", password);
        QTest::keyClick(find<QLineEdit>("passwordField"), Qt::Key_Return);
    }

    // The switch button toggles between the two modes, so the form must be in login mode on entry,
    // as it is on a fresh page. Like logIn(), this does not wait for the reply.
    void signUp(const QString &email, const QString &password)
    {
        click("switchModeButton");
        type("userField", email);
        type("passwordField", password);
        type("confirmPasswordField", password);
        click("loginSubmitButton");
    }

private Q_SLOTS:
    void initTestCase() { m_feedback = std::make_unique<CallFeedback>(m_toast); }
    void cleanupTestCase() { m_feedback.reset(); }

    void init()
    {
        m_prefsDir = std::make_unique<QTemporaryDir>();
        // With its own file, a test cannot see a token or password that an earlier one stored. The
        // page is created further down, so it already works on these settings.
        useTestSettings(m_prefsDir->filePath(QStringLiteral("prefs.ini")));
        HttpUtils::resetForTesting();
        // Two tests change the identifier, and the stub outlives them.
        m_device.id = QStringLiteral("device-A");
        m_navigator.clear();
        // The recorders have to be emptied before the page is created: the page itself asks for
        // "preventClose:true", which closeRequestAsksFirst() expects to find.
        m_windowManager.calls.clear();
        m_dialogs.asked.clear();

        // Without a parent widget the page belongs to m_page alone.
        m_page.reset(createLoginPage(m_services, m_device, nullptr));
        m_page->resize(480, 640);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }

    void cleanup()
    {
        // The page goes first, while its server and its settings still exist. QtTest runs this
        // after a failed test too, so no server is left over for the next one.
        m_page.reset();
        m_backend.reset();
        m_scripted.reset();
        HttpUtils::resetForTesting();
        // The preferences file lies in m_prefsDir, which the next init() replaces.
        SettingsStore::setInstance(nullptr);
    }

    void textsOfTheForm()
    {
        QCOMPARE(find<QLabel>("formTitle")->text(), QStringLiteral("云豆加速器"));
        QCOMPARE(find<QLineEdit>("userField")->placeholderText(), QStringLiteral("用户名"));
        QCOMPARE(find<QLineEdit>("passwordField")->placeholderText(), QStringLiteral("密码"));
        QCOMPARE(find<QLineEdit>("confirmPasswordField")->placeholderText(), QStringLiteral("确认密码"));
        QCOMPARE(find<QPushButton>("forgotPasswordButton")->text(), QStringLiteral("忘记密码？"));
        QCOMPARE(find<QPushButton>("loginSubmitButton")->text(), QStringLiteral("登录"));
        QCOMPARE(find<QPushButton>("switchModeButton")->text(), QStringLiteral("注册"));
        // One click swaps the two captions: the submit button now says what the switch button said
        // before. The second click below goes back to login mode before the recover card is
        // opened.
        click("switchModeButton");
        QCOMPARE(find<QPushButton>("loginSubmitButton")->text(), QStringLiteral("注册"));
        QCOMPARE(find<QPushButton>("switchModeButton")->text(), QStringLiteral("登录"));
        click("switchModeButton");
        click("forgotPasswordButton");
        QCOMPARE(find<QLabel>("recoverIntro")->text(), QStringLiteral("重置密码"));
        QCOMPARE(find<QLineEdit>("recoverUserField")->placeholderText(), QStringLiteral("用户名"));
        QCOMPARE(find<QLabel>("recoverDescription")->text(), QStringLiteral("点击重置您的账号密码！"));
        QCOMPARE(find<QPushButton>("recoverSubmitButton")->text(), QStringLiteral("重置密码"));
        QCOMPARE(find<QPushButton>("recoverBackButton")->text(), QStringLiteral("返回"));
        // The confirm card is not open at this point. Its texts can be read all the same, because
        // find() walks the object tree and does not ask what is visible.
        QCOMPARE(find<QLabel>("confirmIntro")->text(),
                 QStringLiteral("验证码已发送到您的电子邮件，请输入验证码以确认您的邮箱！"));
        QCOMPARE(find<QLineEdit>("codeField")->placeholderText(), QStringLiteral("验证码"));
        QCOMPARE(find<QPushButton>("confirmSubmitButton")->text(), QStringLiteral("验证"));
        QCOMPARE(find<QPushButton>("resendCodeButton")->text(), QStringLiteral("未收到验证码"));
        QCOMPARE(find<QPushButton>("confirmBackButton")->text(), QStringLiteral("返回"));
    }

    void validatorsAtTheBoundaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userError");
        QTest::addColumn<QString>("passwordError");

        const QString badUser = QStringLiteral("请输入正确的用户名！");
        const QString badPassword = QStringLiteral("请输入正确的密码！");
        // An empty error column means the field is accepted. The rows sit on both sides of the
        // limits: names of 2 and 3 characters, passwords of 5 and 6.
        QTest::newRow("2 characters refused") << "ab" << "123456" << badUser << "";
        QTest::newRow("3 characters, no e-mail syntax") << "abc" << "123456" << "" << "";
        // These characters are not ASCII, so type() enters them through an input-method commit
        // instead of key presses.
        QTest::newRow("3 wide characters") << "云豆号" << "123456" << "" << "";
        QTest::newRow("password of 5 refused") << "abc" << "12345" << "" << badPassword;
        QTest::newRow("both refused") << "" << "" << badUser << badPassword;
    }

    void validatorsAtTheBoundaries()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, userError);
        QFETCH(QString, passwordError);

        // The scripted refusal keeps an accepted login on this page. A success would navigate
        // away, and the second half of the test still needs the form.
        startScripted(R"({"statusCode":400,"statusText":"refused"})");
        logIn(name, password);
        QCOMPARE(fieldError("userField"), userError);
        QCOMPARE(fieldError("passwordField"), passwordError);

        const bool accepted = userError.isEmpty() && passwordError.isEmpty();
        if (accepted) {
            QTRY_COMPARE(notice(), QStringLiteral("Error|refused"));
            QCOMPARE(m_scripted->requests().size(), 1);
        } else {
            // That something does not happen cannot be polled for, so a request sent by mistake
            // gets 200 ms to arrive.
            QTest::qWait(200);
            QVERIFY(m_scripted->requests().isEmpty());
        }

        // The recover card checks the name with the same rule.
        m_scripted->clearRequests();
        click("forgotPasswordButton");
        type("recoverUserField", name);
        click("recoverSubmitButton");
        QCOMPARE(fieldError("recoverUserField"), userError);
        // Only the name counts on this card. In the row with the password of 5 characters the
        // login sends nothing, yet the reset sends one request, because "abc" is a valid name.
        if (!userError.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(m_scripted->requests().isEmpty());
        } else {
            QTRY_COMPARE(m_scripted->requests().size(), 1);
        }
    }

    void loginStoresTheKeysAndTheTokenTravels()
    {
        startBackend();
        QCOMPARE(m_backend->runTool({QStringLiteral("--add-user"), kEmail}, (kPassword + QLatin1Char('\n')).toUtf8()), 0);

        // Capturing starts after the account is set up, so the lines checked below come from the
        // login and the request that follows it.
        ConsoleCapture console;
        logIn(kEmail, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(m_navigator.calls, wentHome(), kBackendWait);

        const auto token = stored(StorageKeys::kUserToken);
        // The check also guards the *token further down: it returns from the test when nothing was
        // stored.
        QVERIFY(token && !token->isEmpty());
        QCOMPARE(stored(StorageKeys::kUsername), some(kEmail));
        QCOMPARE(stored(StorageKeys::kPassword), some(kPassword));

        // The backend accepts the next request only with the stored token.
        QCOMPARE(QCoro::waitFor(HttpUtils::send(BackendApi::dueDateTime())).code(), 200);

        // An empty capture would pass the search for secrets without proving anything.
        QVERIFY(!console.lines().isEmpty());
        for (const QString &secret : {kPassword, *token, kEmail})
            QVERIFY2(!console.text().contains(secret), qPrintable(console.text()));
    }

    void loginFailureShowsTheBackendsTextAndKeepsTheToken()
    {
        startBackend();
        QCOMPARE(m_backend->runTool({QStringLiteral("--add-user"), kEmail}, (kPassword + QLatin1Char('\n')).toUtf8()), 0);
        // With a token already in place, a failed login that cleared or overwrote it would show.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, QStringLiteral("earlier-token")));

        logIn(kEmail, QStringLiteral("wrong-password"));
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Error|邮箱或密码错误"), kBackendWait);
        QVERIFY(!form()->isBusy());
        QCOMPARE(card(), QStringLiteral("loginCard"));
        QCOMPARE(find<QLineEdit>("userField")->text(), kEmail);
        QCOMPARE(find<QLineEdit>("passwordField")->text(), QStringLiteral("wrong-password"));
        QCOMPARE(stored(StorageKeys::kUserToken), some(QStringLiteral("earlier-token")));
        // nullopt, not an empty text: the failed attempt must not have written these keys at all.
        QCOMPARE(stored(StorageKeys::kUsername), std::nullopt);
        QCOMPARE(stored(StorageKeys::kPassword), std::nullopt);
        QVERIFY(m_navigator.calls.isEmpty());
    }

    void signupWithTheCodeFromTheOutbox()
    {
        startBackend();
        const QString email = QStringLiteral("new@example.org");
        ConsoleCapture console;

        signUp(email, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(card(), QStringLiteral("confirmSignupCard"), kBackendWait);
        // The form is already back in login mode behind the confirm card.
        QCOMPARE(form()->mode(), LoginForm::Mode::Login);
        const QString code = m_backend->lastCodeFor(email);
        QVERIFY(!code.isEmpty());

        // Within the minute a new code is refused; the backend's text is shown.
        click("resendCodeButton");
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Error|验证码发送过于频繁，请稍后再试"), kBackendWait);
        // Still one mail, so the refused resend issued no new code and the one read above is the
        // one to enter.
        QCOMPARE(m_backend->mailsTo(email).size(), 1);

        // The wrong code must differ from the real one, so a real code of 000000 is met with
        // 000001.
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
        type("codeField", wrong);
        click("confirmSubmitButton");
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Error|验证码错误"), kBackendWait);
        QCOMPARE(card(), QStringLiteral("confirmSignupCard"));
        QCOMPARE(stored(StorageKeys::kUserToken), std::nullopt);

        type("codeField", code);
        QTest::keyClick(find<QLineEdit>("codeField"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Success|Account confirmed."), kBackendWait);
        QTRY_COMPARE(m_navigator.calls, wentHome());

        const auto token = stored(StorageKeys::kUserToken);
        QVERIFY(token && !token->isEmpty());
        // Unlike a login, a sign-up stores the token but neither the name nor the password.
        QCOMPARE(stored(StorageKeys::kUsername), std::nullopt);
        QCOMPARE(stored(StorageKeys::kPassword), std::nullopt);
        QCOMPARE(QCoro::waitFor(HttpUtils::send(BackendApi::dueDateTime())).code(), 200);

        for (const QString &secret : {kPassword, *token, email})
            QVERIFY2(!console.text().contains(secret), qPrintable(console.text()));
    }

    void resendShowsItsNotice()
    {
        // The backend allows one code a minute, so the second send is scripted.
        startScripted(R"({"statusCode":200,"statusText":"ok","data":null})");
        signUp(QStringLiteral("new@example.org"), kPassword);
        QTRY_COMPARE(card(), QStringLiteral("confirmSignupCard"));
        click("resendCodeButton");
        QTRY_COMPARE(notice(), QStringLiteral("Success|新的邮件已经发送，请注意查看！"));
        QCOMPARE(card(), QStringLiteral("confirmSignupCard"));

        // One request from the sign-up and one from the resend, both the same GET: nothing is
        // registered before a code has been entered.
        QCOMPARE(m_scripted->requests().size(), 2);
        for (const auto &request : m_scripted->requests()) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.target, QByteArray("/ssr/ssr-user/registerEmail/new@example.org"));
        }
    }

    void resetFromTheRegisteringDevice()
    {
        startBackend();
        registerAccount(kEmail, kPassword);

        click("forgotPasswordButton");
        type("recoverUserField", kEmail);
        click("recoverSubmitButton");
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Success|") + kResetNotice, kBackendWait);
        // Compared line by line to show that the line break reached the label and was not folded
        // into one line.
        QCOMPARE(find<QLabel>("formNoticeMessage")->text().split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("密码重置成功"), QStringLiteral("重置后密码：907381")}));
        QCOMPARE(card(), QStringLiteral("loginCard"));
        QCOMPARE(form()->mode(), LoginForm::Mode::Login);
        // The reset has filled in the name on the login card, so only the password is typed next.
        QCOMPARE(find<QLineEdit>("userField")->text(), kEmail);

        // The announced password is the one that works now.
        type("passwordField", QStringLiteral("907381"));
        click("loginSubmitButton");
        QTRY_COMPARE_WITH_TIMEOUT(m_navigator.calls, wentHome(), kBackendWait);
    }

    void resetRefusedShowsTheBackendsText()
    {
        startBackend();
        registerAccount(kEmail, kPassword);
        // Changed after registerAccount(), which registered the account from device-A, so the
        // reset now comes from a different device.
        m_device.id = QStringLiteral("device-B");

        click("forgotPasswordButton");
        type("recoverUserField", kEmail);
        // This test submits the recover card with the Return key; the one before it uses the
        // button.
        QTest::keyClick(find<QLineEdit>("recoverUserField"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Error|邮箱未注册或当前设备不是注册设备，无法重置密码"),
                                  kBackendWait);
        QCOMPARE(card(), QStringLiteral("recoverCard"));
        QCOMPARE(find<QLineEdit>("recoverUserField")->text(), kEmail);

        // The old password still works.
        click("recoverBackButton");
        logIn(kEmail, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(m_navigator.calls, wentHome(), kBackendWait);
    }

    void withoutDeviceIdentifierNullIsSent()
    {
        m_device.id.reset();
        // The one reply serves both steps: the request for a code succeeds with it, and the
        // registration takes "tok-1" from it as the token.
        startScripted(R"({"statusCode":200,"statusText":"ok","data":"tok-1"})");

        signUp(QStringLiteral("new@example.org"), kPassword);
        QTRY_COMPARE(card(), QStringLiteral("confirmSignupCard"));
        type("codeField", QStringLiteral("123456"));
        click("confirmSubmitButton");
        QTRY_COMPARE(m_navigator.calls, wentHome());

        const auto &registration = m_scripted->requests().last();
        QCOMPARE(registration.target, QByteArray("/ssr/ssr-user/register"));
        const QJsonObject body = QJsonDocument::fromJson(registration.body).object();
        // The key has to be there with a JSON null. A missing key would read as undefined, and the
        // text "null" as a string; neither passes.
        QVERIFY2(body.contains(QStringLiteral("deviceId")) && body.value(QStringLiteral("deviceId")).isNull(),
                 registration.body.constData());
        QCOMPARE(body.value(QStringLiteral("randomCode")).toString(), QStringLiteral("123456"));
        QCOMPARE(stored(StorageKeys::kUserToken), some(QStringLiteral("tok-1")));

        // A fresh screen for the recovery.
        m_page.reset(createLoginPage(m_services, m_device, nullptr));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_scripted->clearRequests();
        click("forgotPasswordButton");
        type("recoverUserField", QStringLiteral("new@example.org"));
        click("recoverSubmitButton");
        // A path cannot carry a JSON null, so the word null stands in the place of the identifier.
        QTRY_COMPARE(m_scripted->requests().size(), 1);
        QCOMPARE(m_scripted->requests().first().target,
                 QByteArray("/ssr/ssr-user/resetPassword/new@example.org/null"));
    }

    // What the user types reaches neither the console nor the support log,
    // e-mail address or not: the address pattern masks only the former, and
    // a name of three characters, which the form accepts, is too short to be
    // remembered for masking.
    void typedTextReachesNoLog_data()
    {
        QTest::addColumn<QString>("name");
        // The names are searched for as plain substrings, so a replacement must not occur in
        // ordinary log text.
        QTest::newRow("a plain name") << "rider_77";
        QTest::newRow("three characters") << "q7z";
    }

    void typedTextReachesNoLog()
    {
        QFETCH(QString, name);
        const QString password = QStringLiteral("Zq-typed-93");
        startScripted(R"({"statusCode":200,"statusText":"ok","data":"tok-typed-1"})");
        QTemporaryDir logDir;
        // Locals are destroyed in reverse order: if a check fails, the guard below takes the log
        // out first, then the capture ends, and the folder goes last.
        ConsoleCapture console;
        QVERIFY(DebugLog::install(logDir.path()));
        auto uninstall = qScopeGuard([] { DebugLog::uninstall(); });

        // Sign-up, a second code, the confirmation.
        signUp(name, password);
        QTRY_COMPARE(card(), QStringLiteral("confirmSignupCard"));
        click("resendCodeButton");
        QTRY_COMPARE(notice(), QStringLiteral("Success|新的邮件已经发送，请注意查看！"));
        type("codeField", QStringLiteral("123456"));
        click("confirmSubmitButton");
        QTRY_COMPARE(m_navigator.calls, wentHome());

        // The reset, on a fresh screen.
        m_page.reset(createLoginPage(m_services, m_device, nullptr));
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        click("forgotPasswordButton");
        type("recoverUserField", name);
        click("recoverSubmitButton");
        // Four requests: the sign-up, the second code, the confirmation and the reset.
        QTRY_COMPARE(m_scripted->requests().size(), 4);
        // Waiting for four address lines makes sure that the output searched below covers each of
        // those requests.
        QTRY_COMPARE(console.lines().filter(QStringLiteral("请求地址:")).size(), 4);
        // The log is now taken out by hand before its file is read, and the guard must not do it a
        // second time.
        uninstall.dismiss();
        DebugLog::uninstall();

        // The name did travel, in every request.
        for (const auto &request : m_scripted->requests())
            QVERIFY(request.target.contains(name.toUtf8()) || request.body.contains(name.toUtf8()));
        QFile log(logDir.filePath(DebugLog::kFileName));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        // Shows that the file did receive the requests; an empty log would pass the search below.
        QVERIFY(logged.contains(QStringLiteral("请求地址:")));
        for (const QString &typed : {name, password}) {
            QVERIFY2(!console.text().contains(typed), qPrintable(console.text()));
            QVERIFY2(!logged.contains(typed), qPrintable(logged));
        }
    }

    void closeRequestAsksFirst()
    {
        QTRY_VERIFY(m_windowManager.calls.contains(QStringLiteral("preventClose:true")));
        // init() does not clear the listeners, so a count of one also shows that the pages of
        // earlier tests have taken theirs out.
        QCOMPARE(m_windowManager.listeners.size(), 1);

        m_dialogs.confirmAnswer = false;
        m_windowManager.requestClose();
        QTRY_COMPARE(m_dialogs.asked, QStringList{QStringLiteral("confirm:提示|确认退出吗？")});
        // Gives a wrong "destroy" 50 ms to show up after the answer was no.
        QTest::qWait(50);
        QVERIFY(!m_windowManager.calls.contains(QStringLiteral("destroy")));
        QVERIFY(m_page->isVisible());

        m_dialogs.confirmAnswer = true;
        // Asking a second time also shows that the page keeps listening after a refusal.
        m_windowManager.requestClose();
        QTRY_VERIFY(m_windowManager.calls.contains(QStringLiteral("destroy")));

        // Removed for good: no longer listening.
        m_page.reset();
        QVERIFY(m_windowManager.listeners.isEmpty());
    }
};

// Widgets need a QApplication, which this macro creates. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestLoginPage)
#include "tst_login_page.moc"
