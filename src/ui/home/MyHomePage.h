#pragma once

#include "home/MyHomePageState.h"
#include "platform/AppServices.h"

#include <QWidget>

#include <memory>

class LogoBar;
class MapBlock;
class UserTime;
class QVBoxLayout;

// The home screen: one scrolling column drawn from the controller's two
// facts, isConnected and v2rayType. It owns the controller for as long as it
// is shown; removing the screen ends the controller (and any connection).
//
// Object names: "homeScreen", "homeStrip", "logoBar", "userTime", "mapBlock",
// "v2rayTypeSelect", "powerButton".
class MyHomePage : public QWidget
{
    Q_OBJECT

public:
    explicit MyHomePage(const AppServices &services, QWidget *parent = nullptr);
    MyHomePage(const AppServices &services, TunnelParts tunnel, QWidget *parent = nullptr);
    ~MyHomePage() override;

    MyHomePageState &state() { return *m_state; }
    QColor background() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();

    AppServices m_services;
    std::unique_ptr<MyHomePageState> m_state;
    QWidget *m_strip = nullptr;
    QVBoxLayout *m_column = nullptr;
    LogoBar *m_logoBar = nullptr;
    UserTime *m_userTime = nullptr;
    MapBlock *m_mapBlock = nullptr;
};
