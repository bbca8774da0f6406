// The live numbers of a connection without the core: how rates and times
// read, the stats service's messages on the wire (and replies that are not
// one), where a configuration puts the core's API, and when the meter's
// timer runs.
#include "tunnel/CoreApiAddress.h"
#include "tunnel/CoreStatsClient.h"
#include "tunnel/CoreStatsWire.h"
#include "tunnel/TrafficMeter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <limits>

using namespace std::chrono_literals;
using CoreStatsWire::Counter;

// Lets QTest keep this type in a data column and hand it back through QFETCH, both of which store
// values in a QVariant.
Q_DECLARE_METATYPE(std::optional<CoreApiAddress>)

namespace {

// A response body as the core writes one: stats with a name and a value
// (a value of zero is left out, as protobuf does).
QByteArray response(const QList<Counter> &counters)
{
    // Base-128 encoding, lowest seven bits first, with the high bit set on every byte but the
    // last. 300 gives 0x2C | 0x80 = 0xAC, then 300 >> 7 = 2, so the bytes are AC 02.
    const auto varint = [](quint64 value) {
        QByteArray out;
        while (value >= 0x80) {
            out.append(char((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out.append(char(value));
        return out;
    };
    QByteArray message;
    for (const Counter &counter : counters) {
        // 0x0a is field 1 with a length before its bytes. It tags the name within a stat, and
        // below it tags the stat within the message; 0x10 is field 2 as a varint, the value.
        QByteArray stat = '\x0a' + varint(quint64(counter.name.size())) + counter.name;
        if (counter.value != 0)
            stat += '\x10' + varint(quint64(counter.value));
        message += '\x0a' + varint(quint64(stat.size())) + stat;
    }
    // gRPC puts five bytes before a message: a compression flag, here 0, and the length as four
    // big-endian bytes. With no counters the message is empty and the result is five zero bytes.
    QByteArray prefix(5, '\0');
    qToBigEndian(quint32(message.size()), prefix.data() + 1);
    return prefix + message;
}

// An HTTP/2 frame as a peer sends it.
QByteArray h2frame(quint8 type, quint8 flags, quint32 stream, const QByteArray &payload, quint32 length = 0)
{
    // A non-zero length replaces the true payload size in the header, so a test can announce more
    // bytes than it sends. Zero means the header tells the truth.
    const quint32 size = length ? length : quint32(payload.size());
    QByteArray out;
    // The length takes three bytes, so the largest that can be written is 0xFFFFFF. Each cast to
    // char keeps just the low eight bits of the shifted number.
    out.append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    out.append(char(type)).append(char(flags));
    out.append(char(stream >> 24)).append(char(stream >> 16)).append(char(stream >> 8)).append(char(stream));
    return out + payload;
}

// The body as DATA frames of the largest size a peer may use by default.
QByteArray dataFrames(quint32 stream, const QByteArray &body)
{
    QByteArray out;
    // mid() cuts the last piece to what is left. A 1 MiB message with its prefix is 1,048,581
    // bytes and makes 64 full frames and one of 5 bytes. None carries END_STREAM, so a caller has
    // to end the stream itself, as the trailers do.
    for (qsizetype at = 0; at < body.size(); at += 16384)
        out += h2frame(0x0, 0, stream, body.mid(at, 16384));
    return out;
}

// One counter whose name makes the gRPC message exactly `size` bytes long
// (from 2^14 to 2^21 bytes: three-byte lengths).
Counter counterOfMessageSize(qsizetype size)
{
    // The ten bytes besides the name are a tag and three length bytes for the stat, the same for
    // the name, and a tag and one byte for the value 1. For 1,048,576 the name is 1,048,566 bytes
    // long; a larger value or another length width would break the sum.
    return {QByteArray(size - 10, 'n'), 1};
}

// A stand-in for the core's API: once the client has spoken, it sends the
// scripted bytes, then stays silent (or hangs up).
class ScriptedApi : public QObject
{
public:
    // Its slots run on the test's own thread, so it accepts and answers while the test is in an
    // event loop, as in QCoro::waitFor, qWait or the QTRY macros. A blocking wait in a test would
    // leave the client without an answer.
    ScriptedApi(QByteArray script, bool hangUp)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this, script, hangUp] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // With nothing to say and hangUp set, the connection is closed before the client's
            // first bytes are read. Every other script waits for the client to speak.
            if (hangUp && script.isEmpty()) {
                socket->close();
                return;
            }
            connect(socket, &QTcpSocket::disconnected, this, [this] { m_clientLeft = true; });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, script, hangUp] {
                const QByteArray bytes = socket->readAll();
                // Counted before the check for a script already sent, so that later questions on
                // the same connection are still seen by questions().
                m_received += bytes.size();
                // Each question carries the counters' prefix once, in its message.
                m_questions += int(bytes.count("inbound>>>"));
                // The mark sits on the socket, so the script goes out once per connection however
                // many reads the client's frames arrive in.
                if (socket->property("sent").toBool())
                    return;
                socket->setProperty("sent", true);
                // An empty script writes nothing, which is how a silent core is played. When
                // hangUp is set, disconnectFromHost() still sends what was written before it
                // closes, so the client gets the whole script first.
                socket->write(script);
                if (hangUp)
                    socket->disconnectFromHost();
            });
        });
        // No port is given, so the system picks a free one. Tests have to ask port() for it and
        // can run beside each other.
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    qint64 received() const { return m_received; }
    int questions() const { return m_questions; }
    bool clientLeft() const { return m_clientLeft; }

private:
    QTcpServer m_server;
    qint64 m_received = 0;
    int m_questions = 0;
    bool m_clientLeft = false;
};

