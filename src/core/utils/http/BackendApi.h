#pragma once

#include "utils/http/ApiPath.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Members of a POST body, in order; an absent value is sent as JSON null.
using PostParams = QList<QPair<QString, std::optional<QString>>>;

// One call of the backend: method, path and (for POST) body.
struct ApiCall {
    enum class Method { Get, Post };

    Method method = Method::Get;
    ApiPath path;
    PostParams body;
};

// Every endpoint the client calls. Paths are built here and nowhere else.
namespace BackendApi {

enum class TopUpPeriod { Month = 1, Quarter = 2, Year = 3 };

ApiCall lines();                                               // GET  /ssr-line/lines
ApiCall v2rayConfig(const QString &lineId, int mode);          // GET  /ssr-line/v2rayConfig/{id}/{mode}
ApiCall dueDateTime();                                         // GET  /ssr-user/dueDateTime
ApiCall traffic();                                             // GET  /ssr-user/getLl
ApiCall goodList();                                            // GET  /ssr-pay-order/goodList
ApiCall recharge(int packageNumber);                           // GET  /ssr-pay-order/recharge2/{n}
ApiCall registerEmail(const QString &email);                   // GET  /ssr-user/registerEmail/{email}
ApiCall registerUser(const QString &email, const QString &password,
                     const std::optional<QString> &deviceId, const QString &code); // POST /ssr-user/register
ApiCall login(const QString &email, const QString &password);  // POST /ssr-user/login
ApiCall resetPassword(const QString &email, const std::optional<QString> &deviceId); // GET /ssr-user/resetPassword/{email}/{device}
ApiCall findByEmail(const QString &email);                     // GET  /ssr-user/findByEmail/{email}
ApiCall topUp(const QString &email, TopUpPeriod period);       // GET  /ssr-user/topUp/{email}/{period}
ApiCall appVersion();                                          // GET  /app/version

} // namespace BackendApi
