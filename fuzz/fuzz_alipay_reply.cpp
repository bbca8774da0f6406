// What the backend reads from Alipay: the raw text of the member its reply
// signs, an application/x-www-form-urlencoded notification, and amounts.
// Input: any bytes, read as each of them.
#include "FuzzSupport.h"

#include "payments/AlipayGateway.h"
#include "http/HtmlPage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceConsole();
    const QByteArray input = FuzzSupport::bytes(data, size);

    const QByteArray node = QByteArrayLiteral("alipay_trade_query_response");
    const std::optional<QByteArray> raw = AlipayGateway::rawMember(input, node);
    if (raw && (!raw->startsWith('{') || !input.contains(*raw)))
        std::abort();
    // A well-formed reply's member is found, and reads as the same object
    // (escapes aside: a key written with them is not the name, and is not found).
    const QJsonDocument whole = QJsonDocument::fromJson(input);
    if (whole.isObject() && whole.object().value(QString::fromLatin1(node)).isObject()
        && whole.object().keys().count(QString::fromLatin1(node)) == 1 && !input.contains('\\')) {
        if (!raw || QJsonDocument::fromJson(*raw).object() != whole.object().value(QString::fromLatin1(node)).toObject())
            std::abort();
    }

    (void)formFields(input);

    const QString text = QString::fromUtf8(input.left(32));
    if (const std::optional<qint64> cents = AlipayGateway::parseCents(text)) {
        if (*cents < 0 || AlipayGateway::parseCents(AlipayGateway::formatCents(*cents)) != cents)
            std::abort();
    }
    return 0;
}
