#pragma once

#include <QString>
#include <QtGlobal>

// Where a system proxy setting points while connected: the local SOCKS
// proxy the core serves. The tunnel decides it once and hands it to the
// driver that sets it.
struct ProxyAddress {
    QString host;
    quint16 port = 0;
};
