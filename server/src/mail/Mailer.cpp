/*
 * Turns a message into MIME text and passes it to an SMTP server through libcurl, or to the outbox
 * when no server is set. The calling thread picks the route, checks the addresses and composes the
 * whole message, so the queued job needs only its own copies of the recipient and the bytes. On
 * the pool thread the job sets up one transfer, and libcurl pulls the message through a read
 * callback. Success or a failure text then goes to the caller's callback.
 */
#include "mail/Mailer.h"

#include "foundation/Crypto.h"

#include <QFile>
#include <curl/curl.h>

#include <cstring>

namespace {

// A header value as an RFC 2047 encoded word when it is not plain ASCII.
QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    bool ascii = true;
    for (const char c : utf8)
        ascii = ascii && c >= 0x20 && c < 0x7f;
    // Control characters count as not plain too, so a line break in a subject is encoded and
    // cannot start another header. "é" is the bytes C3 A9 and becomes "=?UTF-8?B?w6k=?=".
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// An address that cannot break out of its header or SMTP command.
bool isSafeAddress(const QString &address)
{
    for (const QChar c : address) {
        // Addresses are later wrapped in angle brackets, so a bracket, space or line break inside
        // one would end it early.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return address.contains(QLatin1Char('@'));
}

struct Upload {
    // Borrowed: the bytes must stay alive and unchanged until the transfer ends.
    const QByteArray *data;
    qsizetype offset = 0;
};

size_t readUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const size_t left = size_t(upload->data->size() - upload->offset);
    // With 100 bytes left and room for 64, the calls return 64, then 36, then 0, which tells
    // libcurl the message is complete.
    const size_t n = std::min(left, size * count);
    std::memcpy(buffer, upload->data->constData() + upload->offset, n);
    upload->offset += qsizetype(n);
    return n;
}

} // namespace

Mailer::Mailer(MailOptions options, QString outboxFolder, const Clock &clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(clock), m_outbox(std::move(outboxFolder), clock),
      m_jobs(4)
{
}

Mailer::~Mailer() = default;

namespace {
QString g_trustedCa;
} // namespace

void Mailer::setTrustedCaForTesting(const QString &pemFile)
{
    g_trustedCa = pemFile;
}

void Mailer::send(const QString &to, const QString &subject, const QString &text, const Outbox::Fields &fields,
                  Done done)
{
    // This route and the address failure below call done before send returns; only the SMTP route
    // calls it later.
    if (!delivers())
        return done(m_outbox.send(to, subject, text, fields));
    if (!isSafeAddress(to) || !isSafeAddress(m_options.from))
        return done(failure(QStringLiteral("unusable mail address")));
    const QByteArray message = composeMessage(m_options.from, to, subject, text, m_clock);
    m_jobs.run("smtp,smtps", m_options.timeoutSeconds,
               [this, to, message](CURL *curl) { return deliver(curl, to, message); }, std::move(done));
}

QByteArray Mailer::composeMessage(const QString &from, const QString &to, const QString &subject, const QString &text,
                                  const Clock &clock)
{
    // English names and a numeric zone ("+0000"), whatever the locale.
    const QString date = clock.now().toUTC().toString(Qt::RFC2822Date);
    const QByteArray domain = from.section(QLatin1Char('@'), 1).toUtf8();
    QByteArray message;
    message += "Date: " + date.toLatin1() + "\r\n";
    message += "From: <" + from.toUtf8() + ">\r\n";
    message += "To: <" + to.toUtf8() + ">\r\n";
    message += "Subject: " + headerText(subject) + "\r\n";
    message += "Message-ID: <" + Crypto::randomBytes(16).toHex() + "@" + domain + ">\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray body = text.toUtf8().toBase64();
    // MIME limits encoded lines to 76 characters. A text of 200 bytes encodes to 268 characters,
    // sent as three lines of 76 and one of 40; an empty text adds no line.
    for (qsizetype at = 0; at < body.size(); at += 76)
        message += body.mid(at, 76) + "\r\n";
    return message;
}

// Runs on a pool thread: one SMTP transaction, all of it within the time-out.
Result<void> Mailer::deliver(CURL *curl, const QString &to, const QByteArray &message) const
{
    if (!curl)
        return failure(QStringLiteral("cannot start an SMTP transfer"));
    const QByteArray url = m_options.smtpUrl.toUtf8();
    const QByteArray from = '<' + m_options.from.toUtf8() + '>';
    const QByteArray rcpt = '<' + to.toUtf8() + '>';
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray password = m_options.password.toUtf8();
    // libcurl keeps only the pointer to this list, so it is freed after the transfer has run,
    // whether or not that succeeded.
    curl_slist *recipients = curl_slist_append(nullptr, rcpt.constData());
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // smtp:// insists on STARTTLS unless plain mail was allowed; smtps:// is TLS from the start.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, m_options.allowPlain ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    const QByteArray trustedCa = QFile::encodeName(g_trustedCa);
    if (!trustedCa.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCa.constData());
    // Without a login name no credentials are set, and a configured password is ignored.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    const CURLcode code = curl_easy_perform(curl);
    // Stays 0 in the failure text when the server never replied, for instance when the connection
    // failed.
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(recipients);
    if (code != CURLE_OK)
        return failure(QStringLiteral("SMTP delivery failed: %1 (reply %2)")
                           .arg(QString::fromUtf8(curl_easy_strerror(code)))
                           .arg(response));
    return {};
}
