#pragma once

#include "utils/http/Json.h"

#include <QString>

#include <optional>

// A customer account as the administrator's look-up returns it. Only these
// three members are read; nothing else of the record (nothing about its
// password) is kept.
struct AccountEntity {
    QString email;   // the login name
    Json createTime; // registration time, normally text of the form date "T" time
    Json dueDate;    // end of the subscription, of the same form

    // The account in a reply's data, or nullopt when it holds no account
    // record (no object, or no login name in it).
    static std::optional<AccountEntity> fromJson(const Json &data);
};
