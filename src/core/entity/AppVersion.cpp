/*
 * Reads the announced version out of a reply, strict about the version text but lenient about the
 * address: a filePath of another type leaves it unset and the version still counts.
 */
#include "entity/AppVersion.h"

std::optional<AppVersion> parseAppVersion(const BaseResponse &res)
{
    if (!res.data || !res.data->is_object())
        return std::nullopt;
    const Json &data = *res.data;
    const auto version = data.find("version");
    if (version == data.end() || !version->is_string())
        return std::nullopt;
    AppVersion parsed{jsonToText(*version), std::nullopt};
    const auto filePath = data.find("filePath");
    if (filePath != data.end() && filePath->is_string())
        parsed.filePath = jsonToText(*filePath);
    return parsed;
}
