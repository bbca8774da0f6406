#pragma once

#include <QObject>
#include <QCoroTask>

// Runs asynchronous operations one after another, in the order they asked
// to enter. An operation holds its Turn for as long as it runs; the next one
// starts once the Turn is released (at the latest when it is destroyed).
class SerialQueue : public QObject
{
    Q_OBJECT

public:
    class Turn
    {
    public:
        Turn() = default;
        Turn(Turn &&other) noexcept;
        Turn &operator=(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn();

        void release();

    private:
        friend class SerialQueue;
        explicit Turn(SerialQueue *queue) : m_queue(queue) {}
        SerialQueue *m_queue = nullptr;
    };

    explicit SerialQueue(QObject *parent = nullptr);

    // Completes when every operation that entered before has released its turn.
    QCoro::Task<Turn> enter();

    bool isIdle() const { return m_served == m_issued; }

Q_SIGNALS:
    void advanced();

private:
    void leave();

    quint64 m_issued = 0;   // tickets handed out
    quint64 m_served = 0;   // ticket now allowed to run
};
