#include "tray/TrayMenuModel.h"

namespace TrayMenuModel {

namespace {

const QString kAppName = QStringLiteral("云豆VPN");

TrayMenuItem entry(const QString &key, const QString &label, const QString &icon = {})
{
    return {key, label, TrayMenuItem::Kind::Normal, false, icon, {}};
}

TrayMenuItem checkbox(const QString &key, const QString &label, bool checked)
{
    return {key, label, TrayMenuItem::Kind::Checkbox, checked, {}, {}};
}

TrayMenuItem submenu(const QString &key, const QString &label, QList<TrayMenuItem> items)
{
    return {key, label, TrayMenuItem::Kind::Submenu, false, {}, std::move(items)};
}

QString lineKey(const QString &id)
{
    return kLineKeyPrefix + id;
}

} // namespace

QString iconFor(bool isConnected, int v2rayType)
{
    if (!isConnected)
        return QStringLiteral("assets/menu/icon.png");
    return v2rayType == 1 ? QStringLiteral("assets/menu/type1.png") : QStringLiteral("assets/menu/type2.png");
}

QString titleFor(bool isConnected, const std::optional<QString> &region)
{
    if (!isConnected || !region)
        return kAppName;
    return kAppName + QLatin1Char('[') + *region + QLatin1Char(']');
}

QList<TrayMenuItem> lineItems(const std::vector<Json> &lines, const std::optional<QString> &defLineId)
{
    QList<TrayMenuItem> items;
    for (const Json &line : lines) {
        if (!line.is_object() || !line.contains("id"))
            continue; // not a line record
        const QString id = jsonToText(line.at("id"));
        const QString label = jsonToText(line.value("lineName", Json(""))) + QLatin1Char('-')
            + jsonToText(line.value("lineRegion", Json("")));
        items.append(checkbox(lineKey(id), label, defLineId && *defLineId == id));
    }
    return items;
}

void checkLine(QList<TrayMenuItem> &items, const std::optional<QString> &defLineId)
{
    for (TrayMenuItem &item : items)
        item.checked = defLineId && item.key == lineKey(*defLineId);
}

QList<TrayMenuItem> menu(bool isConnected, int v2rayType, const QList<TrayMenuItem> &lines)
{
    return {
        isConnected ? entry(QStringLiteral("close_vpn"), QStringLiteral("🟢   关闭连接"))
                    : entry(QStringLiteral("open_vpn"), QStringLiteral("🔴   开启连接")),
        TrayMenuItem::separator(),
        entry(QStringLiteral("show_window"), QStringLiteral("显示主页")),
        TrayMenuItem::separator(),
        submenu(QStringLiteral("vpnType"), QStringLiteral("代理模式"),
                {checkbox(kModeKeyPrefix + QLatin1Char('1'), QStringLiteral("智能代理"), v2rayType == 1),
                 checkbox(kModeKeyPrefix + QLatin1Char('2'), QStringLiteral("全局代理"), v2rayType == 2)}),
        submenu(QStringLiteral("select_line"), QStringLiteral("选择线路"), lines),
        entry(QStringLiteral("updateLine"), QStringLiteral("更新线路")),
        entry(QStringLiteral("cleanSystemProxy"), QStringLiteral("清除系统代理")),
        TrayMenuItem::separator(),
        entry(QStringLiteral("exit_app"), QStringLiteral("退出程序")),
        TrayMenuItem::separator(),
        entry(QStringLiteral("about"), QStringLiteral("关于我们"), QStringLiteral("assets/icon.png")),
    };
}

} // namespace TrayMenuModel
