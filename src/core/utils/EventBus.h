#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class EventBus;

// A registration on the event bus. It ends when cancelled, when this handle is
// destroyed, or when its owner is destroyed, whichever comes first; a delivery
// still queued at that moment is dropped.
class EventSubscription
{
public:
    EventSubscription() = default;
    EventSubscription(EventSubscription &&) noexcept = default;
    EventSubscription &operator=(EventSubscription &&other) noexcept;
    EventSubscription(const EventSubscription &) = delete;
    EventSubscription &operator=(const EventSubscription &) = delete;
    ~EventSubscription();

    void cancel();
    bool isActive() const;

private:
    friend class EventBus;
    explicit EventSubscription(std::shared_ptr<bool> active) : m_active(std::move(active)) {}
    std::shared_ptr<bool> m_active;
};

// Broadcast channel by event type. Delivery is asynchronous and in order: a
// handler runs from the event loop after the announcing code has finished its
// step and after everything queued before the announcement.
class EventBus : public QObject
{
    Q_OBJECT

public:
    explicit EventBus(QObject *parent = nullptr);

    template <typename Event>
    [[nodiscard]] EventSubscription subscribe(QObject *owner, std::function<void(const Event &)> handler)
    {
        return addRegistration(std::type_index(typeid(Event)), owner,
                               [handler = std::move(handler)](const void *event) {
                                   handler(*static_cast<const Event *>(event));
                               });
    }

    template <typename Event>
    void fire(const Event &event)
    {
        auto shared = std::make_shared<Event>(event);
        post(std::type_index(typeid(Event)), std::shared_ptr<const void>(shared, shared.get()));
    }

private:
    struct Registration {
        std::type_index kind;
        QPointer<QObject> owner;
        std::function<void(const void *)> handler;
        std::shared_ptr<bool> active;
    };

    EventSubscription addRegistration(std::type_index kind, QObject *owner,
                                      std::function<void(const void *)> handler);
    void post(std::type_index kind, std::shared_ptr<const void> event);

    std::vector<std::shared_ptr<Registration>> m_registrations;
};
