#include "ApiServer.h"

#include "CoreConfig.h"
#include "Crypto.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>

#include <cmath>

namespace {

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kConflict = 409;
constexpr int kTooMany = 429;
constexpr int kLoginExpired = 440;
constexpr int kInfo = 500;
constexpr int kUnavailable = 503;
constexpr qint64 kOrderLifetime = 24 * 3600;
constexpr qint64 kLineUsageWindow = 3600;
constexpr qint64 kMaxLoginDelay = 3600;
constexpr qint64 kFirstLoginDelay = 30;

using Reply = ApiServer::Reply;

Reply fail(int code, const QString &text)
{
    return Reply{code, text, QJsonValue::Null};
}

Reply loginExpired()
{
    return fail(kLoginExpired, QStringLiteral("登录信息已过期，请重新登录"));
}

Reply forbidden()
{
    return fail(kForbidden, QStringLiteral("无权限执行此操作"));
}

Reply storageFailure(const QSqlQuery &q)
{
    qWarning().noquote() << "storage error:" << q.lastError().text();
    return fail(kUnavailable, QStringLiteral("服务器繁忙，请稍后再试"));
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString displayTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString isoTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Whole numbers go out as JSON integers, so 30 reads "30" and not "30.0".
QJsonValue number(const QVariant &value)
{
    const double d = value.toDouble();
    if (std::abs(d) < 1e15 && d == static_cast<double>(static_cast<qint64>(d)))
        return QJsonValue(static_cast<qint64>(d));
    return QJsonValue(d);
}

qint64 extendByMonths(qint64 dueAt, int months)
{
    return QDateTime::fromSecsSinceEpoch(std::max(now(), dueAt)).addMonths(months).toSecsSinceEpoch();
}

// A decimal number of at most nine digits, without sign.
std::optional<qint64> decimal(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

bool isPlausibleDeviceId(const QString &id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id) {
        if (!c.isPrint() || c == QLatin1Char('/'))
            return false;
    }
    return true;
}

// A string member of a request body, or the reply that refuses its absence.
std::optional<QString> stringMember(const QJsonObject &body, const QString &key, Reply *refusal)
{
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull()) {
        *refusal = fail(kBadRequest, QStringLiteral("缺少参数：") + key);
        return std::nullopt;
    }
    if (!value.isString()) {
        *refusal = fail(kBadRequest, QStringLiteral("参数格式错误：") + key);
        return std::nullopt;
    }
    return value.toString();
}

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString htmlPage(const QString &title, const QString &body)
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1</title><style>"
               "body{font-family:sans-serif;background:#f5f5f5;margin:0;padding:40px}"
               ".card{max-width:420px;margin:auto;background:#fff;border-radius:12px;padding:28px;"
               "box-shadow:0 2px 12px rgba(0,0,0,.1)}h1{font-size:22px}"
               "button{background:#f5c518;border:0;border-radius:8px;padding:12px 28px;font-size:16px;cursor:pointer}"
               "td{padding:4px 12px 4px 0}</style></head><body><div class=\"card\"><h1>%1</h1>%2</div></body></html>")
        .arg(title.toHtmlEscaped(), body);
}

} // namespace

ApiServer::ApiServer(Database &db, ServerOptions options, QObject *parent)
    : QAbstractHttpServer(parent), m_db(db), m_options(std::move(options))
{
    using M = QHttpServerRequest::Method;
    m_router.add(Lines, M::Get, QStringLiteral("/ssr-line/lines"));
    m_router.add(V2rayConfig, M::Get, QStringLiteral("/ssr-line/v2rayConfig/{lineId}/{mode}"));
    m_router.add(DueDateTime, M::Get, QStringLiteral("/ssr-user/dueDateTime"));
    m_router.add(Traffic, M::Get, QStringLiteral("/ssr-user/getLl"));
    m_router.add(GoodList, M::Get, QStringLiteral("/ssr-pay-order/goodList"));
    m_router.add(Recharge, M::Get, QStringLiteral("/ssr-pay-order/recharge2/{package}"));
    m_router.add(RegisterEmail, M::Get, QStringLiteral("/ssr-user/registerEmail/{email}"));
    m_router.add(Register, M::Post, QStringLiteral("/ssr-user/register"));
    m_router.add(Login, M::Post, QStringLiteral("/ssr-user/login"));
    m_router.add(ResetPassword, M::Get, QStringLiteral("/ssr-user/resetPassword/{email}/{deviceId}"));
    m_router.add(FindByEmail, M::Get, QStringLiteral("/ssr-user/findByEmail/{email}"));
    m_router.add(TopUp, M::Get, QStringLiteral("/ssr-user/topUp/{email}/{period}"));
    m_router.add(AppVersion, M::Get, QStringLiteral("/app/version"));
    m_router.add(PayPage, M::Get, QStringLiteral("/pay/{order}"));
    m_router.add(PayConfirm, M::Post, QStringLiteral("/pay/{order}"));
}

