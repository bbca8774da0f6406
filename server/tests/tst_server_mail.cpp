// Mail over SMTP: the real server sends through libcurl to a real SMTP server
// on loopback (aiosmtpd, started by the suite), which writes what it accepted
// into a folder; over plain SMTP, STARTTLS and SMTPS.
#include "mail/Mailer.h"
#include "FixedClock.h"
#include "RawSockets.h"
#include "ServerHarness.h"
#include "TestCertificates.h"
#include "TiedProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <optional>

namespace {

const QString kFrom = QStringLiteral("noreply@yundo.test");
const QString kSentText = QStringLiteral("邮件发送失败，请稍后重试");

// aiosmtpd on a free loopback port; login "USER:PASSWORD" makes it insist on
// AUTH; tls ("--starttls" or "--smtps", a certificate and its key) on TLS.
class SmtpSink
{
public:
    bool start(const QString &login = {}, const QStringList &tls = {})
    {
        QStringList args{QStringLiteral(YUNDO_SMTP_SINK), m_dir.path()};
        if (!login.isEmpty())
            args << login;
        args << tls;
        tieToTestProcess(m_process);
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        m_process.waitForStarted(5000);
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
            const auto m = QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        qWarning().noquote() << "SMTP sink did not start:" << m_process.readAllStandardError();
        return false;
    }
    ~SmtpSink()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    QString url(const QString &scheme = QStringLiteral("smtp")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
    }
    // Every accepted mail as the sink wrote it, oldest first.
    QStringList mails() const { return files(QStringLiteral("*.txt")); }
    // Every accepted message as it arrived, oldest first.
    QStringList messages() const { return files(QStringLiteral("*.eml")); }

private:
    QStringList files(const QString &pattern) const
    {
        QStringList all;
        QDir dir(m_dir.path());
        for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all << QString::fromUtf8(file.readAll());
        }
        return all;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

QStringList smtpArgs(const QString &url, bool allowPlain = true)
{
    QStringList args{QStringLiteral("--smtp"), url, QStringLiteral("--mail-from"), kFrom};
    if (allowPlain)
        args << QStringLiteral("--smtp-allow-plain");
    return args;
}

// Registering with any code: 200 when the code is the mailed one, and
// "请先获取验证码" when no code was ever stored for the address.
HttpResult registerWith(ServerProcess &server, const QString &email, const QString &code)
{
    return server.post("/ssr-user/register", {{"email", email}, {"passWord", "secret-1"},
                                              {"deviceId", "dev-A"}, {"randomCode", code}});
}

// The message's own headers: who it is from and to, when it was made (the
// form mail programs parse, now), and an id of its own at the sender's domain.
void verifyHeaders(const QString &message, const QString &to)
{
    const auto header = [&](const QString &name) {
        return QRegularExpression(QStringLiteral("(?m)^%1: (.*)\r$").arg(name)).match(message).captured(1);
    };
    QCOMPARE(header(QStringLiteral("From")), QLatin1Char('<') + kFrom + QLatin1Char('>'));
    QCOMPARE(header(QStringLiteral("To")), QLatin1Char('<') + to + QLatin1Char('>'));
    const QDateTime date = QDateTime::fromString(header(QStringLiteral("Date")), Qt::RFC2822Date);
    QVERIFY2(date.isValid() && qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) <= 60,
             qPrintable(header(QStringLiteral("Date"))));
    static const QRegularExpression id(QStringLiteral("^<[0-9a-f]{32}@yundo\\.test>$"));
    QVERIFY2(id.match(header(QStringLiteral("Message-ID"))).hasMatch(), qPrintable(header(QStringLiteral("Message-ID"))));
}

} // namespace

