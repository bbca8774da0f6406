#pragma once

#include "platform/AppServices.h"

#include <QCoroTask>
#include <QObject>

// The check for a newer client at the start of the home screen: the
// backend's version against this build's, and on a difference the offer to
// open the download address.
class VersionCheck : public QObject
{
    Q_OBJECT

public:
    explicit VersionCheck(AppServices services, QObject *parent = nullptr);

    QCoro::Task<> run();

private:
    AppServices m_services;
};
