#include "http/HttpConnection.h"

#include <QTcpSocket>

#include <optional>

namespace {

using Method = HttpMethod;

constexpr int kLingerMs = 2000; // a refused client gets this long to read the refusal

Method methodFrom(const QByteArray &name)
{
    static const QList<QPair<QByteArray, Method>> methods = {
        {"GET", Method::Get},         {"POST", Method::Post},       {"PUT", Method::Put},
        {"DELETE", Method::Delete},   {"HEAD", Method::Head},       {"OPTIONS", Method::Options},
        {"PATCH", Method::Patch},     {"CONNECT", Method::Connect}, {"TRACE", Method::Trace},
    };
    for (const auto &[text, method] : methods) {
        if (text == name)
            return method;
    }
    return Method::Unknown;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Visible ASCII only, and every '%' followed by two hex digits: the path is
// decoded later, and a decoder that guessed at "%zz" would read something else
// than a proxy in front of this server saw.
bool isValidTarget(const QByteArray &target)
{
    for (qsizetype i = 0; i < target.size(); ++i) {
        const uchar c = uchar(target[i]);
        if (c <= 0x20 || c >= 0x7f)
            return false;
        if (c == '%') {
            if (i + 2 >= target.size() || !isHexDigit(target[i + 1]) || !isHexDigit(target[i + 2]))
                return false;
            i += 2;
        }
    }
    return true;
}

// The path and query of a request target. Besides the usual "/path?query",
// a client talking to what it takes for a proxy sends the whole URL
// ("http://host/path"); this server has one site, so the authority is dropped.
std::optional<QByteArray> originForm(const QByteArray &target)
{
    if (target.startsWith('/'))
        return target;
    const qsizetype scheme = target.indexOf("://");
    const QByteArray name = target.left(scheme).toLower();
    if (scheme < 0 || (name != "http" && name != "https"))
        return std::nullopt;
    const qsizetype authorityStart = scheme + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < target.size() && target[authorityEnd] != '/' && target[authorityEnd] != '?')
        ++authorityEnd;
    // No host, or credentials in it, which an http URL may not carry.
    if (authorityEnd == authorityStart || target.mid(authorityStart, authorityEnd - authorityStart).contains('@'))
        return std::nullopt;
    const QByteArray rest = target.mid(authorityEnd);
    return rest.startsWith('/') ? rest : '/' + rest;
}

// Tabs, visible characters and non-ASCII bytes; a CR of its own, NUL and the
// other control characters are refused, as they split or end lines elsewhere.
bool isValidFieldValue(const QByteArray &value)
{
    for (const char ch : value) {
        const uchar c = uchar(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

void HttpReplier::send(const HttpResponse &response) const
{
    if (m_connection)
        m_connection->send(response);
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits, const ClientSource &clientSource,
                               ClientSource::Keys keys, QObject *parent)
    : QObject(parent), m_socket(socket), m_limits(limits), m_clientSource(clientSource), m_keys(std::move(keys))
{
    m_socket->setParent(this);
    // Unread data waits in the kernel, not in memory of ours, beyond one full request.
    m_socket->setReadBufferSize(m_limits.maxHeaderBytes + m_limits.maxBodyBytes + 4096);
    m_timer.setSingleShot(true);
    m_lastActivity.start();
    m_requestStart.start();
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::close);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_state == State::Headers || m_state == State::Body)
            refuse(408);
        else
            close();
    });
    armTimer(m_limits.idleTimeoutMs);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

HttpConnection::Standing HttpConnection::standing(qint64 graceMs) const
{
    switch (m_state) {
    case State::Handling:
        return Standing::Busy;
    case State::Closing:
        return Standing::Stalled;
    case State::Headers:
    case State::Body:
        return m_requestStart.elapsed() < graceMs ? Standing::Young : Standing::Stalled;
    case State::Idle:
        break;
    }
    if (m_socket->bytesToWrite() > 0 || m_waitingForOutput)
        return Standing::Stalled;
    if (m_served)
        return Standing::Waiting;
    // Nothing read yet: an honest client's request is on its way.
    return m_requestStart.elapsed() < graceMs ? Standing::Young : Standing::Stalled;
}

qint64 HttpConnection::standingForMs() const
{
    const bool requestInProgress = m_state == State::Headers || m_state == State::Body
        || (m_state == State::Idle && !m_served && m_socket->bytesToWrite() == 0 && !m_waitingForOutput);
    return requestInProgress ? m_requestStart.elapsed() : m_lastActivity.elapsed();
}

void HttpConnection::armTimer(int ms)
{
    m_timer.start(ms);
}

// Ends the connection at once; its owner no longer counts it.
void HttpConnection::close()
{
    if (!m_closed) {
        m_closed = true;
        emit closed(this);
    }
    m_state = State::Closing;
    m_timer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    deleteLater();
}

void HttpConnection::onReadyRead()
{
    if (m_state == State::Closing) {
        m_socket->readAll(); // a refused request's remainder
        return;
    }
    const HttpLimits &limits = m_limits;
    const qint64 room = limits.maxHeaderBytes + limits.maxBodyBytes + 4096 - m_buffer.size();
    // Only what has come, straight into the buffer: QIODevice::read(room) would
    // allocate the whole room for a few bytes, and the buffer would keep that
    // capacity while the request stalls (84 kB for each of a flood's connections,
    // which the allocator does not give back afterwards).
    const qint64 take = std::min(room, m_socket->bytesAvailable());
    if (take > 0) {
        const qsizetype had = m_buffer.size();
        m_buffer.resize(had + take);
        const qint64 got = m_socket->read(m_buffer.data() + had, take);
        m_buffer.resize(had + std::max<qint64>(got, 0));
        if (got > 0)
            m_lastActivity.restart();
    }
    process();
}

// A reply moved: the client is taking its output, so it has another idle
// time-out to take the rest, and requests held back for it are read again.
void HttpConnection::onBytesWritten()
{
    m_lastActivity.restart();
    if (m_state != State::Idle)
        return;
    armTimer(m_limits.idleTimeoutMs);
    if (m_waitingForOutput && m_socket->bytesToWrite() <= m_limits.maxUnsentBytes) {
        m_waitingForOutput = false;
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    }
}

void HttpConnection::process()
{
    if (m_closed)
        return;
    const HttpLimits &limits = m_limits;
    while (m_state == State::Idle || m_state == State::Headers || m_state == State::Body) {
        if (m_state == State::Idle) {
            while (m_buffer.startsWith("\r\n"))
                m_buffer.remove(0, 2);
            if (m_buffer.isEmpty())
                return;
            // A client that sends requests without reading the replies gets no
            // more answers until it does; the idle timer closes it if it never does.
            if (m_socket->bytesToWrite() > limits.maxUnsentBytes) {
                m_waitingForOutput = true;
                return;
            }
            m_state = State::Headers;
            if (m_served)
                m_requestStart.restart();
            m_scanned = 0;
            armTimer(limits.headerTimeoutMs);
        }
        if (m_state == State::Headers) {
            // Search only what arrived since the last look, so a head sent byte by byte costs no more.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_scanned - 3));
            m_scanned = m_buffer.size();
            if (end < 0 || end > limits.maxHeaderBytes) {
                if (m_buffer.size() > limits.maxHeaderBytes)
                    refuse(431);
                return;
            }
            m_scanned = 0;
            if (!takeHead(end))
                return;
        }
        if (m_state == State::Body) {
            if (m_buffer.size() < m_bodyLength)
                return;
            m_request.body = m_buffer.left(m_bodyLength);
            m_buffer.remove(0, m_bodyLength);
            m_state = State::Handling;
            m_timer.stop();
            m_headRequest = m_request.method == Method::Head;
            const HttpRequest request = std::move(m_request);
            m_request = {};
            emit requestReady(request, HttpReplier(this));
        }
    }
}

// Parses the request line and headers ending at `end`; false when the request was refused.
bool HttpConnection::takeHead(qsizetype end)
{
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    m_request = {};
    m_request.peer = m_socket->peerAddress();
    if (lines.size() - 1 > m_limits.maxHeaderCount) {
        refuse(431);
        return false;
    }

    const QList<QByteArray> requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0).split(' ');
    const std::optional<QByteArray> target = requestLine.size() == 3 ? originForm(requestLine[1]) : std::nullopt;
    if (!target || !isToken(requestLine[0]) || !isValidTarget(requestLine[1])
        || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
        refuse(400);
        return false;
    }
    m_request.methodName = requestLine[0];
    m_request.method = methodFrom(requestLine[0]);
    m_request.target = *target;
    const bool http10 = requestLine[2] == "HTTP/1.0";

