// What the tray shows for each connection state.
#include "tray/TrayMenuModel.h"

#include <QTest>

namespace {

// Checks the tray menu as plain data, without showing a tray: what the model returns is flattened
// to strings and compared with literals. The tests cover the menu, icon and title for connection
// states and modes, the entries made from line records, and the way back from a clicked key to an
// action or a line. describe() writes an item as key|label plus a part that depends on its kind,
// so a ticked box reads lineId-7|A-B|x and an unticked one ends in |_.
QStringList describe(const QList<TrayMenuItem> &items)
{
    QStringList out;
    for (const TrayMenuItem &item : items) {
        switch (item.kind) {
        case TrayMenuItem::Kind::Separator:
            // A separator's key and label are dropped, so a wrong value in them would not be
            // noticed here.
            out << QStringLiteral("---");
            break;
        case TrayMenuItem::Kind::Checkbox:
            out << item.key + QLatin1Char('|') + item.label + (item.checked ? "|x" : "|_");
            break;
        case TrayMenuItem::Kind::Submenu:
            // The children are described recursively and joined into one string, so a submenu
            // takes a single entry of the list, such as select_line|选择线路|{lineId-7|A-B|x}.
            out << item.key + QLatin1Char('|') + item.label + "|{" + describe(item.submenu).join(';') + "}";
            break;
        case TrayMenuItem::Kind::Normal:
            // The icon part appears only when an icon is set: updateLine ends after its label,
            // while about goes on with its path.
            out << item.key + QLatin1Char('|') + item.label + (item.icon.isEmpty() ? "" : "|" + item.icon);
            break;
        }
    }
    return out;
}

} // namespace

class TestTrayMenuModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuByState_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<ProxyMode>("type");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("modes");
        QTest::addColumn<QString>("icon");

        // While disconnected the icon is the same for both modes; only the ticked mode differs
        // between this row and the next.
        QTest::newRow("disconnected") << false << ProxyMode::Smart << "open_vpn|🔴   开启连接"
                                      << "{v2rayType-1|智能代理|x;v2rayType-2|全局代理|_}" << "assets/menu/icon.png";
        QTest::newRow("disconnected, global") << false << ProxyMode::Global << "open_vpn|🔴   开启连接"
                                              << "{v2rayType-1|智能代理|_;v2rayType-2|全局代理|x}" << "assets/menu/icon.png";
        QTest::newRow("connected, smart") << true << ProxyMode::Smart << "close_vpn|🟢   关闭连接"
                                          << "{v2rayType-1|智能代理|x;v2rayType-2|全局代理|_}" << "assets/menu/type1.png";
        QTest::newRow("connected, global") << true << ProxyMode::Global << "close_vpn|🟢   关闭连接"
                                           << "{v2rayType-1|智能代理|_;v2rayType-2|全局代理|x}" << "assets/menu/type2.png";
        // A value outside the known modes ticks neither box, yet the icon is the one used for
        // global mode.
        QTest::newRow("connected, unknown mode") << true << static_cast<ProxyMode>(7) << "close_vpn|🟢   关闭连接"
                                                 << "{v2rayType-1|智能代理|_;v2rayType-2|全局代理|_}" << "assets/menu/type2.png";
    }

    void menuByState()
    {
        QFETCH(bool, connected);
        QFETCH(ProxyMode, type);
        QFETCH(QString, first);
        QFETCH(QString, modes);
        QFETCH(QString, icon);

        // The line entry is passed in ready-made and already ticked; the menu has to place it
        // under select_line unchanged.
        const QList<TrayMenuItem> lines{{"lineId-7", "A-B", TrayMenuItem::Kind::Checkbox, true, {}, {}}};
        // Lists are compared position by position, so the order of the entries and the places of
        // the separators are part of the check. Only the first entry and the modes vary from row
        // to row.
        const QStringList expected{
            first,
            "---",
            "show_window|显示主页",
            "---",
            "vpnType|代理模式|" + modes,
            "autoStart|开机自动启动|_",
            "select_line|选择线路|{lineId-7|A-B|x}",
            "updateLine|更新线路",
            "cleanSystemProxy|清除系统代理",
            "---",
            "exit_app|退出程序",
            "---",
            "about|关于我们|assets/icon.png",
        };
        // The auto-start argument is left out here, and the expected list shows that the box is
        // then unticked.
        QCOMPARE(describe(TrayMenuModel::menu(connected, type, lines)), expected);
        QCOMPARE(TrayMenuModel::iconFor(connected, type), icon);
    }

    void autoStartEntryIsCheckedWhenOn()
    {
        // The filter keeps each entry containing autoStart, so comparing with a list of one also
        // proves that there is no second such entry.
        const auto entry = [](bool on) {
            return describe(TrayMenuModel::menu(false, ProxyMode::Smart, {}, on)).filter("autoStart");
        };
        QCOMPARE(entry(false), QStringList{"autoStart|开机自动启动|_"});
        QCOMPARE(entry(true), QStringList{"autoStart|开机自动启动|x"});
    }

    void title_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<QString>>("region");
        QTest::addColumn<QString>("title");
        // A region is given but must not show in the title while disconnected.
        QTest::newRow("disconnected") << false << std::optional<QString>("香港-HK") << "云豆VPN";
        QTest::newRow("connected") << true << std::optional<QString>("香港-HK") << "云豆VPN[香港-HK]";
        // Without a region the brackets go too, rather than being left empty.
        QTest::newRow("connected, no region stored") << true << std::optional<QString>() << "云豆VPN";
    }

    void title()
    {
        QFETCH(bool, connected);
        QFETCH(std::optional<QString>, region);
        QFETCH(QString, title);
        QCOMPARE(TrayMenuModel::titleFor(connected, region), title);
    }

    void lineEntriesFromRecords_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none stored") << std::optional<QString>()
                                     << QStringList{"lineId-7|A-B|_", "lineId-12|日本-东京|_"};
        // The stored id is text and the record's id a number: "12" has to match the record with id
        // 12.
        QTest::newRow("second stored") << std::optional<QString>("12")
                                       << QStringList{"lineId-7|A-B|_", "lineId-12|日本-东京|x"};
        // An id that matches no record ticks nothing; there is no fallback to the first line.
        QTest::newRow("unknown id stored") << std::optional<QString>("1")
                                           << QStringList{"lineId-7|A-B|_", "lineId-12|日本-东京|_"};
    }

    void lineEntriesFromRecords()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QStringList, expected);
        // The expected labels join the two name fields with a hyphen: "A" and "B" give A-B.
        const QList<LineRecord> lines{
            {7, "", "A", "B", "1.2.3.4", 3, false},
            {12, "", "日本", "东京", "5.6.7.8", 0, true},
        };
        QCOMPARE(describe(TrayMenuModel::lineItems(lines, stored)), expected);
    }

    void clickedKeysAndTheirActions_data()
    {
        using Action = TrayMenuModel::Action;
        QTest::addColumn<QString>("key");
        QTest::addColumn<Action>("action");
        QTest::newRow("open") << "open_vpn" << Action::OpenVpn;
        QTest::newRow("close") << "close_vpn" << Action::CloseVpn;
        QTest::newRow("show") << "show_window" << Action::ShowWindow;
        QTest::newRow("smart") << "v2rayType-1" << Action::SmartMode;
        QTest::newRow("global") << "v2rayType-2" << Action::GlobalMode;
        QTest::newRow("start at login") << "autoStart" << Action::AutoStart;
        // A known prefix is not enough for a mode: an unknown number after v2rayType- gives no
        // action.
        QTest::newRow("other mode") << "v2rayType-3" << Action::None;
        QTest::newRow("line") << "lineId-7" << Action::SelectLine;
        QTest::newRow("update") << "updateLine" << Action::UpdateLine;
        QTest::newRow("clean") << "cleanSystemProxy" << Action::CleanSystemProxy;
        QTest::newRow("exit") << "exit_app" << Action::ExitApp;
        QTest::newRow("about") << "about" << Action::About;
        // Entries that only open a submenu, and separators with their empty key, must do nothing
        // when their key arrives.
        QTest::newRow("submenu") << "select_line" << Action::None;
        QTest::newRow("separator") << "" << Action::None;
    }

    void clickedKeysAndTheirActions()
    {
        QFETCH(QString, key);
        QFETCH(TrayMenuModel::Action, action);
        QCOMPARE(TrayMenuModel::actionFor(key), action);
    }

    void lineEntryKeysLeadBackToTheirLine()
    {
        // The ids 7 and 70 begin alike, so a lookup that compared only the start of the key could
        // return the wrong line.
        const QList<LineRecord> lines{{7, "", "A", "B", "a", 0, false}, {70, "", "C", "D", "c", 0, false}};
        for (const TrayMenuItem &item : TrayMenuModel::lineItems(lines, std::nullopt)) {
            const LineRecord *line = TrayMenuModel::lineForKey(lines, item.key);
            // Has to come before the label check, which dereferences the pointer.
            QVERIFY(line);
            QCOMPARE(item.label, line->label());
        }
        // Three ways to find no line: an id not in the list, a prefix with no number, and a number
        // with no prefix. Each must give a null pointer.
        QCOMPARE(TrayMenuModel::lineForKey(lines, "lineId-8"), nullptr);
        QCOMPARE(TrayMenuModel::lineForKey(lines, "lineId-"), nullptr);
        QCOMPARE(TrayMenuModel::lineForKey(lines, "7"), nullptr);
    }
};

// The model deals only in data, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestTrayMenuModel)
#include "tst_tray_menu_model.moc"
