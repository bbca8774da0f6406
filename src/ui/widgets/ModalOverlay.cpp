#include "widgets/ModalOverlay.h"

#include "widgets/KeyboardNavigation.h"

#include <QApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>

namespace {

bool isBackKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

} // namespace

QWidget *ModalOverlay::hostFor(QWidget *anchor)
{
    QWidget *window = anchor->window();
    if (auto *mainWindow = qobject_cast<QMainWindow *>(window); mainWindow && mainWindow->centralWidget())
        return mainWindow->centralWidget();
    return window;
}

ModalOverlay::ModalOverlay(QWidget *anchor)
    : QWidget(hostFor(anchor))
    , m_panel(new QWidget(this))
    , m_anchor(anchor)
{
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(parentWidget()->rect());
    parentWidget()->installEventFilter(this);
    if (anchor != parentWidget() && anchor != window())
        anchor->installEventFilter(this);
    connect(anchor, &QObject::destroyed, this, [this] { finish(kDismissed); });
    hide();
}

QCoro::Task<int> ModalOverlay::openAndWait()
{
    // Not raised: a new child already lies above the screens, and a toast or
    // loading overlay shown at the time stays above it.
    placePanel();
    m_returnFocus = QApplication::focusWidget();
    show();
    if (!KeyboardNavigation::focusFirstControl(this))
        setFocus(Qt::PopupFocusReason);
    opened();
    co_return co_await qCoro(this, &ModalOverlay::finished);
}

void ModalOverlay::finish(int result)
{
    if (m_finished)
        return;
    m_finished = true;
    hide();
    // The keyboard goes back to where it was, when that is still there.
    if (m_returnFocus && m_returnFocus->isVisible() && !isAncestorOf(m_returnFocus))
        m_returnFocus->setFocus(Qt::PopupFocusReason);
    emit finished(result);
    deleteLater();
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel();
    } else if (watched == m_anchor && event->type() == QEvent::Hide
               && !m_anchor->isVisibleTo(m_anchor->window())) {
        finish(kDismissed); // its screen was left (hiding the whole window is not leaving it)
    }
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        finish(kDismissed);
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (isBackKey(event->key()))
        finish(kDismissed);
    else
        QWidget::keyPressEvent(event);
}

bool ModalOverlay::event(QEvent *event)
{
    // Escape belongs to the layer while it is open, not to the window's back shortcut.
    if (event->type() == QEvent::ShortcutOverride && isBackKey(static_cast<QKeyEvent *>(event)->key())) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}