    std::optional<qint64> length;
    int hosts = 0;
    bool closeToken = false;
    bool keepAliveToken = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon <= 0 || !isToken(name)) {
            refuse(400);
            return false;
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isValidFieldValue(value)) {
            refuse(400);
            return false;
        }
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = value.size() <= 18;
            for (const char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 parsed = ok && !value.isEmpty() ? value.toLongLong() : -1;
            if (parsed < 0 || (length && *length != parsed)) {
                refuse(400);
                return false;
            }
            length = parsed;
        } else if (name.compare("host", Qt::CaseInsensitive) == 0) {
            ++hosts;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // Every client of this API sends a length; chunked bodies are not taken.
            refuse(411);
            return false;
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            // A list of options, possibly spread over several headers.
            for (const QByteArray &option : value.split(',')) {
                const QByteArray token = option.trimmed().toLower();
                closeToken = closeToken || token == "close";
                keepAliveToken = keepAliveToken || token == "keep-alive";
            }
        }
        m_request.headers.append({name, value});
    }
    // Two hosts leave open which one a proxy in front routed by; HTTP/1.0 predates the header.
    if (hosts > 1 || (hosts == 0 && !http10)) {
        refuse(400);
        return false;
    }
    m_request.source = m_clientSource.effective(m_request.peer, m_request.headers);

    m_closeAfterReply = closeToken || (http10 && !keepAliveToken);
    m_bodyLength = length.value_or(0);
    if (m_bodyLength > m_limits.maxBodyBytes) {
        refuse(413);
        return false;
    }
    // An HTTP/1.0 client does not know the interim reply and would take it for the answer.
    if (m_bodyLength > 0 && !http10 && m_request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_state = State::Body;
    return true;
}

// Answers a request the layer will not pass on, then closes the connection.
void HttpConnection::refuse(int status)
{
    m_closeAfterReply = true;
    m_headRequest = false;
    m_state = State::Handling;
    const QByteArray text = QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n';
    send({status, "text/plain; charset=utf-8", text, {}});
}

void HttpConnection::send(const HttpResponse &response)
{
    if (m_state != State::Handling)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\nConnection: "
        + (m_closeAfterReply ? "close" : "keep-alive") + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    if (!m_headRequest)
        m_socket->write(response.body);
    // Written now, in one system call, rather than on the loop's next turn
    // through the socket's write notifier; what the kernel does not take yet
    // stays buffered as before.
    m_socket->flush();
    m_served = true;

    if (m_closeAfterReply) {
        // Still counted by its owner while the reply drains, for at most the linger time.
        m_state = State::Closing;
        m_timer.start(kLingerMs);
        m_socket->disconnectFromHost();
        return;
    }
    m_state = State::Idle;
    armTimer(m_limits.idleTimeoutMs);
    // Requests sent ahead wait in the buffer, or in the socket once the buffer was full.
    if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}
