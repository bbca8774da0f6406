#pragma once

#include "utils/http/apiModal.h"

#include <QList>
#include <QString>

// The candidate backend endpoints and the base URL chosen among them.
class Api
{
public:
    static constexpr quint16 kPort = 18199;

    // The four candidates of the build, in probing order.
    static const QList<ApiModal> &apiList();
    // Tests: probe these instead (an empty list restores the build's).
    static void setApiListForTesting(QList<ApiModal> candidates);

    // "https://" + host + ":" + port + "/ssr" of a candidate; "http://" only
    // for a loopback address (the demo backend and the tests on this machine).
    static QString baseUrlFor(const ApiModal &candidate);
    // An IPv4 or IPv6 loopback address written as such. A name is never
    // taken for loopback: where it leads is up to whoever answers for it.
    static bool isLoopbackHost(const QString &host);

    // The base URL of every backend request. Before a candidate has answered it
    // names the first candidate, so early requests go to the primary host.
    static QString baseUrl();
    static void setBaseUrl(const QString &url);
};
