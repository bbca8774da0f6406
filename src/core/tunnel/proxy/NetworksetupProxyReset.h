#pragma once

#include "platform/ISystemProxyReset.h"

#include <QStringList>

#include <memory>

class SerialQueue;

// The system proxy reset done with "networksetup", service by service;
// services marked disabled ("*") are left as they are.
//
// Given the queue of SystemProxyService (operationQueue()), a reset waits
// for the enable or disable started before it and runs before any started
// after it, so the last operation started decides the final setting.
class NetworksetupProxyReset : public ISystemProxyReset
{
public:
    explicit NetworksetupProxyReset(std::shared_ptr<SerialQueue> queue);

    QCoro::Task<> reset() override;
    // The same for the named services only (a disabled one is left as it is).
    QCoro::Task<> resetServices(QStringList services);

private:
    std::shared_ptr<SerialQueue> m_queue;
};
