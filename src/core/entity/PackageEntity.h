#pragma once

#include "utils/http/Json.h"

#include <QString>

// One membership package of the shop, its values as the backend sent them,
// each in its plain text form ("null" for a missing key).
struct PackageEntity {
    QString name;       // the package's title
    QString amount;     // its price in yuan
    QString showAmount; // the saving in yuan the card advertises

    // A record of the package list; a value that is no record gives "null" texts.
    static PackageEntity fromJson(const Json &record);
};
