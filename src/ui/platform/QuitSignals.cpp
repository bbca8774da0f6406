/*
 * A signal handler writes the signal's number as one byte into a pipe, and a notifier drains the
 * other end on the event loop and hands the numbers to the caller's handler. The pipe and notifier
 * are set up before the signal actions change, so an early signal already has somewhere to go.
 */
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};

extern "C" void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

namespace QuitSignals {

bool install(std::function<void(int)> handler)
{
    if (s_pipe[0] >= 0)
        return false;
    if (::pipe(s_pipe) != 0)
        return false;
    // Without O_NONBLOCK the drain loop would block on an empty pipe, and a full one could stall
    // the signal handler.
    for (int fd : s_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    auto *notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        unsigned char byte = 0;
        while (::read(s_pipe[0], &byte, 1) == 1)
            handler(byte);
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace QuitSignals