class TestServerMail : public QObject
{
    Q_OBJECT

private slots:
    // The code mail reaches the recipient, with the subject and the code,
    // and the code it carries signs the account up; nothing goes to the outbox.
    void codeMailArrivesOverSmtp_data()
    {
        QTest::addColumn<QString>("login");
        QTest::newRow("no login") << QString();
        QTest::newRow("login from a file") << QStringLiteral("mailer:p4ss:word");
    }
    void codeMailArrivesOverSmtp()
    {
        QFETCH(QString, login);
        SmtpSink sink;
        QVERIFY(sink.start(login));
        QStringList args = smtpArgs(sink.url());
        QTemporaryFile loginFile;
        if (!login.isEmpty()) {
            QVERIFY(loginFile.open());
            loginFile.write(login.section(QLatin1Char(':'), 0, 0).toUtf8() + "\n"
                            + login.section(QLatin1Char(':'), 1).toUtf8() + "\n");
            loginFile.close();
            args << QStringLiteral("--smtp-login-file") << loginFile.fileName();
        }
        ServerProcess server;
        QVERIFY(server.start(args));

        const QString email = QStringLiteral("Alice@Example.com");
        const HttpResult sent = server.get("/ssr-user/registerEmail/" + seg(email));
        QCOMPARE(sent.code(), 200);
        const QStringList mails = sink.mails();
        QCOMPARE(mails.size(), 1);
        const QString mail = mails.first();
        QVERIFY2(mail.startsWith(QStringLiteral("Rcpt: Alice@Example.com\nFrom: noreply@yundo.test\n"
                                                "Subject: 云豆VPN 注册验证码\n\n")),
                 qPrintable(mail));
        verifyHeaders(sink.messages().value(0), email);
        if (QTest::currentTestFailed())
            return;
        const auto code = QRegularExpression(QStringLiteral("验证码是 (\\d{6})")).match(mail);
        QVERIFY2(code.hasMatch(), qPrintable(mail));
        QCOMPARE(registerWith(server, email, code.captured(1)).code(), 200);
        QVERIFY(server.mailsTo(email).isEmpty());
        QVERIFY(!server.log().contains(QStringLiteral("mail is not delivered")));
        if (!login.isEmpty())
            QVERIFY(!server.log().contains(QStringLiteral("p4ss")));
    }

