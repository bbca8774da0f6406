#pragma once

#include "utils/http/Json.h"

#include <QString>

#include <optional>

// The account's traffic figures, each in its plain text form as the backend
// sent it ("null" for a missing member). Total and used are gigabytes.
struct TrafficEntity {
    QString resetDay; // days until the allowance is reset
    QString total;
    QString used;

    // The figures in a reply's data, or nullopt when it is no record.
    static std::optional<TrafficEntity> fromJson(const Json &data);
};
