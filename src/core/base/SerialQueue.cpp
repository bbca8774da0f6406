/*
 * Lets coroutines through one at a time, in the order in which they called enter(). Each draws a
 * ticket and waits until m_served reaches it; the Turn it gets calls leave() when released or
 * destroyed, which serves the next ticket.
 */
#include "base/SerialQueue.h"

#include <QCoroSignal>
#include <QMetaObject>

#include <utility>

// The source is left empty, so one turn never calls leave() twice.
SerialQueue::Turn::Turn(Turn &&other) noexcept
    : m_queue(std::exchange(other.m_queue, nullptr))
{
}

SerialQueue::Turn &SerialQueue::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        release();
        m_queue = std::exchange(other.m_queue, nullptr);
    }
    return *this;
}

SerialQueue::Turn::~Turn()
{
    release();
}

void SerialQueue::Turn::release()
{
    if (auto *queue = std::exchange(m_queue, nullptr))
        queue->leave();
}

SerialQueue::SerialQueue(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<SerialQueue::Turn> SerialQueue::enter()
{
    const quint64 ticket = m_issued++;
    // The signal wakes all waiters, and those whose ticket is not up wait again.
    while (m_served != ticket)
        co_await qCoro(this, &SerialQueue::advanced);
    co_return Turn(this);
}

void SerialQueue::leave()
{
    ++m_served;
    // Wake the waiters from the event loop, not from inside the coroutine
    // that is just finishing with its turn.
    QMetaObject::invokeMethod(this, &SerialQueue::advanced, Qt::QueuedConnection);
}
