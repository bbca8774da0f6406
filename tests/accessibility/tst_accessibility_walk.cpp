// Every screen, panel, dialog, sheet and toast as a screen reader and a
// keyboard meet it: each visible control has a name and, for a button, a
// press action; Tab reaches every control in reading order and stays inside
// an open layer; Enter and Space press the focused button.
#include "Accessibility.h"
#include "HomeTestBed.h"
#include "StandInProbe.h"

#include "account/VPNPackagePage.h"
#include "account/VPNPackagePageState.h"
#include "admin/AdminPage.h"
#include "home/MyHomePage.h"
#include "lines/RecentConnection.h"
#include "lines/ServerListPage.h"
#include "login/LoginPage.h"
#include "login/LoginPageState.h"
#include "widgets/BottomSheet.h"
#include "widgets/Dialogs.h"
#include "platform/IDeviceId.h"
#include "widgets/KeyboardNavigation.h"
#include "widgets/ModalOverlay.h"
#include "widgets/ToastOverlay.h"
#include "widgets/loginform/LoginForm.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

class NoDeviceId final : public IDeviceId
{
public:
    std::optional<QString> deviceId() const override { return std::nullopt; }
};

QString describe(QWidget *widget)
{
    return QStringLiteral("'%1' (%2)").arg(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name),
                                           widget->objectName());
}

bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget);
}

// Tab pressed round the root from its start: the controls in the order it
// visits them, until it comes back to the first.
QList<QWidget *> tabTour(QWidget *root)
{
    root->setFocus(Qt::OtherFocusReason);
    QList<QWidget *> visited;
    // A screen may hand its focus on to its first field.
    if (QWidget *start = root->window()->focusWidget(); start && start != root)
        visited << start;
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(root->window()->focusWidget(), Qt::Key_Tab);
        QWidget *focused = root->window()->focusWidget();
        if (!focused || visited.contains(focused))
            break;
        visited << focused;
    }
    return visited;
}

// Controls that Tab never reaches, and steps of Tab that go against reading
// order (top to bottom, then left to right within a row).
QStringList keyboardProblems(QWidget *root)
{
    QStringList found;
    const QList<QWidget *> tour = tabTour(root);
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (isControl(widget) && widget->isVisible() && widget->isEnabled() && widget->window() == root->window()
            && !tour.contains(widget))
            found << QStringLiteral("not reached by Tab: ") + describe(widget);
    }
    for (QWidget *stop : tour) {
        if (QAccessible::queryAccessibleInterface(stop)->text(QAccessible::Name).trimmed().isEmpty())
            found << QStringLiteral("Tab stops on a nameless ") + describe(stop) + QLatin1Char(' ')
                    + QString::fromLatin1(stop->metaObject()->className());
    }
    const auto place = [root](QWidget *widget) { return QRect(widget->mapTo(root, QPoint()), widget->size()); };
    for (qsizetype i = 1; i < tour.size(); ++i) {
        const QRect before = place(tour.at(i - 1));
        const QRect after = place(tour.at(i));
        const bool sameRow = after.center().y() >= before.top() && after.center().y() <= before.bottom();
        if (after.bottom() < before.top() || (sameRow && after.right() <= before.left()))
            found << QStringLiteral("Tab goes back from %1 to %2").arg(describe(tour.at(i - 1)), describe(tour.at(i)));
    }
    return found;
}

// Every slide and fade under the root has come to rest, so that places on
// screen are final.
bool settled(QObject *root)
{
    const QList<QPropertyAnimation *> animations = root->findChildren<QPropertyAnimation *>();
    return std::none_of(animations.cbegin(), animations.cend(), [](const QPropertyAnimation *animation) {
        return animation->state() == QAbstractAnimation::Running;
    });
}

// Presses Tab until the focused control has that accessible name.
bool tabTo(QWidget *window, const QString &name)
{
    for (int i = 0; i < 40; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name) == name)
            return true;
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
    }
    return false;
}

QWidget *openLayer(QWidget *window)
{
    for (ModalOverlay *layer : window->findChildren<ModalOverlay *>()) {
        if (layer->isVisible())
            return layer;
    }
    return window;
}

QString focusedName()
{
    QWidget *focused = QApplication::focusWidget();
    return focused ? QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name) : QString();
}

// Keeps the outcome of a task started from a test.
template <typename T>
std::shared_ptr<std::optional<T>> outcomeOf(QCoro::Task<T> task, QObject *context)
{
    auto outcome = std::make_shared<std::optional<T>>();
    QCoro::connect(std::move(task), context, [outcome](T value) { *outcome = std::move(value); });
    return outcome;
}

