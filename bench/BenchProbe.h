#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

// The few hooks scripts/bench drives a benchmarked process through, the same
// in the client and in the bare window it is compared with. Lines on standard
// output: "frame NS PHASE=NS..." after the first paint of the window (NS:
// CLOCK_MONOTONIC nanoseconds, the clock the driver starts its stopwatch on;
// each PHASE the end of a start-up phase marked with mark()), answers to
// commands. Commands, one per line on standard input: "gap-start", "gap-stop"
// (answers "gap US", the longest event-loop gap in between), "quit", and the
// ones a caller adds.
class BenchProbe : public QObject
{
public:
    using Command = std::function<void(const QByteArray &argument)>;

    explicit BenchProbe(QWidget *window)
        : m_window(window)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(&m_input, &QSocketNotifier::activated, this, &BenchProbe::readCommands);
        m_ticker.setTimerType(Qt::PreciseTimer);
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            m_worstGapUs = qMax(m_worstGapUs, m_sinceTick.nsecsElapsed() / 1000);
            m_sinceTick.restart();
        });
        add("gap-start", [this](const QByteArray &) {
            m_worstGapUs = 0;
            m_sinceTick.start();
            m_ticker.start(1);
        });
        add("gap-stop", [this](const QByteArray &) {
            m_ticker.stop();
            m_worstGapUs = qMax(m_worstGapUs, m_sinceTick.nsecsElapsed() / 1000);
            say("gap " + QByteArray::number(m_worstGapUs));
        });
        add("quit", [](const QByteArray &) { QCoreApplication::quit(); });
    }

    void add(const QByteArray &name, Command command) { m_commands.insert(name, std::move(command)); }

    static qint64 now()
    {
        timespec time{};
        ::clock_gettime(CLOCK_MONOTONIC, &time);
        return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

    // Ends a start-up phase now; the marks go out with the frame line. Marks
    // can be set before any probe exists (from the first line of main on).
    static void mark(const char *phase)
    {
        marks().append(QByteArray(" ") + phase + "=" + QByteArray::number(now()));
    }

    static void say(const QByteArray &line)
    {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            // The frame is out once this paint and the flush that follows it are done.
            QTimer::singleShot(0, this, [] { say("frame " + QByteArray::number(now()) + marks()); });
        }
        return false;
    }

private:
    static QByteArray &marks()
    {
        static QByteArray marks;
        return marks;
    }

    void readCommands()
    {
        char buffer[512];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            m_input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, count);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            const qsizetype space = line.indexOf(' ');
            const QByteArray name = space < 0 ? line : line.left(space);
            const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
            const auto command = m_commands.constFind(name);
            if (command != m_commands.constEnd())
                (*command)(argument);
            else
                say("unknown " + name);
        }
    }

    QWidget *m_window;
    QSocketNotifier m_input;
    QByteArray m_pending;
    QHash<QByteArray, Command> m_commands;
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_worstGapUs = 0;
};
