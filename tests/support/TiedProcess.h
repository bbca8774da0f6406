#pragma once

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>
#endif

// Ties a child process the tests start (a backend, a line server, a core)
// to the test process: when the test process ends in any way, a crash
// included, the kernel sends the child SIGKILL, so nothing keeps running,
// holding ports or files. Call before start().
inline void tieToTestProcess(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test process may have ended before the tie was made.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}

// Whether a process still runs: gone, or a zombie waiting to be reaped,
// runs no more.
inline bool stillRuns(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state < line.size() && line.at(state) != 'Z' && line.at(state) != 'X';
}

// A child process tied to the test process and stopped when it goes out of
// scope, whatever the test's outcome: SIGTERM, then SIGKILL if it lingers
// past its grace (longer for a client that puts settings back on its way out).
struct TiedChild {
    QProcess process;

    explicit TiedChild(int graceMs = 3000)
        : m_graceMs(graceMs)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        tieToTestProcess(process);
    }
    ~TiedChild() { stop(); }
    TiedChild(const TiedChild &) = delete;
    TiedChild &operator=(const TiedChild &) = delete;

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(m_graceMs)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

private:
    int m_graceMs;
};
