#pragma once

#include <QByteArray>
#include <QString>

// Alipay's computer-website payment, when an application id is set. The keys
// are the files' contents, read at start; they are never logged.
struct AlipayOptions {
    QString gatewayUrl = QStringLiteral("https://openapi.alipay.com/gateway.do");
    QString appId;                                 // empty: no Alipay
    QString sellerId;                              // the merchant's id, which a notification's seller_id must be
    QByteArray privateKey;                         // the application's private key (PEM or base64 DER)
    QByteArray alipayPublicKey;                    // Alipay's public key, for notifications and replies
    int timeoutSeconds = 10;                       // for one trade query
    bool enabled() const { return !appId.isEmpty(); }
};
