#include "platform/UrlOpener.h"

#include <QDebug>
#include <QDesktopServices>

bool UrlOpener::open(const QUrl &url)
{
    if (!isOpenable(url)) {
        // Only the scheme: the rest of a refused address may carry anything.
        qWarning().noquote() << "refused to open an address with scheme"
                             << (url.scheme().isEmpty() ? QStringLiteral("(none)") : url.scheme())
                             << "- only http and https are opened";
        return false;
    }
    return QDesktopServices::openUrl(url);
}
