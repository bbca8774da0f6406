// Accounts: e-mail codes, sign-up, login, device-verified password reset.
#include "ApiServer.h"

#include "Crypto.h"
#include "RouteSupport.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

using namespace RouteSupport;

namespace {

// Seconds, like the other three constants here, which are added to or compared with now().
constexpr qint64 kMaxLoginDelay = 3600;
constexpr qint64 kFirstLoginDelay = 30;
// Not shorter than kMaxLoginDelay, so the expiry handed to storeFailures cannot fall before the
// end of the longest lock.
constexpr qint64 kForgetFailuresAfter = 3600;
// Window for the count per address and source in resetPassword; the count per source there uses
// the configured throttle window.
constexpr qint64 kResetWindow = 3600;

struct Credentials {
    QString email;
    QString password;
};

// The e-mail and password members of a login or sign-up body, or the reply that refuses them.
std::optional<Credentials> credentialsOf(const QJsonObject &body, Reply *refusal)
{
    // Read first, so a body lacking both members is refused over the e-mail. The refusal is filled
    // in by stringMember and means something only when no value comes back.
    const auto email = stringMember(body, QStringLiteral("email"), refusal);
    if (!email)
        return std::nullopt;
    const auto password = stringMember(body, QStringLiteral("passWord"), refusal);
    if (!password)
        return std::nullopt;
    return Credentials{*email, *password};
}

Reply loginLocked()
{
    return fail(Status::TooMany, QStringLiteral("登录失败次数过多，请稍后再试"));
}

} // namespace

// Stores only the SHA-256 of a new token and returns the token itself, so the caller's reply is
// the one place that gets the plain text. An empty string means the row could not be stored;
// callers answer busy.
QString ApiServer::issueToken(qint64 userId)
{
    const QString token = Crypto::newToken();
    const qint64 issued = now();
    // The cast makes the day count multiply in 64 bits: 30 days give 2592000 seconds.
    if (!m_repo.insertToken(Crypto::sha256Hex(token), userId, issued,
                            issued + qint64(m_options.tokenLifetimeDays) * 86400, m_options.keepTokens))
        return {};
    return token;
}

// Checks run before the mail counters are touched, so a malformed, registered or too early request
// uses up no mail allowance. The code is stored only once its mail is written: a failed mail
// leaves the previous code and its sending time as they were.
Reply ApiServer::registerEmail(const QString &email, const QString &source)
{
    if (!Repository::isPlausibleEmail(email))
        return fail(Status::BadRequest, QStringLiteral("邮箱格式不正确"));
    if (m_repo.accountByEmail(email))
        return fail(Status::Conflict, QStringLiteral("该邮箱已注册，请直接登录"));

    const QString key = Repository::emailKey(email);
    std::optional<CodeRecord> last;
    if (!m_repo.code(key, &last))
        return busy();
    const Reply tooSoon = fail(Status::TooMany, QStringLiteral("验证码发送过于频繁，请稍后再试"));
    // With an interval of 60, a code sent at 1000 blocks requests through 1059; at 1060 the
    // comparison is 1000 > 1000 and a new one goes out.
    if (last && last->sentAt > now() - m_options.codeIntervalSeconds)
        return tooSoon;
    // Mails are limited per sender and overall, so no one turns the server into a mail cannon.
    const qint64 window = m_options.throttleWindowSeconds;
    // The order matters: || stops at a source over its own limit, so its further requests do not
    // eat into the overall allowance shared by everyone.
    if (m_repo.hit(keyed(QStringLiteral("code-mail-source"), source), now(), window) > m_options.codeMailsPerSource
        || m_repo.hit(keyed(QStringLiteral("code-mail-all"), {}), now(), window) > m_options.codeMailsOverall)
        return tooSoon;

    const QString code = Crypto::newDigits(6);
    if (!writeMail(email.trimmed(), code))
        return fail(Status::Unavailable, QStringLiteral("验证码发送失败，请稍后再试"));
    // The address key is hashed together with the code, so a code mailed to one address does not
    // match under another. registerAccount must build exactly the same string.
    if (!m_repo.storeCode(key, keyed(QStringLiteral("code"), key + QLatin1Char(':') + code), now(),
                          now() + m_options.codeLifetimeSeconds))
        return busy();
    qInfo() << "verification code mailed";
    return Reply{Status::Ok, QStringLiteral("验证码已发送，请查收邮件"), QJsonValue::Null};
}

