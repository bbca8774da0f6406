/*
 * Builds signed requests to Alipay and turns its notifications and query replies into TradeState
 * values once their signature holds. pagePayUrl and queryTrade share signedRequest and
 * formEncoded: one puts the form into an address for the buyer's browser, the other has post send
 * it on a pool thread and readQueryReply judge the answer. Both ways in check the signature with
 * m_alipayKey before a trade is returned. m_queued counts queries from queryTrade until their
 * callback. Amounts stay text in TradeState and are compared as whole cents through parseCents.
 */
#include "payments/AlipayGateway.h"


#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace {

constexpr int kMaxQueries = 16;               // queries running or waiting; more are refused
// 1,048,576 bytes. collectReply keeps to it, so an endless reply ends as a failed transfer and not
// as a growing buffer.
constexpr qsizetype kMaxReplyBytes = 1 << 20;

const QString kQueryNode = QStringLiteral("alipay_trade_query_response");

// Alipay reads and writes its times in China Standard Time.
QString chinaTime(qint64 secs)
{
    // A fixed offset of eight hours, so the server's own time zone plays no part: 0 gives
    // "1970-01-01 08:00:00".
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone(8 * 3600)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QByteArray formEncoded(const AlipayGateway::Params &params)
{
    QByteArray out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!out.isEmpty())
            out += '&';
        // Key and value are encoded apart, so a '&', '=' or '+' inside a value (a base64 signature
        // has them) is not read as form syntax: the value "1&2" of a becomes "a=1%262". The
        // signature covers the plain values, so encoding comes after signing.
        out += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
    }
    return out;
}

size_t collectReply(char *data, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<QByteArray *>(user);
    const size_t n = size * count;
    // Checked before the append, so reply never passes the cap: with 1,048,000 bytes held, a chunk
    // of 576 still fits and one of 577 does not. Returning less than n makes libcurl end the
    // transfer with a write error, which post reports.
    if (reply->size() + qsizetype(n) > kMaxReplyBytes)
        return 0; // aborts the transfer
    reply->append(data, qsizetype(n));
    return n;
}

// One POST of the form to the gateway, on a pool thread, within the time-out.
Result<QByteArray> post(CURL *curl, const QString &gateway, const QByteArray &form)
{
    if (!curl)
        return failure(QStringLiteral("cannot start a request to the gateway"));
    const QByteArray url = gateway.toUtf8();
    QByteArray reply;
    curl_slist *headers =
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded;charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the bytes, so form has to live until
    // curl_easy_perform returns. The size is set too, so that the length does not hang on a
    // terminating zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(form.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Not earlier: libcurl reads the list during the transfer. Freed before the checks below, so
    // the failure returns do not leak it.
    curl_slist_free_all(headers);
    // The transfer's own error goes first, because status stays 0 when no response came and "HTTP
    // 0" would hide the cause.
    if (code != CURLE_OK)
        return failure(QStringLiteral("the gateway did not answer: %1").arg(QString::fromUtf8(curl_easy_strerror(code))));
    if (status != 200)
        return failure(QStringLiteral("the gateway answered HTTP %1").arg(status));
    return reply;
}

// Where the JSON value starting at `at` ends (one past its last byte), or -1.
qsizetype valueEnd(const QByteArray &text, qsizetype at)
{
    // Only finds the end and does not validate: both bracket kinds share one depth, and brackets
    // inside strings do not count. For {"a":"}"} from 0, the brace at 6 is in a string, the one at
    // 8 brings depth back to 0, and the result is 9.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"') {
                inString = false;
                // At depth 0 the string is the value itself: "sign" with its quotes, from 0, ends
                // at 6. rawMember relies on this to read keys.
                if (depth == 0)
                    return i + 1;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '{': case '[': ++depth; break;
        case '}': case ']':
            if (depth == 0)
                return i; // the end of a scalar before the enclosing object closes
            if (--depth == 0)
                return i + 1;
            break;
        case ',':
            // A number, true, false or null has no closing mark of its own, so the comma ends it:
            // "12," from 0 gives 2.
            if (depth == 0)
                return i;
            break;
        default: break;
        }
    }
    return -1;
}

// Returns text.size() when nothing but blanks is left, so callers check the range before they
// index.
qsizetype skipBlanks(const QByteArray &text, qsizetype at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

} // namespace

bool AlipayGateway::TradeState::paid() const
{
    return tradeStatus == QLatin1String("TRADE_SUCCESS") || tradeStatus == QLatin1String("TRADE_FINISHED");
}

bool AlipayGateway::TradeState::refundedInFull() const
{
    // An empty or zero refund_fee stops here, so a trade closed without ever being paid is not
    // taken for a refund.
    const std::optional<qint64> refunded = parseCents(refundFee);
    if (!refunded || *refunded <= 0)
        return false;
    // Compared in cents, so "12.3" equals "12.30". A total that does not parse is an empty
    // optional and never equals the refund.
    return tradeStatus == QLatin1String("TRADE_CLOSED") || refunded == parseCents(totalAmount);
}

