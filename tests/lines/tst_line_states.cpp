// The states behind the line screens and panels, against a scripted loopback
// backend and the real settings store and event bus.
#include "HomeTestBed.h"

#include "entity/LineSelectEvent.h"
#include "entity/MenuStartEvent.h"
#include "home/MyHomePageState.h"
#include "lines/RecentConnectionState.h"
#include "lines/SelectedLineStates.h"
#include "lines/ServerListPageState.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"

#include <QTest>

namespace {

// Runs an event loop inside the call, so other events may be handled before it returns. The
// listeners below call it too, from within an announcement.
std::optional<QString> stored(const QString &key)
{
    return QCoro::waitFor(AppCommon::getStorage(key));
}

// Returns once the value is written, so a state created afterwards reads it.
void store(const QString &key, const QString &value)
{
    QCoro::waitFor(AppCommon::setStorage(key, value));
}

// Keeps the order of the lines, so one comparison checks both which lines there are and how they
// are sorted.
QStringList idsOf(const QList<ServerEntity> &lines)
{
    QStringList ids;
    for (const ServerEntity &line : lines)
        ids << QString::number(line.id);
    return ids;
}

// Records the announcements in order, with the line label stored when each
// listener ran.
struct Announcements : QObject {
    Announcements()
    {
        // Reading the store at this moment shows the order of the steps: a choice announced before
        // it was stored would be recorded with the old label, or with "-" when there was none.
        lineSelect = AppCommon::eventRegister<LineSelectEvent>(this, [this](const LineSelectEvent &) {
            heard << QStringLiteral("LineSelectEvent:") + stored(StorageKeys::kDefRegion).value_or("-");
        });
        menuStart = AppCommon::eventRegister<MenuStartEvent>(this, [this](const MenuStartEvent &) {
            heard << QStringLiteral("MenuStartEvent:") + stored(StorageKeys::kDefRegion).value_or("-");
        });
    }
    // Declared before the subscriptions and therefore destroyed after them, since their callbacks
    // append to it.
    QStringList heard;
    EventSubscription lineSelect;
    EventSubscription menuStart;
};

// The three places where a user picks a line.
enum class Chooser { LineList, RecommendedPanel, TrayMenu };

} // namespace

// Lets the enum be the type of a test data column. The macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Chooser)

class TestLineStates : public QObject
{
    Q_OBJECT

private:
    HomeTestBed m_bed;