quint16 ApiServer::start()
{
    return listen(m_options.listenAddress, m_options.port);
}

void ApiServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QJsonObject envelope{{QStringLiteral("statusCode"), kNotFound},
                         {QStringLiteral("statusText"), QStringLiteral("接口不存在")},
                         {QStringLiteral("data"), QJsonValue::Null}};
    makeResponder(request, socket)
        .write(QJsonDocument(envelope).toJson(QJsonDocument::Compact),
               {{"Content-Type", "application/json; charset=utf-8"}});
}

bool ApiServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    static const QByteArray prefix = QByteArrayLiteral("/ssr/");
    const QByteArray encodedPath = request.url().path(QUrl::FullyEncoded).toUtf8();

    PathRouter::Result match;
    if (encodedPath.startsWith(prefix))
        match = m_router.match(request.method(), encodedPath.mid(prefix.size() - 1));

    if (match.outcome == PathRouter::Outcome::Matched && (match.id == PayPage || match.id == PayConfirm)) {
        respondPage(request, socket, match.id, match.params);
        qInfo().noquote() << methodName(request.method()) << "/ssr" + match.pattern << "(page)"
                          << timer.elapsed() << "ms";
        return true;
    }

    Reply reply;
    switch (match.outcome) {
    case PathRouter::Outcome::Matched:
        reply = dispatch(match.id, match.params, request);
        break;
    case PathRouter::Outcome::NotFound:
        reply = fail(kNotFound, QStringLiteral("接口不存在"));
        break;
    case PathRouter::Outcome::MethodNotAllowed:
        reply = fail(kMethodNotAllowed, QStringLiteral("请求方法不支持"));
        break;
    case PathRouter::Outcome::ParamTooLong:
        reply = fail(kBadRequest, QStringLiteral("参数过长"));
        break;
    case PathRouter::Outcome::ParamNotText:
        reply = fail(kBadRequest, QStringLiteral("参数格式错误"));
        break;
    }

    QJsonObject envelope{{QStringLiteral("statusCode"), reply.code},
                         {QStringLiteral("statusText"), reply.text},
                         {QStringLiteral("data"), reply.data}};
    makeResponder(request, socket)
        .write(QJsonDocument(envelope).toJson(QJsonDocument::Compact),
               {{"Content-Type", "application/json; charset=utf-8"}});

    // Only the route's pattern is logged: parameters may be e-mail addresses,
    // and the token header never is.
    const QString path = match.pattern.isEmpty() ? QStringLiteral("<unknown path>")
                                                 : QStringLiteral("/ssr") + match.pattern;
    qInfo().noquote() << methodName(request.method()) << path << "->" << reply.code << timer.elapsed() << "ms";
    return true;
}

ApiServer::Reply ApiServer::dispatch(int route, const QStringList &params, const QHttpServerRequest &request)
{
    auto jsonBody = [&request](QJsonObject *body) -> std::optional<Reply> {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
        if (!doc.isObject())
            return fail(kBadRequest, QStringLiteral("请求内容不是有效的JSON对象"));
        *body = doc.object();
        return std::nullopt;
    };

    switch (route) {
    case GoodList: return goodList();
    case RegisterEmail: return registerEmail(params[0]);
    case Register:
    case Login: {
        QJsonObject body;
        if (auto refusal = jsonBody(&body))
            return *refusal;
        return route == Register ? registerAccount(body) : login(body);
    }
    case ResetPassword: return resetPassword(params[0], params[1]);
    case AppVersion: return appVersion();
    default: break;
    }

    const std::optional<Account> account = authenticate(request);
    if (!account)
        return loginExpired();
    switch (route) {
    case Lines: return lines(*account);
    case V2rayConfig: return v2rayConfig(*account, params[0], params[1]);
    case DueDateTime: return dueDateTime(*account);
    case Traffic: return traffic(*account);
    case Recharge: return recharge(*account, params[0], request);
    case FindByEmail: return findByEmail(*account, params[0]);
    case TopUp: return topUp(*account, params[0], params[1]);
    default: return fail(kNotFound, QStringLiteral("接口不存在"));
    }
}