AlipayGateway::AlipayGateway(AlipayOptions options, const Clock &clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(clock), m_jobs(4)
{
    // A key that does not parse leaves the member without one: signing then gives an empty
    // signature and each verification fails.
    if (const Result<RsaKey> key = RsaKey::parse(m_options.privateKey, RsaKey::Kind::Private))
        m_privateKey = *key;
    if (const Result<RsaKey> key = RsaKey::parse(m_options.alipayPublicKey, RsaKey::Kind::Public))
        m_alipayKey = *key;
}

AlipayGateway::~AlipayGateway() = default;

QByteArray AlipayGateway::signingString(const Params &params, bool skipEmpty)
{
    // QMap iterates in key order, whatever the order of insertion. From c="", b="2", a="1" this
    // makes "a=1&b=2" with skipEmpty and "a=1&b=2&c=" without. The caller must have left "sign"
    // out.
    QByteArray out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (skipEmpty && it.value().isEmpty())
            continue;
        if (!out.isEmpty())
            out += '&';
        out += it.key().toUtf8() + '=' + it.value().toUtf8();
    }
    return out;
}

AlipayGateway::Params AlipayGateway::signedRequest(const QString &method, const QByteArray &bizContent,
                                                   const Params &extra) const
{
    // The common fields are inserted over extra, so extra cannot replace them.
    Params params = extra;
    params.insert(QStringLiteral("app_id"), m_options.appId);
    params.insert(QStringLiteral("method"), method);
    params.insert(QStringLiteral("format"), QStringLiteral("JSON"));
    params.insert(QStringLiteral("charset"), QStringLiteral("utf-8"));
    params.insert(QStringLiteral("sign_type"), QStringLiteral("RSA2"));
    params.insert(QStringLiteral("timestamp"), chinaTime(m_clock.secs()));
    params.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    params.insert(QStringLiteral("biz_content"), QString::fromUtf8(bizContent));
    // Has to be last: the signature covers what is in params at this moment, sign_type included. A
    // field added later would be sent unsigned.
    params.insert(QStringLiteral("sign"), QString::fromLatin1(m_privateKey.signSha256(signingString(params, true))));
    return params;
}

QString AlipayGateway::pagePayUrl(const PagePay &pay) const
{
    const QJsonObject biz{{QStringLiteral("out_trade_no"), pay.outTradeNo},
                          {QStringLiteral("product_code"), QStringLiteral("FAST_INSTANT_TRADE_PAY")},
                          {QStringLiteral("total_amount"), formatCents(pay.amountCents)},
                          {QStringLiteral("subject"), pay.subject},
                          {QStringLiteral("time_expire"), chinaTime(pay.expiresAt)}};
    const Params params = signedRequest(QStringLiteral("alipay.trade.page.pay"),
                                        QJsonDocument(biz).toJson(QJsonDocument::Compact),
                                        {{QStringLiteral("notify_url"), pay.notifyUrl},
                                         {QStringLiteral("return_url"), pay.returnUrl}});
    return m_options.gatewayUrl + QLatin1Char('?') + QString::fromLatin1(formEncoded(params));
}

Result<AlipayGateway::TradeState> AlipayGateway::verifyNotification(const Params &fields) const
{
    // sign_type is not part of the signed text (it is removed below), so it is checked by itself.
    if (fields.value(QStringLiteral("sign_type")) != QLatin1String("RSA2"))
        return failure(QStringLiteral("sign_type is not RSA2"));
    // A copy loses the two fields the signature does not cover; empty values stay in, since the
    // sender signed them.
    Params signedFields = fields;
    const QString signature = signedFields.take(QStringLiteral("sign"));
    signedFields.remove(QStringLiteral("sign_type"));
    if (!m_alipayKey.verifySha256(signingString(signedFields, false), signature.toLatin1()))
        return failure(QStringLiteral("the signature does not verify"));
    if (fields.value(QStringLiteral("app_id")) != m_options.appId)
        return failure(QStringLiteral("app_id is not this application's"));
    if (fields.value(QStringLiteral("seller_id")) != m_options.sellerId)
        return failure(QStringLiteral("seller_id is not this merchant's"));
    // A missing field becomes an empty string here. Whether the order exists and the amount fits
    // is left to the caller.
    return TradeState{fields.value(QStringLiteral("out_trade_no")), fields.value(QStringLiteral("total_amount")),
                      fields.value(QStringLiteral("trade_status")), fields.value(QStringLiteral("refund_fee"))};
}

bool AlipayGateway::queryTrade(const QString &outTradeNo, QueryDone done)
{
    // Adding first and looking at the old count keeps two callers from both taking the last place.
    // With 15 under way the caller sees 15 and goes on; the next sees 16, takes its addition back
    // and is refused, and its done is never called.
    if (m_queued.fetch_add(1) >= kMaxQueries) {
        --m_queued;
        return false;
    }
    const QByteArray biz = QJsonDocument(QJsonObject{{QStringLiteral("out_trade_no"), outTradeNo}})
                               .toJson(QJsonDocument::Compact);
    const QByteArray form = formEncoded(signedRequest(QStringLiteral("alipay.trade.query"), biz, {}));
    // The pool thread gets its own copies of the form and address and does not touch this object.
    // The place is given back before done runs, so done may itself start a query.
    m_jobs.run("http,https", m_options.timeoutSeconds,
               [form, gateway = m_options.gatewayUrl](CURL *curl) { return post(curl, gateway, form); },
               [this, outTradeNo, done = std::move(done)](const Result<QByteArray> &reply) {
                   --m_queued;
                   done(readQueryReply(outTradeNo, reply));
               });
    return true;
}

