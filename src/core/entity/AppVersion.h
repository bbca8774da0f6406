#pragma once

#include "utils/http/base_res.h"

#include <QString>

#include <optional>

// The newest client version the backend announces, with its download address.
struct AppVersion {
    QString version;
    std::optional<QString> filePath; // absent when the reply has no address text
};

// From the reply of the version endpoint; none when its data is not an
// object with a "version" text.
std::optional<AppVersion> parseAppVersion(const BaseResponse &res);