// --- accounts and tokens ---------------------------------------------------

namespace {

const QString kAccountColumns =
    QStringLiteral("u.id, u.email, u.is_admin, u.created_at, u.due_at, u.device_id, u.traffic_used");

ApiServer::Account accountFrom(const QSqlQuery &q)
{
    ApiServer::Account a;
    a.id = q.value(0).toLongLong();
    a.email = q.value(1).toString();
    a.admin = q.value(2).toInt() != 0;
    a.createdAt = q.value(3).toLongLong();
    a.dueAt = q.value(4).toLongLong();
    a.deviceId = q.value(5).toString();
    a.trafficUsed = q.value(6);
    return a;
}

} // namespace

std::optional<ApiServer::Account> ApiServer::authenticate(const QHttpServerRequest &request) const
{
    static const QRegularExpression tokenShape(QStringLiteral("^[0-9a-f]{64}$"));
    const QString token = QString::fromLatin1(headerValue(request, "token")).trimmed();
    if (!tokenShape.match(token).hasMatch())
        return std::nullopt;
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("SELECT ") + kAccountColumns
              + QStringLiteral(" FROM tokens t JOIN users u ON u.id = t.user_id"
                               " WHERE t.token_hash = ? AND t.expires_at > ?"));
    q.addBindValue(Crypto::sha256Hex(token));
    q.addBindValue(now());
    if (q.exec() && q.next())
        return accountFrom(q);
    return std::nullopt;
}

std::optional<ApiServer::Account> ApiServer::accountByEmail(const QString &email) const
{
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("SELECT ") + kAccountColumns + QStringLiteral(" FROM users u WHERE u.email_key = ?"));
    q.addBindValue(Database::emailKey(email));
    if (q.exec() && q.next())
        return accountFrom(q);
    return std::nullopt;
}

QString ApiServer::issueToken(qint64 userId)
{
    const QString token = Crypto::newToken();
    QSqlQuery cleanup(m_db.connection());
    cleanup.prepare(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"));
    cleanup.addBindValue(now());
    cleanup.exec();

    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"));
    q.addBindValue(Crypto::sha256Hex(token));
    q.addBindValue(userId);
    q.addBindValue(now());
    q.addBindValue(now() + qint64(m_options.tokenLifetimeDays) * 86400);
    if (!q.exec()) {
        qWarning().noquote() << "storage error:" << q.lastError().text();
        return {};
    }
    return token;
}

bool ApiServer::passwordMatches(const std::optional<Account> &account, const QString &password)
{
    if (!account) {
        // Spend the same work as for a real account, so timing tells nothing.
        if (m_dummyHash.isEmpty())
            m_dummyHash = Crypto::hashPassword(Crypto::newToken());
        Crypto::verifyPassword(password, m_dummyHash);
        return false;
    }
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"));
    q.addBindValue(account->id);
    if (!q.exec() || !q.next())
        return false;
    return Crypto::verifyPassword(password, q.value(0).toString());
}

ApiServer::Reply ApiServer::registerEmail(const QString &email)
{
    if (!Database::isPlausibleEmail(email))
        return fail(kBadRequest, QStringLiteral("邮箱格式不正确"));
    if (accountByEmail(email))
        return fail(kConflict, QStringLiteral("该邮箱已注册，请直接登录"));

    const QString key = Database::emailKey(email);
    QSqlQuery last(m_db.connection());
    last.prepare(QStringLiteral("SELECT sent_at FROM email_codes WHERE email_key = ?"));
    last.addBindValue(key);
    if (!last.exec())
        return storageFailure(last);
    if (last.next() && last.value(0).toLongLong() > now() - m_options.codeIntervalSeconds)
        return fail(kTooMany, QStringLiteral("验证码发送过于频繁，请稍后再试"));

    const QString code = Crypto::newDigits(6);
    if (!writeMail(email.trimmed(), code))
        return fail(kUnavailable, QStringLiteral("验证码发送失败，请稍后再试"));

    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("INSERT INTO email_codes (email_key, code_hash, sent_at, expires_at, attempts)"
                             " VALUES (?, ?, ?, ?, 0) ON CONFLICT(email_key) DO UPDATE SET"
                             " code_hash = excluded.code_hash, sent_at = excluded.sent_at,"
                             " expires_at = excluded.expires_at, attempts = 0"));
    q.addBindValue(key);
    q.addBindValue(Crypto::sha256Hex(key + QLatin1Char(':') + code));
    q.addBindValue(now());
    q.addBindValue(now() + m_options.codeLifetimeSeconds);
    if (!q.exec())
        return storageFailure(q);
    qInfo() << "verification code mailed";
    return Reply{kOk, QStringLiteral("验证码已发送，请查收邮件"), QJsonValue::Null};
}

