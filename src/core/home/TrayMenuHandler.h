#pragma once

#include "entity/LineRecord.h"
#include "platform/AppServices.h"
#include "platform/ITray.h"

#include <QCoroTask>

class AutoStart;
class MyHomePageState;

// What a click on a tray menu entry does: show the window, quit, open the
// website, connect, disconnect, change the mode or the line (reconnecting
// when connected), fetch the lines again, clear the system proxy. The tray
// menu is rebuilt afterwards for the entries that change it.
class TrayMenuHandler
{
public:
    TrayMenuHandler(MyHomePageState &state, AutoStart &autoStart, AppServices services);

    QCoro::Task<> handleMenuClick(TrayMenuItem item);

private:
    QCoro::Task<> switchLine(LineRecord line);

    MyHomePageState &m_state;
    AutoStart &m_autoStart;
    AppServices m_services;
};