Result<std::optional<AlipayGateway::TradeState>> AlipayGateway::readQueryReply(const QString &outTradeNo,
                                                                              const Result<QByteArray> &reply) const
{
    if (!reply)
        return failure(reply.error());
    // Parsed whole only to get at "sign". The signature is over the bytes as sent, and QJsonObject
    // sorts its keys, so writing it out again would change them; rawMember cuts them from the
    // reply instead.
    const QJsonObject whole = QJsonDocument::fromJson(*reply).object();
    const std::optional<QByteArray> content = rawMember(*reply, kQueryNode.toUtf8());
    if (!content)
        return failure(QStringLiteral("the query reply holds no %1").arg(kQueryNode));
    if (!m_alipayKey.verifySha256(*content, whole.value(QStringLiteral("sign")).toString().toLatin1()))
        return failure(QStringLiteral("the query reply's signature does not verify"));
    // Read from the verified bytes, not from whole, so that what is used is what was signed.
    const QJsonObject response = QJsonDocument::fromJson(*content).object();
    const QString code = response.value(QStringLiteral("code")).toString();
    const QString subCode = response.value(QStringLiteral("sub_code")).toString();
    // A signed "no such trade" is an answer, not a failure: success with an empty optional.
    if (code == QLatin1String("40004") && subCode == QLatin1String("ACQ.TRADE_NOT_EXIST"))
        return std::optional<TradeState>();
    if (code != QLatin1String("10000"))
        return failure(QStringLiteral("the trade query answered %1 %2").arg(code, subCode));
    TradeState trade{response.value(QStringLiteral("out_trade_no")).toString(),
                     response.value(QStringLiteral("total_amount")).toString(),
                     response.value(QStringLiteral("trade_status")).toString()};
    // The signature alone does not tie the reply to this question; a signed reply about another
    // order would pass it.
    if (trade.outTradeNo != outTradeNo)
        return failure(QStringLiteral("the query reply is about another trade"));
    return std::optional<TradeState>(trade);
}

std::optional<QByteArray> AlipayGateway::rawMember(const QByteArray &reply, const QByteArray &node)
{
    // Walks the top-level members only, since valueEnd steps over nested ones. For
    // {"a":1,"n":{"x":2}} and n, the value of a ends at 6, n's value starts at 11 and ends at 18,
    // and {"x":2} is returned.
    qsizetype at = skipBlanks(reply, 0);
    if (at >= reply.size() || reply[at] != '{')
        return std::nullopt;
    at = skipBlanks(reply, at + 1);
    while (at < reply.size() && reply[at] == '"') {
        const qsizetype keyEnd = valueEnd(reply, at);
        if (keyEnd < 0)
            return std::nullopt;
        // keyEnd is one past the closing quote, so 2 drops both quotes. Escapes in a key are not
        // decoded.
        const QByteArray key = reply.mid(at + 1, keyEnd - at - 2);
        at = skipBlanks(reply, keyEnd);
        if (at >= reply.size() || reply[at] != ':')
            return std::nullopt;
        const qsizetype start = skipBlanks(reply, at + 1);
        const qsizetype end = valueEnd(reply, start);
        if (end < 0)
            return std::nullopt;
        // start is in range, or valueEnd would have given -1. The first member of that name
        // decides, even when it is no object.
        if (key == node)
            return reply[start] == '{' ? std::optional<QByteArray>(reply.mid(start, end - start)) : std::nullopt;
        at = skipBlanks(reply, end);
        if (at < reply.size() && reply[at] == ',')
            at = skipBlanks(reply, at + 1);
    }
    return std::nullopt;
}

QString AlipayGateway::formatCents(qint64 cents)
{
    // Integers only, so no rounding; the remainder is padded to two digits: 1205 gives "12.05".
    // Expects zero or more.
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> AlipayGateway::parseCents(const QString &text)
{
    // No sign, blanks or leading zeros. Ten digits before the point keep the result far inside
    // qint64.
    static const QRegularExpression shape(QStringLiteral("^(0|[1-9][0-9]{0,9})(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Padded on the right, as "12.3" means 30 cents: 1200 + 30 = 1230. Without a fraction this is
    // "00".
    const QString fraction = m.captured(2).leftJustified(2, QLatin1Char('0'));
    return m.captured(1).toLongLong() * 100 + fraction.toLongLong();
}

qint64 AlipayGateway::centsOf(const QVariant &yuan)
{
    // The exact way first; floating point is only for text of another shape, such as "12.999",
    // which rounds to 1300. What is no number at all gives 0.
    if (const std::optional<qint64> exact = parseCents(yuan.toString()))
        return *exact;
    return qRound64(yuan.toDouble() * 100);
}
