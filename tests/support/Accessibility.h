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

// The visible elements under the root (the root first), in tree order,
// until visit returns true; the element it stopped at, or nullptr.
template <typename Visit>
QAccessibleInterface *walk(QAccessibleInterface *root, Visit visit)
{
    QList<QAccessibleInterface *> queue{root};
    while (!queue.isEmpty()) {
        QAccessibleInterface *node = queue.takeFirst();
        if (!node || !node->isValid() || node->state().invisible)
            continue;
        if (visit(node))
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            queue.append(node->child(i));
    }
    return nullptr;
}

// The first visible element under the root whose accessible name is the name.
inline QAccessibleInterface *find(QAccessibleInterface *root, const QString &name)
{
    return walk(root, [&name](QAccessibleInterface *node) { return node->text(QAccessible::Name) == name; });
}

inline QAccessibleInterface *find(QWidget *root, const QString &name)
{
    return find(QAccessible::queryAccessibleInterface(root), name);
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
    walk(QAccessible::queryAccessibleInterface(root), [&found](QAccessibleInterface *node) {
        if (!controls.contains(node->role()))
            return false;
        const QString name = node->text(QAccessible::Name).trimmed();
        const QStringList actions = node->actionInterface() ? node->actionInterface()->actionNames() : QStringList();
        const bool pressable = node->role() != QAccessible::PushButton || node->state().disabled
            || actions.contains(QAccessibleActionInterface::pressAction());
        if (name.isEmpty() || !pressable)
            found << QStringLiteral("%1 '%2' [%3] %4")
                         .arg(int(node->role()))
                         .arg(name, actions.join(QLatin1Char(',')),
                              node->object() ? node->object()->objectName() : QString());
        return false;
    });
    return found;
}

// Types the text into the editable element of that name, replacing what it
// held, as a screen reader's text entry does; false when there is none.
inline bool type(QWidget *root, const QString &name, const QString &text)
{
    QAccessibleInterface *field = find(root, name);
    QAccessibleEditableTextInterface *editable = field ? field->editableTextInterface() : nullptr;
    QAccessibleTextInterface *current = field ? field->textInterface() : nullptr;
    if (!editable || !current)
        return false;
    editable->replaceText(0, current->characterCount(), text);
    return true;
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