    // The load has ended when this returns, so callers can check lines and mark without waiting.
    // Whatever should be marked has to be stored before the call.
    std::unique_ptr<_ServerListPageState> loadedList()
    {
        auto state = std::make_unique<_ServerListPageState>(m_bed.services());
        QCoro::waitFor(state->_getLines());
        return state;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bed.setUp()); }
    // The tests count toasts, requests and navigation steps from zero and expect an empty store,
    // so nothing may remain from the test before.
    void init() { m_bed.reset(); }

    void listHasEveryLineInReplyOrderWithTheStoredOneMarked()
    {
        m_bed.backend.lineCount = 5;
        store(StorageKeys::kDefLineId, QStringLiteral("9"));
        const auto state = loadedList();
        QCOMPARE(idsOf(state->lines()), (QStringList{"7", "9", "11", "13", "15"}));
        QCOMPARE(state->selectedId(), QStringLiteral("9"));
        QVERIFY(state->isSelected(state->lines().at(1)));
        QVERIFY(!state->isSelected(state->lines().at(0)));
        // The first and last toast frame the load: the waiting message appears and is taken away
        // again.
        QCOMPARE(m_bed.toast.calls.first(), QStringLiteral("loading:线路信息查询中..."));
        QCOMPARE(m_bed.toast.calls.last(), QStringLiteral("dismiss"));
    }

    void listMarksNothingWithoutAMatchingStoredId_data()
    {
        QTest::addColumn<std::optional<QString>>("storedId");
        QTest::newRow("never stored") << std::optional<QString>();
        QTest::newRow("no such line") << std::optional<QString>("1");
        QTest::newRow("same digits, other id") << std::optional<QString>("07");
    }

    void listMarksNothingWithoutAMatchingStoredId()
    {
        QFETCH(std::optional<QString>, storedId);
        if (storedId)
            store(StorageKeys::kDefLineId, *storedId);
        const auto state = loadedList();
        QCOMPARE(state->lines().size(), 2);
        for (const ServerEntity &line : state->lines())
            QVERIFY(!state->isSelected(line));
    }

    // Three ways to fail: an envelope with an error code, a good envelope whose data is a text,
    // and a body that is no envelope at all.
    void failedListLoadShowsNoRowsAndKeepsTheMark_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("refused") << ScriptedBackend::envelope(nullptr, 500, QStringLiteral("维护中"));
        QTest::newRow("data not a list") << ScriptedBackend::envelope("lines");
        QTest::newRow("not an envelope") << QByteArray("<html>");
    }

    void failedListLoadShowsNoRowsAndKeepsTheMark()
    {
        QFETCH(QByteArray, reply);
        store(StorageKeys::kDefLineId, QStringLiteral("7"));
        const auto state = loadedList();
        QCOMPARE(state->selectedId(), QStringLiteral("7"));

        // The stored id changes between the two loads. A mark that stays at 7 shows that the
        // failed load did not take over the new value.
        store(StorageKeys::kDefLineId, QStringLiteral("9"));
        // The status is 200 in all three rows, so the failure has to be recognised from the body.
        m_bed.backend.linesReply = [reply] { return LoopbackHttpServer::Reply{200, reply}; };
        QCoro::waitFor(state->_getLines());
        // The rows of the earlier load are dropped and not kept as if they were current.
        QVERIFY(state->lines().isEmpty());
        QCOMPARE(state->selectedId(), QStringLiteral("7"));
        QCOMPARE(m_bed.toast.calls.last(), QStringLiteral("dismiss"));
    }

    void refreshSupersedesALoadStillWaiting()
    {
        int asked = 0;
        m_bed.backend.linesReply = [&] {
            // The first load's reply comes last, with more lines.
            LoopbackHttpServer::Reply reply{200, ScriptedBackend::envelope(ScriptedBackend::lines(++asked == 1 ? 3 : 2))};
            // The first request gets three lines after 400 ms, the second gets two lines at once,
            // so the replies arrive in reverse order.
            reply.delayMs = asked == 1 ? 400 : 0;
            return reply;
        };
        _ServerListPageState state(m_bed.services());
        // Started but not waited for: the task is kept so that the test can let it finish later.
        auto first = state._getLines();
        // The first request has to reach the backend before the second starts, because the counter
        // decides which of them is delayed.
        QTRY_COMPARE(asked, 1);
        QCoro::waitFor(state._getLines());
        QCOMPARE(idsOf(state.lines()), (QStringList{"7", "9"}));
        // Lets the late reply arrive. Without this the last comparison would pass just because the
        // three lines were still on their way.
        QCoro::waitFor(std::move(first));
        QCOMPARE(idsOf(state.lines()), (QStringList{"7", "9"}));
    }

    // The second row picks the line that is already stored: this too is stored, announced and
    // confirmed, not ignored as no change.
    void choosingInTheListStoresThenAnnouncesThenGoesBack_data()
    {
        QTest::addColumn<QString>("storedBefore");
        QTest::newRow("another line was chosen") << "7";
        QTest::newRow("the same line again") << "9";
    }

    void choosingInTheListStoresThenAnnouncesThenGoesBack()
    {
        QFETCH(QString, storedBefore);
        store(StorageKeys::kDefLineId, storedBefore);
        const auto state = loadedList();
        // Removes the toasts of the load, so the comparison below sees those of the choice alone.
        m_bed.toast.calls.clear();
        Announcements announcements;

        state->chooseLine(1);
        QCOMPARE(stored(StorageKeys::kDefLine), std::optional<QString>("127.0.0.1"));
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>("9"));
        QCOMPARE(stored(StorageKeys::kDefRegion), std::optional<QString>("日本-东京"));
        QCOMPARE(m_bed.navigator.calls.size(), 1);
        QCOMPARE(m_bed.navigator.calls.first().first, RecordingNavigator::Kind::Back);
        QCOMPARE(m_bed.toast.calls, QStringList{"success:已为您切换至【日本】加速节点"});
        // The announcements are the one result waited for; the store, the navigation and the toast
        // are compared directly.
        QTRY_COMPARE(announcements.heard,
                     (QStringList{"LineSelectEvent:日本-东京", "MenuStartEvent:日本-东京"}));
    }

    void recommendedPanelMarksTheStoredLineAndFollowsChoicesElsewhere()
    {
        m_bed.backend.lineCount = 3;
        store(StorageKeys::kDefLineId, QStringLiteral("1")); // no such line
        _RecentConnection panel(m_bed.toast);
        // Starts the load without waiting for it, hence the retried comparisons.
        panel.initState();
        QTRY_COMPARE(panel.lines().size(), 3);
        // The stored id is kept as it is although no line has it; the lines simply stay unmarked.
        QTRY_COMPARE(panel.selectedId(), std::optional<QString>("1"));
        for (const LineRecord &line : panel.lines())
            QVERIFY(!panel.isMarked(line));

        store(StorageKeys::kDefLineId, QStringLiteral("11"));
        // Stands in for a choice made elsewhere. The event is fired without any content, so the
        // panel has to read the new id from the store, and the id must be written first.
        AppCommon::eventFire(LineSelectEvent{});
        QTRY_VERIFY(panel.isMarked(panel.lines().at(2)));
        QVERIFY(m_bed.backend.server.requests().size() == 1); // no reload for a choice
    }

    void recommendedPanelRefusesWhileConnected()
    {
        store(StorageKeys::kDefLineId, QStringLiteral("7"));
        store(StorageKeys::kDefRegion, QStringLiteral("香港-HK"));
        _RecentConnection panel(m_bed.toast);
        panel.initState();
        QTRY_COMPARE(panel.lines().size(), 2);
        // Set after loading, so the lines are there and the refusal is due to the connection and
        // not to an empty panel.
        panel.setConnected(true);
        m_bed.toast.calls.clear();
        Announcements announcements;

        panel.chooseLine(1);
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "info:请先断开VPN以后再切换节点！"}));
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>("7"));
        QCOMPARE(stored(StorageKeys::kDefRegion), std::optional<QString>("香港-HK"));
        QVERIFY(panel.isMarked(panel.lines().at(0)));
        // Something that should not happen cannot be waited for, so late announcements get 50 ms
        // to show up.
        QTest::qWait(50);
        QVERIFY(announcements.heard.isEmpty());
    }

    // The choice is announced like the other two places choose: the
    // selected-line card and the tray both follow it at once.
    void recommendedPanelChoiceAnnouncesItToBothListeners()
    {
        _RecentConnection panel(m_bed.toast);
        panel.initState();
        QTRY_COMPARE(panel.lines().size(), 2);
        m_bed.toast.calls.clear();
        Announcements announcements;

        panel.chooseLine(1);
        // Checked without a retry: the panel marks its own choice at once and does not depend on
        // hearing its announcement.
        QVERIFY(panel.isMarked(panel.lines().at(1)));
        QCOMPARE(stored(StorageKeys::kDefLine), std::optional<QString>("127.0.0.1"));
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>("9"));
        QCOMPARE(stored(StorageKeys::kDefRegion), std::optional<QString>("日本-东京"));
        // The wording differs from the list screen's toast, and here a dismissal comes first.
        QCOMPARE(m_bed.toast.calls, (QStringList{"dismiss", "success:已为您切换至【日本】线路"}));
        QTRY_COMPARE(announcements.heard, (QStringList{"LineSelectEvent:日本-东京", "MenuStartEvent:日本-东京"}));
    }

    // Whichever place picks line 9, the store and the listeners see the same
    // choice; only the tray leaves the earlier address under "defLine".
    void everyChooserStoresAndAnnouncesTheSameChoice_data()
    {
        QTest::addColumn<Chooser>("chooser");
        QTest::addColumn<QString>("storedAddress");
        QTest::newRow("line list") << Chooser::LineList << "127.0.0.1";
        QTest::newRow("recommended panel") << Chooser::RecommendedPanel << "127.0.0.1";
        QTest::newRow("tray menu") << Chooser::TrayMenu << "10.9.8.7";
    }

    void everyChooserStoresAndAnnouncesTheSameChoice()
    {
        QFETCH(Chooser, chooser);
        QFETCH(QString, storedAddress);
        // An earlier choice of line 7, made when it had another address.
        store(StorageKeys::kDefLine, QStringLiteral("10.9.8.7"));
        store(StorageKeys::kDefLineId, QStringLiteral("7"));
        store(StorageKeys::kDefRegion, QStringLiteral("香港-HK"));

        // Declared outside the switch so that the chosen one is still alive while its
        // announcements are awaited. The listener comes last and is thus destroyed first.
        std::unique_ptr<_ServerListPageState> list;
        std::unique_ptr<_RecentConnection> panel;
        std::unique_ptr<MyHomePageState> home;
        std::unique_ptr<Announcements> announcements;
        switch (chooser) {
        case Chooser::LineList:
            list = loadedList();
            // In each branch the listener is created after loading and right before the choice, so
            // it hears nothing from the setup.
            announcements = std::make_unique<Announcements>();
            list->chooseLine(1);
            break;
        case Chooser::RecommendedPanel:
            panel = std::make_unique<_RecentConnection>(m_bed.toast);
            panel->initState();
            QTRY_COMPARE(panel->lines().size(), 2);
            announcements = std::make_unique<Announcements>();
            panel->chooseLine(1);
            break;
        case Chooser::TrayMenu:
            home = std::make_unique<MyHomePageState>(m_bed.services(), m_bed.tunnel(), m_bed.shutdownSteps());
            home->initState();
            // The menu item appears once the lines have been loaded; a click before that would
            // find nothing.
            QTRY_VERIFY(m_bed.tray.find(QStringLiteral("lineId-9")));
            announcements = std::make_unique<Announcements>();
            QVERIFY(m_bed.tray.click(QStringLiteral("lineId-9")));
            break;
        }

        // Returns as soon as both events have been heard, so a repeated one would go unnoticed
        // here.
        QTRY_COMPARE(announcements->heard, (QStringList{"LineSelectEvent:日本-东京", "MenuStartEvent:日本-东京"}));
        QCOMPARE(stored(StorageKeys::kDefLine), std::optional<QString>(storedAddress));
        QCOMPARE(stored(StorageKeys::kDefLineId), std::optional<QString>("9"));
        QCOMPARE(stored(StorageKeys::kDefRegion), std::optional<QString>("日本-东京"));
        QTest::qWait(50); // and each event once
        QCOMPARE(announcements->heard, (QStringList{"LineSelectEvent:日本-东京", "MenuStartEvent:日本-东京"}));
    }

    // One text replaces its whole wording when nothing is chosen, the other just has an empty
    // label in front, which leaves its leading space.
    void bottomCardTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("region");
        QTest::addColumn<QString>("selectLocation");
        QTest::addColumn<QString>("connectionStats");
        QTest::newRow("nothing chosen") << std::optional<QString>() << " 查看所有加速节点" << " 正在加速中...";
        QTest::newRow("chosen") << std::optional<QString>("日本-东京") << " 已选择 日本-东京" << "日本-东京 正在加速中...";
    }

    void bottomCardTexts()
    {
        QFETCH(std::optional<QString>, region);
        QFETCH(QString, selectLocation);
        QFETCH(QString, connectionStats);
        if (region)
            store(StorageKeys::kDefRegion, *region);
        // Both states read the label on their own after being created, so it has to be stored
        // before this point and the texts are waited for.
        _SelectLocationState select(m_bed.navigator);
        _ConnectionStatsState stats(m_bed.dialogs);
        QTRY_COMPARE(select.text(), selectLocation);
        QTRY_COMPARE(stats.text(), connectionStats);
    }

    void onlyTheSelectedLineCardFollowsAChoice()
    {
        store(StorageKeys::kDefRegion, QStringLiteral("香港-HK"));
        _SelectLocationState select(m_bed.navigator);
        _ConnectionStatsState stats(m_bed.dialogs);
        // Both have to hold the old label before the store changes. Otherwise a slow first read
        // could bring the new label to the second card and look like a reaction to the event.
        QTRY_COMPARE(select.lineLabel(), QStringLiteral("香港-HK"));
        QTRY_COMPARE(stats.lineLabel(), QStringLiteral("香港-HK"));

        store(StorageKeys::kDefRegion, QStringLiteral("日本-东京"));
        AppCommon::eventFire(LineSelectEvent{});
        QTRY_COMPARE(select.lineLabel(), QStringLiteral("日本-东京"));
        // Gives the second card time to react wrongly before its unchanged label is checked.
        QTest::qWait(50);
        QCOMPARE(stats.lineLabel(), QStringLiteral("香港-HK"));

        select.open();
        QCOMPARE(m_bed.navigator.calls.last(), qMakePair(RecordingNavigator::Kind::Push, Screen::ServerList));
        // Waits until the press has been handled to its end, so the warning is already recorded
        // when it is compared.
        QCoro::waitFor(stats.press());
        QCOMPARE(m_bed.dialogs.asked, QStringList{"warning:请先断开连接！"});
    }
};

// The states need an event loop but no widgets, so the variant without a GUI is enough.
QTEST_GUILESS_MAIN(TestLineStates)
#include "tst_line_states.moc"
