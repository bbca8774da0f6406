/*
 * Serves scripted HTTP replies over real sockets, driven by the event loop of the thread it lives
 * in. Each connection gathers its bytes in a buffer of its own until a request is complete; the
 * request is then recorded, matched with a reply, and answered at once, later, on release or not
 * at all. An answer closes its connection.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

QByteArray LoopbackHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool LoopbackHttpServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

bool LoopbackHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QString LoopbackHttpServer::baseUrl(const QString &suffix) const
{
    return QStringLiteral("http://%1:%2%3")
        .arg(m_server.serverAddress().toString())
        .arg(m_server.serverPort())
        .arg(suffix);
}

QList<QByteArray> LoopbackHttpServer::heldTargets() const
{
    QList<QByteArray> targets;
    for (const Held &held : m_held)
        targets << held.target;
    return targets;
}

bool LoopbackHttpServer::releaseHeld(qsizetype index)
{
    if (index < 0 || index >= m_held.size())
        return false;
    // The entry leaves the list even when its client has gone, so false can also mean that a held
    // reply was dropped unsent, and the positions after it move down by one.
    const Held held = m_held.takeAt(index);
    if (!held.socket)
        return false;
    held.socket->write(held.response);
    held.socket->disconnectFromHost();
    return true;
}

void LoopbackHttpServer::releaseAllHeld()
{
    // Ends even when clients have gone, because each call takes the first entry off the list.
    while (!m_held.isEmpty())
        releaseHeld(0);
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        // The buffer is shared with the lambda because a request may arrive over several readyRead
        // signals, with the headers parsed afresh each time.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            Request request;
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Splitting at the line feed leaves a carriage return at the end, which trimming
                // removes.
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    contentLength = value.toLongLong();
            }
            // The 4 is the blank line's CR LF CR LF. With headerEnd at 100 and a Content-Length of
            // 20, parsing waits until 124 bytes are there.
            if (buffer->size() < headerEnd + 4 + contentLength)
                return; // wait for the rest of the body
            request.body = buffer->mid(headerEnd + 4, contentLength);
            buffer->clear();
            m_requests.append(request);

            // A handler, when set, wins over the fixed reply. The request is already recorded
            // here, so even one that is never answered shows up in requests().
            const Reply reply = m_handler ? m_handler(request) : m_reply;
            if (reply.neverAnswer)
                return;
            QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            response += "Content-Type: " + reply.contentType + "\r\n";
            response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            response += "Connection: close\r\n\r\n";
            response += reply.body;
            // Copies the response, since a delayed send runs after this function has returned. The
            // timer has the socket as its context, so it does not fire once the socket is
            // destroyed.
            const auto send = [socket, response] {
                socket->write(response);
                socket->disconnectFromHost();
            };
            if (reply.held)
                m_held.append({socket, request.target, response});
            else if (reply.delayMs > 0)
                QTimer::singleShot(reply.delayMs, socket, send);
            else
                send();
        });
    }
}