    // The Date header in the form mail programs parse (RFC 5322: optional
    // weekday, English month, numeric zone), whatever the process's locale,
    // and holding the time the message was made.
    void messageDateHasTheMailFormInAnyLocale()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray message = Mailer::composeMessage(kFrom, QStringLiteral("alice@example.com"),
                                                          QStringLiteral("Betreff"), QStringLiteral("Text"));
        static const QRegularExpression date(QStringLiteral(
            R"(^Date: (?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), )?()"
            R"(\d{1,2} (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})\r\n)"));
        const auto match = date.match(QString::fromLatin1(message));
        QVERIFY2(match.hasMatch(), message.left(80).constData());
        const QDateTime sent = QDateTime::fromString(match.captured(1), Qt::RFC2822Date);
        QVERIFY2(sent.isValid(), qPrintable(match.captured(1)));
        QVERIFY2(qAbs(now.secsTo(sent)) <= 5, qPrintable(match.captured(1)));
    }

    // A message's Date header and its outbox file's name hold the time of
    // the clock the mailer was handed, not the machine's.
    void mailIsDatedByItsClock()
    {
        const FixedClock clock(QDateTime(QDate(2031, 7, 4), QTime(5, 6, 7, 89), QTimeZone::utc()));
        const QByteArray message = Mailer::composeMessage(kFrom, QStringLiteral("alice@example.com"),
                                                          QStringLiteral("Betreff"), QStringLiteral("Text"), clock);
        QVERIFY2(message.startsWith("Date: 04 Jul 2031 05:06:07 +0000\r\n"), message.left(80).constData());

        QTemporaryDir outbox;
        Mailer mailer(MailOptions{}, outbox.path(), clock);
        std::optional<Result<void>> outcome;
        mailer.send(QStringLiteral("alice@example.com"), QStringLiteral("Betreff"), QStringLiteral("Text"), {},
                    [&](const Result<void> &done) { outcome = done; });
        QVERIFY(outcome.has_value()); // the outbox answers at once
        QVERIFY2(*outcome, qPrintable(outcome->error()));
        const QStringList files = QDir(outbox.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().startsWith(QStringLiteral("20310704-050607-089-")), qPrintable(files.first()));
    }

    // Every way a mail can fail answers 503 and leaves no code to use.
    void failedMailLeavesNoCode_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("allowPlain");
        QTest::newRow("connection refused") << QStringLiteral("closed") << QStringLiteral("bob@example.com") << true;
        QTest::newRow("recipient rejected") << QStringLiteral("sink") << QStringLiteral("reject.bob@example.com") << true;
        QTest::newRow("no STARTTLS offered") << QStringLiteral("sink") << QStringLiteral("bob@example.com") << false;
        QTest::newRow("wrong login") << QStringLiteral("sink with login") << QStringLiteral("bob@example.com") << true;
    }
    void failedMailLeavesNoCode()
    {
        QFETCH(QString, where);
        QFETCH(QString, email);
        QFETCH(bool, allowPlain);
        SmtpSink sink;
        const HeldLoopbackPort closed; // refuses connections for as long as the case runs
        QString url = QStringLiteral("smtp://127.0.0.1:%1").arg(closed.port());
        if (where != QLatin1String("closed")) {
            QVERIFY(sink.start(where == QLatin1String("sink with login") ? QStringLiteral("mailer:right") : QString()));
            url = sink.url();
        }
        ServerProcess server;
        qputenv("YUNDO_SMTP_USER", "mailer");
        qputenv("YUNDO_SMTP_PASSWORD", "wrong");
        const bool started = server.start(smtpArgs(url, allowPlain));
        qunsetenv("YUNDO_SMTP_USER");
        qunsetenv("YUNDO_SMTP_PASSWORD");
        QVERIFY(started);

        const HttpResult sent = server.get("/ssr-user/registerEmail/" + seg(email));
        QCOMPARE(sent.code(), 503);
        QCOMPARE(sent.text(), kSentText);
        QVERIFY(sink.mails().isEmpty());
        const HttpResult reg = registerWith(server, email, QStringLiteral("000000"));
        QCOMPARE(reg.code(), 400);
        QCOMPARE(reg.text(), QStringLiteral("请先获取验证码"));
        QVERIFY(server.mailsTo(email).isEmpty());
        QVERIFY(!server.log().contains(email, Qt::CaseInsensitive));
    }

    // A reset whose mail to the owner failed is not granted: its value does
    // not log in and no link to set a password is left behind.
    void failedResetMailLeavesNoReset()
    {
        const HeldLoopbackPort closed;
        ServerProcess server;
        QCOMPARE(server.runTool({QStringLiteral("--add-user"), QStringLiteral("dora@example.com")}, "dora-pw\n"), 0);
        QVERIFY(server.sql(QStringLiteral("UPDATE users SET device_id = 'dev-D'")));
        QVERIFY(server.start(smtpArgs(QStringLiteral("smtp://127.0.0.1:%1").arg(closed.port()))));

        const HttpResult reset = server.get("/ssr-user/resetPassword/dora%40example.com/dev-D");
        QCOMPARE(reset.code(), 503);
        QCOMPARE(reset.text(), kSentText);
        QCOMPARE(server.post("/ssr-user/login", {{"email", "dora@example.com"}, {"passWord", "907381"}}).code(), 400);
        QCOMPARE(server.sqlValue(QStringLiteral("SELECT COUNT(*) FROM password_links")).toInt(), 0);
        QCOMPARE(server.post("/ssr-user/login", {{"email", "dora@example.com"}, {"passWord", "dora-pw"}}).code(), 200);
    }

    // A mail server that never answers holds up neither other requests nor,
    // beyond the time-out, the one that mails.
    void silentMailServerTimesOut()
    {
        QTcpServer silent; // accepted by the kernel, never answered
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ServerProcess server;
        QVERIFY(server.start(smtpArgs(QStringLiteral("smtp://127.0.0.1:%1").arg(silent.serverPort()))
                             << QStringLiteral("--smtp-timeout") << QStringLiteral("3")));
        QElapsedTimer timer;
        timer.start();
        const auto mailing = openConnection(server.port(), "GET /ssr/ssr-user/registerEmail/carol%40example.com HTTP/1.1\r\n"
                                                           "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QVERIFY(mailing);
        QTest::qWait(300);
        QElapsedTimer other;
        other.start();
        QCOMPARE(server.get("/app/version").code(), 200);
        QVERIFY2(other.elapsed() < 2000, "the event loop waited for the mail");
        const QByteArray reply = readToClose(mailing.get(), 15000);
        const qint64 took = timer.elapsed();
        QVERIFY2(reply.contains("\"statusCode\":503"), reply.constData());
        QVERIFY2(took >= 2500 && took <= 6000, qPrintable(QStringLiteral("answered after %1 ms").arg(took)));
    }

    // Mail goes over TLS, STARTTLS or TLS from the start, to a server whose
    // certificate an authority the mailer trusts has signed; to any other it
    // does not go.
    void mailGoesOverTls_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("STARTTLS") << QStringLiteral("--starttls") << true;
        QTest::newRow("SMTPS") << QStringLiteral("--smtps") << true;
        QTest::newRow("STARTTLS, certificate of no known authority") << QStringLiteral("--starttls") << false;
        QTest::newRow("SMTPS, certificate of no known authority") << QStringLiteral("--smtps") << false;
    }
    void mailGoesOverTls()
    {
        QFETCH(QString, mode);
        QFETCH(bool, trusted);
        TestCertificates certificates;
        QVERIFY2(certificates.isValid(), qPrintable(certificates.errorText()));
        const auto issued = certificates.issue(QStringLiteral("127.0.0.1"),
                                               trusted ? TestCertificates::Valid : TestCertificates::SelfSigned);
        QVERIFY2(issued.isValid(), qPrintable(certificates.errorText()));
        SmtpSink sink;
        QVERIFY(sink.start(QStringLiteral("mailer:tls-pw"), {mode, issued.certificate, issued.key}));
        Mailer::setTrustedCaForTesting(certificates.caCertificate());
        const auto trustSystem = qScopeGuard([] { Mailer::setTrustedCaForTesting({}); });

        MailOptions options;
        options.smtpUrl = sink.url(mode == QLatin1String("--smtps") ? QStringLiteral("smtps") : QStringLiteral("smtp"));
        options.from = kFrom;
        options.user = QStringLiteral("mailer");
        options.password = QStringLiteral("tls-pw");
        options.timeoutSeconds = 10;
        QTemporaryDir outbox;
        Mailer mailer(options, outbox.path());
        std::optional<Result<void>> outcome;
        mailer.send(QStringLiteral("erin@example.com"), QStringLiteral("Betreff"), QStringLiteral("über TLS"), {},
                    [&](const Result<void> &done) { outcome = done; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 15000);
        QCOMPARE(bool(*outcome), trusted);
        if (!trusted) {
            QVERIFY(sink.mails().isEmpty());
            return;
        }
        QCOMPARE(sink.mails().size(), 1);
        QVERIFY2(sink.mails().first().startsWith(QStringLiteral("Rcpt: erin@example.com\nFrom: noreply@yundo.test\n"
                                                                "Subject: Betreff\n\nüber TLS")),
                 qPrintable(sink.mails().first()));
        verifyHeaders(sink.messages().value(0), QStringLiteral("erin@example.com"));
    }

    // Without --smtp the outbox stays, and the log says mail is not delivered;
    // a login on the command line, or an address that is not SMTP, is refused.
    void outboxAndOptions()
    {
        ServerProcess server;
        QVERIFY(server.start());
        QVERIFY(server.log().contains(QStringLiteral("mail is not delivered")));
        QCOMPARE(server.get("/ssr-user/registerEmail/dave%40example.com").code(), 200);
        QVERIFY(!server.lastCodeFor(QStringLiteral("dave@example.com")).isEmpty());
        server.stop();

        const QList<QStringList> refused{
            {QStringLiteral("--smtp"), QStringLiteral("smtp://user:secret@127.0.0.1:25"), QStringLiteral("--mail-from"), kFrom},
            {QStringLiteral("--smtp"), QStringLiteral("http://127.0.0.1:25"), QStringLiteral("--mail-from"), kFrom},
            {QStringLiteral("--smtp"), QStringLiteral("smtp://127.0.0.1:25")},
        };
        for (const QStringList &args : refused)
            QVERIFY2(server.runTool(args) != 0, qPrintable(args.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestServerMail)
#include "tst_server_mail.moc"
