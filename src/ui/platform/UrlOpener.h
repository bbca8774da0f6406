#pragma once

#include "platform/IUrlOpener.h"

// Hands http and https addresses to the system browser through
// QDesktopServices; anything else is logged and refused.
class UrlOpener final : public IUrlOpener
{
public:
    bool open(const QUrl &url) override;
};
