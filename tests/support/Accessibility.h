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

// The visible controls under the root that a screen reader could not use:
// one without a name, or an enabled button without a press action. Each as
// "role 'name' [actions]".
inline QStringList unusableControls(QWidget *root)
{
    static const QList<QAccessible::Role> controls{
        QAccessible::PushButton, QAccessible::ButtonMenu, QAccessible::CheckBox, QAccessible::RadioButton,
        QAccessible::ComboBox,   QAccessible::EditableText, QAccessible::Link,   QAccessible::SpinBox,
    };
    QStringList found;
    QList<QAccessibleInterface *> queue{QAccessible::queryAccessibleInterface(root)};
    while (!queue.isEmpty()) {
        QAccessibleInterface *node = queue.takeFirst();
        if (!node || !node->isValid() || node->state().invisible)
            continue;
        for (int i = 0; i < node->childCount(); ++i)
            queue.append(node->child(i));
        if (!controls.contains(node->role()))
            continue;
        const QString name = node->text(QAccessible::Name).trimmed();
        const QStringList actions = node->actionInterface() ? node->actionInterface()->actionNames() : QStringList();
        const bool pressable = node->role() != QAccessible::PushButton || node->state().disabled
            || actions.contains(QAccessibleActionInterface::pressAction());
        if (name.isEmpty() || !pressable)
            found << QStringLiteral("%1 '%2' [%3] %4")
                         .arg(int(node->role()))
                         .arg(name, actions.join(QLatin1Char(',')), node->object() ? node->object()->objectName() : QString());
    }
    return found;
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
