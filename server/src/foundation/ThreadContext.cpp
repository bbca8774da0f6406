#include "foundation/ThreadContext.h"

#include <QObject>

#include <memory>

namespace ThreadContext {

namespace {
thread_local QObject *chosen = nullptr;
}

QObject *current()
{
    if (chosen)
        return chosen;
    // Destroyed when its thread ends; calls still queued to it are dropped then.
    thread_local const std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

void setCurrent(QObject *context)
{
    chosen = context;
}

} // namespace ThreadContext
