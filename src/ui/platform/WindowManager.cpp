/*
 * Applies window requests to a widget held by a guarded pointer, so the window part of a call is
 * skipped once the widget is gone. It also filters events: while closing is prevented, a close is
 * refused and passed to the listeners, unless a quit or destroy() has set m_destroying, which is
 * never reset. The maximize and shadow settings are stored and turned into window flags together.
 */
#include "platform/WindowManager.h"

#include "platform/NativeWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

WindowManager::WindowManager(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    // The window must not be null here, even though later calls tolerate its deletion.
    m_window->installEventFilter(this);
    // The platform's quit (the application menu, the session ending) asks
    // every window to close; close prevention must not cancel it.
    qApp->installEventFilter(this);
}

void WindowManager::waitUntilReadyToShow(std::function<QCoro::Task<>()> action)
{
    m_readyAction = std::move(action); // kept: the set-up's captures must outlive its steps
    // A zero timer fires only when the event loop turns, and with this object as context it is
    // dropped if the manager is deleted first.
    QTimer::singleShot(0, this, [this] {
        if (m_readyAction)
            m_readyAction();
    });
}

QCoro::Task<> WindowManager::focus()
{
    if (m_window) {
        m_window->activateWindow();
        m_window->setFocus(Qt::ActiveWindowFocusReason);
    }
    co_return;
}

QCoro::Task<> WindowManager::setResizable(bool resizable)
{
    if (m_window) {
        // A fixed size sets minimum and maximum to the current size, so both limits must be lifted
        // to make the window resizable again.
        if (resizable) {
            m_window->setMinimumSize(0, 0);
            m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            m_window->setFixedSize(m_window->size());
        }
    }
    co_return;
}

QCoro::Task<> WindowManager::setMaximizable(bool maximizable)
{
    m_maximizable = maximizable;
    applyFlags();
    co_return;
}

QCoro::Task<> WindowManager::setHasShadow(bool hasShadow)
{
    m_hasShadow = hasShadow;
    applyFlags();
    co_return;
}

QCoro::Task<> WindowManager::setTitleBarHidden(bool hidden)
{
    // Only hiding is supported by the platform code; the frame is never
    // brought back once hidden.
    if (m_window && hidden)
        m_titleBarHidden = NativeWindow::hideTitleBar(m_window);
    co_return;
}

QCoro::Task<> WindowManager::setTitle(const QString &title)
{
    if (m_window)
        m_window->setWindowTitle(title);
    co_return;
}

QCoro::Task<> WindowManager::show()
{
    if (m_window) {
        // Only the minimized bit is cleared, so a window that was maximized before comes back
        // maximized.
        if (m_window->isMinimized())
            m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    co_return;
}

QCoro::Task<> WindowManager::hide()
{
    if (m_window)
        m_window->hide();
    co_return;
}

QCoro::Task<> WindowManager::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
    co_return;
}

QCoro::Task<> WindowManager::destroy()
{
    // Set before close(), which delivers the close event during the call; the filter would
    // otherwise refuse it while prevention is on.
    m_destroying = true;
    if (m_window)
        m_window->close();
    QCoreApplication::quit();
    co_return;
}

void WindowManager::addListener(IWindowListener *listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void WindowManager::removeListener(IWindowListener *listener)
{
    m_listeners.removeAll(listener);
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == qApp) {
        m_destroying = true;
        return false;
    }
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose && !m_destroying) {
        // The ignored event makes close() report that the window stayed open, and returning true
        // below keeps it from reaching the widget.
        event->ignore();
        // A listener may remove itself (or others) while being told.
        const QList<IWindowListener *> listeners = m_listeners;
        for (IWindowListener *listener : listeners) {
            if (m_listeners.contains(listener))
                listener->onWindowClose();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowManager::applyFlags()
{
    if (!m_window)
        return;
    const bool wasVisible = m_window->isVisible();
    // The set is built afresh, so flags given to the window elsewhere are not kept. With
    // maximizing and shadow both off, the maximize hint is left out and the no-shadow hint added.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    if (m_maximizable)
        flags |= Qt::WindowMaximizeButtonHint;
    if (!m_hasShadow)
        flags |= Qt::NoDropShadowWindowHint;
    // Setting flags hides the window, so an unchanged set is left alone.
    if (flags == m_window->windowFlags())
        return;
    m_window->setWindowFlags(flags);
    if (wasVisible)
        m_window->show(); // changing the flags hides a shown window
}
