/*
 * Hands events to subscribers through Qt's event loop. Each registration shares one bool with the
 * handle returned to the subscriber: the handle clears it, while post() reads it to prune the list
 * and every queued call reads it again before running the handler.
 */
#include "utils/EventBus.h"

#include <QMetaObject>

#include <algorithm>

EventSubscription &EventSubscription::operator=(EventSubscription &&other) noexcept
{
    if (this != &other) {
        // The old registration has to end here: once its flag is overwritten, no handle could stop
        // its handler any more.
        cancel();
        m_active = std::move(other.m_active);
    }
    return *this;
}

EventSubscription::~EventSubscription()
{
    cancel();
}

void EventSubscription::cancel()
{
    if (m_active)
        *m_active = false;
    m_active.reset();
}

bool EventSubscription::isActive() const
{
    return m_active && *m_active;
}

EventBus::EventBus(QObject *parent)
    : QObject(parent)
{
}

EventSubscription EventBus::addRegistration(std::type_index kind, QObject *owner,
                                            std::function<void(const void *)> handler)
{
    Q_ASSERT(owner);
    auto active = std::make_shared<bool>(true);
    m_registrations.push_back(std::make_shared<Registration>(
        Registration{kind, QPointer<QObject>(owner), std::move(handler), active}));
    return EventSubscription(active);
}

void EventBus::post(std::type_index kind, std::shared_ptr<const void> event)
{
    // Forget registrations that have ended before walking the list.
    std::erase_if(m_registrations, [](const auto &registration) {
        return !*registration->active || registration->owner.isNull();
    });

    for (const auto &registration : m_registrations) {
        if (registration->kind != kind)
            continue;
        // Queued on the owner: Qt drops the call if the owner is destroyed first.
        QMetaObject::invokeMethod(
            registration->owner.data(),
            [registration, event] {
                // The subscription may have been cancelled since post() queued this call. The
                // captured pointers keep handler and event alive even if a later post() prunes the
                // registration.
                if (*registration->active)
                    registration->handler(event.get());
            },
            Qt::QueuedConnection);
    }
}
