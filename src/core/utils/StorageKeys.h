#pragma once

#include <QString>

// Keys of the settings store. "userToken" and "password" are secrets.
namespace StorageKeys {

inline const QString kUserToken = QStringLiteral("userToken");
inline const QString kUsername = QStringLiteral("username");
inline const QString kPassword = QStringLiteral("password");
inline const QString kDefLine = QStringLiteral("defLine");
inline const QString kDefLineId = QStringLiteral("defLineId");
inline const QString kDefRegion = QStringLiteral("defRegion");

} // namespace StorageKeys
