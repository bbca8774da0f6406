#pragma once

#include <QString>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

// The plain text form of a decoded JSON value: a string as it stands, a number
// in its written form (12 -> "12", 12.0 -> "12.0", 12.50 -> "12.5"), true/false,
// "null", and objects and arrays as compact JSON.
QString jsonToText(const Json &value);

// A short type name of a decoded value, for the debug console.
QString jsonTypeName(const Json &value);
