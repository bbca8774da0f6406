#pragma once

#include "platform/ITray.h"

#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;

// The tray facility on QSystemTrayIcon. The menu tree is kept as given and
// built into a QMenu; a click reaches the listeners with the item it was
// built from. Without a tray host (a bare X server, the offscreen platform)
// the icon stays hidden and everything else works the same.
class TrayIcon final : public QObject, public ITray
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    QCoro::Task<> setIcon(const QString &assetPath) override;
    QCoro::Task<> setContextMenu(const QList<TrayMenuItem> &items) override;
    // QSystemTrayIcon has no title of its own: the title is the tooltip.
    QCoro::Task<> setTitle(const QString &title) override;
    // Under the title in the tooltip.
    void setToolTipDetail(const QString &detail) override;
    void popUpContextMenu() override;

    void addListener(ITrayListener *listener) override;
    void removeListener(ITrayListener *listener) override;

    QString iconPath() const { return m_iconPath; }
    QString title() const { return m_title; }
    QString toolTip() const;
    const QList<TrayMenuItem> &items() const { return m_items; }
    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *systemTrayIcon() const { return m_tray; }

private:
    void build(QMenu *menu, const QList<TrayMenuItem> &items);
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void deliverClick(QAction *action);
    void showWhenHosted();

    QSystemTrayIcon *m_tray;
    QPointer<QMenu> m_menu;
    QHash<QAction *, TrayMenuItem> m_actionItems;
    QList<TrayMenuItem> m_items;
    QList<ITrayListener *> m_listeners;
    QString m_iconPath;
    QString m_title;
    QString m_detail;
};
