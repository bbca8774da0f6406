#pragma once

#include "platform/IUrlOpener.h"

#include <QList>

// Records the addresses it was asked to open, refusing what the real one refuses.
class RecordingUrlOpener final : public IUrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        requested.append(url);
        return isOpenable(url);
    }

    QList<QUrl> requested;
};
