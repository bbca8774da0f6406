#pragma once

#include "foundation/Clock.h"
#include "foundation/CurlJobs.h"
#include "foundation/Result.h"
#include "mail/MailOptions.h"
#include "mail/Outbox.h"

#include <QObject>
#include <QString>

#include <functional>

// Sends mail without holding up the event loop. Over SMTP each message is
// handed to libcurl on a thread of its own pool, and the outcome comes back
// on the thread that asked (the event loop, or a database worker). Without SMTP, mail is written to the
// outbox, and the outcome is immediate.
class Mailer : public QObject
{
    Q_OBJECT

public:
    // The clock dates each message and names each outbox file.
    Mailer(MailOptions options, QString outboxFolder, const Clock &clock = Clock::system(),
           QObject *parent = nullptr);
    ~Mailer() override; // waits for deliveries under way, each bounded by its time-out

    bool delivers() const { return !m_options.smtpUrl.isEmpty(); }

    using Done = std::function<void(const Result<void> &)>;
    // fields: extra lines of the outbox file (the code, the link); the text carries them for SMTP.
    void send(const QString &to, const QString &subject, const QString &text, const Outbox::Fields &fields,
              Done done);

    // Certificate authorities (a PEM file) that TLS to the mail server trusts
    // instead of the system's, for tests with a mail server of their own;
    // empty again: the system's.
    static void setTrustedCaForTesting(const QString &pemFile);

    // The message as it goes over SMTP: UTF-8 headers and text, base64 bodies,
    // dated by the clock.
    static QByteArray composeMessage(const QString &from, const QString &to, const QString &subject,
                                     const QString &text, const Clock &clock = Clock::system());

private:
    Result<void> deliver(CURL *curl, const QString &to, const QByteArray &message) const;

    MailOptions m_options;
    const Clock &m_clock;
    Outbox m_outbox;
    CurlJobs m_jobs; // last: destroyed first, so no delivery outlives the options it reads
};
