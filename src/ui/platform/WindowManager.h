#pragma once

#include "platform/IWindowManager.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// The main window as the window manager facility. While closing is
// prevented, a close request (the window's close button, Alt+F4) is refused
// and handed to the listeners, which decide (the home screen hides the window).
class WindowManager final : public QObject, public IWindowManager
{
    Q_OBJECT

public:
    explicit WindowManager(QWidget *window, QObject *parent = nullptr);

    // Runs the action from the event loop once it has started, before the
    // window is first shown.
    void waitUntilReadyToShow(std::function<QCoro::Task<>()> action) override;

    QCoro::Task<> focus() override;
    QCoro::Task<> setResizable(bool resizable) override;
    QCoro::Task<> setMaximizable(bool maximizable) override;
    QCoro::Task<> setHasShadow(bool hasShadow) override;
    QCoro::Task<> setTitleBarHidden(bool hidden) override;
    QCoro::Task<> setTitle(const QString &title) override;
    // Shows the window, restoring it when minimized, and brings it to the front.
    QCoro::Task<> show() override;
    QCoro::Task<> hide() override;
    QCoro::Task<> setPreventClose(bool prevent) override;
    bool isPreventClose() const override { return m_preventClose; }
    // Closes the window regardless of prevention and ends the application.
    QCoro::Task<> destroy() override;

    void addListener(IWindowListener *listener) override;
    void removeListener(IWindowListener *listener) override;

    QWidget *window() const { return m_window; }
    bool isTitleBarHidden() const { return m_titleBarHidden; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyFlags();

    QPointer<QWidget> m_window;
    QList<IWindowListener *> m_listeners;
    std::function<QCoro::Task<>()> m_readyAction;
    bool m_preventClose = false;
    bool m_destroying = false;
    bool m_maximizable = true;
    bool m_hasShadow = true;
    bool m_titleBarHidden = false;
};