bool ApiServer::writeMail(const QString &address, const QString &code)
{
    QDir outbox(m_options.dataDir + QStringLiteral("/outbox"));
    if (!outbox.exists() && !QDir().mkpath(outbox.path()))
        return false;
    QFile::setPermissions(outbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
        + QLatin1Char('-') + QString::fromLatin1(Crypto::randomBytes(4).toHex()) + QStringLiteral(".txt");
    QSaveFile file(outbox.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString text = QStringLiteral("To: %1\nSubject: 云豆VPN 注册验证码\nCode: %2\n\n"
                                        "您的注册验证码是 %2，%3 分钟内有效。\n")
                             .arg(address, code, QString::number(m_options.codeLifetimeSeconds / 60));
    file.write(text.toUtf8());
    return file.commit();
}

ApiServer::Reply ApiServer::registerAccount(const QJsonObject &body)
{
    Reply refusal;
    const auto email = stringMember(body, QStringLiteral("email"), &refusal);
    if (!email)
        return refusal;
    const auto password = stringMember(body, QStringLiteral("passWord"), &refusal);
    if (!password)
        return refusal;
    const auto code = stringMember(body, QStringLiteral("randomCode"), &refusal);
    if (!code)
        return refusal;
    const QJsonValue device = body.value(QStringLiteral("deviceId"));
    if (device.isUndefined())
        return fail(kBadRequest, QStringLiteral("缺少参数：deviceId"));
    if (!device.isNull() && !(device.isString() && isPlausibleDeviceId(device.toString())))
        return fail(kBadRequest, QStringLiteral("参数格式错误：deviceId"));

    if (!Database::isPlausibleEmail(*email))
        return fail(kBadRequest, QStringLiteral("邮箱格式不正确"));
    if (password->isEmpty() || password->size() > 128)
        return fail(kBadRequest, QStringLiteral("密码长度应为1到128个字符"));
    if (accountByEmail(*email))
        return fail(kConflict, QStringLiteral("该邮箱已注册，请直接登录"));

    const QString key = Database::emailKey(*email);
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("SELECT code_hash, expires_at, attempts FROM email_codes WHERE email_key = ?"));
    q.addBindValue(key);
    if (!q.exec())
        return storageFailure(q);
    if (!q.next())
        return fail(kBadRequest, QStringLiteral("请先获取验证码"));
    if (q.value(1).toLongLong() <= now())
        return fail(kBadRequest, QStringLiteral("验证码已过期，请重新获取"));
    if (q.value(2).toInt() >= m_options.codeMaxAttempts)
        return fail(kBadRequest, QStringLiteral("验证码错误次数过多，请重新获取"));
    const QByteArray expected = q.value(0).toString().toLatin1();
    const QByteArray given = Crypto::sha256Hex(key + QLatin1Char(':') + code->trimmed()).toLatin1();
    if (!Crypto::constantTimeEquals(expected, given)) {
        QSqlQuery count(m_db.connection());
        count.prepare(QStringLiteral("UPDATE email_codes SET attempts = attempts + 1 WHERE email_key = ?"));
        count.addBindValue(key);
        count.exec();
        return fail(kBadRequest, QStringLiteral("验证码错误"));
    }

    q.finish();

    QSqlDatabase db = m_db.connection();
    db.transaction();
    QSqlQuery consume(db);
    consume.prepare(QStringLiteral("DELETE FROM email_codes WHERE email_key = ?"));
    consume.addBindValue(key);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO users (email, email_key, password_hash, device_id, is_admin,"
                                  " created_at, due_at) VALUES (?, ?, ?, ?, 0, ?, ?)"));
    insert.addBindValue(email->trimmed());
    insert.addBindValue(key);
    insert.addBindValue(Crypto::hashPassword(*password));
    insert.addBindValue(device.isNull() ? QVariant() : QVariant(device.toString()));
    insert.addBindValue(now());
    insert.addBindValue(now() + qint64(m_options.trialDays) * 86400);
    if (!consume.exec() || !insert.exec()) {
        db.rollback();
        return fail(kConflict, QStringLiteral("该邮箱已注册，请直接登录"));
    }
    const qint64 userId = insert.lastInsertId().toLongLong();
    db.commit();

    const QString token = issueToken(userId);
    if (token.isEmpty())
        return fail(kUnavailable, QStringLiteral("服务器繁忙，请稍后再试"));
    qInfo().noquote() << "account" << userId << "registered";
    return Reply{kOk, QStringLiteral("注册成功"), token};
}

