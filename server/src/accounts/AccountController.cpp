#include "accounts/AccountController.h"

#include "accounts/CodeStore.h"
#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "mail/Mailer.h"
#include "accounts/PasswordWorkers.h"
#include "http/RouteSupport.h"
#include "db/ThrottleStore.h"

#include <QRegularExpression>

#include <algorithm>

using namespace RouteSupport;

namespace {

constexpr qint64 kMaxLoginDelay = 3600;
constexpr qint64 kFirstLoginDelay = 30;
constexpr qint64 kForgetFailuresAfter = 3600;
constexpr qint64 kResetWindow = 3600;
constexpr qint64 kDay = 24 * 3600;

struct Credentials {
    QString email;
    QString password;
};

// What a password check on a worker finds: whether the password matched, and
// the stored hash redone with today's parameters when the old one is due for it.
struct PasswordCheck {
    bool matches = false;
    QString upgradedHash;
};

// The e-mail and password members of a login or sign-up body, or the reply that refuses them.
Refusable<Credentials> credentialsOf(const QJsonObject &body)
{
    const Refusable<QString> email = stringMember(body, QStringLiteral("email"));
    if (!email)
        return Refusal{email.error()};
    const Refusable<QString> password = stringMember(body, QStringLiteral("passWord"));
    if (!password)
        return Refusal{password.error()};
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

AccountController::AccountController(AccountStore &accounts, CodeStore &codes, ThrottleStore &throttles,
                                     PasswordWorkers &workers, Mailer &mailer, AccountLimits limits, QByteArray secret,
                                     std::function<QString()> publicBase, const Clock &clock)
    : m_accounts(accounts),
      m_codes(codes),
      m_throttles(throttles),
      m_workers(workers),
      m_mailer(mailer),
      m_limits(std::move(limits)),
      m_secret(std::move(secret)),
      m_publicBase(std::move(publicBase)),
      m_clock(clock),
      // Unknown addresses are checked against this, so they cost what a real account costs.
      m_dummyHash(Crypto::hashPassword(Crypto::newToken()))
{
}

QString AccountController::keyed(const QString &kind, const QString &value) const
{
    return Crypto::keyed(m_secret, kind, value);
}

Result<bool> AccountController::overLimit(const QString &kind, const QStringList &sources, int limit, qint64 window)
{
    bool over = false;
    for (const QString &source : sources) {
        const Result<qint64> hits = m_throttles.hit(keyed(kind, source), now(), window);
        if (!hits)
            return failure(hits.error());
        over = over || *hits > limit;
    }
    return over;
}

qint64 AccountController::longestThrottleWindow() const
{
    return std::max({qint64(m_limits.throttleWindowSeconds), qint64(m_limits.codeLifetimeSeconds), kResetWindow, kDay});
}

std::optional<QString> AccountController::tokenHash(const QByteArray &tokenHeader)
{
    static const QRegularExpression tokenShape(QStringLiteral("^[0-9a-f]{64}$"));
    const QString token = QString::fromLatin1(tokenHeader).trimmed();
    if (!tokenShape.match(token).hasMatch())
        return std::nullopt;
    return Crypto::sha256Hex(token);
}

Result<QString> AccountController::issueToken(qint64 userId)
{
    const QString token = Crypto::newToken();
    const qint64 issued = now();
    if (Result<void> stored = m_accounts.insertToken(Crypto::sha256Hex(token), userId, issued,
                                                     issued + qint64(m_limits.tokenLifetimeDays) * 86400,
                                                     m_limits.keepTokens);
        !stored)
        return failure(stored.error());
    return token;
}

void AccountController::requestCode(const QString &email, const QStringList &sources, const Respond &respond)
{
    if (!AccountStore::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    // Counted before the lookup: the "already registered" answer must not let
    // one source test addresses without limit.
    const Reply tooSoon = fail(Status::TooMany, QStringLiteral("验证码发送过于频繁，请稍后再试"));
    const qint64 window = m_limits.throttleWindowSeconds;
    const Result<bool> perSource = overLimit(QStringLiteral("code-mail-source"), sources, m_limits.codeMailsPerSource, window);
    if (!perSource)
        return respond(busy());
    if (*perSource)
        return respond(tooSoon);
    const auto existing = m_accounts.accountByEmail(email);
    if (!existing)
        return respond(busy());
    if (*existing)
        return respond(alreadyRegistered());

    const QString key = AccountStore::emailKey(email);
    const Result<std::optional<CodeRecord>> last = m_codes.code(key);
    if (!last)
        return respond(busy());
    if (*last && (*last)->sentAt > now() - m_limits.codeIntervalSeconds)
        return respond(tooSoon);
    // Mails are limited per address a day and overall, so no one turns the
    // server into a mail cannon, at one victim or at many.
    const Result<qint64> perAddress = m_throttles.hit(keyed(QStringLiteral("code-mail-address"), key), now(), kDay);
    if (!perAddress)
        return respond(busy());
    if (*perAddress > m_limits.codeMailsPerAddress)
        return respond(tooSoon);
    const Result<qint64> overall = m_throttles.hit(keyed(QStringLiteral("code-mail-all"), {}), now(), window);
    if (!overall)
        return respond(busy());
    if (*overall > m_limits.codeMailsOverall)
        return respond(tooSoon);

    const QString code = Crypto::newDigits(6);
    const QString text = QStringLiteral("您的注册验证码是 %1，%2 分钟内有效。\n")
                             .arg(code, QString::number(m_limits.codeLifetimeSeconds / 60));
    // The code is stored only once its mail has left: a mail that failed
    // leaves no code anyone could use.
    m_mailer.send(email.trimmed(), QStringLiteral("云豆VPN 注册验证码"), text, {{QStringLiteral("Code"), code}},
                  [this, key, code, respond](const Result<void> &sent) {
                      if (!sent) {
                          qWarning().noquote() << "verification code not mailed:" << sent.error();
                          return respond(fail(Status::Unavailable, QStringLiteral("邮件发送失败，请稍后重试")));
                      }
                      if (!m_codes.storeCode(key, keyed(QStringLiteral("code"), key + QLatin1Char(':') + code), now(),
                                             now() + m_limits.codeLifetimeSeconds))
                          return respond(busy());
                      qInfo() << "verification code mailed";
                      respond(Reply{Status::Ok, QStringLiteral("验证码已发送，请查收邮件"), QJsonValue::Null});
                  });
}

// Checks the code typed for the address; an Ok reply when it is right. Wrong
// guesses count per source and per code: a source is shut out of the code
// after a few, and the code is spent only after many, so a stranger cannot
// spend someone else's code. The caller refuses a source over its limit of
// wrong codes before the lookup.
Reply AccountController::checkCode(const QString &key, const QString &code, const QStringList &sources)
{
    const Result<std::optional<CodeRecord>> stored = m_codes.code(key);
    if (!stored)
        return busy();
    if (!*stored)
        return fail(Status::BadRequest, QStringLiteral("请先获取验证码"));
    const CodeRecord &record = **stored;
    if (record.expiresAt <= now())
        return fail(Status::BadRequest, QStringLiteral("验证码已过期，请重新获取"));
    const Reply spent = fail(Status::BadRequest, QStringLiteral("验证码错误次数过多，请重新获取"));
    if (record.attempts >= m_limits.codeMaxAttemptsOverall)
        return spent;
    const QString guessesKey =
        keyed(QStringLiteral("code-guess"), key + QLatin1Char('|') + sources.first() + QLatin1Char('|') + record.codeHash);
    const Result<qint64> guesses = m_throttles.hits(guessesKey, now(), m_limits.codeLifetimeSeconds);
    if (!guesses)
        return busy();
    if (*guesses >= m_limits.codeMaxAttempts)
        return spent;
    const QString given = keyed(QStringLiteral("code"), key + QLatin1Char(':') + code.trimmed());
    if (!Crypto::constantTimeEquals(record.codeHash.toLatin1(), given.toLatin1())) {
        if (!m_codes.countCodeAttempt(key) || !m_throttles.hit(guessesKey, now(), m_limits.codeLifetimeSeconds)
            || !overLimit(QStringLiteral("code-check-source"), sources, 0, m_limits.throttleWindowSeconds))
            return busy();
        return fail(Status::BadRequest, QStringLiteral("验证码错误"));
    }
    return Reply{};
}

void AccountController::registerAccount(const QJsonObject &body, const QStringList &sources, const Respond &respond)
{
    const Refusable<Credentials> credentials = credentialsOf(body);
    if (!credentials)
        return respond(credentials.error());
    const auto &[email, password] = *credentials;
    const Refusable<QString> code = stringMember(body, QStringLiteral("randomCode"));
    if (!code)
        return respond(code.error());
    const QJsonValue device = body.value(QStringLiteral("deviceId"));
    if (device.isUndefined())
        return respond(fail(Status::BadRequest, QStringLiteral("缺少参数：deviceId")));
    if (!device.isNull() && !(device.isString() && isPlausibleDeviceId(device.toString())))
        return respond(fail(Status::BadRequest, QStringLiteral("参数格式错误：deviceId")));

    if (!AccountStore::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    if (password.isEmpty() || password.size() > 128)
        return respond(fail(Status::BadRequest, QStringLiteral("密码长度应为1到128个字符")));
    // A source that spent its wrong codes is refused before the lookup, and
    // a taken address costs it what a wrong code costs: the "already
    // registered" answer must not let one source test addresses without limit.
    for (const QString &source : sources) {
        const Result<qint64> checks =
            m_throttles.hits(keyed(QStringLiteral("code-check-source"), source), now(), m_limits.throttleWindowSeconds);
        if (!checks)
            return respond(busy());
        if (*checks >= m_limits.codeChecksPerSource)
            return respond(tooOften());
    }
    const auto existing = m_accounts.accountByEmail(email);
    if (!existing)
        return respond(busy());
    if (*existing) {
        if (!overLimit(QStringLiteral("code-check-source"), sources, 0, m_limits.throttleWindowSeconds))
            return respond(busy());
        return respond(alreadyRegistered());
    }
    if (m_workers.full())
        return respond(busy()); // before the code check, which would spend an attempt

    const QString key = AccountStore::emailKey(email);
    if (const Reply checked = checkCode(key, *code, sources); checked.code != Status::Ok)
        return respond(checked);

    const QString address = email;
    const QString secret = password;
    const QVariant deviceId = device.isNull() ? QVariant() : QVariant(device.toString());
    const bool queued = m_workers.run([secret] { return QVariant(Crypto::hashPassword(secret)); },
                                      [this, address, deviceId, respond](const QVariant &hash) {
                                          const Result<qint64> userId = m_accounts.createAccount(
                                              address, hash.toString(), deviceId, now(),
                                              now() + qint64(m_limits.trialDays) * 86400);
                                          if (!userId)
                                              return respond(alreadyRegistered());
                                          const Result<QString> token = issueToken(*userId);
                                          if (!token)
                                              return respond(busy());
                                          qInfo().noquote() << "account" << *userId << "registered";
                                          respond(Reply{Status::Ok, QStringLiteral("注册成功"), *token});
                                      });
    if (!queued)
        respond(busy());
}

// Counts a failed login under the key and locks it once the free failures are spent:
// 30 s at first, doubling with each further failure up to an hour.
Result<void> AccountController::countLoginFailure(const QString &key, int freeFailures, qint64 at)
{
    const Result<FailureRecord> record = m_throttles.failures(key, at);
    if (!record)
        return failure(record.error());
    FailureRecord counted = *record;
    ++counted.failures;
    counted.lockedUntil = 0;
    if (counted.failures >= freeFailures) {
        const int steps = std::min(counted.failures - freeFailures, 10);
        counted.lockedUntil = at + std::min(kFirstLoginDelay << steps, kMaxLoginDelay);
    }
    return m_throttles.storeFailures(key, counted, at + kForgetFailuresAfter);
}

void AccountController::login(const QJsonObject &body, const QStringList &sources, const Respond &respond)
{
    const Refusable<Credentials> credentials = credentialsOf(body);
    if (!credentials)
        return respond(credentials.error());
    const auto &[email, password] = *credentials;
    // Turned away before any lookup, so a flood costs the event loop next to nothing.
    if (m_workers.full())
        return respond(busy());

    // Failures are counted per address and source, whether or not the address
    // has an account, so the delay tells nothing about which are registered and
    // a stranger's failures never lock the owner out elsewhere. A second count
    // per source slows one source trying many addresses.
    LoginAttempt attempt;
    attempt.respond = respond;
    attempt.accountKey =
        keyed(QStringLiteral("login"), AccountStore::emailKey(email) + QLatin1Char('|') + sources.first());
    for (const QString &source : sources)
        attempt.sourceKeys << keyed(QStringLiteral("login-source"), source);
    attempt.resetSourceKey = keyed(QStringLiteral("reset-source-of"), sources.first());
    const QStringList allKeys = QStringList{attempt.accountKey} + attempt.sourceKeys;
    // The attempt counts as a failure before the slow check, so a burst of
    // guesses cannot all pass the lock while their hashes are computed; a
    // success takes it back.
    if (Reply refused = checkAndCountFailure(attempt, allKeys); refused.code != Status::Ok)
        return respond(refused);

    if (AccountStore::isPlausibleEmail(email)) {
        const auto found = m_accounts.accountByEmail(email);
        if (!found)
            return respond(busy());
        attempt.account = *found;
    }
    attempt.storedHash = m_dummyHash;
    if (attempt.account) {
        const Result<std::optional<QString>> hash = m_accounts.passwordHash(attempt.account->id);
        if (!hash)
            return respond(busy());
        attempt.storedHash = hash->value_or(QString());
    }
    attempt.givesResetValue = Crypto::constantTimeEquals(password.toUtf8(), m_limits.resetPassword.toUtf8());
    if (password.size() > 1024)
        return finishLogin(attempt, false, {});

    const QString given = password;
    const QString stored = attempt.storedHash;
    const bool queued = m_workers.run(
        [given, stored] {
            PasswordCheck check;
            check.matches = Crypto::verifyPassword(given, stored);
            if (check.matches && Crypto::needsRehash(stored))
                check.upgradedHash = Crypto::hashPassword(given);
            return QVariant::fromValue(check);
        },
        [this, attempt](const QVariant &outcome) {
            const PasswordCheck check = outcome.value<PasswordCheck>();
            finishLogin(attempt, check.matches, check.upgradedHash);
        });
    if (!queued)
        respond(busy());
}

Reply AccountController::checkAndCountFailure(const LoginAttempt &attempt, const QStringList &keys)
{
    // Logins on several database threads take turns from the check to the
    // count, or a burst of guesses would pass the lock together.
    const QMutexLocker turn(&m_loginTurn);
    for (const QString &key : keys) {
        const Result<FailureRecord> record = m_throttles.failures(key, now());
        if (!record)
            return busy();
        if (record->lockedUntil > now())
            return loginLocked();
    }
    for (const QString &key : std::as_const(attempt.sourceKeys)) {
        if (!countLoginFailure(key, m_limits.sourceFailuresBeforeDelay, now()))
            return busy();
    }
    if (!countLoginFailure(attempt.accountKey, m_limits.loginFailuresBeforeDelay, now()))
        return busy();
    return Reply{};
}

void AccountController::finishLogin(const LoginAttempt &attempt, bool matches, const QString &upgraded)
{
    const std::optional<AccountRecord> &account = attempt.account;
    bool byReset = false;
    if (!matches && account && attempt.givesResetValue) {
        // The reset value works once, from the source that asked for the reset, until it expires.
        const Result<bool> used = m_accounts.useReset(account->id, attempt.resetSourceKey, now());
        if (!used)
            return attempt.respond(busy());
        byReset = *used;
    }
    if (!account || !(matches || byReset)) {
        qInfo() << "login refused";
        return attempt.respond(fail(Status::BadRequest, QStringLiteral("邮箱或密码错误")));
    }
    {
        const QMutexLocker turn(&m_loginTurn);
        (void)m_throttles.clearFailures(attempt.accountKey);
        for (const QString &key : attempt.sourceKeys)
            (void)m_throttles.forgiveFailure(key);
    }
    if (!upgraded.isEmpty() && m_accounts.replacePasswordHash(account->id, attempt.storedHash, upgraded))
        qInfo().noquote() << "account" << account->id << "password hash upgraded";
    const Result<QString> token = issueToken(account->id);
    if (!token)
        return attempt.respond(busy());
    qInfo().noquote() << "account" << account->id << (byReset ? "logged in with a reset" : "logged in");
    attempt.respond(Reply{Status::Ok, QStringLiteral("登录成功"), *token});
}

// A reset leaves the password and the sessions as they are: it lets the reset
// value log in once, from the source that asked, for a day, and mails the
// owner a link that sets a new password. Whoever merely knows the device id
// can therefore neither lock the owner out nor take the account unnoticed.
void AccountController::resetPassword(const QString &email, const QString &deviceId, const QStringList &sources,
                                      const Respond &respond)
{
    if (!AccountStore::isPlausibleEmail(email))
        return respond(fail(Status::BadRequest, QStringLiteral("邮箱格式不正确")));
    const Result<bool> perSource =
        overLimit(QStringLiteral("reset-source"), sources, m_limits.resetsPerSource, m_limits.throttleWindowSeconds);
    if (!perSource)
        return respond(busy());
    const Result<qint64> perAccountAndSource =
        m_throttles.hit(keyed(QStringLiteral("reset"), AccountStore::emailKey(email) + QLatin1Char('|') + sources.first()),
                        now(), kResetWindow);
    if (!perAccountAndSource)
        return respond(busy());
    if (*perSource || *perAccountAndSource > m_limits.resetsPerAccountAndSource)
        return respond(tooOften());

    const Reply refused = fail(Status::BadRequest, QStringLiteral("邮箱未注册或当前设备不是注册设备，无法重置密码"));
    const auto found = m_accounts.accountByEmail(email);
    if (!found)
        return respond(busy());
    const std::optional<AccountRecord> &account = *found;
    // An account registered without a device id cannot be reset from any device.
    if (!account || account->deviceId.isEmpty() || !isPlausibleDeviceId(deviceId)
        || !Crypto::constantTimeEquals(account->deviceId.toUtf8(), deviceId.toUtf8()))
        return respond(refused);

    const Result<qint64> perAccount =
        m_throttles.hit(keyed(QStringLiteral("reset-account"), AccountStore::emailKey(email)), now(), kDay);
    if (!perAccount)
        return respond(busy());
    if (*perAccount > m_limits.resetsPerAccount)
        return respond(tooOften());

    mailReset(*account, deviceId, keyed(QStringLiteral("reset-source-of"), sources.first()), respond);
}

// The reset and its link are stored only once the owner's mail has left: a
// mail that failed leaves no reset value that logs in unannounced.
void AccountController::mailReset(const AccountRecord &account, const QString &deviceId, const QString &sourceKey,
                                  const Respond &respond)
{
    const QString link = Crypto::newToken();
    const QString url = m_publicBase() + QStringLiteral("/ssr/account/password/") + link;
    const QString device = deviceId.size() > 8 ? QStringLiteral("…") + deviceId.right(8) : deviceId;
    const int hours = m_limits.resetLifetimeSeconds / 3600;
    const QString text =
        QStringLiteral("您的账号于 %1 由设备（标识 %2）重置了密码。\n"
                       "重置后的密码 %3 只能在该设备上使用一次，%4 小时内有效；您原来的密码仍然有效。\n\n"
                       "如果这不是您本人的操作，或您想设置新密码，请打开下面的链接（%4 小时内有效，只能使用一次）。"
                       "设置新密码后，所有设备都需重新登录：\n%5\n")
            .arg(displayTime(now()), device, m_limits.resetPassword, QString::number(hours), url);
    const qint64 accountId = account.id;
    m_mailer.send(account.email, QStringLiteral("云豆VPN 密码已重置"), text, {{QStringLiteral("Link"), url}},
                  [this, accountId, sourceKey, link, respond](const Result<void> &sent) {
                      if (!sent) {
                          qWarning().noquote() << "reset mail for account" << accountId << "not sent:" << sent.error();
                          return respond(fail(Status::Unavailable, QStringLiteral("邮件发送失败，请稍后重试")));
                      }
                      const qint64 at = now();
                      if (!m_accounts.insertReset(accountId, sourceKey, Crypto::sha256Hex(link), at,
                                                  at + m_limits.resetLifetimeSeconds))
                          return respond(busy());
                      qInfo().noquote() << "account" << accountId << "password reset granted";
                      respond(Reply{Status::Ok, QStringLiteral("密码重置成功"), QJsonValue::Null});
                  });
}

qint64 AccountController::now() const
{
    return m_clock.secs();
}
