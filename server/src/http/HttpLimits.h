#pragma once

#include <QtGlobal>

// What a connection accepts before the request reaches the application.
struct HttpLimits {
    qint64 maxBodyBytes = 64 * 1024;      // 413 beyond
    int maxHeaderBytes = 16 * 1024;       // request line and headers; 431 beyond
    int maxHeaderCount = 100;             // header lines; 431 beyond
    int headerTimeoutMs = 10'000;         // from the first byte of a request to its last
    int idleTimeoutMs = 60'000;           // without a request in progress, or with a reply that does not move
    qint64 maxUnsentBytes = 64 * 1024;    // replies not yet taken by the client; no more requests are read beyond
    int maxConnections = 512;             // beyond, the source holding most closes its longest stalled one
    int maxConnectionsPerSource = 64;     // per IPv4 address or IPv6 /64, trusted proxies apart
    int maxConnectionsPerNetwork = 256;   // per IPv6 /48
};
