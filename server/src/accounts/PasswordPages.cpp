/*
 * Serves the page behind a mailed password link, both showing the form and taking the new
 * password. A request passes the token's shape check, then the look-up of the link's owner, then
 * the checks on the two typed passwords. Hashing runs on a password worker, and the store spends
 * the link and sets the password in the callback, so the answer may be sent after respond() has
 * returned.
 */
#include "accounts/PasswordPages.h"

#include "accounts/AccountStore.h"
#include "foundation/Clock.h"
#include "foundation/Crypto.h"
#include "http/HtmlPage.h"
#include "accounts/PasswordWorkers.h"
#include "http/RouteSupport.h"

#include <QRegularExpression>

using namespace RouteSupport;

namespace {

// The client accepts passwords of six characters and more.
constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 128;

// With a problem the form comes back as status 400 with the message above it, and the link stays
// usable. The token goes into the action unescaped, so callers must have checked its shape first.
HttpResponse form(const QString &token, const QString &problem = {})
{
    QString body;
    if (!problem.isEmpty())
        body += QStringLiteral("<p style=\"color:#c00\">%1</p>").arg(problem.toHtmlEscaped());
    body += QStringLiteral("<form method=\"post\" action=\"/ssr/account/password/%1\">"
                           "<label>新密码<input type=\"password\" name=\"password\" minlength=\"%2\" maxlength=\"%3\""
                           " autocomplete=\"new-password\" required></label>"
                           "<label>确认新密码<input type=\"password\" name=\"confirm\" minlength=\"%2\" maxlength=\"%3\""
                           " autocomplete=\"new-password\" required></label>"
                           "<button type=\"submit\">设置新密码</button></form>")
                .arg(token)
                .arg(kMinPassword)
                .arg(kMaxPassword);
    return htmlPage(problem.isEmpty() ? 200 : 400, QStringLiteral("设置新密码"), body);
}

// A malformed, unknown, used or expired token gets this same answer, so the page does not tell
// which it was.
HttpResponse spent()
{
    return htmlPage(404, QStringLiteral("链接已失效"),
                    QStringLiteral("<p>此链接已使用或已过期。如需重置密码，请在客户端重新申请。</p>"));
}

HttpResponse unavailable()
{
    return htmlPage(503, QStringLiteral("服务器繁忙"), QStringLiteral("<p>请稍后再试。</p>"));
}

} // namespace

void PasswordPages::respond(const QString &token, bool confirm, const QByteArray &body, const Send &send)
{
    static const QRegularExpression tokenShape(QStringLiteral("^[0-9a-f]{64}$"));
    if (!tokenShape.match(token).hasMatch())
        return send(spent());
    // The store knows links by their hash, so the token itself is not passed on.
    const QString linkHash = Crypto::sha256Hex(token);
    const Result<std::optional<qint64>> owner = m_accounts.linkOwner(linkHash, now());
    if (!owner)
        return send(unavailable());
    if (!*owner)
        return send(spent());
    if (!confirm)
        return send(form(token));

    const QString password = formField(body, QStringLiteral("password"));
    if (password != formField(body, QStringLiteral("confirm")))
        return send(form(token, QStringLiteral("两次输入的密码不一致")));
    if (password.size() < kMinPassword || password.size() > kMaxPassword)
        return send(form(token, QStringLiteral("密码长度应为%1到%2个字符").arg(kMinPassword).arg(kMaxPassword)));
    // The callback holds copies of linkHash and send because respond() has ended by the time it
    // runs; this object must still exist then.
    const bool queued = m_workers.run([password] { return QVariant(Crypto::hashPassword(password)); },
                                      [this, linkHash, send](const QVariant &hash) {
                                          // The link may have expired or been used while the hash
                                          // was made, so the store decides again with a fresh
                                          // time.
                                          const Result<bool> set =
                                              m_accounts.setPasswordByLink(linkHash, hash.toString(), now());
                                          if (!set)
                                              return send(unavailable());
                                          if (!*set)
                                              return send(spent());
                                          qInfo() << "password set through a mailed link";
                                          send(htmlPage(200, QStringLiteral("密码已更新"),
                                                        QStringLiteral("<p>新密码已生效，所有设备需重新登录。</p>")));
                                      });
    // A refused job never runs its callback, so this is the one answer sent.
    if (!queued)
        send(unavailable());
}

qint64 PasswordPages::now() const
{
    return m_clock.secs();
}
