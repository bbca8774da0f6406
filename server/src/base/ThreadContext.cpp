#include "base/ThreadContext.h"

#include <QObject>

#include <memory>

namespace ThreadContext {

QObject *current()
{
    // Destroyed when its thread ends; calls still queued to it are dropped then.
    thread_local const std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

} // namespace ThreadContext
