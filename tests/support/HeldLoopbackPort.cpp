/*
 * Reserves a loopback port by binding a socket that never listens, and gives it up by closing that
 * socket.
 */
#include "HeldLoopbackPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

HeldLoopbackPort::HeldLoopbackPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Zeroed, so sin_port is 0: bind() then picks a free port, which getsockname() reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot hold a loopback port: %s", std::strerror(errno));
    m_port = ntohs(address.sin_port);
}

void HeldLoopbackPort::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Lets release() run again from the destructor without closing a descriptor twice.
    m_fd = -1;
}
