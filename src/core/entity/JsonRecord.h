#pragma once

#include "utils/http/Json.h"

#include <QString>

// Reading members of a decoded JSON record for display.
namespace JsonRecord {

// The member's value, or JSON null when the record has no such member or is no record.
inline const Json &member(const Json &record, const char *key)
{
    static const Json kNull;
    if (!record.is_object())
        return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

// The member in its plain text form: a missing member reads "null".
inline QString text(const Json &record, const char *key)
{
    return jsonToText(member(record, key));
}

} // namespace JsonRecord
