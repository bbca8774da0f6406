#pragma once

#include <QPointer>
#include <QWidget>
#include <QCoroTask>

// A modal layer inside the main window: it dims everything beneath and takes
// every click and key while open. A click on the dimmed part, or Escape,
// dismisses it; so does the disappearance of its anchor (the widget that
// opened it), so it never outlives the screen it belongs to. It lies under
// the toast and loading overlay, which stays visible above it. Closing
// deletes it together with its panel.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDismissed = -1;

    // Where layers open for a widget: the main window's content area, or the
    // widget's own top-level window when it has no main window.
    static QWidget *hostFor(QWidget *anchor);

    // Shows the layer and completes with its result once it has closed.
    QCoro::Task<int> openAndWait();
    // Closes with the result; later calls do nothing.
    void finish(int result);

    QWidget *panel() const { return m_panel; }

Q_SIGNALS:
    void finished(int result);

protected:
    explicit ModalOverlay(QWidget *anchor);

    // Places the panel inside the layer's rectangle.
    virtual void placePanel() = 0;
    // Runs once the layer is shown; an entrance animation starts here.
    virtual void opened() {}

    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_panel;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_returnFocus;
    bool m_finished = false;
};
