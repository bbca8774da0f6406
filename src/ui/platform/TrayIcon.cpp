/*
 * Builds a menu from a list of items and remembers which item each clickable action came from, so
 * a trigger can be turned back into that item for the listeners. Clicks and icon presses walk a
 * copy of the listener list and check the live list before each call, so a listener may remove
 * itself or others while being told. The coroutine methods finish without suspending.
 */
#include "platform/TrayIcon.h"

#include "base/AssetBundle.h"
#include "widgets/Icons.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon()
{
    // The menu has no parent and the tray icon does not take ownership of it, so it is deleted
    // here.
    delete m_menu;
}

QCoro::Task<> TrayIcon::setIcon(const QString &assetPath)
{
    m_iconPath = assetPath;
    QIcon icon(Icons::pixmap(AssetBundle::path(assetPath)));
    icon.setIsMask(false); // a full-colour image, never a template
    m_tray->setIcon(icon);
    // The icon is set before the first show; a later call tries again if no tray host was there.
    showWhenHosted();
    co_return;
}

QCoro::Task<> TrayIcon::setContextMenu(const QList<TrayMenuItem> &items)
{
    m_items = items;
    // Its keys are the old menu's actions. Once cleared, a late trigger from that menu finds no
    // entry and deliverClick drops it.
    m_actionItems.clear();
    QMenu *old = m_menu;
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    build(m_menu, m_items);
    m_tray->setContextMenu(m_menu);
    if (old) {
        old->hide();
        old->deleteLater(); // it may be the menu whose click led here
    }
    co_return;
}

QCoro::Task<> TrayIcon::setTitle(const QString &title)
{
    m_title = title;
    m_tray->setToolTip(toolTip());
    co_return;
}

void TrayIcon::setToolTipDetail(const QString &detail)
{
    m_detail = detail;
    m_tray->setToolTip(toolTip());
}

QString TrayIcon::toolTip() const
{
    // An empty detail leaves no trailing line break: title "A" with detail "B" gives two lines,
    // without detail just "A".
    return m_detail.isEmpty() ? m_title : m_title + QLatin1Char('\n') + m_detail;
}

void TrayIcon::popUpContextMenu()
{
    // Where the platform opened the menu on its own for the same press, it
    // is already visible.
    if (m_menu && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

void TrayIcon::addListener(ITrayListener *listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void TrayIcon::removeListener(ITrayListener *listener)
{
    m_listeners.removeAll(listener);
}

void TrayIcon::build(QMenu *menu, const QList<TrayMenuItem> &items)
{
    for (const TrayMenuItem &item : items) {
        QAction *action = nullptr;
        switch (item.kind) {
        case TrayMenuItem::Kind::Separator:
            menu->addSeparator();
            // A separator has no name, icon or click to set up below.
            continue;
        case TrayMenuItem::Kind::Submenu: {
            QMenu *submenu = menu->addMenu(item.label);
            submenu->setObjectName(item.key);
            build(submenu, item.submenu);
            action = submenu->menuAction();
            break;
        }
        case TrayMenuItem::Kind::Checkbox:
            action = menu->addAction(item.label);
            action->setCheckable(true);
            action->setChecked(item.checked);
            break;
        case TrayMenuItem::Kind::Normal:
            action = menu->addAction(item.label);
            break;
        }
        action->setObjectName(item.key);
        if (!item.icon.isEmpty())
            action->setIcon(QIcon(Icons::pixmap(AssetBundle::path(item.icon))));
        // A submenu's action only opens its children, so it gets a name and icon but no click
        // entry; the recursive call has already registered the clickable items inside it.
        if (item.kind != TrayMenuItem::Kind::Submenu) {
            m_actionItems.insert(action, item);
            connect(action, &QAction::triggered, this, [this, action] { deliverClick(action); });
        }
    }
}

void TrayIcon::deliverClick(QAction *action)
{
    const auto found = m_actionItems.constFind(action);
    if (found == m_actionItems.cend())
        return;
    const TrayMenuItem item = *found; // the listener may rebuild the menu
    const QList<ITrayListener *> listeners = m_listeners;
    for (ITrayListener *listener : listeners) {
        if (m_listeners.contains(listener))
            listener->onTrayMenuItemClick(item);
    }
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    const QList<ITrayListener *> listeners = m_listeners;
    for (ITrayListener *listener : listeners) {
        if (!m_listeners.contains(listener))
            continue;
        // Other reasons, such as a double or middle click, reach no listener.
        if (reason == QSystemTrayIcon::Trigger)
            listener->onTrayIconMouseDown();
        else if (reason == QSystemTrayIcon::Context)
            listener->onTrayIconRightMouseDown();
    }
}

void TrayIcon::showWhenHosted()
{
    if (!m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}