ApiServer::Reply ApiServer::login(const QJsonObject &body)
{
    Reply refusal;
    const auto email = stringMember(body, QStringLiteral("email"), &refusal);
    if (!email)
        return refusal;
    const auto password = stringMember(body, QStringLiteral("passWord"), &refusal);
    if (!password)
        return refusal;

    // Failures are counted per address, whether or not it has an account, so
    // the delay tells nothing about which addresses are registered.
    const QString failureKey = Crypto::sha256Hex(QStringLiteral("login:") + Database::emailKey(*email));
    QSqlQuery state(m_db.connection());
    state.prepare(QStringLiteral("SELECT failures, locked_until FROM login_failures WHERE key_hash = ?"));
    state.addBindValue(failureKey);
    if (!state.exec())
        return storageFailure(state);
    int failures = 0;
    if (state.next()) {
        failures = state.value(0).toInt();
        if (state.value(1).toLongLong() > now())
            return fail(kTooMany, QStringLiteral("登录失败次数过多，请稍后再试"));
    }

    const std::optional<Account> account =
        Database::isPlausibleEmail(*email) ? accountByEmail(*email) : std::nullopt;
    if (password->size() > 1024 || !passwordMatches(account, *password)) {
        ++failures;
        qint64 lockedUntil = 0;
        if (failures >= m_options.loginFailuresBeforeDelay) {
            const int steps = std::min(failures - m_options.loginFailuresBeforeDelay, 10);
            lockedUntil = now() + std::min(kFirstLoginDelay << steps, kMaxLoginDelay);
        }
        QSqlQuery q(m_db.connection());
        q.prepare(QStringLiteral("INSERT INTO login_failures (key_hash, failures, locked_until) VALUES (?, ?, ?)"
                                 " ON CONFLICT(key_hash) DO UPDATE SET failures = excluded.failures,"
                                 " locked_until = excluded.locked_until"));
        q.addBindValue(failureKey);
        q.addBindValue(failures);
        q.addBindValue(lockedUntil);
        q.exec();
        qInfo() << "login refused";
        return fail(kBadRequest, QStringLiteral("邮箱或密码错误"));
    }

    QSqlQuery clear(m_db.connection());
    clear.prepare(QStringLiteral("DELETE FROM login_failures WHERE key_hash = ?"));
    clear.addBindValue(failureKey);
    clear.exec();
    const QString token = issueToken(account->id);
    if (token.isEmpty())
        return fail(kUnavailable, QStringLiteral("服务器繁忙，请稍后再试"));
    qInfo().noquote() << "account" << account->id << "logged in";
    return Reply{kOk, QStringLiteral("登录成功"), token};
}

ApiServer::Reply ApiServer::resetPassword(const QString &email, const QString &deviceId)
{
    if (!Database::isPlausibleEmail(email))
        return fail(kBadRequest, QStringLiteral("邮箱格式不正确"));
    const Reply refused = fail(kBadRequest, QStringLiteral("邮箱未注册或当前设备不是注册设备，无法重置密码"));
    const std::optional<Account> account = accountByEmail(email);
    // An account registered without a device id cannot be reset from any device.
    if (!account || account->deviceId.isEmpty() || !isPlausibleDeviceId(deviceId)
        || !Crypto::constantTimeEquals(account->deviceId.toUtf8(), deviceId.toUtf8()))
        return refused;

    QSqlDatabase db = m_db.connection();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"));
    q.addBindValue(Crypto::hashPassword(m_options.resetPassword));
    q.addBindValue(account->id);
    QSqlQuery tokens(db);
    tokens.prepare(QStringLiteral("DELETE FROM tokens WHERE user_id = ?"));
    tokens.addBindValue(account->id);
    if (!q.exec() || !tokens.exec()) {
        db.rollback();
        return storageFailure(q);
    }
    db.commit();
    qInfo().noquote() << "account" << account->id << "password reset";
    return Reply{kOk, QStringLiteral("密码重置成功"), QJsonValue::Null};
}