// Leaves the mail as a text file in the outbox directory; true means the file is complete under
// its final name, not that anything was delivered.
bool ApiServer::writeMail(const QString &address, const QString &code)
{
    QDir outbox(m_options.dataDir + QStringLiteral("/outbox"));
    if (!outbox.exists() && !QDir().mkpath(outbox.path()))
        return false;
    // Owner only, because the files hold addresses and codes in plain text. Set on each call, so a
    // directory that already existed is tightened too.
    QFile::setPermissions(outbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The UTC time down to milliseconds makes names sort by age; 4 random bytes, 8 hex digits,
    // keep two mails of the same millisecond apart.
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
        + QLatin1Char('-') + QString::fromLatin1(Crypto::randomBytes(4).toHex()) + QStringLiteral(".txt");
    // QSaveFile writes to a temporary file and renames it on commit, so whoever reads the outbox
    // does not pick up half a mail.
    QSaveFile file(outbox.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The three-argument arg() replaces all markers in one pass, so a "%2" inside the address
    // stays as typed. Minutes are rounded down: 600 seconds read as 10, 90 as 1.
    const QString text = QStringLiteral("To: %1\nSubject: 云豆VPN 注册验证码\nCode: %2\n\n"
                                        "您的注册验证码是 %2，%3 分钟内有效。\n")
                             .arg(address, code, QString::number(m_options.codeLifetimeSeconds / 60));
    file.write(text.toUtf8());
    // Also false when the write above failed, which is why its result is not looked at there.
    return file.commit();
}

// Works in two halves: all checks run here, then the password is hashed through offload and the
// account is created when the hash comes back. Each path must call respond exactly once.
void ApiServer::registerAccount(const QJsonObject &body, const QString &source, const Respond &respond)
{
    Reply refusal;
    const std::optional<Credentials> credentials = credentialsOf(body, &refusal);
    if (!credentials)
        return respond(refusal);
    const auto &[email, password] = *credentials;
    const auto code = stringMember(body, QStringLiteral("randomCode"), &refusal);
    if (!code)
        return respond(refusal);
    // A missing member is refused, but an explicit null is accepted and means an account without a
    // device, which resetPassword will refuse.
    const QJsonValue device = body.value(QStringLiteral("deviceId"));
    if (device.isUndefined())
        return respond(fail(Status::BadRequest, QStringLiteral("缺少参数：deviceId")));
    if (!device.isNull() && !(device.isString() && isPlausibleDeviceId(device.toString())))
        return respond(fail(Status::BadRequest, QStringLiteral("参数格式错误：deviceId")));

    if (!Repository::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    if (password.isEmpty() || password.size() > 128)
        return respond(fail(Status::BadRequest, QStringLiteral("密码长度应为1到128个字符")));
    if (m_repo.accountByEmail(email))
        return respond(fail(Status::Conflict, QStringLiteral("该邮箱已注册，请直接登录")));
    if (passwordWorkersFull())
        return respond(busy()); // before the code check, which would spend an attempt

    // Wrong codes are counted per source too, so guessing across many addresses is slow.
    const QString checksKey = keyed(QStringLiteral("code-check-source"), source);
    // Only looks at the count; it grows below when a code is wrong, so correct codes cost a source
    // nothing.
    if (m_repo.hits(checksKey, now(), m_options.throttleWindowSeconds) >= m_options.codeChecksPerSource)
        return respond(tooOften());

    const QString key = Repository::emailKey(email);
    std::optional<CodeRecord> stored;
    if (!m_repo.code(key, &stored))
        return respond(busy());
    if (!stored)
        return respond(fail(Status::BadRequest, QStringLiteral("请先获取验证码")));
    // A code is already expired in the second that equals expiresAt.
    if (stored->expiresAt <= now())
        return respond(fail(Status::BadRequest, QStringLiteral("验证码已过期，请重新获取")));
    if (stored->attempts >= m_options.codeMaxAttempts)
        return respond(fail(Status::BadRequest, QStringLiteral("验证码错误次数过多，请重新获取")));
    // Same string as in registerEmail, with blanks around a pasted code dropped first.
    const QString given = keyed(QStringLiteral("code"), key + QLatin1Char(':') + code->trimmed());
    if (!Crypto::constantTimeEquals(stored->codeHash.toLatin1(), given.toLatin1())) {
        m_repo.countCodeAttempt(key);
        m_repo.hit(checksKey, now(), m_options.throttleWindowSeconds);
        return respond(fail(Status::BadRequest, QStringLiteral("验证码错误")));
    }

    // Plain copies for the lambdas: email and password are bindings into a local that is gone when
    // the work runs, and C++17 lambdas cannot capture structured bindings.
    const QString address = email;
    const QString secret = password;
    const QVariant deviceId = device.isNull() ? QVariant() : QVariant(device.toString());
    const bool queued = offload([secret] { return QVariant(Crypto::hashPassword(secret)); },
                                [this, address, deviceId, respond](const QVariant &hash) {
                                    const qint64 userId = m_repo.createAccount(
                                        address, hash.toString(), deviceId, now(),
                                        now() + qint64(m_options.trialDays) * 86400);
                                    // The earlier look-up cannot settle this: another sign-up for
                                    // the address may have finished while the hash was being made.
                                    if (userId < 0)
                                        return respond(fail(Status::Conflict, QStringLiteral("该邮箱已注册，请直接登录")));
                                    const QString token = issueToken(userId);
                                    if (token.isEmpty())
                                        return respond(busy());
                                    qInfo().noquote() << "account" << userId << "registered";
                                    respond(Reply{Status::Ok, QStringLiteral("注册成功"), token});
                                });
    if (!queued)
        respond(busy());
}

// Counts a failed login under the key and locks it once the free failures are spent:
// 30 s at first, doubling with each further failure up to an hour.
void ApiServer::countLoginFailure(const QString &key, int freeFailures, qint64 at)
{
    FailureRecord record;
    if (!m_repo.failures(key, at, &record))
        return;
    ++record.failures;
    // Drops the old lock, so below the free limit a failure is counted without any delay.
    record.lockedUntil = 0;
    if (record.failures >= freeFailures) {
        // With 5 free failures the 5th locks for 30 s, the 6th for 60 s and the 11th for 1920 s;
        // the 12th would give 3840 s and is cut to 3600. Capping the shift at 10 keeps a large
        // count from overflowing it.
        const int steps = std::min(record.failures - freeFailures, 10);
        record.lockedUntil = at + std::min(kFirstLoginDelay << steps, kMaxLoginDelay);
    }
    m_repo.storeFailures(key, record, at + kForgetFailuresAfter);
}

void ApiServer::login(const QJsonObject &body, const QString &source, const Respond &respond)
{
    Reply refusal;
    const std::optional<Credentials> credentials = credentialsOf(body, &refusal);
    if (!credentials)
        return respond(refusal);
    const auto &[email, password] = *credentials;
    // Turned away before any lookup, so a flood costs the event loop next to nothing.
    if (passwordWorkersFull())
        return respond(busy());

    // Failures are counted per address and source, whether or not the address
    // has an account, so the delay tells nothing about which are registered and
    // a stranger's failures never lock the owner out elsewhere. A second count
    // per source slows one source trying many addresses.
    const QString accountKey = keyed(QStringLiteral("login"), Repository::emailKey(email) + QLatin1Char('|') + source);
    const QString sourceKey = keyed(QStringLiteral("login-source"), source);
    FailureRecord perAccount;
    FailureRecord perSource;
    if (!m_repo.failures(accountKey, now(), &perAccount) || !m_repo.failures(sourceKey, now(), &perSource))
        return respond(busy());
    // Attempts during a lock are turned away uncounted, so they do not lengthen it.
    if (perAccount.lockedUntil > now() || perSource.lockedUntil > now())
        return respond(loginLocked());

    const std::optional<AccountRecord> account =
        Repository::isPlausibleEmail(email) ? m_repo.accountByEmail(email) : std::nullopt;
    // An unknown address is checked against the dummy hash, so it goes through a password
    // verification like a registered one.
    const QString stored = account ? m_repo.passwordHash(account->id).value_or(QString()) : m_dummyHash;
    // Shared by the over-long password path and the worker's result. It captures by value because
    // it may run after login has returned.
    const auto finish = [this, account, accountKey, sourceKey, respond](bool matches) {
        if (!matches || !account) {
            countLoginFailure(accountKey, m_options.loginFailuresBeforeDelay, now());
            countLoginFailure(sourceKey, m_options.sourceFailuresBeforeDelay, now());
            qInfo() << "login refused";
            return respond(fail(Status::BadRequest, QStringLiteral("邮箱或密码错误")));
        }
        // The count per source stays: otherwise a source could log in to an account of its own now
        // and then to wipe out its failures on other addresses.
        m_repo.clearFailures(accountKey);
        const QString token = issueToken(account->id);
        if (token.isEmpty())
            return respond(busy());
        qInfo().noquote() << "account" << account->id << "logged in";
        respond(Reply{Status::Ok, QStringLiteral("登录成功"), token});
    };
    // Skips the costly verification but still counts as a failure with the usual answer. Sign-up
    // accepts at most 128 characters.
    if (password.size() > 1024)
        return finish(false);

    const QString given = password;
    if (!offload([given, stored] { return QVariant(Crypto::verifyPassword(given, stored)); },
                 [finish](const QVariant &matches) { finish(matches.toBool()); }))
        respond(busy());
}

// Sets the password configured in the options, not one from the request, once the given device id
// equals the one stored at sign-up.
void ApiServer::resetPassword(const QString &email, const QString &deviceId, const QString &source,
                              const Respond &respond)
{
    if (!Repository::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    if (passwordWorkersFull())
        return respond(busy());
    const qint64 window = m_options.throttleWindowSeconds;
    // Both counts are taken before the account is looked up, so refused attempts count as well. A
    // source over its own limit does not reach the second counter.
    if (m_repo.hit(keyed(QStringLiteral("reset-source"), source), now(), window) > m_options.resetsPerSource
        || m_repo.hit(keyed(QStringLiteral("reset"), Repository::emailKey(email) + QLatin1Char('|') + source), now(),
                      kResetWindow)
            > m_options.resetsPerAccountAndSource)
        return respond(tooOften());

    // One answer for an unknown address, an account without a device and a wrong device, so the
    // reply does not tell them apart.
    const Reply refused = fail(Status::BadRequest, QStringLiteral("邮箱未注册或当前设备不是注册设备，无法重置密码"));
    const std::optional<AccountRecord> account = m_repo.accountByEmail(email);
    // An account registered without a device id cannot be reset from any device.
    if (!account || account->deviceId.isEmpty() || !isPlausibleDeviceId(deviceId)
        || !Crypto::constantTimeEquals(account->deviceId.toUtf8(), deviceId.toUtf8()))
        return respond(refused);

    const qint64 userId = account->id;
    const QString newPassword = m_options.resetPassword;
    const bool queued = offload([newPassword] { return QVariant(Crypto::hashPassword(newPassword)); },
                                [this, userId, respond](const QVariant &hash) {
                                    if (!m_repo.setPasswordEndingSessions(userId, hash.toString()))
                                        return respond(busy());
                                    qInfo().noquote() << "account" << userId << "password reset";
                                    respond(Reply{Status::Ok, QStringLiteral("密码重置成功"), QJsonValue::Null});
                                });
    if (!queued)
        respond(busy());
}
