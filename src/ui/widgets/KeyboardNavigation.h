#pragma once

#include <QList>
#include <QObject>

class QWidget;

// The keyboard as a screen-reader user drives the client, one filter on the
// application for every screen, sheet and overlay:
// - Tab and Shift+Tab go through the controls in reading order (top to
//   bottom, left to right within a row) as they are laid out at that moment,
//   so panels that rebuild their cards keep a sensible order; inside an open
//   layer (a sheet or dialog drawn in the window) Tab goes round that layer.
// - Enter and Return press the focused button, as Space already does (Qt's
//   buttons take Enter only inside dialogs).
class KeyboardNavigation final : public QObject
{
    Q_OBJECT

public:
    // Installs the filter on the application once; later calls do nothing.
    static void install();

    // The controls under the scope that Tab reaches, in reading order.
    static QList<QWidget *> readingOrder(QWidget *scope);

    // Gives the widget's first control in reading order the focus; false
    // when it has none. A screen reader follows the focus to what is now
    // shown, and Enter or Space answers it.
    static bool focusFirstControl(QWidget *widget);

    // The same once the widget is laid out, unless the focus already lies
    // inside it by then (a form focusing its first field itself).
    static void focusFirstControlSoon(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
