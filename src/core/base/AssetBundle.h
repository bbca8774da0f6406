#pragma once

#include <QString>

// The application's assets: a folder "assets" beside the executable (inside
// the bundle's Resources on macOS). Asset names are the product's paths,
// starting with "assets/".
namespace AssetBundle {

QString root();
// Full file path of an asset name such as "assets/menu/icon.png".
QString path(const QString &assetName);
// The same below another folder that stands for "assets/".
QString pathIn(const QString &root, const QString &assetName);

// Tests: look for assets below this folder instead (empty restores the default).
void setRootForTesting(const QString &root);

} // namespace AssetBundle
