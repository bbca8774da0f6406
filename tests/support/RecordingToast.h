#pragma once

#include "platform/IToast.h"

#include <QStringList>

// Records every overlay and toast call as "kind:text" ("loading:...",
// "dismiss" for the loading overlay's own dismissal, "dismissAll" for
// dismissing whatever shows, "info:...", "success:...", "error:...").
class RecordingToast final : public IToast
{
public:
    void showLoading(const QString &text) override { calls << QStringLiteral("loading:") + text; }
    void dismiss() override { calls << QStringLiteral("dismissAll"); }
    void dismissLoading() override { calls << QStringLiteral("dismiss"); }
    void showInfo(const QString &text) override { calls << QStringLiteral("info:") + text; }
    void showSuccess(const QString &text) override { calls << QStringLiteral("success:") + text; }
    void showError(const QString &text) override { calls << QStringLiteral("error:") + text; }

    QStringList calls;
};
