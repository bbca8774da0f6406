#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 held for a program the test starts: bound but not
// listening, with SO_REUSEADDR. The kernel gives it to nobody else and
// refuses connections to it, while a program that listens with SO_REUSEADDR
// itself (the proxy core, as every Go listener; PostgreSQL; nginx) takes it over.
// Unlike a port found free and closed again, no other program can win it in
// between. Held until destroyed or released (once the program listens); a
// port that is never released stays one that refuses connections.
class HeldLoopbackPort
{
public:
    HeldLoopbackPort();
    ~HeldLoopbackPort() { release(); }
    HeldLoopbackPort(const HeldLoopbackPort &) = delete;
    HeldLoopbackPort &operator=(const HeldLoopbackPort &) = delete;

    quint16 port() const { return m_port; }
    void release();

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
