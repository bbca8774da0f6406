#include "tunnel/CoreStatsClient.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <utility>

using namespace std::chrono_literals;

namespace {

// The service's full name differs between the cores that speak the
// configuration: V2Ray's and Xray's.
const QByteArray kServices[] = {
    QByteArrayLiteral("v2ray.core.app.stats.command.StatsService"),
    QByteArrayLiteral("xray.app.stats.command.StatsService"),
};

std::chrono::milliseconds g_timeout = 2s;

// The largest answer taken: a gRPC message of at most 1 MiB after its
// five-byte prefix. A core that sends more (thousands of counters, or
// something that is not a core) costs the question, not memory without bound.
constexpr qsizetype kMaxMessage = 1 << 20;
constexpr qsizetype kMaxAnswer = 5 + kMaxMessage;
// The receive window of a question's stream and of the connection: a whole
// answer, so that the core never waits for a window update before the end.
constexpr qint32 kWindow = 2 << 20;
// Stream numbers left before a new connection is due.
constexpr qint32 kLastStream = 0x7FFFFFF0;
// What the socket holds unread: a few frames. The rest waits in the kernel,
// and the peer is held back by TCP.
constexpr qint64 kReadBuffer = 4 * (9 + 16384);

// A header field as the session takes it; the bytes must outlive the
// request's submission, so only literals and named arrays are passed.
nghttp2_nv header(QByteArrayView name, QByteArrayView value)
{
    const auto bytes = [](QByteArrayView view) { return reinterpret_cast<uint8_t *>(const_cast<char *>(view.data())); };
    return {bytes(name), bytes(value), size_t(name.size()), size_t(value.size()), NGHTTP2_NV_FLAG_NONE};
}

} // namespace

struct CoreStatsClient::Session {
    static CoreStatsClient *client(void *user) { return static_cast<CoreStatsClient *>(user); }

    static ssize_t send(nghttp2_session *, const uint8_t *data, size_t length, int, void *user)
    {
        const qint64 written = client(user)->m_socket->write(reinterpret_cast<const char *>(data), qint64(length));
        return written < 0 ? ssize_t(NGHTTP2_ERR_CALLBACK_FAILURE) : ssize_t(written);
    }

    static ssize_t readBody(nghttp2_session *, int32_t, uint8_t *buffer, size_t length, uint32_t *flags,
                            nghttp2_data_source *, void *user)
    {
        CoreStatsClient *self = client(user);
        const qsizetype size = qMin(qsizetype(length), self->m_body.size() - self->m_bodySent);
        std::memcpy(buffer, self->m_body.constData() + self->m_bodySent, size_t(size));
        self->m_bodySent += size;
        if (self->m_bodySent == self->m_body.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return ssize_t(size);
    }

    static int header(nghttp2_session *, const nghttp2_frame *frame, const uint8_t *name, size_t nameLength,
                      const uint8_t *value, size_t valueLength, uint8_t, void *user)
    {
        Answer &answer = client(user)->m_answer;
        if (frame->hd.stream_id != answer.stream)
            return 0;
        const QByteArrayView key(name, qsizetype(nameLength));
        const QByteArray text(reinterpret_cast<const char *>(value), qsizetype(valueLength));
        // The status is the first header block's; trailers do not change it.
        if (key == ":status" && answer.status.isEmpty())
            answer.status = text;
        else if (key == "grpc-status")
            answer.grpcStatus = text;
        return 0;
    }

    static int data(nghttp2_session *, uint8_t, int32_t stream, const uint8_t *bytes, size_t length, void *user)
    {
        Answer &answer = client(user)->m_answer;
        if (stream != answer.stream)
            return 0;
        answer.message.append(reinterpret_cast<const char *>(bytes), qsizetype(length));
        // The prefix's length is known before the message is: a message
        // announced too large is not waited for.
        if (answer.message.size() > kMaxAnswer
            || (answer.message.size() >= 5 && qFromBigEndian<quint32>(answer.message.constData() + 1) > quint32(kMaxMessage)))
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        return 0;
    }

    static int frame(nghttp2_session *, const nghttp2_frame *frame, void *user)
    {
        if (frame->hd.type == NGHTTP2_GOAWAY)
            client(user)->m_goingAway = true;
        return 0;
    }

    static int closed(nghttp2_session *, int32_t stream, uint32_t error, void *user)
    {
        Answer &answer = client(user)->m_answer;
        if (stream == answer.stream) {
            answer.ended = true;
            answer.reset = error != NGHTTP2_NO_ERROR;
        }
        return 0;
    }
};

CoreStatsClient::CoreStatsClient(CoreApiAddress address, QObject *parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_socket(new QTcpSocket, [](QTcpSocket *socket) { socket->deleteLater(); })
    , m_session(nullptr, nghttp2_session_del)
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
    m_session.reset();
    m_socket->abort();
}

bool CoreStatsClient::openSession()
{
    nghttp2_session_callbacks *callbacks = nullptr;
    nghttp2_option *option = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    nghttp2_session_callbacks_set_send_callback(callbacks, Session::send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, Session::header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Session::data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Session::frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Session::closed);
    // What an answer's headers and trailers hold is judged here (its status
    // and gRPC's), not by HTTP's rules for web messages.
    nghttp2_option_set_no_http_messaging(option, 1);

    nghttp2_session *session = nullptr;
    const int made = nghttp2_session_client_new2(&session, callbacks, this, option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_option_del(option);
    if (made != 0)
        return false;
    m_session.reset(session);
    m_goingAway = false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
    return nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0
        && nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kWindow) == 0;
}

bool CoreStatsClient::exchange(const QByteArray &received)
{
    nghttp2_session *session = m_session.get();
    if (!received.isEmpty()
        && nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t *>(received.constData()),
                                    size_t(received.size()))
            < 0)
        return false;
    if (nghttp2_session_send(session) != 0)
        return false;
    return !m_goingAway && (nghttp2_session_want_read(session) || nghttp2_session_want_write(session));
}

