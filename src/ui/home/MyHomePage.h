#pragma once

#include "home/MyHomePageState.h"
#include "platform/AppServices.h"

#include <QWidget>

#include <memory>
#include <optional>

class LogoBar;
class MapBlock;
class RecentConnection;
class UserTime;
class QVBoxLayout;

// The home screen: one scrolling column drawn from the controller's two
// facts, isConnected and v2rayType. It owns the controller for as long as it
// is shown; removing the screen ends the controller (and any connection).
//
// Top to bottom: the strip under the window buttons, the logo bar, the
// recommended lines, the subscription panel, the map with the mode selector and the power button,
// and the card of the chosen line (disconnected) or of the line in use
// (connected).
//
// Object names: "homeScreen", "homeStrip", "logoBar", "recentConnection",
// "userTime", "mapBlock", "v2rayTypeSelect", "powerButton", "selectLocation",
// "connectionStats".
class MyHomePage : public QWidget
{
    Q_OBJECT

public:
    MyHomePage(const AppServices &services, std::unique_ptr<Tunnel> tunnel, ShutdownSteps &shutdownSteps,
               QWidget *parent = nullptr);
    ~MyHomePage() override;

    MyHomePageState &state() { return *m_state; }
    QColor background() const;
    RecentConnection *recentConnection() const { return m_recentConnection; }
    // The card at the bottom: SelectLocation or ConnectionStats.
    QWidget *bottomCard() const { return m_bottomCard; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A change of state is drawn once, in an event of its own: the work that
    // changed it (starting the core, a request's answer) and the redraw
    // never add up to one long stall of the window.
    void scheduleRedraw();
    void redraw();

    AppServices m_services;
    std::unique_ptr<MyHomePageState> m_state;
    QWidget *m_strip = nullptr;
    QVBoxLayout *m_column = nullptr;
    LogoBar *m_logoBar = nullptr;
    RecentConnection *m_recentConnection = nullptr;
    UserTime *m_userTime = nullptr;
    MapBlock *m_mapBlock = nullptr;
    QVBoxLayout *m_bottomSlot = nullptr;
    QWidget *m_bottomCard = nullptr;
    std::optional<bool> m_bottomCardConnected; // the state the bottom card was made for
    bool m_redrawScheduled = false;
};
