#include "widgets/KeyboardNavigation.h"

#include "widgets/ModalOverlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace {

bool reachable(const QWidget *widget)
{
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
        && !widget->isWindow();
}

// Where Tab goes round: the innermost open layer, or the window.
QWidget *scopeOf(QWidget *widget)
{
    for (QWidget *ancestor = widget; ancestor && !ancestor->isWindow(); ancestor = ancestor->parentWidget()) {
        if (qobject_cast<ModalOverlay *>(ancestor))
            return ancestor;
    }
    return widget->window();
}

// An open layer lies over the window: Tab from the window's own controls
// goes into it.
QWidget *openLayerIn(QWidget *window)
{
    const QList<ModalOverlay *> layers = window->findChildren<ModalOverlay *>();
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return nullptr;
}

bool moveFocus(QWidget *focused, bool forward)
{
    QWidget *scope = scopeOf(focused);
    if (scope == focused->window()) {
        if (QWidget *layer = openLayerIn(scope))
            scope = layer;
    }
    const QList<QWidget *> order = KeyboardNavigation::readingOrder(scope);
    if (order.isEmpty())
        return true;
    const qsizetype current = order.indexOf(focused);
    qsizetype target = 0;
    if (current < 0)
        target = forward ? 0 : order.size() - 1;
    else
        target = (current + (forward ? 1 : order.size() - 1)) % order.size();
    QWidget *next = order.at(target);
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget *ancestor = next->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(ancestor); scroll && scroll->widget()
            && scroll->widget()->isAncestorOf(next))
            scroll->ensureWidgetVisible(next);
    }
    return true;
}

} // namespace

void KeyboardNavigation::install()
{
    static KeyboardNavigation *filter = nullptr;
    if (filter)
        return;
    filter = new KeyboardNavigation(qApp);
    qApp->installEventFilter(filter);
}

QList<QWidget *> KeyboardNavigation::readingOrder(QWidget *scope)
{
    struct Placed {
        QWidget *widget;
        QRect rect;
    };
    QList<Placed> placed;
    const QList<QWidget *> candidates = scope->findChildren<QWidget *>();
    for (QWidget *widget : candidates) {
        if (!reachable(widget) || widget->window() != scope->window())
            continue;
        // A scroll area or other container holding controls is passed
        // through to them; a button holding one (a card with a pill on it)
        // is a control itself and keeps its stop before the ones it holds.
        const bool holdsControls = std::any_of(candidates.cbegin(), candidates.cend(), [widget](QWidget *other) {
            return other != widget && reachable(other) && widget->isAncestorOf(other);
        });
        if (!holdsControls || qobject_cast<QAbstractButton *>(widget))
            placed.append({widget, QRect(widget->mapTo(scope, QPoint()), widget->size())});
    }
    // Rows: a control whose middle lies below the first of the current row
    // starts the next row.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed &a, const Placed &b) { return a.rect.center().y() < b.rect.center().y(); });
    QList<QWidget *> order;
    qsizetype rowStart = 0;
    for (qsizetype i = 0; i <= placed.size(); ++i) {
        if (i < placed.size() && placed.at(i).rect.center().y() <= placed.at(rowStart).rect.bottom())
            continue;
        auto begin = placed.begin() + rowStart;
        auto end = placed.begin() + i;
        std::stable_sort(begin, end, [](const Placed &a, const Placed &b) { return a.rect.left() < b.rect.left(); });
        for (auto it = begin; it != end; ++it)
            order << it->widget;
        rowStart = i;
    }
    return order;
}

bool KeyboardNavigation::focusFirstControl(QWidget *widget)
{
    const QList<QWidget *> order = readingOrder(widget);
    if (order.isEmpty())
        return false;
    order.first()->setFocus(Qt::OtherFocusReason);
    return true;
}

void KeyboardNavigation::focusFirstControlSoon(QWidget *widget)
{
    QTimer::singleShot(0, widget, [widget] {
        QWidget *focused = widget->window()->focusWidget();
        if (widget->isVisible() && !(focused && widget->isAncestorOf(focused)))
            focusFirstControl(widget);
    });
}

bool KeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses at the focus widget of their window; a parent that
    // sees a key its child passed on is left alone.
    auto *focused = qobject_cast<QWidget *>(watched);
    if (event->type() != QEvent::KeyPress || !focused)
        return false;
    // A window with nothing focused takes the key itself: Tab starts from it.
    const bool windowWithoutFocus = focused->isWindow() && !focused->focusWidget();
    if (focused != focused->window()->focusWidget() && !windowWithoutFocus)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier)
        return moveFocus(focused, true);
    if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier))
        return moveFocus(focused, false);

    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    auto *button = qobject_cast<QAbstractButton *>(focused);
    if (!enter || modifiers != Qt::NoModifier || !button || !button->isEnabled() || key->isAutoRepeat())
        return false;
    button->animateClick();
    return true;
}