// --- lines -------------------------------------------------------------------

ApiServer::Reply ApiServer::lines(const Account &)
{
    QJsonArray list;
    for (const LineRecord &line : m_db.lines()) {
        QSqlQuery q(m_db.connection());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM users WHERE line_id = ? AND line_seen_at > ?"));
        q.addBindValue(line.id);
        q.addBindValue(now() - kLineUsageWindow);
        const qint64 users = q.exec() && q.next() ? q.value(0).toLongLong() : 0;
        list.append(QJsonObject{{QStringLiteral("id"), line.id},
                                {QStringLiteral("lineName"), line.name},
                                {QStringLiteral("lineRegion"), line.region},
                                {QStringLiteral("ssrAddress"), line.address},
                                {QStringLiteral("userCount"), users},
                                {QStringLiteral("tags"), line.tags},
                                {QStringLiteral("status"), line.status}});
    }
    return Reply{kOk, QStringLiteral("成功"), list};
}

ApiServer::Reply ApiServer::v2rayConfig(const Account &account, const QString &lineId, const QString &mode)
{
    const std::optional<qint64> id = decimal(lineId);
    if (!id)
        return fail(kBadRequest, QStringLiteral("线路编号无效"));
    if (mode != QLatin1String("1") && mode != QLatin1String("2"))
        return fail(kBadRequest, QStringLiteral("代理模式无效"));
    const std::optional<LineRecord> line = m_db.line(*id);
    if (!line)
        return fail(kNotFound, QStringLiteral("线路不存在"));
    if (account.dueAt <= now())
        return fail(kInfo, QStringLiteral("您的套餐已到期，请充值后再使用"));

    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("UPDATE users SET line_id = ?, line_seen_at = ? WHERE id = ?"));
    q.addBindValue(line->id);
    q.addBindValue(now());
    q.addBindValue(account.id);
    q.exec();

    const QJsonObject config = CoreConfig::clientConfig(
        *line, mode == QLatin1String("1") ? CoreConfig::Mode::Smart : CoreConfig::Mode::Global);
    return Reply{kOk, QStringLiteral("成功"),
                 QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented))};
}

// --- subscription --------------------------------------------------------------

ApiServer::Reply ApiServer::dueDateTime(const Account &account)
{
    return Reply{kOk, QStringLiteral("成功"), displayTime(account.dueAt)};
}

ApiServer::Reply ApiServer::traffic(const Account &account)
{
    // The allowance resets monthly on the day of the month the account was created.
    const QDate created = QDateTime::fromSecsSinceEpoch(account.createdAt).date();
    const QDate today = QDate::currentDate();
    const int months = (today.year() - created.year()) * 12 + today.month() - created.month();
    QDate next = created.addMonths(months);
    if (next <= today)
        next = created.addMonths(months + 1);

    const QString total = m_db.setting(QStringLiteral("trafficTotalGB"), QString::number(m_options.trafficTotalGb));
    return Reply{kOk, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("resetDay"), today.daysTo(next)},
                             {QStringLiteral("total"), number(total.toDouble())},
                             {QStringLiteral("used"), number(account.trafficUsed)}}};
}

ApiServer::Reply ApiServer::goodList()
{
    QSqlQuery q(m_db.connection());
    if (!q.exec(QStringLiteral("SELECT name, amount, show_amount FROM packages ORDER BY position")))
        return storageFailure(q);
    QJsonArray list;
    while (q.next()) {
        list.append(QJsonObject{{QStringLiteral("name"), q.value(0).toString()},
                                {QStringLiteral("amount"), number(q.value(1))},
                                {QStringLiteral("showAmount"), number(q.value(2))}});
    }
    return Reply{kOk, QStringLiteral("成功"), list};
}

