#pragma once

#include "entity/ProxyMode.h"
#include "platform/AppServices.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

// Starting with the desktop session: the login item switched on and off,
// and whether a session ended accelerating, so that a start at login can
// switch acceleration on again in the same mode.
class AutoStart : public QObject
{
    Q_OBJECT

public:
    explicit AutoStart(AppServices services, QObject *parent = nullptr);

    // The tray's "开机自动启动": the login item switched over; a refusal is
    // logged and shown.
    void toggle();
    // The mode while accelerating is stored, nothing (forgotten) otherwise.
    QCoro::Task<> recordSessionEnd(std::optional<ProxyMode> accelerating);
    // After a start at login with someone signed in (once): the mode the
    // last session ended accelerating in, nothing when it did not. Logged.
    QCoro::Task<std::optional<ProxyMode>> modeToResume();

private:
    AppServices m_services;
};