QCoro::Task<std::optional<QList<CoreStatsWire::Counter>>> CoreStatsClient::queryStats(QByteArray pattern)
{
    QPointer<CoreStatsClient> self(this);
    const QByteArray body = CoreStatsWire::queryStatsRequest(pattern);
    auto counters = co_await ask(kServices[m_service], body);
    if (counters || !self || m_closing || !m_session || m_socket->state() != QAbstractSocket::ConnectedState)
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

    if (!m_session || socket->state() != QAbstractSocket::ConnectedState
        || nghttp2_session_get_next_stream_id(m_session.get()) > quint32(kLastStream)) {
        drop();
        socket->connectToHost(m_address.host, m_address.port);
        const bool connected = co_await qCoro(socket.get()).waitForConnected(remaining());
        if (gone())
            co_return std::nullopt;
        if (!connected || !openSession()) {
            drop();
            co_return std::nullopt;
        }
    }

    const QByteArray path = '/' + service + "/QueryStats";
    const QByteArray authority = m_address.host.toString().toLatin1() + ':' + QByteArray::number(m_address.port);
    const nghttp2_nv headers[] = {
        header(":method", "POST"),
        header(":scheme", "http"),
        header(":path", path),
        header(":authority", authority),
        header("content-type", "application/grpc"),
        header("te", "trailers"),
    };
    nghttp2_data_provider provider{};
    provider.read_callback = Session::readBody;
    m_answer = {};
    m_body = body;
    m_bodySent = 0;
    const qint32 stream = nghttp2_submit_request(m_session.get(), nullptr, headers, std::size(headers), &provider, nullptr);
    if (stream < 0) {
        drop();
        co_return std::nullopt;
    }
    m_answer.stream = stream;
    // The stream opens as its headers go out; its window is set then.
    bool usable = exchange({})
        && nghttp2_session_set_local_window_size(m_session.get(), NGHTTP2_FLAG_NONE, stream, kWindow) == 0
        && exchange({});

    while (usable && !m_answer.ended) {
        if (deadline.hasExpired() || socket->state() != QAbstractSocket::ConnectedState) {
            usable = false;
            break;
        }
        const bool readable = co_await qCoro(socket.get()).waitForReadyRead(remaining());
        if (gone())
            co_return std::nullopt;
        if (!readable && socket->bytesAvailable() == 0) {
            usable = false;
            break;
        }
        usable = exchange(socket->readAll());
    }
    // An answer that came whole is taken even if the connection ends with it.
    if (!usable)
        drop();
    // The answer's bytes are not kept until the next read.
    const QByteArray message = std::exchange(m_answer.message, {});
    if (!m_answer.ended || m_answer.reset || m_answer.status != "200"
        || (!m_answer.grpcStatus.isEmpty() && m_answer.grpcStatus != "0"))
        co_return std::nullopt;
    co_return CoreStatsWire::parseQueryStatsResponse(message);
}
