#pragma once

#include <QAccessible>
#include <QAbstractButton>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QStringList>
#include <QWidget>

// Reaches controls the way a screen reader does: through the accessibility
// tree, by name, and presses them through their press action.
namespace Accessibility {

// The first visible element under the root whose accessible name is the
// name, in tree order.
inline QAccessibleInterface *find(QAccessibleInterface *root, const QString &name)
{
    QList<QAccessibleInterface *> queue{root};
    while (!queue.isEmpty()) {
        QAccessibleInterface *node = queue.takeFirst();
        if (!node || !node->isValid() || node->state().invisible)
            continue;
        if (node->text(QAccessible::Name) == name)
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            queue.append(node->child(i));
    }
    return nullptr;
}

inline QAccessibleInterface *find(QWidget *root, const QString &name)
{
    return find(QAccessible::queryAccessibleInterface(root), name);
}

// The names of the visible elements under the root that have the role.
inline QStringList names(QWidget *root, QAccessible::Role role)
{
    QStringList found;
    QList<QAccessibleInterface *> queue{QAccessible::queryAccessibleInterface(root)};
    while (!queue.isEmpty()) {
        QAccessibleInterface *node = queue.takeFirst();
        if (!node || !node->isValid() || node->state().invisible)
            continue;
        if (node->role() == role)
            found << node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i)
            queue.append(node->child(i));
    }
    return found;
}

// Presses the element through its press action; false when it has none.
// A button clicks a moment after the action: this waits for the click.
inline bool press(QAccessibleInterface *element)
{
    QAccessibleActionInterface *actions = element ? element->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    auto *button = qobject_cast<QAbstractButton *>(element->object());
    if (!button) {
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    return !clicked.isEmpty() || clicked.wait(2000);
}

inline bool press(QWidget *root, const QString &name)
{
    return press(find(root, name));
}

inline bool press(QAccessibleInterface *root, const QString &name)
{
    return root && press(find(root, name));
}

} // namespace Accessibility
