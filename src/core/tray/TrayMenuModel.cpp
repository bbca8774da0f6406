/*
 * Builds the tray's contents as plain values from the connection state, the proxy mode, the lines
 * and the stored line id, and turns the key of a clicked entry back into an action. One table
 * serves both directions: keyOf() writes the keys into the entries and actionFor() reads them.
 * Line entries are not in the table; their key is a prefix followed by the line's id, which
 * lineForKey() takes apart again. Nothing here waits or keeps state between calls.
 */
#include "tray/TrayMenuModel.h"

namespace TrayMenuModel {

namespace {

const QString kAppName = QStringLiteral("云豆VPN");
// No key in kActions may begin with this: actionFor() searches the table first, and such a key
// would hide a line.
const QString kLineKeyPrefix = QStringLiteral("lineId-");

struct KeyedAction {
    QLatin1StringView key;
    Action action;
};

// Each key and each action stands here once, since both lookups stop at the first match.
// SelectLine has no row because it is known by its prefix.
constexpr KeyedAction kActions[] = {
    {QLatin1StringView("open_vpn"), Action::OpenVpn},
    {QLatin1StringView("close_vpn"), Action::CloseVpn},
    {QLatin1StringView("show_window"), Action::ShowWindow},
    {QLatin1StringView("v2rayType-1"), Action::SmartMode},
    {QLatin1StringView("v2rayType-2"), Action::GlobalMode},
    {QLatin1StringView("autoStart"), Action::AutoStart},
    {QLatin1StringView("updateLine"), Action::UpdateLine},
    {QLatin1StringView("cleanSystemProxy"), Action::CleanSystemProxy},
    {QLatin1StringView("exit_app"), Action::ExitApp},
    {QLatin1StringView("about"), Action::About},
};

QString keyOf(Action action)
{
    for (const KeyedAction &entry : kActions) {
        if (entry.action == action)
            return entry.key;
    }
    // Reached for None and SelectLine, which have no row.
    return {};
}

TrayMenuItem entry(Action action, const QString &label, const QString &icon = {})
{
    return {keyOf(action), label, TrayMenuItem::Kind::Normal, false, icon, {}};
}

TrayMenuItem modeItem(Action action, ProxyMode itemMode, ProxyMode mode)
{
    // Ticked when the entry's own mode is the current one, so at most one of the two mode entries
    // is ticked.
    return {keyOf(action), modeName(itemMode), TrayMenuItem::Kind::Checkbox, itemMode == mode, {}, {}};
}

TrayMenuItem submenu(const QString &key, const QString &label, QList<TrayMenuItem> items)
{
    // The key of a submenu has no row in kActions, so a click on the submenu itself comes out as
    // Action::None.
    return {key, label, TrayMenuItem::Kind::Submenu, false, {}, std::move(items)};
}

} // namespace

Action actionFor(const QString &key)
{
    for (const KeyedAction &entry : kActions) {
        if (key == entry.key)
            return entry.action;
    }
    // "lineId-42" gives SelectLine even when no such line exists; lineForKey() finds that out.
    // "select_line" lacks the prefix and gives None.
    return key.startsWith(kLineKeyPrefix) ? Action::SelectLine : Action::None;
}

QString iconFor(bool isConnected, ProxyMode mode)
{
    if (!isConnected)
        return QStringLiteral("assets/menu/icon.png");
    // The mode shows only while connected; any mode other than Smart gets the second icon.
    return mode == ProxyMode::Smart ? QStringLiteral("assets/menu/type1.png") : QStringLiteral("assets/menu/type2.png");
}

QString titleFor(bool isConnected, const std::optional<QString> &region)
{
    // Connected but with no stored region also gives the bare name; with region "HK" the name is
    // followed by "[HK]".
    if (!isConnected || !region)
        return kAppName;
    return kAppName + QLatin1Char('[') + *region + QLatin1Char(']');
}

QString lineKey(const LineRecord &line)
{
    return kLineKeyPrefix + line.idText();
}

const LineRecord *lineForKey(const QList<LineRecord> &lines, const QString &key)
{
    if (!key.startsWith(kLineKeyPrefix))
        return nullptr;
    // Cuts off the seven characters of the prefix, so "lineId-42" is looked up as "42".
    return findLine(lines, key.mid(kLineKeyPrefix.size()));
}

QList<TrayMenuItem> lineItems(const QList<LineRecord> &lines, const std::optional<QString> &defLineId)
{
    QList<TrayMenuItem> items;
    items.reserve(lines.size());
    for (const LineRecord &line : lines) {
        // Without a stored id no entry is ticked, and neither is one when the id belongs to a line
        // no longer in the list.
        const bool checked = defLineId && *defLineId == line.idText();
        items.append({lineKey(line), line.label(), TrayMenuItem::Kind::Checkbox, checked, {}, {}});
    }
    return items;
}

QList<TrayMenuItem> menu(bool isConnected, ProxyMode mode, const QList<TrayMenuItem> &lines, bool autoStart)
{
    // The first entry offers only the step that is possible now, closing when connected and
    // opening when not.
    return {
        isConnected ? entry(Action::CloseVpn, QStringLiteral("🟢   关闭连接"))
                    : entry(Action::OpenVpn, QStringLiteral("🔴   开启连接")),
        TrayMenuItem::separator(),
        entry(Action::ShowWindow, QStringLiteral("显示主页")),
        TrayMenuItem::separator(),
        submenu(QStringLiteral("vpnType"), QStringLiteral("代理模式"),
                {modeItem(Action::SmartMode, ProxyMode::Smart, mode),
                 modeItem(Action::GlobalMode, ProxyMode::Global, mode)}),
        {keyOf(Action::AutoStart), QStringLiteral("开机自动启动"), TrayMenuItem::Kind::Checkbox, autoStart, {}, {}},
        submenu(QStringLiteral("select_line"), QStringLiteral("选择线路"), lines),
        entry(Action::UpdateLine, QStringLiteral("更新线路")),
        entry(Action::CleanSystemProxy, QStringLiteral("清除系统代理")),
        TrayMenuItem::separator(),
        entry(Action::ExitApp, QStringLiteral("退出程序")),
        TrayMenuItem::separator(),
        entry(Action::About, QStringLiteral("关于我们"), QStringLiteral("assets/icon.png")),
    };
}

} // namespace TrayMenuModel