// The alert events the overlay raises while it lives, by the name of what
// raised them, as the platform's screen-reader bridge would receive them.
class AlertsHeard
{
public:
    AlertsHeard()
    {
        s_current = this;
        ToastOverlay::setAccessibilityUpdateForTesting(&AlertsHeard::hear);
    }
    ~AlertsHeard()
    {
        ToastOverlay::setAccessibilityUpdateForTesting(nullptr);
        s_current = nullptr;
    }
    AlertsHeard(const AlertsHeard &) = delete;
    AlertsHeard &operator=(const AlertsHeard &) = delete;

    QStringList names;

private:
    static void hear(QAccessibleEvent *event)
    {
        if (!s_current || event->type() != QAccessible::Alert)
            return;
        QAccessibleInterface *source = event->accessibleInterface();
        s_current->names << (source ? source->text(QAccessible::Name) : QString());
    }

    static inline AlertsHeard *s_current = nullptr;
};

} // namespace

#define QVERIFY_USABLE(widget)                                                                                  \
    do {                                                                                                       \
        const QStringList problems = Accessibility::unusableControls(widget) + keyboardProblems(widget);       \
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));                         \
    } while (false)

class TestAccessibilityWalk : public QObject
{
    Q_OBJECT

private:
    HomeTestBed m_bed;
    NoDeviceId m_deviceId;

    // Shows the screen as the active window; each case waits for what its
    // screen loads.
    static bool show(QWidget *screen)
    {
        screen->resize(400, 720);
        screen->show();
        screen->activateWindow();
        return QTest::qWaitForWindowActive(screen);
    }

