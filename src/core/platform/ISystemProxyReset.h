#pragma once

#include <QCoroTask>

// Switches off the automatic proxy configuration and the web, secure web and
// SOCKS proxies of every enabled network service. Reports nothing.
class ISystemProxyReset
{
public:
    virtual ~ISystemProxyReset() = default;

    virtual QCoro::Task<> reset() = 0;
};
