#include "widgets/FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Watches the application's paint events until the window's first one.
class PaintWatch final : public QObject
{
public:
    PaintWatch(QWidget *window, std::function<void()> action, std::chrono::milliseconds limit)
        : QObject(window)
        , m_window(window)
        , m_action(std::move(action))
    {
        // Widgets inside the window get their own paint events, the window
        // itself not always (a central widget covering it).
        QCoreApplication::instance()->installEventFilter(this);
        // The work belongs to a running client: once the event loop ends it
        // would only meet the shutdown.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            m_action = nullptr;
            fire();
        });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, &PaintWatch::fire);
        m_limit.start(limit);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            m_limit.stop();
            // Queued: the paint, and the flush of the frame that follows it, first.
            QTimer::singleShot(0, this, &PaintWatch::fire);
        }
        return false;
    }

private:
    void fire()
    {
        QCoreApplication::instance()->removeEventFilter(this);
        m_limit.stop();
        const std::function<void()> action = std::move(m_action);
        m_action = nullptr;
        deleteLater();
        if (action)
            action();
    }

    QWidget *m_window;
    std::function<void()> m_action;
    QTimer m_limit;
};

} // namespace

namespace FirstFrame {

void whenPainted(QWidget *window, std::function<void()> action, std::chrono::milliseconds limit)
{
    new PaintWatch(window, std::move(action), limit);
}

} // namespace FirstFrame
