// The line list screen and the home line panels as a screen reader reaches
// them, against a scripted loopback backend, the real core and the stand-in.
#include "Accessibility.h"
#include "HomeTestBed.h"
#include "Pixels.h"
#include "StandInProbe.h"

#include "home/MyHomePage.h"
#include "lines/RecentConnection.h"
#include "lines/SelectedLineCards.h"
#include "lines/ServerListPage.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "widgets/Card.h"
#include "widgets/Colors.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Runs an event loop until the read has finished, which lets a test use the result at once. An
// empty optional stands for a key with nothing stored.
std::optional<QString> stored(const QString &key)
{
    return QCoro::waitFor(AppCommon::getStorage(key));
}

// Returns after the write has finished, so a screen built next finds the value.
void store(const QString &key, const QString &value)
{
    QCoro::waitFor(AppCommon::setStorage(key, value));
}

// Rows carry their line's id as text in a property. The result is null when no row matches, and
// callers pass it on unchecked, so they first wait until the expected rows are there.
QWidget *rowOf(ServerListPage &page, const QString &lineId)
{
    for (QWidget *row : page.rows()) {
        if (row->property("lineId").toString() == lineId)
            return row;
    }
    return nullptr;
}

} // namespace

class TestLineScreens : public QObject
{
    Q_OBJECT

private:
    // Declared before the page so that it is destroyed after it: the page works with the services,
    // the tunnel and the shutdown steps of the bed.
    HomeTestBed m_bed;
    std::unique_ptr<MyHomePage> m_home;

    // Waits for the window to be exposed, since tests read geometry and drawn pixels from it. The
    // lines arrive later, from the backend, so callers still wait for the number of cards they
    // expect.
    void showHome()
    {
        m_home = std::make_unique<MyHomePage>(m_bed.services(), m_bed.tunnel(), m_bed.shutdownSteps());
        m_home->resize(400, 720);
        m_home->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
    }

    RecentConnection *recent() const { return m_home->recentConnection(); }

    // Null when the panel has no card for this line, for instance before the reply has arrived.
    QPushButton *cardOf(const QString &lineId) const
    {
        for (QPushButton *card : recent()->cards()) {
            if (card->property("lineId").toString() == lineId)
                return card;
        }
        return nullptr;
    }

    // Returns a list and not a single id, so that a comparison also fails when two cards are
    // marked at once.
    QStringList markedCards() const
    {
        QStringList ids;
        for (QPushButton *card : recent()->cards()) {
            if (card->property("marked").toBool())
                ids << card->property("lineId").toString();
        }
        return ids;
    }

    // False for an unticked item and for a missing one alike. A check that a line is not ticked
    // therefore says little unless the item is known to exist.
    bool trayTicks(const QString &lineId) const
    {
        const TrayMenuItem *item = m_bed.tray.find(QStringLiteral("lineId-") + lineId);
        return item && item->checked;
    }

    // Asks the page anew at each call, because the bottom card is a SelectLocation or a
    // ConnectionStats depending on the connection, and a kept pointer could be that of the
    // replaced card.
    QString bottomCardName() const { return m_home->bottomCard()->accessibleName(); }

    // Builds the list as a window of its own, owned by the test. It shares the bed's services with
    // the home page, and that is how a choice made here reaches the home page.
    std::unique_ptr<ServerListPage> openList()
    {
        auto page = std::make_unique<ServerListPage>(m_bed.services());
        page->resize(400, 720);
        page->show();
        return page;
    }

    // Whether a few pixels of the widget, as drawn, have this colour (text
    // is smoothed at its edges, its strokes keep the colour).
    static bool paintedIn(QWidget *widget, const QColor &color)
    {
        // Renders the widget into an image and counts the matching pixels. Asking for three keeps
        // one stray blended pixel from passing as text.
        return Pixels::count(widget->grab().toImage(), [&color](const QColor &pixel) {
                   return Pixels::near(pixel, color);
               }) >= 3;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(m_bed.setUp()); }
    void init() { m_bed.reset(); }

