#pragma once

#include "foundation/Clock.h"
#include "foundation/CurlJobs.h"
#include "foundation/Result.h"
#include "payments/AlipayOptions.h"
#include "payments/RsaKey.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>

// Alipay's open-platform gateway for the computer-website payment: the signed
// page-pay address the buyer opens, the check of the asynchronous
// notification, and the trade query. Requests are signed RSA2
// (SHA256withRSA) with the application's key; notifications and replies are
// verified with Alipay's.
class AlipayGateway : public QObject
{
    Q_OBJECT

public:
    using Params = QMap<QString, QString>; // ordered by key, as the signing string wants them

    // The options' keys were checked when they were read; the clock stamps
    // each request.
    AlipayGateway(AlipayOptions options, const Clock &clock, QObject *parent = nullptr);
    ~AlipayGateway() override; // waits for queries under way, each bounded by its time-out

    const QString &appId() const { return m_options.appId; }

    struct PagePay {
        QString outTradeNo;
        qint64 amountCents = 0;
        QString subject;
        QString notifyUrl;
        QString returnUrl;
        qint64 expiresAt = 0;   // seconds since the epoch; Alipay takes no payment after it
    };
    // The gateway address with the signed alipay.trade.page.pay request as its query.
    QString pagePayUrl(const PagePay &pay) const;

    // What a verified notification says about a trade.
    struct TradeState {
        QString outTradeNo;
        QString totalAmount;    // as sent: yuan with two decimals
        QString tradeStatus;
        QString refundFee;      // what was refunded so far, as sent; empty without a refund
        bool paid() const;      // TRADE_SUCCESS or TRADE_FINISHED
        // The whole amount went back to the buyer: a closed trade with a
        // refund, or a refund as large as the total.
        bool refundedInFull() const;
    };
    // Checks a notification's fields: Alipay's RSA2 signature over the rest,
    // this application's id and this merchant's seller id. The failure names
    // the check, never a value.
    Result<TradeState> verifyNotification(const Params &fields) const;

    // The trade as alipay.trade.query reports it, its reply's signature
    // verified; no value when Alipay knows no such trade.
    using QueryDone = std::function<void(const Result<std::optional<TradeState>> &)>;
    // Runs off the event loop; done is called on the thread that asked, not
    // after this object is gone. False when too many queries are under way.
    bool queryTrade(const QString &outTradeNo, QueryDone done);

    // The string that is signed: "k=v" pairs joined by "&", in key order,
    // values as they are (not encoded). Requests leave out empty values;
    // the check of a notification keeps them.
    static QByteArray signingString(const Params &params, bool skipEmpty);
    // The raw text of the reply's member named node (a JSON object), exactly
    // as it came, which is what Alipay signs; no value when there is none.
    static std::optional<QByteArray> rawMember(const QByteArray &reply, const QByteArray &node);

    // Amounts: "12.30" from 1230 cents, and back (at most two decimals).
    static QString formatCents(qint64 cents);
    static std::optional<qint64> parseCents(const QString &text);
    // A stored amount in yuan, rounded to whole cents.
    static qint64 centsOf(const QVariant &yuan);

private:
    Params signedRequest(const QString &method, const QByteArray &bizContent, const Params &extra) const;
    Result<std::optional<TradeState>> readQueryReply(const QString &outTradeNo, const Result<QByteArray> &reply) const;

    AlipayOptions m_options;
    const Clock &m_clock;
    RsaKey m_privateKey;
    RsaKey m_alipayKey;
    std::atomic<int> m_queued = 0;
    CurlJobs m_jobs; // last: destroyed first, so no query outlives the members it uses
};
