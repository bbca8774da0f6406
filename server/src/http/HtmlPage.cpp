/*
 * Builds the server's own HTML pages and reads the forms posted to it. Both form readers turn "+"
 * into a blank before percent-decoding, but differ on a repeated name: formField() takes the first
 * value, formFields() refuses the whole body.
 */
#include "http/HtmlPage.h"

#include <QUrlQuery>

HttpResponse htmlPage(int status, const QString &title, const QString &body)
{
    // Both texts go into one arg() call, which fills the markers in a single pass; chained calls
    // would also replace a "%2" that came in with the title.
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%1</title><style>"
            "body{font-family:sans-serif;background:#f5f5f5;margin:0;padding:40px}"
            ".card{max-width:420px;margin:auto;background:#fff;border-radius:12px;padding:28px;"
            "box-shadow:0 2px 12px rgba(0,0,0,.1)}h1{font-size:22px}"
            "button{background:#f5c518;border:0;border-radius:8px;padding:12px 28px;font-size:16px;cursor:pointer}"
            "input{display:block;margin:8px 0 16px;padding:8px;width:90%}"
            "td{padding:4px 12px 4px 0}</style></head><body><div class=\"card\"><h1>%1</h1>%2</div></body></html>")
            .arg(title.toHtmlEscaped(), body);
    return HttpResponse{status, "text/html; charset=utf-8", html.toUtf8(),
                        {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}}};
}

QString formField(const QByteArray &body, const QString &name)
{
    // "+" stands for a blank in a form body; QUrlQuery leaves it as it is.
    QByteArray spaced = body;
    // Must come before decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    spaced.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(spaced));
    // A missing field and an empty one both give an empty string.
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

std::optional<QMap<QString, QString>> formFields(const QByteArray &body)
{
    QByteArray spaced = body;
    spaced.replace('+', ' ');
    QMap<QString, QString> fields;
    const QUrlQuery query(QString::fromUtf8(spaced));
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        // Names are compared after decoding, so "%61=1&a=2" counts as a repeat.
        if (fields.contains(name))
            return std::nullopt;
        fields.insert(name, value);
    }
    return fields;
}