ApiServer::Reply ApiServer::recharge(const Account &account, const QString &position,
                                     const QHttpServerRequest &request)
{
    const std::optional<qint64> number = decimal(position);
    if (!number)
        return fail(kBadRequest, QStringLiteral("套餐编号无效"));
    QSqlQuery package(m_db.connection());
    package.prepare(QStringLiteral("SELECT id, amount FROM packages WHERE position = ?"));
    package.addBindValue(*number);
    if (!package.exec())
        return storageFailure(package);
    if (!package.next())
        return fail(kNotFound, QStringLiteral("套餐不存在"));

    const QString orderNo = QString::fromLatin1(Crypto::randomBytes(16).toHex());
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("INSERT INTO orders (order_no, user_id, package_id, amount, created_at)"
                             " VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(orderNo);
    q.addBindValue(account.id);
    q.addBindValue(package.value(0));
    q.addBindValue(package.value(1));
    q.addBindValue(now());
    if (!q.exec())
        return storageFailure(q);
    qInfo().noquote() << "account" << account.id << "created an order";
    return Reply{kOk, QStringLiteral("订单已创建"), publicBase(request) + QStringLiteral("/ssr/pay/") + orderNo};
}

QString ApiServer::publicBase(const QHttpServerRequest &request) const
{
    if (!m_options.publicUrl.isEmpty())
        return m_options.publicUrl;
    static const QRegularExpression hostShape(QStringLiteral("^[A-Za-z0-9.\\-]{1,253}(:[0-9]{1,5})?$|"
                                                             "^\\[[0-9A-Fa-f:.]{2,45}\\](:[0-9]{1,5})?$"));
    const QString host = QString::fromLatin1(headerValue(request, "host"));
    if (hostShape.match(host).hasMatch())
        return QStringLiteral("http://") + host;
    QString address = m_options.listenAddress.toString();
    if (m_options.listenAddress.protocol() == QAbstractSocket::IPv6Protocol)
        address = QLatin1Char('[') + address + QLatin1Char(']');
    const QList<quint16> ports = const_cast<ApiServer *>(this)->serverPorts();
    return QStringLiteral("http://%1:%2").arg(address).arg(ports.isEmpty() ? m_options.port : ports.first());
}

// --- administration ------------------------------------------------------------

ApiServer::Reply ApiServer::findByEmail(const Account &admin, const QString &email)
{
    if (!admin.admin)
        return forbidden();
    if (!Database::isPlausibleEmail(email))
        return fail(kBadRequest, QStringLiteral("邮箱格式不正确"));
    const std::optional<Account> account = accountByEmail(email);
    if (!account)
        return fail(kNotFound, QStringLiteral("未找到该账号"));
    return Reply{kOk, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("email"), account->email},
                             {QStringLiteral("createTime"), isoTime(account->createdAt)},
                             {QStringLiteral("dueDate"), isoTime(account->dueAt)}}};
}

ApiServer::Reply ApiServer::topUp(const Account &admin, const QString &email, const QString &period)
{
    if (!admin.admin)
        return forbidden();
    if (!Database::isPlausibleEmail(email))
        return fail(kBadRequest, QStringLiteral("邮箱格式不正确"));
    int months = 0;
    if (period == QLatin1String("1"))
        months = 1;
    else if (period == QLatin1String("2"))
        months = 3;
    else if (period == QLatin1String("3"))
        months = 12;
    else
        return fail(kBadRequest, QStringLiteral("充值周期无效"));
    const std::optional<Account> account = accountByEmail(email);
    if (!account)
        return fail(kNotFound, QStringLiteral("未找到该账号"));

    const qint64 due = extendByMonths(account->dueAt, months);
    QSqlQuery q(m_db.connection());
    q.prepare(QStringLiteral("UPDATE users SET due_at = ? WHERE id = ?"));
    q.addBindValue(due);
    q.addBindValue(account->id);
    if (!q.exec())
        return storageFailure(q);
    qInfo().noquote() << "account" << account->id << "topped up by administrator" << admin.id;
    return Reply{kOk, QStringLiteral("充值成功，到期时间：") + displayTime(due), QJsonValue::Null};
}