// Builds the smallest configuration these tests need. An empty api object leaves the "api" key out
// altogether instead of writing an empty one.
QString config(const QJsonObject &api, const QJsonArray &inbounds, const QJsonArray &rules = {})
{
    QJsonObject root{{"inbounds", inbounds}, {"routing", QJsonObject{{"rules", rules}}}};
    if (!api.isEmpty())
        root.insert("api", api);
    return QString::fromUtf8(QJsonDocument(root).toJson());
}

// The tag ties the pieces together: the API is reached through an inbound bearing this tag, or
// through one that a routing rule sends to this tag.
const QJsonObject kStatsApi{{"tag", "api"}, {"services", QJsonArray{"StatsService"}}};
// An ordinary inbound that must not be taken for the API. It stands first in several lists, so
// picking the first inbound would fail those rows.
const QJsonObject kSocks{{"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"port", 10808}, {"protocol", "socks"}};

// An undefined listen leaves the key out, which differs from an empty text. The port is a
// QJsonValue because configurations give it as a number or as text, and both are tested.
QJsonObject apiInbound(const QJsonValue &listen, const QJsonValue &port, const QString &tag = "api")
{
    QJsonObject inbound{{"tag", tag}, {"port", port}, {"protocol", "dokodemo-door"}};
    if (!listen.isUndefined())
        inbound.insert("listen", listen);
    return inbound;
}

} // namespace

// Functions ending in _data fill a table, and the test of the same name runs once per row. The
// time-out and the intervals are set through static functions and outlast a test, so those that
// change them put the usual values back: 2 s for a question, and 1 s, 60 s and 5 min for the
// meter.
class TestTrafficMeter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rateReadsInItsUnit_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0.0 << "0 B/s";
        QTest::newRow("a byte") << 1.0 << "1 B/s";
        // Bytes are shown whole, so 0.4 rounds down to nothing.
        QTest::newRow("under a byte") << 0.4 << "0 B/s";
        QTest::newRow("last whole bytes") << 1023.0 << "1023 B/s";
        // The unit is settled after rounding: 1023.6 would round to 1024 as whole bytes, which has
        // to read as 1.0 KB/s and not as 1024 B/s.
        QTest::newRow("rounds up into KB/s") << 1023.6 << "1.0 KB/s";
        QTest::newRow("one KB/s") << 1024.0 << "1.0 KB/s";
        QTest::newRow("one and a half KB/s") << 1536.0 << "1.5 KB/s";
        QTest::newRow("12.3 KB/s") << 12.3 * 1024 << "12.3 KB/s";
        QTest::newRow("last KB/s") << 1023.9 * 1024 << "1023.9 KB/s";
        // The same edge with one decimal: 1023.96 would print as 1024.0 KB/s, so it moves up a
        // unit, while 1023.9 in the row before still fits.
        QTest::newRow("rounds up into MB/s") << 1023.96 * 1024 << "1.0 MB/s";
        QTest::newRow("one MB/s") << 1024.0 * 1024 << "1.0 MB/s";
        QTest::newRow("1.2 MB/s") << 1.2 * 1024 * 1024 << "1.2 MB/s";
        QTest::newRow("MB/s stays the largest unit") << 5000.0 * 1024 * 1024 << "5000.0 MB/s";
        // A negative rate and the two non-finite ones below read as zero, so no sign, "nan" or
        // "inf" reaches the text.
        QTest::newRow("negative") << -5.0 << "0 B/s";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 B/s";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0 B/s";
    }

    void rateReadsInItsUnit()
    {
        QFETCH(double, bytesPerSecond);
        QFETCH(QString, text);
        QCOMPARE(TrafficMeter::formatRate(bytesPerSecond), text);
    }

    void elapsedTimeReadsAsHoursMinutesSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "00:00:00";
        QTest::newRow("a minute less a second") << qint64(59) << "00:00:59";
        QTest::newRow("a minute") << qint64(60) << "00:01:00";
        // 3723 is 1 * 3600 + 2 * 60 + 3.
        QTest::newRow("1:02:03") << qint64(3723) << "01:02:03";
        QTest::newRow("a day less a second") << qint64(86399) << "23:59:59";
        // Hours run on past 24 with no days split off, and grow to three digits when needed:
        // 360,005 seconds read as 100:00:05.
        QTest::newRow("a day") << qint64(86400) << "24:00:00";
        QTest::newRow("more than a day") << qint64(90061) << "25:01:01";
        QTest::newRow("weeks") << qint64(100 * 3600 + 5) << "100:00:05";
        QTest::newRow("negative") << qint64(-3) << "00:00:00";
    }

    void elapsedTimeReadsAsHoursMinutesSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TrafficMeter::formatElapsed(seconds), text);
    }

    // The expected bytes hold zeros, so the literal is given its length: 5 for the prefix, 2 for
    // tag and length, 10 for the text, 17 in all. The message itself is the last 12.
    void requestIsOneGrpcMessage()
    {
        // gRPC prefix (uncompressed, length 12), then field 1 "inbound>>>".
        QCOMPARE(CoreStatsWire::queryStatsRequest("inbound>>>"),
                 QByteArray("\x00\x00\x00\x00\x0c\x0a\x0ainbound>>>", 17));
        // An empty prefix leaves field 1 out, so the message has no bytes and the gRPC prefix with
        // length 0 is all that remains.
        QCOMPARE(CoreStatsWire::queryStatsRequest({}), QByteArray(5, '\0'));
    }

    void responseYieldsItsCounters()
    {
        // The second value does not fit in 32 bits, and the third is never written by response(),
        // so the reader has to supply the zero for the missing field.
        const QList<Counter> counters{{"inbound>>>socks-in>>>traffic>>>uplink", 100},
                                      {"inbound>>>socks-in>>>traffic>>>downlink", 5'000'000'000'000},
                                      {"inbound>>>api>>>traffic>>>uplink", 0}};
        QCOMPARE(CoreStatsWire::parseQueryStatsResponse(response(counters)), std::optional(counters));
        // No counters is a valid answer, an empty list, and must stay distinct from the nullopt of
        // a refused one.
        QCOMPARE(CoreStatsWire::parseQueryStatsResponse(response({})), std::optional(QList<Counter>{}));

        // Fields this reader does not know are skipped, of every kind.
        QByteArray body = response({{"a", 1}});
        // Fields 3 to 6: a varint (18), eight fixed bytes (21), four fixed bytes (2d) and two
        // bytes behind a length (32). The literal is split because digits right after a hex escape
        // would be read as part of it.
        const QByteArray unknown("\x18\x05\x21" "12345678" "\x2d" "1234" "\x32\x02xy", 20);
        body += unknown;
        // The prefix must count the added bytes too. The message is now 7 + 20 = 27 bytes, so
        // changing the lowest length byte is enough; 256 or more would need the others as well.
        body[4] = char(body.size() - 5);
        QCOMPARE(CoreStatsWire::parseQueryStatsResponse(body), std::optional(QList<Counter>{{"a", 1}}));
    }

    void garbledResponseIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The rows below spoil this one valid body in a single place each, so a refusal comes from
        // that change and not from something else in it.
        const QByteArray good = response({{"inbound>>>socks-in>>>traffic>>>downlink", 300}});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("prefix cut short") << good.left(4);
        QTest::newRow("message cut short") << good.left(good.size() - 1);
        QTest::newRow("prefix only, message missing") << good.left(5);
        // A flag of 1 announces a compressed message. The bytes after it are still plain, so a
        // reader that ignored the flag would accept them.
        QByteArray compressed = good;
        compressed[0] = '\x01';
        QTest::newRow("compressed") << compressed;
        QTest::newRow("trailing bytes") << good + "x";
        // Sets the highest length byte, so the prefix announces more than two billion bytes where
        // a few dozen follow.
        QByteArray huge = good;
        huge[1] = '\x7f';
        QTest::newRow("length past the end") << huge;
        // From here the prefix is correct and the lengths inside are wrong: this stat claims nine
        // bytes and none follow.
        QTest::newRow("stat's length past the end") << QByteArray("\x00\x00\x00\x00\x02\x0a\x09", 7);
        // The stat's two bytes are there, but the name within claims 127. The name has to be
        // checked against the end of its stat.
        QTest::newRow("name's length past the end") << QByteArray("\x00\x00\x00\x00\x04\x0a\x02\x0a\x7f", 9);
        // 0xff has its high bit set, so another byte must follow, but the message ends there.
        QTest::newRow("varint never ends") << QByteArray("\x00\x00\x00\x00\x02\x18\xff", 7);
        // A 64-bit number takes at most ten varint bytes. This one does end, at the eleventh, so
        // it is refused for its length and not for running out of bytes.
        QTest::newRow("varint of eleven bytes")
            << QByteArray("\x00\x00\x00\x00\x0c\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 17);
        // 0x08 is field 1 again, but as a varint. A known field with the wrong wire type is
        // refused, unlike the unknown fields, which are skipped.
        QTest::newRow("stat given as a number") << QByteArray("\x00\x00\x00\x00\x02\x08\x01", 7);
        // 0x1b opens a group, a wire type with no length to skip by, so even under an unknown
        // field number it is refused.
        QTest::newRow("group") << QByteArray("\x00\x00\x00\x00\x01\x1b", 6);
        QTest::newRow("fixed64 cut short") << QByteArray("\x00\x00\x00\x00\x03\x11\x01\x02", 8);
        QTest::newRow("name given as a number") << QByteArray("\x00\x00\x00\x00\x04\x0a\x02\x08\x01", 9);
        QTest::newRow("an HTTP error page") << QByteArray("<html>502 Bad Gateway</html>");
    }

    void garbledResponseIsRefused()
    {
        QFETCH(QByteArray, body);
        QCOMPARE(CoreStatsWire::parseQueryStatsResponse(body), std::nullopt);
    }

    void answersOverHttp2_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<bool>("answered");
        // A SETTINGS frame on stream 0 with one setting: identifier 3, the limit on concurrent
        // streams, at 100.
        const QByteArray settings = h2frame(0x4, 0, 0, QByteArray("\x00\x03\x00\x00\x00\x64", 6));
        const QByteArray message = response({{"inbound>>>socks-in>>>traffic>>>uplink", 42}});
        // Headers in HPACK this client never decodes: an indexed ":status: 200".
        const QByteArray headers = h2frame(0x1, 0x4, 1, "\x88");
        // Flags 0x5 are END_HEADERS and END_STREAM, so this frame ends the answer. It carries no
        // grpc-status, and a complete message is taken without one.
        const QByteArray trailers = h2frame(0x1, 0x5, 1, "\x88");
        QTest::newRow("answer") << settings + headers + h2frame(0x0, 0, 1, message) + trailers << false << true;
        // The first DATA frame stops two bytes into the message, so the pieces have to be joined.
        // The second has flags 0x9, PADDED and END_STREAM: its first byte says two bytes of
        // padding, the "pp" at its end, which must not reach the message.
        QTest::newRow("answer in two frames, padded, with a ping")
            << settings + h2frame(0x6, 0, 0, "12345678") + headers + h2frame(0x0, 0, 1, message.left(7))
                   + h2frame(0x0, 0x9, 1, '\x02' + message.mid(7) + "pp")
            << false << true;
        // Read as a frame header, the letters "HTT" would be a length of 4,740,180.
        QTest::newRow("not HTTP/2") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << false << false;
        // Announces 16,777,215 bytes, far over the 16,384 that a peer may send by default, and
        // delivers one.
        QTest::newRow("frame larger than allowed") << h2frame(0x0, 0, 1, "x", 0xFFFFFF) << false << false;
        // The header claims ten bytes more than follow, and the connection then closes. The
        // message itself is whole, but its frame never is, so it does not count.
        QTest::newRow("frame cut short, then the end")
            << settings + h2frame(0x0, 0x1, 1, message, quint32(message.size() + 10)) << true << false;
        // Here the frames are all complete and the stream ends properly; just the gRPC message is
        // two bytes short of its announced length.
        QTest::newRow("message cut short")
            << settings + headers + h2frame(0x0, 0, 1, message.left(message.size() - 2)) + trailers << false << false;
        // The padding length is 127, while the message after it has 48 bytes. Subtracting without
        // a check would give a negative size.
        QTest::newRow("padding longer than the frame")
            << settings + headers + h2frame(0x0, 0x9, 1, "\x7f" + message) << false << false;
        QTest::newRow("no message, only a status (refused)") << settings + h2frame(0x1, 0x5, 1, "\x88") << false << false;
        QTest::newRow("stream reset") << settings + h2frame(0x3, 0, 1, QByteArray(4, '\x07')) << false << false;
        // The eight payload bytes are the last stream handled and an error code. Stream 0 as the
        // last one means that the question on stream 1 gets no answer.
        QTest::newRow("going away") << settings + h2frame(0x7, 0, 0, QByteArray(8, '\0')) << false << false;
        // Trailers as a gRPC server sends them: ":status" is not among them.
        const auto literal = [](const QByteArray &name, const QByteArray &value) {
            // An HPACK literal with a new name: a zero byte, then name and value, each behind its
            // length. The single length byte holds up to 126, with the top bit clear for text that
            // is not Huffman-coded.
            return '\0' + QByteArray(1, char(name.size())) + name + QByteArray(1, char(value.size())) + value;
        };
        const auto grpcTrailers = [&](const QByteArray &status) {
            return h2frame(0x1, 0x5, 1, literal("grpc-status", status));
        };
        QTest::newRow("trailers with status OK")
            << settings + headers + h2frame(0x0, 0, 1, message) + grpcTrailers("0") << false << true;
        // The message arrives whole and readable, yet the status that follows it decides: anything
        // but 0 turns the answer into nothing.
        QTest::newRow("message, then an error in the trailers")
            << settings + headers + h2frame(0x0, 0, 1, message) + grpcTrailers("13") << false << false;
        QTest::newRow("error in the headers alone (unknown service)")
            << settings + h2frame(0x1, 0x5, 1, "\x88" + literal("grpc-status", "12")) << false << false;
        // An indexed ":status: 404".
        QTest::newRow("HTTP status not 200")
            << settings + h2frame(0x1, 0x4, 1, "\x8d") + h2frame(0x0, 0, 1, message) + trailers << false << false;
        // The stream has already ended with status 0, so closing the connection afterwards must
        // not take the answer back.
        QTest::newRow("answer, then going away")
            << settings + headers + h2frame(0x0, 0, 1, message) + grpcTrailers("0")
                   + h2frame(0x7, 0, 0, QByteArray(8, '\0'))
            << false << true;
        QTest::newRow("silence") << QByteArray() << false << false;
        QTest::newRow("hung up at once") << QByteArray() << true << false;
    }

    // A core that answers in pieces, with nonsense, or not at all: the
    // question ends (within its time) with the counters or with nothing.
    void answersOverHttp2()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, hangUp);
        QFETCH(bool, answered);
        // Rows whose peer stays silent run until this time-out, so it is short to keep the table
        // quick.
        CoreStatsClient::setTimeoutForTesting(300ms);
        ScriptedApi api(script, hangUp);
        CoreStatsClient client(CoreApiAddress{"api", QHostAddress(QHostAddress::LocalHost), api.port()});
        // waitFor runs an event loop until the question ends, and the scripted peer is served from
        // that same loop.
        const auto counters = QCoro::waitFor(client.queryStats("inbound>>>"));
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once.
        CoreStatsClient::setTimeoutForTesting(2s);
        QCOMPARE(counters.has_value(), answered);
        if (answered)
            QCOMPARE(*counters, (QList<Counter>{{"inbound>>>socks-in>>>traffic>>>uplink", 42}}));
    }

    // An answer is taken up to a message of 1 MiB. Beyond it the question
    // fails and the connection goes at once: not at the end of the answer,
    // nor at the time-out when the rest never comes.
    void answerIsCappedAtOneMebibyte_data()
    {
        QTest::addColumn<QByteArray>("script");
        // The name of the single counter expected back; an empty one means that the answer must be
        // refused.
        QTest::addColumn<QByteArray>("name");
        // A server's connection starts with its settings.
        const QByteArray settings = h2frame(0x4, 0, 0, {});
        const QByteArray headers = settings + h2frame(0x1, 0x4, 1, "\x88");
        const QByteArray trailers = h2frame(0x1, 0x5, 1, "\x88");
        const auto answer = [&](const QByteArray &body) { return headers + dataFrames(1, body) + trailers; };
        // The cap counts the message without its five-byte prefix: this body is 1,048,581 bytes
        // long and is still accepted.
        const Counter largest = counterOfMessageSize(1 << 20);
        QTest::newRow("a message of 1 MiB") << answer(response({largest})) << largest.name;
        QTest::newRow("a byte more") << answer(response({counterOfMessageSize((1 << 20) + 1)})) << QByteArray();
        // One frame of 16,384 bytes whose prefix announces about 4 MiB. The refusal has to come
        // from the announced length, as the cap itself is never reached by the bytes sent.
        QTest::newRow("announced larger, the rest never sent")
            << headers + h2frame(0x0, 0, 1, response({counterOfMessageSize(4 << 20)}).left(16384)) << QByteArray();
        // Each message is 614,400 bytes and would pass alone, while the two make over 1.2 million.
        // The cap therefore has to hold for what is collected, not just for one announced length.
        const QByteArray half = response({counterOfMessageSize(600 << 10)});
        QTest::newRow("two messages larger together") << answer(half + half) << QByteArray();
    }

    void answerIsCappedAtOneMebibyte()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, name);
        // Twice the five seconds allowed below, so a refusal that came from the time-out would
        // fail the elapsed check.
        CoreStatsClient::setTimeoutForTesting(10s);
        ScriptedApi api(script, false);
        CoreStatsClient client(CoreApiAddress{"api", QHostAddress(QHostAddress::LocalHost), api.port()});
        QElapsedTimer elapsed;
        elapsed.start();
        const auto counters = QCoro::waitFor(client.queryStats("inbound>>>"));
        CoreStatsClient::setTimeoutForTesting(2s);
        if (!name.isEmpty()) {
            QCOMPARE(counters, std::optional(QList<Counter>{{name, 1}}));
            return;
        }
        QCOMPARE(counters, std::nullopt);
        QVERIFY2(elapsed.elapsed() < 5000, "waited for the rest of an answer too large to take");
        // The client object is still alive here, so the peer sees the connection close because the
        // client dropped it, not because it was destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(api.clientLeft(), 2000);
    }

    // The client (the meter's connection) goes while a question waits: the
    // question ends with nothing, later, and touches nothing of it.
    void clientGoneWhileAsking()
    {
        CoreStatsClient::setTimeoutForTesting(1s);
        ScriptedApi api({}, false);
        // Held by pointer so that it can be destroyed in the middle of its question.
        auto client = std::make_unique<CoreStatsClient>(
            CoreApiAddress{"api", QHostAddress(QHostAddress::LocalHost), api.port()});
        // The outer optional tells whether the coroutine has finished, the inner one what it got.
        // A single optional could not tell "still waiting" from "ended with nothing".
        std::optional<std::optional<QList<Counter>>> result;
        // The pointers are passed as arguments because a coroutine keeps its parameters in its own
        // frame, while captures would go with the temporary lambda. The result has to outlive the
        // coroutine, which the wait for it below ensures.
        [](CoreStatsClient *client, auto *result) -> QCoro::Task<> {
            *result = co_await client->queryStats("inbound>>>");
        }(client.get(), &result);
        QTRY_VERIFY(api.received() > 0); // connected, the question sent, no answer
        QVERIFY(!result);
        client.reset();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::nullopt);
        QTest::qWait(1200); // past the time-out: nothing fires into the gone client
        CoreStatsClient::setTimeoutForTesting(2s);
    }

    void apiAddressComesFromTheConfiguration_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<std::optional<CoreApiAddress>>("expected");
        const auto at = [](const QString &tag, const QString &host, quint16 port) {
            return std::optional(CoreApiAddress{tag, QHostAddress(host), port});
        };
        // Sends what enters at "stats-in" to the API's tag, which makes that inbound the API's
        // although its own tag differs.
        const QJsonObject apiRule{{"type", "field"}, {"inboundTag", QJsonArray{"stats-in"}}, {"outboundTag", "api"}};

        QTest::newRow("inbound tagged like the API")
            << config(kStatsApi, {kSocks, apiInbound("127.0.0.1", 10813)}) << at("api", "127.0.0.1", 10813);
        // The address carries the inbound's tag, "stats-in", and not the API's.
        QTest::newRow("inbound the API's rule names")
            << config(kStatsApi, {kSocks, apiInbound("127.0.0.1", 10999, "stats-in")}, {apiRule})
            << at("stats-in", "127.0.0.1", 10999);
        QTest::newRow("port as text") << config(kStatsApi, {apiInbound("127.0.0.1", "10813")})
                                      << at("api", "127.0.0.1", 10813);
        QTest::newRow("IPv6 loopback") << config(kStatsApi, {apiInbound("::1", 10813)}) << at("api", "::1", 10813);
        // The wildcard is an address to listen on, not one to connect to, so the loopback address
        // takes its place.
        QTest::newRow("every address, reached on loopback")
            << config(kStatsApi, {apiInbound("0.0.0.0", 10813)}) << at("api", "127.0.0.1", 10813);
        QTest::newRow("no listen address, reached on loopback")
            << config(kStatsApi, {apiInbound(QJsonValue::Undefined, 10813)}) << at("api", "127.0.0.1", 10813);

        QTest::newRow("no API") << config({}, {kSocks}) << std::optional<CoreApiAddress>();
        // The inbound is fine here; the missing service alone makes the API of no use to the
        // meter.
        QTest::newRow("API without the stats service")
            << config(QJsonObject{{"tag", "api"}, {"services", QJsonArray{"HandlerService"}}},
                      {apiInbound("127.0.0.1", 10813)})
            << std::optional<CoreApiAddress>();
        QTest::newRow("API without an inbound") << config(kStatsApi, {kSocks}) << std::optional<CoreApiAddress>();
        QTest::newRow("API on another machine")
            << config(kStatsApi, {apiInbound("192.0.2.7", 10813)}) << std::optional<CoreApiAddress>();
        // A host name is refused and not looked up, even where it might lead back to this machine.
        QTest::newRow("API on a host name")
            << config(kStatsApi, {apiInbound("stats.example", 10813)}) << std::optional<CoreApiAddress>();
        QTest::newRow("port zero") << config(kStatsApi, {apiInbound("127.0.0.1", 0)}) << std::optional<CoreApiAddress>();
        // 70000 does not fit in 16 bits. Cut down without a check it would become 4464, a valid
        // but wrong port.
        QTest::newRow("port out of range")
            << config(kStatsApi, {apiInbound("127.0.0.1", 70000)}) << std::optional<CoreApiAddress>();
        // Text is accepted as a port when it is one number; a range does not say which port to
        // ask.
        QTest::newRow("port range") << config(kStatsApi, {apiInbound("127.0.0.1", "10813-10815")})
                                    << std::optional<CoreApiAddress>();
        QTest::newRow("not JSON") << QStringLiteral("{\"api\": ") << std::optional<CoreApiAddress>();
    }

    void apiAddressComesFromTheConfiguration()
    {
        QFETCH(QString, config);
        QFETCH(std::optional<CoreApiAddress>, expected);
        const auto found = coreApiAddress(config);
        // Compared before the fields, so that neither optional is read while empty. The fields
        // then follow one by one, which lets a failure show which of them differs.
        QCOMPARE(found.has_value(), expected.has_value());
        if (found) {
            QCOMPARE(found->inboundTag, expected->inboundTag);
            QCOMPARE(found->host, expected->host);
            QCOMPARE(found->port, expected->port);
        }
    }

    // Once a second while watched, once a minute otherwise, nothing
    // while no connection is up; without an API only the clock.
    void timerRunsOnlyWhileConnected()
    {
        TrafficMeter meter;
        QVERIFY(!meter.isTicking());
        QVERIFY(meter.elapsedText().isEmpty());

        // This configuration has no API, so the timer runs for the clock alone and there is never
        // a speed to show.
        meter.start(config({}, {kSocks}));
        QVERIFY(!meter.hasApi());
        QVERIFY(meter.isTicking());
        QCOMPARE(meter.interval(), 60s);
        QCOMPARE(meter.elapsedText(), QStringLiteral("已加速 00:00:00"));
        QVERIFY(meter.speedText().isEmpty());

        // Watchers are counted, not switched: with two added, the first removal keeps the
        // one-second pace and just the second returns to a minute.
        meter.addWatcher();
        meter.addWatcher();
        QCOMPARE(meter.interval(), 1s);
        meter.removeWatcher();
        QCOMPARE(meter.interval(), 1s);
        meter.removeWatcher();
        QCOMPARE(meter.interval(), 60s);

        meter.stop();
        QVERIFY(!meter.isTicking());
        QVERIFY(meter.elapsedText().isEmpty());
        meter.addWatcher(); // a card shown after the end starts nothing
        QVERIFY(!meter.isTicking());
        meter.removeWatcher();
    }

    // Connected with the window hidden: the clock moves at every tick, but
    // the first question to the core waits for the unwatched reads' spacing
    // like every later one, not for the first tick.
    void unwatchedStartWaitsForTheReadSpacing()
    {
        // In order: the tick while watched, the tick while unwatched, and the spacing of unwatched
        // reads. Nobody watches here, so the clock moves every 50 ms and the first read is due at
        // 800 ms.
        TrafficMeter::setIntervalsForTesting(1s, 50ms, 800ms);
        CoreStatsClient::setTimeoutForTesting(10s);
        ScriptedApi api({}, false);
        TrafficMeter meter;
        int updates = 0;
        connect(&meter, &TrafficMeter::updated, this, [&] { ++updates; });
        QElapsedTimer since;
        // Started before the meter, so the time measured can be longer than the meter's own wait
        // but never shorter.
        since.start();
        meter.start(config(kStatsApi, {kSocks, apiInbound("127.0.0.1", api.port())}));
        QVERIFY(meter.hasApi());
        QTest::qWait(400);
        // About eight ticks fit into 400 ms. Asking for four leaves room for a slow machine.
        QVERIFY2(updates >= 4, qPrintable(QString::number(updates)));
        QCOMPARE(api.questions(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(api.questions(), 1, 3000);
        QVERIFY2(since.elapsed() >= 800, qPrintable(QString::number(since.elapsed())));
        meter.stop();
        TrafficMeter::setIntervalsForTesting(1s, 60s, 5min);
        CoreStatsClient::setTimeoutForTesting(2s);
    }

    // An API that takes the question and never answers: the clock goes on
    // at the meter's pace while that one question waits, no second one is
    // sent beside it, and no speed line appears.
    void silentApiShowsNoSpeed()
    {
        // Both paces are equal, so it makes no difference to the tick that nobody watches.
        TrafficMeter::setIntervalsForTesting(50ms, 50ms);
        // Longer than the whole test, so the question stays open throughout and no time-out makes
        // room for a second one.
        CoreStatsClient::setTimeoutForTesting(10s);
        ScriptedApi api({}, false);
        TrafficMeter meter;
        int updates = 0;
        connect(&meter, &TrafficMeter::updated, this, [&] { ++updates; });
        meter.start(config(kStatsApi, {kSocks, apiInbound("127.0.0.1", api.port())}));
        QVERIFY(meter.hasApi());
        QTRY_VERIFY(api.received() > 0); // the question is out, unanswered
        // Counted from the moment the question is out, so the updates checked below all fall in
        // the time it waits. About ten fit into 500 ms and three are enough.
        const int before = updates;
        QTest::qWait(500);
        QVERIFY2(updates - before >= 3, qPrintable(QString::number(updates - before)));
        QCOMPARE(api.questions(), 1);
        QVERIFY(!meter.hasSpeed());
        QVERIFY(meter.speedText().isEmpty());
        meter.stop();
        QVERIFY(!meter.isTicking());
        TrafficMeter::setIntervalsForTesting(1s, 60s, 5min);
        CoreStatsClient::setTimeoutForTesting(2s);
    }
};

// Runs the tests with a QCoreApplication, which gives sockets and timers their event loop without
// needing a display. The .moc file is included because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestTrafficMeter)
#include "tst_traffic_meter.moc"