    // The login screen's form, with every step succeeding at once.
    LoginFormConfig formConfig()
    {
        LoginFormConfig config = _LoginPageState(m_bed.services(), m_deviceId)._config();
        config.onLogin = [](LoginData) -> QCoro::Task<LoginFormResult> { co_return std::nullopt; };
        config.onSignup = [](SignupData) -> QCoro::Task<LoginFormResult> { co_return std::nullopt; };
        config.onConfirmSignup = [](QString, LoginData) -> QCoro::Task<LoginFormResult> { co_return std::nullopt; };
        config.onResendCode = [](SignupData) -> QCoro::Task<LoginFormResult> { co_return std::nullopt; };
        config.onRecoverPassword = [](QString) -> QCoro::Task<LoginFormResult> { co_return std::nullopt; };
        return config;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bed.setUp());
        KeyboardNavigation::install();
    }

    void init()
    {
        m_bed.reset();
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, QStringLiteral("香港-HK")));
    }

    // Switched on with Enter and off with Space, from the keyboard alone.
    void homeInBothStates()
    {
        MyHomePage home(m_bed.services(), m_bed.tunnel(), m_bed.shutdownSteps());
        QVERIFY(show(&home));
        // Before the recommended lines arrive and with them.
        QVERIFY_USABLE(&home);
        QTRY_COMPARE(home.recentConnection()->cards().size(), 2);
        QVERIFY_USABLE(&home);
        // With nothing focused, Tab starts at the first control in reading order.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        QTest::keyClick(&home, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget(), KeyboardNavigation::readingOrder(&home).first());
        QCOMPARE(focusedName().trimmed(), QStringLiteral("首页"));
        QVERIFY(tabTo(&home, QStringLiteral("开启加速")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(home.state().isConnected(), 10000);
        QTRY_VERIFY(Accessibility::find(&home, QStringLiteral("关闭加速")));
        QVERIFY_USABLE(&home);
        QVERIFY(tabTo(&home, QStringLiteral("关闭加速")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!home.state().isConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    // With its rows: each row's "选择" is a control of its own.
    void lineList()
    {
        m_bed.backend.lineCount = 3;
        ServerListPage list(m_bed.services());
        QVERIFY(show(&list));
        QTRY_COMPARE(list.state().lines().size(), 3);
        const auto chooseButtons = [&list] {
            int shown = 0;
            for (QAbstractButton *button : list.findChildren<QAbstractButton *>()) {
                shown += button->isVisible()
                    && QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name) == QStringLiteral("选择");
            }
            return shown;
        };
        QTRY_COMPARE(chooseButtons(), 3);
        QVERIFY_USABLE(&list);
    }

    void loginScreen()
    {
        LoginPage login(m_bed.services(), m_deviceId);
        QVERIFY(show(&login));
        QVERIFY_USABLE(&login);
    }

    // Every card of the login form, reached with the keyboard.
    void loginFormCards()
    {
        LoginForm form(formConfig());
        QVERIFY(show(&form));
        QVERIFY(tabTo(&form, QStringLiteral("注册")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(form.mode(), LoginForm::Mode::Signup);
        QVERIFY_USABLE(&form);

        QVERIFY(Accessibility::type(&form, QStringLiteral("用户名"), QStringLiteral("new@example.com")));
        QVERIFY(Accessibility::type(&form, QStringLiteral("密码"), QStringLiteral("secret-123")));
        QVERIFY(Accessibility::type(&form, QStringLiteral("确认密码"), QStringLiteral("secret-123")));
        QVERIFY(Accessibility::press(Accessibility::find(&form, QStringLiteral("注册"))));
        QTRY_COMPARE(form.currentCard(), LoginForm::Card::ConfirmSignup);
        QTRY_VERIFY(settled(&form));
        QVERIFY_USABLE(&form);

        LoginForm recover(formConfig());
        QVERIFY(show(&recover));
        QVERIFY(tabTo(&recover, QStringLiteral("忘记密码？")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(recover.currentCard(), LoginForm::Card::Recover);
        QTRY_VERIFY(settled(&recover));
        QVERIFY_USABLE(&recover);
    }

    // With the three packages: every card is enabled, so the walk meets it.
    void packages()
    {
        VPNPackagePage packages(m_bed.services());
        QVERIFY(show(&packages));
        QTRY_COMPARE(packages.state().packages().size(), 3);
        QTRY_VERIFY(Accessibility::find(&packages, QStringLiteral("年度套餐 ¥288")));
        for (int position = 0; position < 3; ++position) {
            auto *card = packages.findChild<QPushButton *>(QStringLiteral("packageCard%1").arg(position));
            QVERIFY(card && card->isEnabled() && card->isVisible());
        }
        QVERIFY_USABLE(&packages);
    }

    void administratorConsole()
    {
        AdminPage admin(m_bed.services());
        QVERIFY(show(&admin));
        QVERIFY_USABLE(&admin);
    }

    // An open layer takes the focus on its first control, keeps Tab inside
    // and answers Enter and Space.
    void dialogsAndSheets()
    {
        QWidget window;
        new QPushButton(QStringLiteral("上面的按钮"), &window);
        auto *beneath = new QPushButton(QStringLiteral("下面的按钮"), &window);
        beneath->move(0, 40);
        QVERIFY(show(&window));
        Dialogs dialogs(&window);

        const auto alert = outcomeOf(dialogs.alert({}, QStringLiteral("登录信息已过期"), QStringLiteral("确定")), &window);
        QTRY_COMPARE(focusedName(), QStringLiteral("确定"));
        QVERIFY_USABLE(openLayer(&window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("确定"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(*alert, std::optional<bool>(true));

        const auto sheet = outcomeOf(
            dialogs.actionSheet(QStringLiteral("选择"), {QStringLiteral("第一项"), QStringLiteral("第二项")},
                                QStringLiteral("取消")),
            &window);
        QTRY_COMPARE(focusedName(), QStringLiteral("第一项"));
        QTRY_VERIFY(settled(&window));
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << focusedName();
        }
        QCOMPARE(visited, (QStringList{"第二项", "取消", "第一项", "第二项"}));
        QVERIFY(!beneath->hasFocus());
        QVERIFY_USABLE(openLayer(&window));
        QVERIFY(tabTo(&window, QStringLiteral("第二项")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(*sheet, std::optional<std::optional<int>>(1));

        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(new QPushButton(QStringLiteral("购买")));
        const auto closed = std::make_shared<bool>(false);
        beneath->setFocus();
        QCoro::connect(BottomSheet::present(beneath, content), &window, [closed] { *closed = true; });
        QTRY_COMPARE(focusedName(), QStringLiteral("关闭"));
        QTRY_VERIFY(settled(&window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("购买"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("关闭"));
        QVERIFY_USABLE(openLayer(&window));
        QVERIFY(tabTo(&window, QStringLiteral("关闭")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(*closed);
        QVERIFY(beneath->hasFocus()); // back where the keyboard was

        const auto confirm = outcomeOf(dialogs.confirm(QStringLiteral("提示"), QStringLiteral("确认退出吗？")), &window);
        QWidget *dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<QWidget *>(QStringLiteral("confirmDialog"))) && dialog->isVisible());
        QVERIFY_USABLE(dialog);
        QVERIFY(Accessibility::press(dialog, QStringLiteral("取消")));
        QTRY_COMPARE(*confirm, std::optional<bool>(false));
    }

    // A toast or the loading overlay is read out with what it says: its
    // panel raises the alert event a screen reader acts on, under that name.
    void toastsAreAnnounced()
    {
        QWidget window;
        QVERIFY(show(&window));
        AlertsHeard alerts;
        ToastOverlay toast(&window);
        toast.showError(QStringLiteral("网络异常"));
        QCOMPARE(alerts.names, QStringList{"错误：网络异常"});
        QVERIFY(Accessibility::find(&window, QStringLiteral("错误：网络异常")));
        toast.showSuccess(QStringLiteral("切换成功"));
        QCOMPARE(alerts.names, (QStringList{"错误：网络异常", "成功：切换成功"}));
        QVERIFY(!Accessibility::find(&window, QStringLiteral("错误：网络异常")));
        toast.showLoading({});
        QCOMPARE(alerts.names, (QStringList{"错误：网络异常", "成功：切换成功", "加载中"}));
    }
};

QTEST_MAIN(TestAccessibilityWalk)
#include "tst_accessibility_walk.moc"