ApiServer::Reply ApiServer::appVersion()
{
    QSqlQuery q(m_db.connection());
    if (!q.exec(QStringLiteral("SELECT version, file_path FROM app_version WHERE id = 1")))
        return storageFailure(q);
    if (!q.next())
        return fail(kNotFound, QStringLiteral("暂无版本信息"));
    return Reply{kOk, QStringLiteral("成功"),
                 QJsonObject{{QStringLiteral("version"), q.value(0).toString()},
                             {QStringLiteral("filePath"), q.value(1).toString()}}};
}

// --- payment pages -------------------------------------------------------------

void ApiServer::respondPage(const QHttpServerRequest &request, QTcpSocket *socket, int route,
                            const QStringList &params)
{
    int status = 200;
    const QString html = payPage(params[0], route == PayConfirm, &status);
    makeResponder(request, socket)
        .write(html.toUtf8(), {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
               static_cast<QHttpServerResponder::StatusCode>(status));
}

QString ApiServer::payPage(const QString &orderNo, bool confirm, int *httpStatus)
{
    static const QRegularExpression orderShape(QStringLiteral("^[0-9a-f]{32}$"));
    const QString notFound = htmlPage(QStringLiteral("订单不存在"), QStringLiteral("<p>请返回客户端重新下单。</p>"));
    if (!orderShape.match(orderNo).hasMatch()) {
        *httpStatus = 404;
        return notFound;
    }

    QSqlDatabase db = m_db.connection();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT o.user_id, o.amount, o.created_at, o.paid_at, p.name, p.months, u.due_at"
                             " FROM orders o JOIN packages p ON p.id = o.package_id JOIN users u ON u.id = o.user_id"
                             " WHERE o.order_no = ?"));
    q.addBindValue(orderNo);
    if (!q.exec() || !q.next()) {
        db.rollback();
        *httpStatus = 404;
        return notFound;
    }
    const qint64 userId = q.value(0).toLongLong();
    const QString amount = number(q.value(1)).toVariant().toString();
    const qint64 createdAt = q.value(2).toLongLong();
    const bool paid = !q.value(3).isNull();
    const QString packageName = q.value(4).toString().toHtmlEscaped();
    const int months = q.value(5).toInt();
    const qint64 dueAt = q.value(6).toLongLong();
    q.finish();
    const QString details = QStringLiteral("<table><tr><td>套餐</td><td>%1</td></tr>"
                                           "<tr><td>金额</td><td>¥%2</td></tr></table>")
                                .arg(packageName, amount.toHtmlEscaped());

    if (paid) {
        db.rollback();
        return htmlPage(QStringLiteral("订单已支付"),
                        details + QStringLiteral("<p>当前到期时间：%1</p>").arg(displayTime(dueAt)));
    }
    if (createdAt + kOrderLifetime <= now()) {
        db.rollback();
        *httpStatus = 410;
        return htmlPage(QStringLiteral("订单已过期"), details + QStringLiteral("<p>请返回客户端重新下单。</p>"));
    }
    if (!confirm) {
        db.rollback();
        return htmlPage(QStringLiteral("云豆VPN 支付"),
                        details
                            + QStringLiteral("<p>这是演示支付页面，不会产生真实扣款。</p>"
                                             "<form method=\"post\" action=\"/ssr/pay/%1\">"
                                             "<button type=\"submit\">确认支付</button></form>")
                                  .arg(orderNo));
    }

    const qint64 newDue = extendByMonths(dueAt, months);
    QSqlQuery markPaid(db);
    markPaid.prepare(QStringLiteral("UPDATE orders SET paid_at = ? WHERE order_no = ? AND paid_at IS NULL"));
    markPaid.addBindValue(now());
    markPaid.addBindValue(orderNo);
    QSqlQuery extend(db);
    extend.prepare(QStringLiteral("UPDATE users SET due_at = ? WHERE id = ?"));
    extend.addBindValue(newDue);
    extend.addBindValue(userId);
    if (!markPaid.exec() || markPaid.numRowsAffected() != 1 || !extend.exec() || !db.commit()) {
        db.rollback();
        *httpStatus = 503;
        return htmlPage(QStringLiteral("支付失败"), QStringLiteral("<p>请稍后再试。</p>"));
    }
    qInfo().noquote() << "account" << userId << "paid an order";
    return htmlPage(QStringLiteral("支付成功"),
                    details + QStringLiteral("<p>到期时间已延长至：%1</p><p>请返回客户端刷新。</p>").arg(displayTime(newDue)));
}
