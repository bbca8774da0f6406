#pragma once

#include "platform/ITray.h"

#include <QList>
#include <QStringList>

// Keeps what the tray was last told to show, and lets a test click entries
// and press the icon as a user would.
class RecordingTray final : public ITray
{
public:
    QCoro::Task<> setIcon(const QString &assetPath) override
    {
        icon = assetPath;
        co_return;
    }
    QCoro::Task<> setContextMenu(const QList<TrayMenuItem> &items) override
    {
        menu = items;
        ++menuSets;
        co_return;
    }
    QCoro::Task<> setTitle(const QString &text) override
    {
        title = text;
        co_return;
    }
    void setToolTipDetail(const QString &detail) override { toolTipDetail = detail; }
    void popUpContextMenu() override { ++popUps; }

    void addListener(ITrayListener *listener) override { listeners.append(listener); }
    void removeListener(ITrayListener *listener) override { listeners.removeAll(listener); }

    // The entry with this key, searched through the submenus too.
    const TrayMenuItem *find(const QString &key) const { return find(menu, key); }

    // Delivers a click on the entry with this key; false when there is none.
    bool click(const QString &key)
    {
        const TrayMenuItem *item = find(key);
        if (!item)
            return false;
        const TrayMenuItem copy = *item;
        const auto current = listeners;
        for (ITrayListener *listener : current)
            listener->onTrayMenuItemClick(copy);
        return true;
    }

    QString icon;
    QString title;
    QString toolTipDetail;
    QList<TrayMenuItem> menu;
    int menuSets = 0;
    int popUps = 0;
    QList<ITrayListener *> listeners;

private:
    static const TrayMenuItem *find(const QList<TrayMenuItem> &items, const QString &key)
    {
        for (const TrayMenuItem &item : items) {
            if (item.key == key)
                return &item;
            if (const TrayMenuItem *inner = find(item.submenu, key))
                return inner;
        }
        return nullptr;
    }
};
