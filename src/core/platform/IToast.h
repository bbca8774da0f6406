#pragma once

#include <QString>

// The one toast and loading overlay of the application.
class IToast
{
public:
    virtual ~IToast() = default;

    virtual void showLoading(const QString &text) = 0;
    // Takes away whatever shows: the loading overlay or a toast.
    virtual void dismiss() = 0;
    // Takes away the loading overlay only; a toast runs its time.
    virtual void dismissLoading() = 0;
    virtual void showInfo(const QString &text) = 0;
    virtual void showSuccess(const QString &text) = 0;
    virtual void showError(const QString &text) = 0;
};
