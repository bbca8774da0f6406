#pragma once

#include <QString>
#include <QCoroTask>

#include <functional>

// Receives window events. Only the close request matters to the client; the
// other events are delivered to nobody.
class IWindowListener
{
public:
    virtual ~IWindowListener() = default;
    virtual void onWindowClose() = 0;
};

// The main window as a platform facility.
class IWindowManager
{
public:
    virtual ~IWindowManager() = default;

    // Runs the action once, when the main window is ready to be shown.
    virtual void waitUntilReadyToShow(std::function<QCoro::Task<>()> action) = 0;

    virtual QCoro::Task<> focus() = 0;
    virtual QCoro::Task<> setResizable(bool resizable) = 0;
    virtual QCoro::Task<> setMaximizable(bool maximizable) = 0;
    virtual QCoro::Task<> setHasShadow(bool hasShadow) = 0;
    // Hidden: no title bar drawn; content reaches the top edge under the window buttons.
    virtual QCoro::Task<> setTitleBarHidden(bool hidden) = 0;
    virtual QCoro::Task<> setTitle(const QString &title) = 0;
    virtual QCoro::Task<> show() = 0;
    virtual QCoro::Task<> hide() = 0;
    // While prevented, a close request reaches the listeners instead of closing.
    virtual QCoro::Task<> setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;
    // Closes the window for good; the application ends.
    virtual QCoro::Task<> destroy() = 0;

    virtual void addListener(IWindowListener *listener) = 0;
    virtual void removeListener(IWindowListener *listener) = 0;
};
