/*
 * Answers the account requests: mailing a sign-up code, registering, logging in and resetting a
 * password, plus issuing and looking up session tokens. Each request first passes cheap checks and
 * throttle counts; the slow password hashing then goes to the workers, whose completion callback
 * updates the stores and sends the reply. Registration succeeds only after requestCode has stored
 * a code for the same address, because both build the same keyed hash. Throttle entries and codes
 * are stored under or as HMACs made with m_secret, and tokens as SHA-256 hashes. Login and reset
 * use the first source, so the source list must not be empty.
 */
#include "AccountController.h"

#include "CodeStore.h"
#include "Crypto.h"
#include "Outbox.h"
#include "PasswordWorkers.h"
#include "RouteSupport.h"
#include "ThrottleStore.h"

#include <QRegularExpression>

using namespace RouteSupport;

namespace {

// Times here are in seconds. The longest lock must not exceed kForgetFailuresAfter, or the failure
// record would expire while its lock still had time to run.
constexpr qint64 kMaxLoginDelay = 3600;
constexpr qint64 kFirstLoginDelay = 30;
constexpr qint64 kForgetFailuresAfter = 3600;
constexpr qint64 kResetWindow = 3600;

struct Credentials {
    QString email;
    QString password;
};

// The e-mail and password members of a login or sign-up body, or the reply that refuses them.
std::optional<Credentials> credentialsOf(const QJsonObject &body, Reply *refusal)
{
    // Stops at the first bad member, so refusal describes one problem and has meaning only when
    // nothing is returned.
    const auto email = stringMember(body, QStringLiteral("email"), refusal);
    if (!email)
        return std::nullopt;
    // JSON member names are case-sensitive, so clients must send passWord with the capital W.
    const auto password = stringMember(body, QStringLiteral("passWord"), refusal);
    if (!password)
        return std::nullopt;
    return Credentials{*email, *password};
}

Reply loginLocked()
{
    return fail(Status::TooMany, QStringLiteral("登录失败次数过多，请稍后再试"));
}

Reply alreadyRegistered()
{
    return fail(Status::Conflict, QStringLiteral("该邮箱已注册，请直接登录"));
}

} // namespace

// Construction performs one full password hash on the calling thread. The hashed token is random
// and kept nowhere, so no known password matches the dummy.
AccountController::AccountController(AccountStore &accounts, CodeStore &codes, ThrottleStore &throttles,
                                     PasswordWorkers &workers, Outbox &outbox, AccountLimits limits, QByteArray secret)
    : m_accounts(accounts),
      m_codes(codes),
      m_throttles(throttles),
      m_workers(workers),
      m_outbox(outbox),
      m_limits(std::move(limits)),
      m_secret(std::move(secret)),
      // Unknown addresses are checked against this, so they cost what a real account costs.
      m_dummyHash(Crypto::hashPassword(Crypto::newToken()))
{
}

// The kind keeps the uses apart: the same address under login and under reset gives unrelated
// keys. No kind contains a colon, so two different pairs cannot join into the same text. Changing
// m_secret orphans the current counters and makes outstanding codes fail.
QString AccountController::keyed(const QString &kind, const QString &value) const
{
    return Crypto::hmacSha256Hex(m_secret, kind + QLatin1Char(':') + value);
}

// Records a hit for every source and reports whether any count exceeds the limit: with a limit of
// 3, a count of 3 passes and 4 is over. A store error ends the loop early, leaving the hits
// already recorded in place.
Result<bool> AccountController::overLimit(const QString &kind, const QStringList &sources, int limit, qint64 window)
{
    bool over = false;
    for (const QString &source : sources) {
        const Result<qint64> hits = m_throttles.hit(keyed(kind, source), now(), window);
        if (!hits)
            return failure(hits.error());
        // No early exit here, so the remaining sources are still counted once one is over.
        over = over || *hits > limit;
    }
    return over;
}

