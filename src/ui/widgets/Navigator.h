#pragma once

#include "platform/INavigator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QStackedWidget;
class QWidget;

// How the navigator treats one route.
struct ScreenRouteOptions {
    // The screen declines every back request (the home screen does).
    // Screens that decide case by case implement BackHandler instead.
    bool refusesBack = false;
};

// The screen stack of the main window over a QStackedWidget, with a route
// table of screen factories. A removed screen is taken out of the stack and
// deleted later, so its destructor and QObject::destroyed run.
class Navigator final : public QObject, public INavigator
{
    Q_OBJECT

public:
    using Factory = std::function<QWidget *()>;
    enum class Transition { None, ScaleIn };
    using RouteOptions = ScreenRouteOptions;

    explicit Navigator(QStackedWidget *stack, QObject *parent = nullptr);
    // Screens go before the facilities they hold on to.
    ~Navigator() override;

    // Sets (or replaces) the factory of a screen. The navigator owns what it returns.
    void registerScreen(Screen screen, Factory factory, RouteOptions options = {});
    bool hasScreen(Screen screen) const;

    void push(Screen screen) override;
    void replace(Screen screen) override;
    void replace(Screen screen, Transition transition);
    void clearAndShow(Screen screen) override;
    bool back() override;

    // Routes Escape, the Back key and the mouse's back button inside the
    // window to back().
    void installBackShortcuts(QWidget *window);

    std::optional<Screen> currentScreen() const override;
    QWidget *currentWidget() const;
    QList<Screen> screens() const;

Q_SIGNALS:
    void currentScreenChanged(Screen screen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        Screen screen;
        QPointer<QWidget> widget;
    };

    QWidget *create(Screen screen);
    void show(const Entry &entry, Transition transition, QWidget *leaving);
    void discard(QWidget *widget);

    QStackedWidget *m_stack;
    struct Route {
        Factory factory;
        RouteOptions options;
    };
    QHash<Screen, Route> m_routes;
    QList<Entry> m_entries;
    QPointer<QWidget> m_window;
};
