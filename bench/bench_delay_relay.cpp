// Relays TCP connections from a loopback port to another and holds every chunk
// for a fixed time each way: a database on another host, on a machine whose
// kernel has no netem. A delay of D microseconds adds 2·D to each round trip.
// Prints the port it listens on, then runs until terminated; then it prints
// how late the chunks left against their due time.
//
//   bench_delay_relay TARGET_PORT DELAY_US
//
// One thread on epoll. A chunk is held from the moment the kernel received it
// (its socket timestamp), not from when the relay got round to reading it.
// Chunks wait in one queue by due time (a socket's own in the order read); a
// timerfd armed at the head's due time (absolute, with the thread's timer
// slack at 1 ns) sends them on. Both sockets of a link have Nagle off, as libpq and PostgreSQL set
// on theirs, so the relay holds nothing longer than it is told.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Nanos = long long;

constexpr Nanos kGather = 20'000;
constexpr size_t kLatenessKept = 1'000'000;

Nanos monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanos(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Link;

// One socket of a link: epoll's data points here.
struct End {
    Link *link = nullptr;
    int fd = -1;
    End *peer = nullptr;
    std::string unsent;    // due bytes towards this socket that it has not taken yet
    bool closeAfter = false; // the other side ended: shut this one's writing once unsent is out
    bool writeShut = false;
    bool readEnded = false;
    uint32_t watching = 0;
};

struct Link : std::enable_shared_from_this<Link> {
    End client;
    End target;
    bool dead = false;
};

// Bytes read from one end, to be written to its peer when due (empty: the end).
struct Chunk {
    std::shared_ptr<Link> link;
    End *to;
    std::string data;
    bool end;
};

class Relay
{
public:
    Relay(int listener, int targetPort, Nanos delay) : m_listener(listener), m_targetPort(targetPort), m_delay(delay)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        add(m_listener, EPOLLIN, &m_listener);
        add(m_timer, EPOLLIN, &m_timer);
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        sigprocmask(SIG_BLOCK, &terminate, nullptr);
        m_signals = signalfd(-1, &terminate, SFD_CLOEXEC);
        add(m_signals, EPOLLIN, &m_signals);
    }

    void run()
    {
        epoll_event events[256];
        for (;;) {
            const int n = epoll_wait(m_epoll, events, 256, -1);
            for (int i = 0; i < n; ++i) {
                void *tag = events[i].data.ptr;
                if (tag == &m_signals)
                    return report();
                if (tag == &m_listener)
                    accept();
                else if (tag == &m_timer)
                    deliver();
                else
                    onSocket(*static_cast<End *>(tag), events[i].events);
            }
            // Links ended in this batch stay until no event of it can follow.
            std::erase_if(m_links, [](const std::shared_ptr<Link> &link) { return link->dead; });
        }
    }

private:
    // How late chunks left against their due time: the relay's own error,
    // apart from the time the programs at either end take to wake.
    void report() const
    {
        if (m_lateness.empty())
            return;
        std::vector<Nanos> late = m_lateness;
        std::sort(late.begin(), late.end());
        Nanos sum = 0;
        for (Nanos l : late)
            sum += l;
        std::fprintf(stderr, "relay: %zu chunks held, sent late by %.1f us on average, %.1f us at the median, %.1f us at p99\n",
                     late.size(), double(sum) / double(late.size()) / 1000, double(late[late.size() / 2]) / 1000,
                     double(late[late.size() * 99 / 100]) / 1000);
    }

    void add(int fd, uint32_t events, void *tag)
    {
        epoll_event event{};
        event.events = events;
        event.data.ptr = tag;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    // Readable until its end was read (level-triggered: an end read stays
    // readable), writable while bytes wait for room.
    void watch(End &end)
    {
        const uint32_t wanted = (end.readEnded ? 0u : uint32_t(EPOLLIN | EPOLLRDHUP)) | (end.unsent.empty() ? 0u : uint32_t(EPOLLOUT));
        if (end.watching == wanted)
            return;
        end.watching = wanted;
        epoll_event event{};
        event.events = wanted;
        event.data.ptr = &end;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, end.fd, &event);
    }

    static void prepare(int fd)
    {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    }

    void accept()
    {
        for (;;) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Loopback: the connection is made before connect returns.
            const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(m_targetPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (target < 0 || connect(target, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                close(client);
                if (target >= 0)
                    close(target);
                continue;
            }
            fcntl(target, F_SETFL, O_NONBLOCK);
            prepare(client);
            prepare(target);
            auto link = std::make_shared<Link>();
            link->client.fd = client;
            link->client.peer = &link->target;
            link->target.fd = target;
            link->target.peer = &link->client;
            for (End *end : {&link->client, &link->target}) {
                end->link = link.get();
                end->watching = EPOLLIN | EPOLLRDHUP;
                add(end->fd, end->watching, end);
            }
            m_links.push_back(std::move(link));
        }
    }

    void onSocket(End &end, uint32_t events)
    {
        Link &link = *end.link;
        if (link.dead)
            return;
        if (events & EPOLLERR)
            return drop(link);
        if (events & EPOLLOUT)
            flush(end);
        if (!link.dead && !end.readEnded && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)))
            readAll(end);
        // Hung up, which epoll reports whatever it is asked: with this side's
        // writing still open the peer reset the connection; otherwise the
        // socket has nothing left to do and must not wake the loop again.
        if (!link.dead && (events & EPOLLHUP)) {
            if (!end.writeShut)
                return drop(link);
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, end.fd, nullptr);
        }
    }

    void readAll(End &end)
    {
        const std::shared_ptr<Link> held = end.link->shared_from_this();
        char buffer[65536];
        for (;;) {
            iovec data{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(end.fd, &message, 0);
            if (got > 0) {
                queue(arrival(message) + m_delay, Chunk{held, end.peer, std::string(buffer, size_t(got)), false});
                // A short read took all there was; level-triggered epoll reports the rest, or the end.
                if (size_t(got) < sizeof buffer)
                    return;
                continue;
            }
            if (got == 0) {
                end.readEnded = true;
                watch(end);
                queue(monotonicNow() + m_delay, Chunk{held, end.peer, {}, true});
            } else if (errno != EAGAIN && errno != EINTR) {
                drop(*end.link);
            }
            return;
        }
    }

    // When the kernel took the bytes in (SO_TIMESTAMPNS, on the real-time
    // clock), on the monotonic clock: the hold counts from there, so the time
    // the relay took to wake is not added to it.
    static Nanos arrival(msghdr &message)
    {
        const Nanos now = monotonicNow();
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec received{}, real{};
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            clock_gettime(CLOCK_REALTIME, &real);
            const Nanos ago = (Nanos(real.tv_sec) - received.tv_sec) * 1'000'000'000 + (real.tv_nsec - received.tv_nsec);
            return ago > 0 ? now - ago : now;
        }
        return now;
    }

    void queue(Nanos due, Chunk chunk)
    {
        const bool first = m_queue.empty() || due < m_queue.begin()->first;
        m_queue.emplace(due, std::move(chunk));
        if (first)
            arm();
    }

    void arm()
    {
        itimerspec when{};
        if (!m_queue.empty()) {
            const Nanos due = m_queue.begin()->first;
            when.it_value.tv_sec = due / 1'000'000'000;
            when.it_value.tv_nsec = due % 1'000'000'000;
        }
        timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void deliver()
    {
        uint64_t expirations = 0;
        (void)!read(m_timer, &expirations, sizeof expirations);
        // What falls due within kGather goes now, in the same wake-up: a loaded
        // relay wakes less often, and no chunk leaves more than that early.
        const Nanos now = monotonicNow();
        while (!m_queue.empty() && m_queue.begin()->first <= now + kGather) {
            if (m_lateness.size() < kLatenessKept)
                m_lateness.push_back(now - m_queue.begin()->first);
            Chunk chunk = std::move(m_queue.begin()->second);
            m_queue.erase(m_queue.begin());
            if (chunk.link->dead)
                continue;
            End &to = *chunk.to;
            if (chunk.end)
                to.closeAfter = true;
            else
                to.unsent += chunk.data;
            flush(to);
        }
        arm();
    }

    void flush(End &to)
    {
        while (!to.unsent.empty()) {
            const ssize_t sent = send(to.fd, to.unsent.data(), to.unsent.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return watch(to);
                return drop(*to.link);
            }
            to.unsent.erase(0, size_t(sent));
        }
        watch(to);
        if (to.closeAfter && !to.writeShut) {
            to.writeShut = true;
            shutdown(to.fd, SHUT_WR);
        }
        if (to.writeShut && to.peer->writeShut)
            drop(*to.link);
    }

    void drop(Link &link)
    {
        if (link.dead)
            return;
        link.dead = true;
        for (End *end : {&link.client, &link.target}) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, end->fd, nullptr);
            close(end->fd);
        }
    }

    int m_listener;
    int m_targetPort;
    Nanos m_delay;
    int m_epoll = -1;
    int m_timer = -1;
    int m_signals = -1;
    std::vector<Nanos> m_lateness; // negative: sent early, within kGather
    std::vector<std::shared_ptr<Link>> m_links;
    std::multimap<Nanos, Chunk> m_queue; // equal times keep the order they came in
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TARGET_PORT DELAY_US\n", argv[0]);
        return 2;
    }
    const int targetPort = std::atoi(argv[1]);
    const Nanos delay = Nanos(std::atoll(argv[2])) * 1000;
    // Timers fire when asked, not up to 50 µs later; and on a loaded machine
    // the relay runs when they fire, as a delay in the kernel's network stack
    // would, rather than waiting its turn behind builds (real-time priority,
    // where the relay may take it: as root).
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const sched_param priority{.sched_priority = 10};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        std::fprintf(stderr, "no real-time priority: the delay grows with the machine's load\n");

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 512) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    Relay(listener, targetPort, delay).run();
    return 0;
}
