// The application event bus: asynchronous in-order delivery, registrations
// that end with their owner or handle.
#include "TestSettings.h"

#include "entity/LineSelectEvent.h"
#include "entity/MenuStartEvent.h"
#include "utils/AppCommon.h"
#include "utils/SettingsStore.h"
#include "utils/StorageKeys.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Announcements are delivered from the event loop, so the tests fire first, then let the loop run
// and look at what the handlers recorded. Handlers write to locals of the test by reference, and
// the handles declared after those locals end the registrations before the locals go.
class TestEventBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversLaterInOrderOfRegistrationAndAnnouncement()
    {
        QObject owner;
        QStringList log;
        // The handle has to be kept, although nothing reads it: dropping it ends the registration.
        auto first = AppCommon::eventRegister<LineSelectEvent>(&owner, [&](const LineSelectEvent &) { log << "line-1"; });
        auto second = AppCommon::eventRegister<LineSelectEvent>(&owner, [&](const LineSelectEvent &) { log << "line-2"; });
        auto menu = AppCommon::eventRegister<MenuStartEvent>(&owner, [&](const MenuStartEvent &) { log << "menu"; });

        // Already in the queue when the events are fired, so it must run before their handlers.
        QTimer::singleShot(0, [&] { log << "queued-before"; });
        AppCommon::eventFire(LineSelectEvent{});
        AppCommon::eventFire(MenuStartEvent{});
        log << "announcer-continues";

        QTRY_COMPARE(log.size(), 5);
        // The announcer's own line comes first because firing calls no handler directly. Both line
        // handlers precede the menu handler, as their event was fired first.
        QCOMPARE(log, (QStringList{"announcer-continues", "queued-before", "line-1", "line-2", "menu"}));
    }

    void settingsWrittenBeforeAnnouncementAreVisible()
    {
        QTemporaryDir dir;
        useTestSettings(dir.filePath("p.ini"));
        QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefRegion)); // store loaded, as in a running app

        QObject owner;
        std::optional<QString> seen;
        bool done = false;
        // The read started here finishes after the handler has returned and then writes to seen
        // and done, so the test must wait for done before it leaves.
        auto sub = AppCommon::eventRegister<LineSelectEvent>(&owner, [&](const LineSelectEvent &) {
            AppCommon::getStorage(StorageKeys::kDefRegion).then([&](std::optional<QString> value) {
                seen = value;
                done = true;
            });
        });
        // Writers do not wait for the write before announcing.
        AppCommon::setStorage(StorageKeys::kDefRegion, QStringLiteral("香港-HK"));
        AppCommon::eventFire(LineSelectEvent{});
        QTRY_VERIFY(done);
        QCOMPARE(seen, std::optional<QString>(QStringLiteral("香港-HK")));
        // Detached from the application before dir deletes the folder that holds p.ini.
        SettingsStore::setInstance(nullptr);
    }

    void eventBeforeRegistrationIsLost()
    {
        QObject owner;
        int calls = 0;
        AppCommon::eventFire(MenuStartEvent{});
        auto sub = AppCommon::eventRegister<MenuStartEvent>(&owner, [&](const MenuStartEvent &) { ++calls; });
        // The event loop has not run since the event was fired, so this is its chance to arrive
        // late. An absence cannot be polled for, hence a fixed wait.
        QTest::qWait(20);
        QCOMPARE(calls, 0);
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_COMPARE(calls, 1);
    }

    void noDeliveryAfterTheRegistrationEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("owner destroyed after announcement") << "destroy";
        QTest::newRow("handle cancelled after announcement") << "cancel";
        QTest::newRow("handle dropped after announcement") << "drop";
    }

    void noDeliveryAfterTheRegistrationEnds()
    {
        QFETCH(QString, how);
        auto owner = std::make_unique<QObject>();
        int calls = 0;
        // Held by pointer so that the drop row can destroy the handle while the test goes on.
        auto sub = std::make_unique<EventSubscription>(
            AppCommon::eventRegister<MenuStartEvent>(owner.get(), [&](const MenuStartEvent &) { ++calls; }));
        // Registered after the handler under test and so served after it: once the witness has
        // counted an event, the other handler would have had it as well.
        QObject witness;
        int witnessCalls = 0;
        auto witnessSub = AppCommon::eventRegister<MenuStartEvent>(&witness, [&](const MenuStartEvent &) { ++witnessCalls; });

        AppCommon::eventFire(MenuStartEvent{});
        // The event is queued but not delivered at this point. In the destroy row the handle
        // outlives its owner until the function ends.
        if (how == "destroy")
            owner.reset();
        else if (how == "cancel")
            sub->cancel();
        else
            sub.reset();

        QTRY_COMPARE(witnessCalls, 1);
        QCOMPARE(calls, 0);
        // A second event shows that the registration is gone for good and not just skipped once.
        AppCommon::eventFire(MenuStartEvent{});
        QTRY_COMPARE(witnessCalls, 2);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "tst_event_bus.moc"