Result<std::optional<AccountRecord>> AccountController::accountForToken(const QByteArray &tokenHeader) const
{
    static const QRegularExpression tokenShape(QStringLiteral("^[0-9a-f]{64}$"));
    const QString token = QString::fromLatin1(tokenHeader).trimmed();
    // A header that is not 64 lowercase hex digits cannot be a token, so it yields a successful
    // result with no account, without asking the store. An error therefore means that the lookup
    // itself failed.
    if (!tokenShape.match(token).hasMatch())
        return std::optional<AccountRecord>();
    return m_accounts.accountByToken(Crypto::sha256Hex(token), now());
}

// Only the hash is stored; the plain token exists in the returned value alone and cannot be
// recovered later.
Result<QString> AccountController::issueToken(qint64 userId)
{
    const QString token = Crypto::newToken();
    const qint64 issued = now();
    // The cast makes the multiplication 64-bit; as a 32-bit int it would overflow beyond 24855
    // days. A 30-day lifetime adds 2592000 seconds.
    if (Result<void> stored = m_accounts.insertToken(Crypto::sha256Hex(token), userId, issued,
                                                     issued + qint64(m_limits.tokenLifetimeDays) * 86400,
                                                     m_limits.keepTokens);
        !stored)
        return failure(stored.error());
    return token;
}

// The checks run from the address itself to the shared mail budget, and a code is generated only
// when all of them pass.
Reply AccountController::requestCode(const QString &email, const QStringList &sources)
{
    if (!AccountStore::isPlausibleEmail(email))
        return fail(Status::BadRequest, QStringLiteral("邮箱格式不正确"));
    const auto existing = m_accounts.accountByEmail(email);
    if (!existing)
        return busy();
    if (*existing)
        return alreadyRegistered();

    const QString key = AccountStore::emailKey(email);
    const Result<std::optional<CodeRecord>> last = m_codes.code(key);
    if (!last)
        return busy();
    const Reply tooSoon = fail(Status::TooMany, QStringLiteral("验证码发送过于频繁，请稍后再试"));
    // With an interval of 60, a code sent at 1000 blocks requests until 1059; at 1060 the next one
    // may go out.
    if (*last && (*last)->sentAt > now() - m_limits.codeIntervalSeconds)
        return tooSoon;
    // Mails are limited per sender and overall, so no one turns the server into a mail cannon.
    const qint64 window = m_limits.throttleWindowSeconds;
    // Counted before the overall limit, so a source that is already over its own limit does not
    // use up the budget shared by everyone.
    const Result<bool> perSource = overLimit(QStringLiteral("code-mail-source"), sources, m_limits.codeMailsPerSource, window);
    if (!perSource)
        return busy();
    if (*perSource)
        return tooSoon;
    const Result<qint64> overall = m_throttles.hit(keyed(QStringLiteral("code-mail-all"), {}), now(), window);
    if (!overall)
        return busy();
    if (*overall > m_limits.codeMailsOverall)
        return tooSoon;

    const QString code = Crypto::newDigits(6);
    // The division rounds down, so the mail does not promise more time than the code has: 600
    // seconds reads as 10 minutes, 90 as 1.
    const QString text = QStringLiteral("您的注册验证码是 %1，%2 分钟内有效。\n")
                             .arg(code, QString::number(m_limits.codeLifetimeSeconds / 60));
    // Sent before it is stored, so a failed mail neither replaces an earlier code nor starts the
    // waiting interval.
    if (!m_outbox.send(email.trimmed(), QStringLiteral("云豆VPN 注册验证码"), text, {{QStringLiteral("Code"), code}}))
        return fail(Status::Unavailable, QStringLiteral("验证码发送失败，请稍后再试"));
    // The hash covers the address key as well as the code, so a code works only for the address it
    // was mailed to. It is keyed because the few possible codes could be tried quickly against a
    // plain hash.
    if (!m_codes.storeCode(key, keyed(QStringLiteral("code"), key + QLatin1Char(':') + code), now(),
                           now() + m_limits.codeLifetimeSeconds))
        return busy();
    qInfo() << "verification code mailed";
    return Reply{Status::Ok, QStringLiteral("验证码已发送，请查收邮件"), QJsonValue::Null};
}