    // Runs after a failed test too, so a connection left open by a test that stopped halfway is
    // closed here. That has to happen before the page is destroyed, since the connection is
    // reached through the page's state.
    void cleanup()
    {
        if (m_home && m_home->state().isConnected())
            QCoro::waitFor(m_home->state().connection().closeVpn());
        m_home.reset();
        // Waits until the local port is closed again, so the next test does not meet the previous
        // test's proxy still listening.
        QTRY_VERIFY_WITH_TIMEOUT(!StandInProbe::socksPortOpen(), 10000);
    }

    void theThreePlacesThatChooseALineAgree()
    {
        m_bed.backend.lineCount = 3;
        showHome();
        QTRY_COMPARE(recent()->cards().size(), 3);
        QTRY_COMPARE(m_bed.tray.find(QStringLiteral("select_line"))->submenu.size(), 3);
        // Nothing is stored at the start: no card is marked and the bottom card offers the full
        // list.
        QVERIFY(markedCards().isEmpty());
        QCOMPARE(bottomCardName(), QStringLiteral("查看所有加速节点"));

        // The line list screen, opened from the selected-line card.
        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("查看所有加速节点")));
        QTRY_VERIFY(!m_bed.navigator.calls.isEmpty());
        // The navigator records the push and shows nothing, so the test builds the list screen
        // itself.
        QCOMPARE(m_bed.navigator.calls.last(), qMakePair(RecordingNavigator::Kind::Push, Screen::ServerList));
        auto list = openList();
        QTRY_COMPARE(list->rows().size(), 3);
        // Searches inside the one row, because each row has a button with this same name.
        QVERIFY(Accessibility::press(Accessibility::find(rowOf(*list, "9"), QStringLiteral("选择"))));
        QTRY_COMPARE(m_bed.navigator.calls.last().first, RecordingNavigator::Kind::Back);
        // The list is gone before the home page is checked, so what follows has to come from the
        // stored choice and its announcement.
        list.reset();
        QTRY_COMPARE(markedCards(), QStringList{"9"});
        QTRY_COMPARE(bottomCardName(), QStringLiteral("已选择 日本-东京"));
        QTRY_VERIFY(trayTicks("9"));

        // The recommended panel: the tray and the selected-line card follow,
        // so the card names the line that will connect.
        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("美国-洛杉矶 [ 3人正在连接 ]")));
        QTRY_COMPARE(markedCards(), QStringList{"11"});
        QTRY_VERIFY(trayTicks("11"));
        // The earlier tick has to go as well, or the tray would show two chosen lines.
        QVERIFY(!trayTicks("9"));
        QTRY_COMPARE(bottomCardName(), QStringLiteral("已选择 美国-洛杉矶"));

        // The tray: the panel, the card and the list screen follow.
        QVERIFY(m_bed.tray.click(QStringLiteral("lineId-7")));
        QTRY_COMPARE(markedCards(), QStringList{"7"});
        QTRY_COMPARE(bottomCardName(), QStringLiteral("已选择 香港-HK"));
        QTRY_VERIFY(trayTicks("7"));
        QCOMPARE(stored(StorageKeys::kDefLine), std::optional<QString>("127.0.0.1")); // from the earlier choices
        // A new screen, which has to find the tray's choice in the store because it was not there
        // when the choice was made.
        list = openList();
        QTRY_COMPARE(list->rows().size(), 3);
        // The mark reaches a screen reader as the button's description. In the row that was chosen
        // earlier the description is empty again.
        QTRY_COMPARE(Accessibility::find(rowOf(*list, "7"), QStringLiteral("选择"))->text(QAccessible::Description),
                     QStringLiteral("已选择"));
        QCOMPARE(Accessibility::find(rowOf(*list, "9"), QStringLiteral("选择"))->text(QAccessible::Description),
                 QString());
    }

    // Two flags give four rows, which covers each possible input. The raised card and the check
    // icon appear just when both flags are set.
    void cardLooks_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("raised");
        QTest::addColumn<QColor>("title");
        QTest::addColumn<QColor>("count");
        QTest::addColumn<bool>("check");
        // Used by both disconnected rows: without a connection the count keeps its colour whether
        // the card is marked or not.
        const QColor amber = Colors::fromArgb(0xFFFBC02D);
        QTest::newRow("connected, marked") << true << true << QColor(Qt::white) << true << QColor(Qt::black)
                                           << Colors::fromArgb(0xFF2E7D32) << true;
        // The alpha byte comes first, so 0x15 is black at 21 of 255, a faint tint and not a solid
        // black card.
        QTest::newRow("connected, other") << true << false << Colors::fromArgb(0x15000000) << false << Colors::gray()
                                          << QColor(Qt::black) << false;
        QTest::newRow("disconnected, marked") << false << true << Colors::fromArgb(0xFF9E9E9E) << false
                                              << QColor(Qt::white) << amber << false;
        QTest::newRow("disconnected, other") << false << false << Colors::darkSurface() << false << QColor(Qt::white)
                                             << amber << false;
    }

    void cardLooks()
    {
        QFETCH(bool, connected);
        QFETCH(bool, marked);
        QFETCH(QColor, background);
        QFETCH(bool, raised);
        QFETCH(QColor, title);
        QFETCH(QColor, count);
        QFETCH(bool, check);
        const LineCardLook look = LineCardLook::of(connected, marked);
        QCOMPARE(look.background, background);
        QCOMPARE(look.raised, raised);
        QCOMPARE(look.title, title);
        QCOMPARE(look.count, count);
        QCOMPARE(look.checkIcon, check);
        // The bold count has no column of its own; in all four rows it goes together with the
        // check icon.
        QCOMPARE(look.countBold, check);
    }

    void panelsFollowTheConnection()
    {
        m_bed.backend.lineList = Json::parse(R"([
            {"id":7,"lineName":"香港","lineRegion":"HK","ssrAddress":"127.0.0.1","userCount":3,"status":-1,"tags":""},
            {"id":9,"lineName":"日本","lineRegion":"东京","ssrAddress":"127.0.0.1","userCount":0,"tags":""},
            {"id":10,"lineName":"坏"}
        ])");
        // Both keys are stored before the page exists. The id decides which card is marked, the
        // label is what the bottom card shows, and storing one without the other would leave the
        // two apart.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefLineId, QStringLiteral("7")));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kDefRegion, QStringLiteral("香港-HK")));
        showHome();
        QTRY_COMPARE(recent()->cards().size(), 2);
        QTRY_COMPARE(markedCards(), QStringList{"7"});
        QCOMPARE(cardOf("7")->accessibleName(), QStringLiteral("香港-HK [ 3人正在连接 ] 异常"));
        QCOMPARE(cardOf("9")->accessibleName(), QStringLiteral("日本-东京 [ 0人正在连接 ]"));
        // Marked alone is not enough to be raised; that also takes a connection.
        QVERIFY(!Card::isRaised(cardOf("7")));
        QCOMPARE(recent()->headerColor(), Colors::fromArgb(0xFFBDBDBD));
        // The card's texts are painted in the colours of its look.
        const LineCardLook other = LineCardLook::of(false, false);
        // Title and count are white and amber in this look, so neither check can pass on the
        // pixels of the other text.
        QVERIFY(paintedIn(cardOf("9"), other.title));
        QVERIFY(paintedIn(cardOf("9"), other.count));
        QVERIFY(qobject_cast<SelectLocation *>(m_home->bottomCard()));

        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("开启加速")));
        QTRY_VERIFY(m_home->state().isConnected());
        // The probe looks at the proxy settings from outside the page, so they get a longer wait
        // of their own after the state says connected.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxySetEverywhere(), 10000);
        QTRY_VERIFY(qobject_cast<ConnectionStats *>(m_home->bottomCard()));
        QTRY_COMPARE(bottomCardName(), QStringLiteral("香港-HK 正在加速中..."));
        QVERIFY(Card::isRaised(cardOf("7")));
        QVERIFY(!Card::isRaised(cardOf("9")));
        // This green belongs to no other combination of the two flags, so finding it shows that
        // the card was painted anew after connecting.
        QVERIFY(paintedIn(cardOf("7"), LineCardLook::of(true, true).count));
        QCOMPARE(recent()->headerColor(), Colors::gray());
        QVERIFY(Accessibility::find(m_home.get(), QStringLiteral("关闭加速")));

        // While connected: a card only explains, the in-use card only warns.
        m_bed.toast.calls.clear();
        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("日本-东京 [ 0人正在连接 ]")));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE(m_bed.toast.calls, (QStringList{"dismiss", "info:请先断开VPN以后再切换节点！"}));
        // The refusal has to leave both the stored id and the mark alone, or the panel would name
        // a line other than the one in use.
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>("7"));
        QCOMPARE(markedCards(), QStringList{"7"});
        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("香港-HK 正在加速中...")));
        QTRY_COMPARE(m_bed.dialogs.asked, QStringList{"warning:请先断开连接！"});
        QVERIFY(m_home->state().isConnected());

        QVERIFY(Accessibility::press(m_home.get(), QStringLiteral("关闭加速")));
        QTRY_VERIFY(!m_home->state().isConnected());
        QTRY_VERIFY(qobject_cast<SelectLocation *>(m_home->bottomCard()));
        QTRY_COMPARE(bottomCardName(), QStringLiteral("已选择 香港-HK"));
        // Waits for the proxies to be cleared as well, which the page's own state does not show.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProbe::proxyClearedEverywhere(), 10000);
    }

    // A long line name and region: cut with "…" where they are drawn, whole
    // in the accessible name and the tooltip, and nothing pushed out of the
    // window (geometry read through the accessibility interface, as a screen
    // reader or a test robot sees it): on every row of the list "选择" stays
    // inside, the recommended card and the selected-line card stay narrower
    // than the window.
    void longNamesAreCutAndKeepTheControlsInside_data()
    {
        // The list screen and the home page are separate rows, so each starts from a fresh bed and
        // a failure names the screen.
        QTest::addColumn<bool>("listScreen");
        QTest::newRow("line list") << true;
        QTest::newRow("home panels") << false;
    }

    void longNamesAreCutAndKeepTheControlsInside()
    {
        QFETCH(bool, listScreen);
        const QString name = QStringLiteral("云豆超高速专线香港九龙湾国际数据中心一号机房");
        const QString region = QStringLiteral("中国香港特别行政区九龙湾国际数据中心第三机房A区");
        const QString label = name + QLatin1Char('-') + region;
        // Just the second line, id 9, gets the long texts. The first stays ordinary, so a row of
        // normal length is laid out next to it.
        Json lines = ScriptedBackend::lines(2);
        lines[1]["lineName"] = name.toStdString();
        lines[1]["lineRegion"] = region.toStdString();
        m_bed.backend.lineList = lines;
        // An empty rectangle counts as outside, so a control that was squeezed to nothing cannot
        // pass.
        const auto inside = [](QWidget *window, QWidget *control) {
            const QRect frame = QAccessible::queryAccessibleInterface(window)->rect();
            const QRect rect = QAccessible::queryAccessibleInterface(control)->rect();
            return !rect.isEmpty() && frame.contains(rect);
        };
        // The label keeps the whole text and shortens what it draws, so both are compared. A
        // missing label gives false and not a crash, which lets callers pass the result of a
        // search directly.
        const auto cut = [](QLabel *label, const QString &whole) {
            const QString shown = label ? Card::shownText(label) : QString();
            return label && label->text() == whole && shown.endsWith(QStringLiteral("…")) && shown.size() < whole.size();
        };

        if (listScreen) {
            auto list = openList();
            QTRY_COMPARE(list->rows().size(), 2);
            // Once laid out, every row and its "选择" lie inside the window.
            const auto rowsFit = [&list, &inside] {
                // Gives false while a button is missing or something sticks out, so the caller can
                // repeat it until the layout has settled.
                for (QWidget *row : list->rows()) {
                    QAccessibleInterface *choose = Accessibility::find(row, QStringLiteral("选择"));
                    if (!choose || !inside(list.get(), qobject_cast<QWidget *>(choose->object()))
                        || !inside(list.get(), row))
                        return false;
                }
                return true;
            };
            QTRY_VERIFY(rowsFit());
            QWidget *row = rowOf(*list, QStringLiteral("9"));
            // The region has a label of its own that starts with the separator, and that is the
            // part that is cut.
            QVERIFY(cut(row->findChild<QLabel *>(QStringLiteral("serverRowRegion")), QStringLiteral(" - ") + region));
            // The user count is read out in front of the name, while the tooltip leaves it away.
            QCOMPARE(row->accessibleName(), QStringLiteral("【3人】") + name + QStringLiteral(" - ") + region);
            QCOMPARE(row->toolTip(), name + QStringLiteral(" - ") + region);
            return;
        }

        // Just the label is stored, without an id: that is enough for the bottom card's text, and
        // this test needs no marked card.
        store(StorageKeys::kDefRegion, label);
        showHome();
        QTRY_COMPARE(recent()->cards().size(), 2);
        QPushButton *card = cardOf(QStringLiteral("9"));
        // Once laid out, the card keeps to its share and its title is cut.
        QTRY_VERIFY(card->width() < m_home->width() * 2 / 3
                    && cut(card->findChild<QLabel *>(QStringLiteral("lineCardTitle")), label));
        QCOMPARE(card->toolTip(), label);
        QVERIFY(card->accessibleName().startsWith(label));

        QWidget *bottom = m_home->bottomCard();
        QTRY_COMPARE(bottomCardName(), QStringLiteral("已选择 ") + label);
        QVERIFY(inside(m_home.get(), bottom));
        QCOMPARE(bottom->toolTip(), bottomCardName());
        QLabel *text = nullptr;
        // The text label is found by its content. If none matches, the pointer stays null and the
        // check below fails.
        for (QLabel *child : bottom->findChildren<QLabel *>()) {
            if (child->text().contains(name))
                text = child;
        }
        // The drawn text begins with a space that the accessible name does not have.
        QVERIFY(cut(text, QStringLiteral(" 已选择 ") + label));
    }

    void emptyListScreenKeepsItsBars()
    {
        m_bed.backend.lineCount = 0;
        auto list = openList();
        // The dismissed toast is the sign that loading has ended. Without this wait the list would
        // be empty simply because the reply had not arrived.
        QTRY_VERIFY(m_bed.toast.calls.contains(QStringLiteral("dismiss")));
        QVERIFY(list->rows().isEmpty());
        QVERIFY(Accessibility::find(list.get(), QStringLiteral("节点列表")));
        QVERIFY(Accessibility::find(list.get(), QStringLiteral(
            "线路延迟情况仅提供参考，与实际使用体验无关，不同地区和不同宽带在使用也会有不同的效果！")));

        // The backend has to change before the button is pressed, since the refresh asks it again.
        m_bed.backend.lineCount = 2;
        QVERIFY(Accessibility::press(list.get(), QStringLiteral("刷新")));
        QTRY_COMPARE(list->rows().size(), 2);
        // The list puts spaces around the hyphen; the cards on the home page do not.
        QCOMPARE(list->rows().first()->accessibleName(), QStringLiteral("【3人】香港 - HK"));
        QVERIFY(Accessibility::press(list.get(), QStringLiteral("返回")));
        QTRY_VERIFY(!m_bed.navigator.calls.isEmpty());
        QCOMPARE(m_bed.navigator.calls.last().first, RecordingNavigator::Kind::Back);
    }
};

// Widgets need a full QApplication, which this variant of the macro creates.
QTEST_MAIN(TestLineScreens)
#include "tst_line_screens.moc"
