#pragma once

#include <QUrl>

// Opens an address in the system browser. Only http and https addresses are
// opened; anything else is logged and refused (false).
class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;

    static bool isOpenable(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }
};
