#include "tunnel/CoreStatsClient.h"

#include <QCoroIODevice>
#include <QCoroAbstractSocket>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

using namespace std::chrono_literals;

namespace {

// The service's full name differs between the cores that speak the
// configuration: V2Ray's and Xray's.
const QByteArray kServices[] = {
    QByteArrayLiteral("v2ray.core.app.stats.command.StatsService"),
    QByteArrayLiteral("xray.app.stats.command.StatsService"),
};

std::chrono::milliseconds g_timeout = 2s;

const QByteArray kPreface = QByteArrayLiteral("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

enum FrameType : quint8 {
    Data = 0x0,
    Headers = 0x1,
    RstStream = 0x3,
    Settings = 0x4,
    Ping = 0x6,
    GoAway = 0x7,
    WindowUpdate = 0x8,
};
enum FrameFlag : quint8 { EndStream = 0x1, Ack = 0x1, EndHeaders = 0x4, Padded = 0x8 };

// The largest frame a peer may send before we announce more.
constexpr quint32 kMaxFrameSize = 16384;
// The largest answer taken: a gRPC message of at most 1 MiB after its
// five-byte prefix. A core that sends more (thousands of counters, or
// something that is not a core) costs the question, not memory without bound.
constexpr qsizetype kMaxMessage = 1 << 20;
constexpr qsizetype kMaxAnswer = 5 + kMaxMessage;
// What the socket holds unread: a few frames. The rest waits in the kernel,
// and the peer is held back by TCP.
constexpr qint64 kReadBuffer = 4 * (9 + kMaxFrameSize);

QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray &payload)
{
    QByteArray out(9, '\0');
    out[0] = char((payload.size() >> 16) & 0xFF);
    out[1] = char((payload.size() >> 8) & 0xFF);
    out[2] = char(payload.size() & 0xFF);
    out[3] = char(type);
    out[4] = char(flags);
    qToBigEndian(stream & 0x7FFFFFFF, out.data() + 5);
    return out + payload;
}

QByteArray windowUpdate(quint32 stream, quint32 increment)
{
    QByteArray payload(4, '\0');
    qToBigEndian(increment & 0x7FFFFFFF, payload.data());
    return frame(WindowUpdate, 0, stream, payload);
}

// An HPACK integer with a prefix of `bits` bits in the first byte.
void putHpackInteger(QByteArray &out, quint8 firstByte, int bits, quint32 value)
{
    const quint32 limit = (1u << bits) - 1;
    if (value < limit) {
        out.append(char(firstByte | value));
        return;
    }
    out.append(char(firstByte | limit));
    value -= limit;
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// A literal header field without indexing, with a new name; no Huffman
// coding. The peer's tables are left as they are.
void putHeader(QByteArray &out, const QByteArray &name, const QByteArray &value)
{
    out.append('\0');
    putHpackInteger(out, 0, 7, quint32(name.size()));
    out.append(name);
    putHpackInteger(out, 0, 7, quint32(value.size()));
    out.append(value);
}

} // namespace

CoreStatsClient::CoreStatsClient(CoreApiAddress address, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_socket(new QTcpSocket, [](QTcpSocket *socket) { socket->deleteLater(); })
{
    m_socket->setReadBufferSize(kReadBuffer);
}

CoreStatsClient::~CoreStatsClient()
{
    // A question still waiting ends now or at its time-out, finding this gone.
    m_closing = true;
    m_socket->abort();
}

void CoreStatsClient::setTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_timeout = timeout;
}

void CoreStatsClient::drop()
{
    m_socket->abort();
    m_received.clear();
}

QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> CoreStatsClient::queryStats(QByteArray pattern)
{
    QPointer<CoreStatsClient> self(this);
    const QByteArray body = CoreStatsWire::queryStatsRequest(pattern);
    auto counters = co_await ask(kServices[m_service], body);
    if (counters || !self || m_closing || m_socket->state() != QAbstractSocket::ConnectedState)
        co_return counters;
    // A core of the other kind answers to the other name.
    const int other = 1 - m_service;
    counters = co_await ask(kServices[other], body);
    if (counters && self && !m_closing)
        m_service = other;
    co_return counters;
}

QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> CoreStatsClient::ask(QByteArray service, QByteArray body)
{
    QPointer<CoreStatsClient> self(this);
    const std::shared_ptr<QTcpSocket> socket = m_socket;
    const auto gone = [&] { return !self || m_closing; };
    const QDeadlineTimer deadline(g_timeout);
    const auto remaining = [&] { return int(qMax<qint64>(1, deadline.remainingTime())); };

    if (socket->state() != QAbstractSocket::ConnectedState || m_nextStream > 0x7FFFFFF0) {
        drop();
        m_nextStream = 1;
        socket->connectToHost(m_address.host, m_address.port);
        const bool connected = co_await qCoro(socket.get()).waitForConnected(remaining());
        if (gone())
            co_return std::nullopt;
        if (!connected) {
            drop();
            co_return std::nullopt;
        }
        socket->write(kPreface + frame(Settings, 0, 0, {}));
    }

    const quint32 stream = m_nextStream;
    m_nextStream += 2;
    QByteArray headers;
    putHeader(headers, ":method", "POST");
    putHeader(headers, ":scheme", "http");
    putHeader(headers, ":path", '/' + service + "/QueryStats");
    putHeader(headers, ":authority",
              m_address.host.toString().toLatin1() + ':' + QByteArray::number(m_address.port));
    putHeader(headers, "content-type", "application/grpc");
    putHeader(headers, "te", "trailers");
    socket->write(frame(Headers, EndHeaders, stream, headers) + frame(Data, EndStream, stream, body));

    QByteArray message;
    bool ended = false;
    while (!ended) {
        // Every whole frame received so far.
        while (m_received.size() >= 9) {
            const quint32 length = (quint32(quint8(m_received[0])) << 16) | (quint32(quint8(m_received[1])) << 8)
                | quint32(quint8(m_received[2]));
            if (length > kMaxFrameSize) {
                drop();
                co_return std::nullopt;
            }
            if (m_received.size() < qsizetype(9 + length))
                break;
            const quint8 type = quint8(m_received[3]);
            const quint8 flags = quint8(m_received[4]);
            const quint32 id = qFromBigEndian<quint32>(m_received.constData() + 5) & 0x7FFFFFFF;
            QByteArray payload = m_received.mid(9, length);
            m_received.remove(0, 9 + length);

            switch (type) {
            case Data:
                if (length > 0)
                    socket->write(windowUpdate(0, length));
                if (id != stream)
                    break;
                if (flags & Padded) {
                    const int padding = payload.isEmpty() ? -1 : quint8(payload[0]);
                    if (padding < 0 || padding >= payload.size()) {
                        drop();
                        co_return std::nullopt;
                    }
                    payload = payload.mid(1, payload.size() - 1 - padding);
                }
                message += payload;
                // The prefix's length is known before the message is: a
                // message announced too large is not waited for.
                if (message.size() > kMaxAnswer
                    || (message.size() >= 5 && qFromBigEndian<quint32>(message.constData() + 1) > quint32(kMaxMessage))) {
                    drop();
                    co_return std::nullopt;
                }
                if (flags & EndStream)
                    ended = true;
                else if (length > 0)
                    socket->write(windowUpdate(stream, length));
                break;
            case Headers:
                // The answer's headers and trailers: their status shows in
                // whether a message came.
                if (id == stream && (flags & EndStream))
                    ended = true;
                break;
            case RstStream:
                if (id == stream)
                    co_return std::nullopt;
                break;
            case Settings:
                if (!(flags & Ack))
                    socket->write(frame(Settings, Ack, 0, {}));
                break;
            case Ping:
                if (!(flags & Ack) && payload.size() == 8)
                    socket->write(frame(Ping, Ack, 0, payload));
                break;
            case GoAway:
                drop();
                co_return std::nullopt;
            default: // window updates, priorities, continuations of skipped headers
                break;
            }
            if (ended)
                break;
        }
        if (ended)
            break;
        if (deadline.hasExpired() || socket->state() != QAbstractSocket::ConnectedState) {
            drop();
            co_return std::nullopt;
        }
        const bool readable = co_await qCoro(socket.get()).waitForReadyRead(remaining());
        if (gone())
            co_return std::nullopt;
        if (!readable && socket->bytesAvailable() == 0) {
            drop();
            co_return std::nullopt;
        }
        m_received += socket->readAll();
    }
    co_return CoreStatsWire::parseQueryStatsResponse(message);
}
