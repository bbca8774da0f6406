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

    // "http://" + host + ":" + port + "/ssr" of a candidate.
    static QString baseUrlFor(const ApiModal &candidate);

    // The base URL of every backend request. Before a candidate has answered it
    // names the first candidate, so early requests go to the primary host.
    static QString baseUrl();
    static void setBaseUrl(const QString &url);
};
