#pragma once

#include <QString>

// The one toast and loading overlay of the application.
class IToast
{
public:
    virtual ~IToast() = default;

    virtual void showLoading(const QString &text) = 0;
    virtual void dismiss() = 0;
    virtual void showInfo(const QString &text) = 0;
    virtual void showSuccess(const QString &text) = 0;
    virtual void showError(const QString &text) = 0;
};
