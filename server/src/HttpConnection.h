#pragma once

#include "HttpMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class HttpConnection;
class HttpListener;
class QTcpSocket;

// Sends the reply to one request. It may be called later than the handler
// returned (after work elsewhere); a connection closed meanwhile drops it.
class HttpReplier
{
public:
    HttpReplier() = default;
    explicit HttpReplier(HttpConnection *connection) : m_connection(connection) {}
    void send(const HttpResponse &response) const;

private:
    QPointer<HttpConnection> m_connection;
};

class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(QTcpSocket *socket, HttpListener *listener);
    ~HttpConnection() override;

    bool isIdle() const { return m_state == State::Idle && m_buffer.isEmpty(); }
    bool isSendingHead() const { return m_state == State::Headers || (m_state == State::Idle && !m_buffer.isEmpty()); }
    qint64 idleSinceMs() const { return m_lastActivity.elapsed(); }
    void send(const HttpResponse &response);
    void close();

private:
    enum class State { Idle, Headers, Body, Handling, Closing };

    void onReadyRead();
    void process();
    bool takeHead(qsizetype end);
    void refuse(int status);
    void armTimer(int ms);

    QTcpSocket *m_socket;
    HttpListener *m_listener;
    State m_state = State::Idle;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of the buffer already searched for the end of the head
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_closeAfterReply = false;
    bool m_headRequest = false;
    QTimer m_timer;
    QElapsedTimer m_lastActivity;
};
