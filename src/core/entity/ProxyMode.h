#pragma once

#include <QString>

// How the core routes traffic. The numbers are the mode as the backend and
// the tray keys spell it ("/ssr-line/v2rayConfig/{id}/{mode}", "v2rayType-1").
enum class ProxyMode : int {
    Smart = 1,  // "智能代理": local and mainland addresses go direct
    Global = 2, // "全局代理": everything through the line
};

inline int wireValue(ProxyMode mode)
{
    return static_cast<int>(mode);
}

inline QString modeName(ProxyMode mode)
{
    return mode == ProxyMode::Smart ? QStringLiteral("智能代理") : QStringLiteral("全局代理");
}
