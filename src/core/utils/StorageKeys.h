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
// The mode ("1", "2") of the acceleration that was on when the last session
// of the client ended in order; absent when it ended disconnected. A start at
// login switches acceleration on again with it.
inline const QString kLastSessionMode = QStringLiteral("lastSessionMode");

} // namespace StorageKeys
