/*
 * Keeps a list of entries whose last one is the screen on show in the stacked widget. Opening a
 * screen builds its widget first, so a route without a widget leaves the current screen and the
 * list untouched. The list is then updated, the new top is shown, and only after that are the
 * removed widgets discarded. Escape, the Back key and the mouse's back button all end in back().
 */
#include "widgets/Navigator.h"

#include "widgets/BackHandler.h"
#include "widgets/KeyboardNavigation.h"
#include "widgets/ScaleInTransition.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>

Navigator::Navigator(QStackedWidget *stack, QObject *parent)
    : QObject(parent)
    , m_stack(stack)
{
}

void Navigator::registerScreen(Screen screen, Factory factory, RouteOptions options)
{
    m_routes.insert(screen, {std::move(factory), options});
}

bool Navigator::hasScreen(Screen screen) const
{
    return m_routes.contains(screen);
}

QWidget *Navigator::create(Screen screen)
{
    // An unknown route yields a default Route with an empty factory, so it ends in the same
    // warning as a factory that returned null.
    const auto factory = m_routes.value(screen).factory;
    QWidget *widget = factory ? factory() : nullptr;
    if (!widget)
        qWarning().noquote() << "navigator: no screen registered for route" << static_cast<int>(screen);
    return widget;
}

void Navigator::push(Screen screen)
{
    QWidget *widget = create(screen);
    if (!widget)
        return;
    m_entries.append({screen, widget});
    show(m_entries.last(), Transition::None, nullptr);
}

void Navigator::replace(Screen screen)
{
    replace(screen, Transition::None);
}

void Navigator::replace(Screen screen, Transition transition)
{
    QWidget *widget = create(screen);
    if (!widget)
        return;
    // On an empty list nothing leaves, and the call works like push.
    QWidget *leaving = m_entries.isEmpty() ? nullptr : m_entries.takeLast().widget.data();
    m_entries.append({screen, widget});
    show(m_entries.last(), transition, leaving);
    discard(leaving);
}

Navigator::~Navigator()
{
    // Delete at once, not later: the event loop may not run again, and a
    // screen's removal hook still needs the tray and window it listens to.
    for (const Entry &entry : std::exchange(m_entries, {}))
        delete entry.widget.data();
}

void Navigator::clearAndShow(Screen screen)
{
    QWidget *widget = create(screen);
    if (!widget)
        return;
    // The list is emptied before the new entry goes in, so listeners to currentScreenChanged
    // already see only the new screen.
    const QList<Entry> removed = std::exchange(m_entries, {});
    m_entries.append({screen, widget});
    show(m_entries.last(), Transition::None, nullptr);
    for (const Entry &entry : removed)
        discard(entry.widget);
}

bool Navigator::back()
{
    // The bottom screen stays: with one entry there is nothing to return to.
    if (m_entries.size() < 2)
        return false;
    if (m_routes.value(m_entries.last().screen).options.refusesBack)
        return false;
    // A screen that is not a BackHandler is left without being asked; one that is can still refuse
    // here, before anything has changed.
    if (auto *handler = dynamic_cast<BackHandler *>(m_entries.last().widget.data());
        handler && !handler->acceptBackRequest())
        return false;
    QWidget *leaving = m_entries.takeLast().widget;
    show(m_entries.last(), Transition::None, nullptr);
    discard(leaving);
    return true;
}

void Navigator::show(const Entry &entry, Transition transition, QWidget *leaving)
{
    QWidget *widget = entry.widget;
    // A screen uncovered by back() is already in the stack; a newly created one is added here.
    if (m_stack->indexOf(widget) < 0)
        m_stack->addWidget(widget);

    // Without a visible stack or a leaving screen there is nothing to animate from, and the switch
    // is immediate.
    const bool animate = transition == Transition::ScaleIn && m_stack->isVisible() && leaving;
    QPixmap leavingPicture;
    // Taken before the switch, while the leaving screen is still the current one.
    if (animate)
        leavingPicture = leaving->grab();

    m_stack->setCurrentWidget(widget);

    if (animate) {
        // A new widget may not have its final size or layout yet, and the picture grabbed below
        // must show it as it will appear.
        widget->resize(m_stack->size());
        if (widget->layout())
            widget->layout()->activate();
        new ScaleInTransition(m_stack, leavingPicture, widget->grab());
    }
    KeyboardNavigation::focusFirstControlSoon(widget);
    emit currentScreenChanged(entry.screen);
}

// removeWidget leaves the widget a child of the stack, so it is hidden and deleted explicitly.
// Deletion waits for the event loop because the request may come from a signal handler of that
// very screen.
void Navigator::discard(QWidget *widget)
{
    if (!widget)
        return;
    m_stack->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

void Navigator::installBackShortcuts(QWidget *window)
{
    m_window = window;
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Back)}) {
        auto *shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { back(); });
    }
    qApp->installEventFilter(this);
}

bool Navigator::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && m_window) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // Qt delivers a press to the QWindow before the widget; the cast skips that first
        // delivery, so one press goes back one screen.
        if (mouse->button() == Qt::BackButton && widget && widget->window() == m_window) {
            back();
            // The press is consumed even when back() refuses, so no control below reacts to it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<Screen> Navigator::currentScreen() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.last().screen;
}

QWidget *Navigator::currentWidget() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.last().widget.data();
}

QList<Screen> Navigator::screens() const
{
    QList<Screen> result;
    for (const Entry &entry : m_entries)
        result.append(entry.screen);
    return result;
}
