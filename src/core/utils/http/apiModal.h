#pragma once

#include <QString>

// One candidate backend endpoint.
struct ApiModal {
    QString host;   // IPv4 address or host name
    quint16 port = 0;
};
