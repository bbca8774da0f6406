#pragma once

#include "platform/IToast.h"
#include "utils/http/HttpUtils.h"

#include <QObject>

// The route the application lays from the HTTP client to its overlay: every
// backend call that ends dismisses the loading overlay (and only that), here
// the given double's. Ends with this object.
class CallFeedback
{
public:
    explicit CallFeedback(IToast &toast)
    {
        QObject::connect(&HttpUtils::instance(), &HttpUtils::callFinished, &m_context, [&toast] { toast.dismissLoading(); });
    }

private:
    QObject m_context;
};