// Calls respond once on each path, either directly or from the worker callback. Checks that cost
// nothing come first, and the code is compared only after they pass.
void AccountController::registerAccount(const QJsonObject &body, const QStringList &sources, const Respond &respond)
{
    Reply refusal;
    const std::optional<Credentials> credentials = credentialsOf(body, &refusal);
    if (!credentials)
        return respond(refusal);
    const auto &[email, password] = *credentials;
    const auto code = stringMember(body, QStringLiteral("randomCode"), &refusal);
    if (!code)
        return respond(refusal);
    // The member must be present, but may be null to register without a device. Leaving it out is
    // an error, so a client cannot omit it by accident.
    const QJsonValue device = body.value(QStringLiteral("deviceId"));
    if (device.isUndefined())
        return respond(fail(Status::BadRequest, QStringLiteral("缺少参数：deviceId")));
    if (!device.isNull() && !(device.isString() && isPlausibleDeviceId(device.toString())))
        return respond(fail(Status::BadRequest, QStringLiteral("参数格式错误：deviceId")));

    if (!AccountStore::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    if (password.isEmpty() || password.size() > 128)
        return respond(fail(Status::BadRequest, QStringLiteral("密码长度应为1到128个字符")));
    const auto existing = m_accounts.accountByEmail(email);
    if (!existing)
        return respond(busy());
    if (*existing)
        return respond(alreadyRegistered());
    if (m_workers.full())
        return respond(busy()); // before the code check, which would spend an attempt

    // Wrong codes are counted per source too, so guessing across many addresses is slow.
    for (const QString &source : sources) {
        const Result<qint64> checks =
            m_throttles.hits(keyed(QStringLiteral("code-check-source"), source), now(), m_limits.throttleWindowSeconds);
        if (!checks)
            return respond(busy());
        // Only the wrong-code branch below adds to this count. With a limit of 10, ten recorded
        // wrong codes refuse the next try, even one with the right code.
        if (*checks >= m_limits.codeChecksPerSource)
            return respond(tooOften());
    }

    const QString key = AccountStore::emailKey(email);
    const Result<std::optional<CodeRecord>> stored = m_codes.code(key);
    if (!stored)
        return respond(busy());
    if (!*stored)
        return respond(fail(Status::BadRequest, QStringLiteral("请先获取验证码")));
    const CodeRecord &record = **stored;
    // The code is already invalid in the second given by expiresAt.
    if (record.expiresAt <= now())
        return respond(fail(Status::BadRequest, QStringLiteral("验证码已过期，请重新获取")));
    // Checked before the comparison, so a code with its attempts used up stays refused even when
    // the right digits arrive.
    if (record.attempts >= m_limits.codeMaxAttempts)
        return respond(fail(Status::BadRequest, QStringLiteral("验证码错误次数过多，请重新获取")));
    // Must be built exactly as in requestCode, or no code would ever match. Trimming forgives
    // spaces picked up when copying from the mail.
    const QString given = keyed(QStringLiteral("code"), key + QLatin1Char(':') + code->trimmed());
    if (!Crypto::constantTimeEquals(record.codeHash.toLatin1(), given.toLatin1())) {
        // The limit of 0 is irrelevant, since overLimit is called here for its counting and only
        // its failure matters. If either count cannot be written, the reply is busy instead of a
        // verdict on the code.
        if (!m_codes.countCodeAttempt(key)
            || !overLimit(QStringLiteral("code-check-source"), sources, 0, m_limits.throttleWindowSeconds))
            return respond(busy());
        return respond(fail(Status::BadRequest, QStringLiteral("验证码错误")));
    }

    // email and password refer into the local credentials, which end with this method, while the
    // callbacks may run later; they need copies of their own.
    const QString address = email;
    const QString secret = password;
    const QVariant deviceId = device.isNull() ? QVariant() : QVariant(device.toString());
    // The callback captures this, so the controller must outlive any queued work.
    const bool queued = m_workers.run([secret] { return QVariant(Crypto::hashPassword(secret)); },
                                      [this, address, deviceId, respond](const QVariant &hash) {
                                          // The earlier lookup may be out of date once the hash is
                                          // ready, as another request can register the address
                                          // meanwhile. The trial runs from this moment, not from
                                          // the arrival of the request.
                                          const Result<qint64> userId = m_accounts.createAccount(
                                              address, hash.toString(), deviceId, now(),
                                              now() + qint64(m_limits.trialDays) * 86400);
                                          if (!userId)
                                              return respond(alreadyRegistered());
                                          // The account already exists at this point, so after a
                                          // busy reply the user can log in normally.
                                          const Result<QString> token = issueToken(*userId);
                                          if (!token)
                                              return respond(busy());
                                          qInfo().noquote() << "account" << *userId << "registered";
                                          respond(Reply{Status::Ok, QStringLiteral("注册成功"), *token});
                                      });
    // The queue can refuse even though full() was checked earlier. This relies on a refused run
    // not calling the callback, or respond would be called twice.
    if (!queued)
        respond(busy());
}

// Counts a failed login under the key and locks it once the free failures are spent:
// 30 s at first, doubling with each further failure up to an hour.
void AccountController::countLoginFailure(const QString &key, int freeFailures, qint64 at)
{
    // If the record cannot be read, the failure goes uncounted; the caller still sends its
    // refusal.
    Result<FailureRecord> record = m_throttles.failures(key, at);
    if (!record)
        return;
    FailureRecord counted = *record;
    ++counted.failures;
    counted.lockedUntil = 0;
    // With 5 free failures, the fifth already locks for 30 s, the sixth for 60 and the seventh for
    // 120. The twelfth would give 30 << 7 = 3840, which is cut to 3600.
    if (counted.failures >= freeFailures) {
        // Capping the steps at 10 keeps the shift from overflowing after a long run of failures;
        // 30 << 10 is already far above the maximum.
        const int steps = std::min(counted.failures - freeFailures, 10);
        counted.lockedUntil = at + std::min(kFirstLoginDelay << steps, kMaxLoginDelay);
    }
    (void)m_throttles.storeFailures(key, counted, at + kForgetFailuresAfter);
}

void AccountController::login(const QJsonObject &body, const QStringList &sources, const Respond &respond)
{
    Reply refusal;
    const std::optional<Credentials> credentials = credentialsOf(body, &refusal);
    if (!credentials)
        return respond(refusal);
    const auto &[email, password] = *credentials;
    // Turned away before any lookup, so a flood costs the event loop next to nothing.
    if (m_workers.full())
        return respond(busy());

    // Failures are counted per address and source, whether or not the address
    // has an account, so the delay tells nothing about which are registered and
    // a stranger's failures never lock the owner out elsewhere. A second count
    // per source slows one source trying many addresses.
    const QString accountKey =
        keyed(QStringLiteral("login"), AccountStore::emailKey(email) + QLatin1Char('|') + sources.first());
    // The address key above uses only the first source, while these keys cover every source in the
    // list.
    QStringList sourceKeys;
    for (const QString &source : sources)
        sourceKeys << keyed(QStringLiteral("login-source"), source);
    // A locked attempt is refused here without being counted, so retrying during a lock does not
    // lengthen it.
    for (const QString &key : QStringList{accountKey} + sourceKeys) {
        const Result<FailureRecord> record = m_throttles.failures(key, now());
        if (!record)
            return respond(busy());
        if (record->lockedUntil > now())
            return respond(loginLocked());
    }

    std::optional<AccountRecord> account;
    // An implausible address skips the lookup but continues with the dummy hash, so it gets the
    // same reply after the same work as an unknown one.
    if (AccountStore::isPlausibleEmail(email)) {
        const auto found = m_accounts.accountByEmail(email);
        if (!found)
            return respond(busy());
        account = *found;
    }
    QString stored = m_dummyHash;
    if (account) {
        const Result<std::optional<QString>> hash = m_accounts.passwordHash(account->id);
        if (!hash)
            return respond(busy());
        stored = hash->value_or(QString());
    }
    // Shared by the worker callback and the overlong-password path. It also requires an account,
    // so a match against the dummy hash could not log anyone in. Success clears the address count
    // only; the source counts stay, so one good login does not excuse failures on other addresses.
    // Everything is captured by value because it can run after login returns.
    const auto finish = [this, account, accountKey, sourceKeys, respond](bool matches) {
        if (!matches || !account) {
            countLoginFailure(accountKey, m_limits.loginFailuresBeforeDelay, now());
            for (const QString &key : sourceKeys)
                countLoginFailure(key, m_limits.sourceFailuresBeforeDelay, now());
            qInfo() << "login refused";
            return respond(fail(Status::BadRequest, QStringLiteral("邮箱或密码错误")));
        }
        (void)m_throttles.clearFailures(accountKey);
        const Result<QString> token = issueToken(account->id);
        if (!token)
            return respond(busy());
        qInfo().noquote() << "account" << account->id << "logged in";
        respond(Reply{Status::Ok, QStringLiteral("登录成功"), *token});
    };
    // Registration accepts at most 128 units, so a password this long is counted as a failure
    // without spending a worker on hashing it.
    if (password.size() > 1024)
        return finish(false);

    const QString given = password;
    if (!m_workers.run([given, stored] { return QVariant(Crypto::verifyPassword(given, stored)); },
                       [finish](const QVariant &matches) { finish(matches.toBool()); }))
        respond(busy());
}

// Allows a reset only from the device the account was registered with. Every well-formed request
// counts against the limits, whether or not the address has an account.
void AccountController::resetPassword(const QString &email, const QString &deviceId, const QStringList &sources,
                                      const Respond &respond)
{
    if (!AccountStore::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    if (m_workers.full())
        return respond(busy());
    const Result<bool> perSource =
        overLimit(QStringLiteral("reset-source"), sources, m_limits.resetsPerSource, m_limits.throttleWindowSeconds);
    if (!perSource)
        return respond(busy());
    // Counted even when the source is already over its limit, so both counters advance before
    // either is judged.
    const Result<qint64> perAccount =
        m_throttles.hit(keyed(QStringLiteral("reset"), AccountStore::emailKey(email) + QLatin1Char('|') + sources.first()),
                        now(), kResetWindow);
    if (!perAccount)
        return respond(busy());
    if (*perSource || *perAccount > m_limits.resetsPerAccountAndSource)
        return respond(tooOften());

    // One reply covers an unknown address, an account without a device and a wrong device, so it
    // does not tell which of them applied.
    const Reply refused = fail(Status::BadRequest, QStringLiteral("邮箱未注册或当前设备不是注册设备，无法重置密码"));
    const auto found = m_accounts.accountByEmail(email);
    if (!found)
        return respond(busy());
    // Refers into found, which ends with this method, so the callback is given the copied id
    // instead.
    const std::optional<AccountRecord> &account = *found;
    // An account registered without a device id cannot be reset from any device.
    if (!account || account->deviceId.isEmpty() || !isPlausibleDeviceId(deviceId)
        || !Crypto::constantTimeEquals(account->deviceId.toUtf8(), deviceId.toUtf8()))
        return respond(refused);

    const qint64 userId = account->id;
    // The new password comes from the configured limits, not from the request.
    const QString newPassword = m_limits.resetPassword;
    const bool queued = m_workers.run([newPassword] { return QVariant(Crypto::hashPassword(newPassword)); },
                                      [this, userId, respond](const QVariant &hash) {
                                          // The password changes only here, after hashing has
                                          // finished; until then the old one keeps working.
                                          if (!m_accounts.setPasswordEndingSessions(userId, hash.toString()))
                                              return respond(busy());
                                          qInfo().noquote() << "account" << userId << "password reset";
                                          respond(Reply{Status::Ok, QStringLiteral("密码重置成功"), QJsonValue::Null});
                                      });
    if (!queued)
        respond(busy());
}
