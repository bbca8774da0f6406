// The HTTP facade against a scripted loopback server: envelopes from every
// reply shape, identity headers, bodies, addresses, failures, and the common
// reply check.
#include "ConsoleCapture.h"
#include "LoopbackHttpServer.h"
#include "RecordingNavigator.h"
#include "RecordingToast.h"
#include "TestSettings.h"

#include "CallFeedback.h"
#include "utils/AppCommon.h"
#include "utils/StorageKeys.h"
#include "utils/http/BackendApi.h"
#include "utils/http/HttpUtils.h"
#include "utils/http/api.h"

#include <QTcpSocket>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Json)

class TestHttpClient : public QObject
{
    Q_OBJECT

private:
    // One server for the whole run, listening from initTestCase on. init clears its requests and
    // its handler before each row, so the request counts in the tests start at zero.
    LoopbackHttpServer m_server;
    RecordingToast m_toast;
    RecordingNavigator m_navigator;
    // The link between the client and m_toast: fetch hands no toast to the client, yet each
    // finished call leaves a dismiss in m_toast.calls.
    std::unique_ptr<CallFeedback> m_feedback;
    QTemporaryDir m_prefsDir;

    // The reply stays in force for the following requests until another is set. The last field is
    // the held flag: false answers at once, true leaves the client waiting.
    void replyWith(const QByteArray &body, int httpStatus = 200, const QByteArray &type = "application/json")
    {
        m_server.setReply({httpStatus, body, type, false});
    }

    // Runs the event loop until the call has ended, and turns the asynchronous send into a plain
    // return value. Tests that need several calls open at once use send directly.
    static BaseResponse fetch(ApiCall call) { return QCoro::waitFor(HttpUtils::send(std::move(call))); }

    // Waits for the write to finish, so that the next request finds the token in the settings.
    void setToken(const QString &token)
    {
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUserToken, token));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_feedback = std::make_unique<CallFeedback>(m_toast);
    }

    // Runs before each row and undoes what the row before changed: settings, timeouts, base
    // address, server script and recordings. The timeouts are set ahead of the reset, the same
    // order silentServerTimesOut uses for its short ones.
    void init()
    {
        useTestSettings(m_prefsDir.filePath(QStringLiteral("prefs.ini")));
        HttpUtils::setTimeoutsForTesting({});
        HttpUtils::resetForTesting();
        Api::setBaseUrl(m_server.baseUrl());
        m_server.clearRequests();
        // Besides the script this drops what a handler captured: the one in
        // consoleNeverCarriesCredentials refers to a local of a test that has ended.
        m_server.setHandler({});
        m_toast.calls.clear();
        m_navigator.clear();
    }

    void cleanupTestCase() { m_feedback.reset(); }

    void envelopeFromReplyShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<QString>("dataText");
        QTest::addColumn<int>("listSize"); // -1: no dataList

        // An array goes to dataList alone; data stays unset and its text is empty.
        QTest::newRow("array") << QByteArray(R"({"statusCode":200,"statusText":"ok","data":[1,2]})")
                               << 200 << "ok" << false << "" << 2;
        // A null and a missing data field read alike: data is set, its text is the placeholder 无,
        // and the list is there but empty.
        QTest::newRow("null") << QByteArray(R"({"statusCode":200,"data":null})") << 200 << "" << true << "无" << 0;
        QTest::newRow("missing data") << QByteArray(R"({"statusCode":200,"statusText":"x"})")
                                      << 200 << "x" << true << "无" << 0;
        // A boolean is neither text, number, object nor list, so data stays unset although the
        // call succeeded.
        QTest::newRow("boolean") << QByteArray(R"({"statusCode":200,"data":true})") << 200 << "" << false << "" << 0;
        // An object reads as compact JSON text. The pageList beside it has no effect on the
        // envelope.
        QTest::newRow("object") << QByteArray(R"({"statusCode":200,"data":{"version":"1.0.3"},"pageList":[]})")
                                << 200 << "" << true << R"({"version":"1.0.3"})" << 0;
        QTest::newRow("text") << QByteArray(R"({"statusCode":200,"data":"2027-01-01 10:00"})")
                              << 200 << "" << true << "2027-01-01 10:00" << 0;
        QTest::newRow("number") << QByteArray(R"({"statusCode":200,"data":42})") << 200 << "" << true << "42" << 0;
        // On a refusal the object sent along is not passed on: data is set but has no text, and
        // there is no list at all, where a success has at least an empty one.
        QTest::newRow("refusal keeps code, drops data")
            << QByteArray(R"({"statusCode":440,"statusText":"登录过期","data":{"a":1}})")
            << 440 << "登录过期" << true << "" << -1;
        QTest::newRow("401") << QByteArray(R"({"statusCode":401,"statusText":"expired"})")
                             << 401 << "expired" << true << "" << -1;
        // A missing code counts as 500 and keeps the server's text, unlike a code of the wrong
        // type, which makes the whole reply unreadable.
        QTest::newRow("missing statusCode") << QByteArray(R"({"statusText":"维护中"})")
                                            << 500 << "维护中" << true << "" << -1;
        QTest::newRow("statusCode as string") << QByteArray(R"({"statusCode":"200","data":1})")
                                              << -1 << "未知错误" << true << "" << -1;
        // Equal in value to 200 but written as a float, and only an integer is taken as a code.
        QTest::newRow("statusCode as float") << QByteArray(R"({"statusCode":200.0,"data":1})")
                                             << -1 << "未知错误" << true << "" << -1;
        // 2^32 + 200 must not pass for 200 once cut to an int.
        QTest::newRow("statusCode beyond int") << QByteArray(R"({"statusCode":4294967496,"data":1})")
                                               << -1 << "未知错误" << true << "" << -1;
        // A wrong type in the text spoils even a success: the code 200 is not kept.
        QTest::newRow("statusText as number") << QByteArray(R"({"statusCode":200,"statusText":5})")
                                              << -1 << "未知错误" << true << "" << -1;
        QTest::newRow("html body") << QByteArray("<html><body>502 Bad Gateway</body></html>")
                                   << -1 << "未知错误" << true << "" << -1;
        // Valid JSON, but there is no object to take a statusCode from, so it ends like a body
        // that is no JSON.
        QTest::newRow("json array body") << QByteArray("[1,2,3]") << -1 << "未知错误" << true << "" << -1;
        QTest::newRow("empty body") << QByteArray() << -1 << "未知错误" << true << "" << -1;
    }

    void envelopeFromReplyShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, hasData);
        QFETCH(QString, dataText);
        QFETCH(int, listSize);

        replyWith(body);
        const BaseResponse res = fetch(BackendApi::lines());
        QCOMPARE(res.statusCode, std::optional<int>(code));
        QCOMPARE(res.text(), text);
        QCOMPARE(res.data.has_value(), hasData);
        QCOMPARE(res.dataText(), dataText);
        QCOMPARE(res.dataList.has_value(), listSize >= 0);
        // The check above lets an absent list through when -1 is expected; reading its size then
        // would be undefined.
        if (listSize >= 0)
            QCOMPARE(int(res.dataList->size()), listSize);
        // Whatever the reply, the loading overlay is dismissed afterwards.
        QCOMPARE(m_toast.calls, QStringList{QStringLiteral("dismiss")});
    }

    // Success is decided by the statusCode in the body: the HTTP status 503 around it changes
    // nothing.
    void envelopeIgnoresHttpStatus()
    {
        replyWith(R"({"statusCode":200,"data":"fine"})", 503);
        QCOMPARE(fetch(BackendApi::dueDateTime()).dataText(), QStringLiteral("fine"));
    }

    // 12 and 12.0 stay apart because integers and floats are kept as different types. 12.50
    // becomes 12.5, since a parsed float does not remember its trailing zero; sent as a string it
    // stays as written.
    void numbersKeepTheirWrittenForm_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << QByteArray("12") << "12";
        QTest::newRow("float with zero fraction") << QByteArray("12.0") << "12.0";
        QTest::newRow("trailing zero") << QByteArray("12.50") << "12.5";
        QTest::newRow("text") << QByteArray(R"("12.50")") << "12.50";
        QTest::newRow("negative") << QByteArray("-3") << "-3";
    }

    void numbersKeepTheirWrittenForm()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        // The row's bytes are put in unquoted, giving for example {"used":12.0}, so the parser
        // meets the number exactly as written.
        replyWith(R"({"statusCode":200,"data":{"used":)" + data + "}}");
        const BaseResponse res = fetch(BackendApi::traffic());
        // at() throws when the value is no object, so this is checked first and a bad reply ends
        // as a plain failure.
        QVERIFY(res.data && res.data->is_object());
        QCOMPARE(jsonToText(res.data->at("used")), expected);
    }

    void identityHeaders_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("signed out") << QString();
        QTest::newRow("signed in") << QStringLiteral("tok-123");
    }

    void identityHeaders()
    {
        QFETCH(QString, token);
        // The signed-out row stores nothing, not an empty token: the header must then be absent,
        // not sent empty.
        if (!token.isEmpty())
            setToken(token);
        replyWith(R"({"statusCode":200,"data":null})");
        fetch(BackendApi::lines());

        QCOMPARE(m_server.requests().size(), 1);
        const auto &request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("version"), QByteArray("1.0.3"));
        QCOMPARE(request.header("client"), QByteArray("macos"));
        QCOMPARE(request.header("os"), QByteArray("macos"));
        QCOMPARE(request.header("fromClient"), QByteArray("macos"));
        // Presence is checked apart from the value, because a missing header also reads as an
        // empty text and would pass the next comparison.
        QCOMPARE(request.hasHeader("token"), !token.isEmpty());
        QCOMPARE(QString::fromUtf8(request.header("token")), token);
        // A GET carries no body and so names no type for one; postBodyIsJsonWithNullForAbsent has
        // the opposite case.
        QVERIFY(!request.hasHeader("content-type"));
        QVERIFY(request.body.isEmpty());
    }

    void tokenIsReadAfreshForEachRequest()
    {
        replyWith(R"({"statusCode":200,"data":null})");
        setToken(QStringLiteral("first"));
        fetch(BackendApi::lines());
        setToken(QStringLiteral("second"));
        fetch(BackendApi::lines());
        // Called without a key it removes the token, as the third request shows by having no token
        // header.
        QCoro::waitFor(AppCommon::removeStorage());
        fetch(BackendApi::lines());

        QCOMPARE(m_server.requests().size(), 3);
        QCOMPARE(m_server.requests()[0].header("token"), QByteArray("first"));
        QCOMPARE(m_server.requests()[1].header("token"), QByteArray("second"));
        QVERIFY(!m_server.requests()[2].hasHeader("token"));
    }

    void postBodyIsJsonWithNullForAbsent()
    {
        replyWith(R"({"statusCode":200,"data":"tok"})");
        // The password contains a quotation mark to show the escaping, and the device is absent to
        // show that its field is sent as null and not left out.
        fetch(BackendApi::registerUser(QStringLiteral("a@b.cn"), QStringLiteral("p\"w"), std::nullopt,
                                       QStringLiteral("1234")));
        const auto &request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/ssr/ssr-user/register"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // Compared byte for byte, which fixes the order of the fields as well as their spelling.
        QCOMPARE(request.body,
                 QByteArray("{\"email\":\"a@b.cn\",\"passWord\":\"p\\\"w\",\"deviceId\":null,\"randomCode\":\"1234\"}"));
    }

    void addressesOnTheWire_data()
    {
        QTest::addColumn<QString>("base");
        // An index into the calls array of the test function, so the two must keep the same order.
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("lines") << "/ssr" << 0 << QByteArray("/ssr/ssr-line/lines");
        // Joining //ssr/ and the path of the call would double the slashes at both ends of the
        // base; one is left at each place.
        QTest::newRow("doubled slashes collapse") << "//ssr/" << 0 << QByteArray("/ssr/ssr-line/lines");
        QTest::newRow("config mode 2 line 17") << "/ssr" << 1 << QByteArray("/ssr/ssr-line/v2rayConfig/17/2");
        QTest::newRow("e-mail unchanged") << "/ssr" << 2 << QByteArray("/ssr/ssr-user/findByEmail/a.b+c@x.cn");
        // The slash, the quotation mark and the question mark become %2F, %22 and %3F; left as
        // they are, the slash would split the segment and the question mark would start a query.
        // The @ stays. The absent second argument becomes the segment null.
        QTest::newRow("slash and quote encoded in one segment")
            << "/ssr" << 3 << QByteArray("/ssr/ssr-user/resetPassword/a%2Fb%22c%3F@x.cn/null");
        QTest::newRow("recharge third package") << "/ssr" << 4 << QByteArray("/ssr/ssr-pay-order/recharge2/3");
        // The period is sent as a number: Year is 3 on the wire.
        QTest::newRow("top-up a year") << "/ssr" << 5 << QByteArray("/ssr/ssr-user/topUp/u@x.cn/3");
    }

    void addressesOnTheWire()
    {
        QFETCH(QString, base);
        QFETCH(int, which);
        QFETCH(QByteArray, target);
        const ApiCall calls[] = {
            BackendApi::lines(),
            BackendApi::v2rayConfig(QStringLiteral("17"), 2),
            BackendApi::findByEmail(QStringLiteral("a.b+c@x.cn")),
            BackendApi::resetPassword(QStringLiteral("a/b\"c?@x.cn"), std::nullopt),
            BackendApi::recharge(3),
            BackendApi::topUp(QStringLiteral("u@x.cn"), BackendApi::TopUpPeriod::Year),
        };
        // Replaces the address set by init, since the path part of the base is what the first rows
        // vary.
        Api::setBaseUrl(m_server.baseUrl(base));
        replyWith(R"({"statusCode":200})");
        fetch(calls[which]);
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().first().target, target);
    }

    // Plain HTTP to loopback needs no TLS: the TLS library and the trust
    // store wait for the first https request, so a client that talks to
    // loopback only never maps them.
    void loopbackTrafficLoadsNoTls()
    {
#ifdef Q_OS_LINUX
        // The list read below covers the whole process, not this one call, so a single https
        // request in an earlier test of this program would make the test fail.
        replyWith(R"({"statusCode":200})");
        QVERIFY(fetch(BackendApi::lines()).isSuccess());
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/libssl.so"), "OpenSSL loaded");
        QVERIFY2(!mapped.contains("/plugins/tls/"), "a TLS plugin loaded");
#else
        QSKIP("reads /proc/self/maps");
#endif
    }

    void silentServerTimesOut()
    {
        HttpUtils::setTimeoutsForTesting({300ms, 300ms, 300ms});
        // The transport is started afresh so that the short limits apply to it. init puts the
        // defaults back before the next test.
        HttpUtils::resetForTesting();
        // A held reply: the connection is accepted and the request read, but no answer comes. This
        // tells a timeout from the refused connection further down, which has another text.
        m_server.setReply({200, {}, {}, true});
        const BaseResponse res = fetch(BackendApi::lines());
        QCOMPARE(res.code(), -1);
        QCOMPARE(res.text(), QStringLiteral("连接服务器超时"));
        QCOMPARE(res.dataText(), QString());
        QVERIFY(!res.dataList);
    }

    // The user gives up on a backend that does not answer: every call still
    // waiting ends at once as a failure that no screen reports; a call made
    // afterwards is not touched.
    void abandonedCallsEndUnreported()
    {
        m_server.setHandler([](const LoopbackHttpServer::Request &request) {
            LoopbackHttpServer::Reply reply{200, R"({"statusCode":200,"data":"late"})"};
            // Only the line list is held back; other addresses are answered at once, so the later
            // appVersion call can finish.
            reply.held = request.target.endsWith("/ssr-line/lines");
            return reply;
        });
        std::optional<BaseResponse> first;
        std::optional<BaseResponse> second;
        // A coroutine that runs up to its first wait and then returns to the caller, so two calls
        // can be open together. It writes its result through the reference when it resumes, which
        // is why both optionals must be filled before the test ends.
        auto call = [](std::optional<BaseResponse> &into) -> QCoro::Task<> {
            into = co_await HttpUtils::send(BackendApi::lines());
        };
        call(first);
        call(second);
        // Both requests must have reached the server; otherwise the abandoning might hit calls
        // that are not yet waiting for a reply.
        QTRY_COMPARE(m_server.heldTargets().size(), 2);

        HttpUtils::instance().abandonCalls();
        QTRY_VERIFY(first && second);
        for (const BaseResponse &res : {*first, *second}) {
            QCOMPARE(res.code(), -1);
            QCOMPARE(res.text(), QStringLiteral("连接被取消"));
            QVERIFY(res.isAbandoned());
            bool ran = false;
            // By its code alone this reply would show an error, as the -1 row of dealResByCode
            // does. The abandoned mark is what keeps it silent.
            AppCommon::dealRes(res, m_toast, m_navigator, [&ran] { ran = true; });
            QVERIFY(!ran);
        }
        // Each call's end took the loading overlay with it; nothing else was shown.
        QCOMPARE(m_toast.calls, (QStringList{"dismiss", "dismiss"}));
        QVERIFY(m_navigator.calls.isEmpty());

        // The late answers belong to calls that have already ended. They must not disturb the call
        // that follows.
        m_server.releaseAllHeld();
        const BaseResponse later = fetch(BackendApi::appVersion());
        QCOMPARE(later.dataText(), QStringLiteral("late"));
        QVERIFY(!later.isAbandoned());
    }

    void refusedConnectionIsUnknownError()
    {
        // Bound, never listening: refused, and taken by nobody else meanwhile.
        QTcpSocket closed;
        // Port 0 lets the system pick a free port, read back below. The socket stays bound until
        // the test ends, so no other program can start answering there.
        QVERIFY(closed.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        const quint16 port = closed.localPort();
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:%1/ssr").arg(port));
        ConsoleCapture console;
        const BaseResponse res = fetch(BackendApi::lines());
        QCOMPARE(res.code(), -1);
        QCOMPARE(res.text(), QStringLiteral("未知错误"));
        QVERIFY(console.text().contains(QStringLiteral("请求异常：")));
        // The overlay goes away after a failed connection too, not just after a reply.
        QCOMPARE(m_toast.calls, QStringList{QStringLiteral("dismiss")});
    }

    void requestsFollowTheCurrentBaseUrl()
    {
        // A request before any candidate answered must not pin the address.
        Api::setBaseUrl(QStringLiteral("http://127.0.0.1:1/ssr"));
        QCOMPARE(fetch(BackendApi::lines()).code(), -1);
        // No reset in between: the next request must pick up the new address with the same
        // transport that has just failed on the old one.
        Api::setBaseUrl(m_server.baseUrl());
        replyWith(R"({"statusCode":200,"data":"ok"})");
        QCOMPARE(fetch(BackendApi::lines()).dataText(), QStringLiteral("ok"));
    }

    void dealResByCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("actionRuns");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<bool>("toLogin");
        QTest::addColumn<int>("replies"); // the same reply handed over this often
        // 401 and 440 are treated alike, as an expired login. Among the other refusals 500 gives
        // an info toast and the rest an error toast, both with the text of the reply.
        const QStringList expired{"info:用户信息已过期，请重新登录！"};
        QTest::newRow("200") << 200 << true << QStringList{} << false << 1;
        QTest::newRow("401") << 401 << false << expired << true << 1;
        QTest::newRow("440") << 440 << false << expired << true << 1;
        // Several calls meeting one expired login lead to the login screen once.
        QTest::newRow("440 twice") << 440 << false << expired << true << 2;
        // The second reply arrives with the other expiry code, so the single visit to the login
        // screen does not depend on the codes being equal.
        QTest::newRow("401 then 440") << 401 << false << expired << true << 2;
        QTest::newRow("500") << 500 << false << QStringList{"info:message"} << false << 1;
        QTest::newRow("-1") << -1 << false << QStringList{"error:message"} << false << 1;
        QTest::newRow("403") << 403 << false << QStringList{"error:message"} << false << 1;
    }

    void dealResByCode()
    {
        QFETCH(int, code);
        QFETCH(bool, actionRuns);
        QFETCH(QStringList, toasts);
        QFETCH(bool, toLogin);
        QFETCH(int, replies);

        // All four entries exist beforehand, so the checks at the end can tell the removal of the
        // token from a wider clearing.
        for (const auto &[key, value] : {std::pair{StorageKeys::kUserToken, "t"}, std::pair{StorageKeys::kUsername, "u"},
                                         std::pair{StorageKeys::kPassword, "p"}, std::pair{StorageKeys::kDefLineId, "7"}})
            QCoro::waitFor(AppCommon::setStorage(key, QString::fromLatin1(value)));

        // A failure without a server code is built the way the client builds it; the other rows
        // fill in code and text as a parsed reply would have them.
        BaseResponse res = code == -1 ? BaseResponse::fromFailure(QStringLiteral("message")) : BaseResponse{};
        if (code != -1) {
            res.statusCode = code;
            res.statusText = QStringLiteral("message");
        }
        bool ran = false;
        for (int reply = 0; reply < replies; ++reply) {
            // Turns the second reply of the row "401 then 440" into a 440. The row "440 twice"
            // starts with 440 and hands over the same reply again.
            if (reply == 1 && code == 401)
                res.statusCode = 440;
            AppCommon::dealRes(res, m_toast, m_navigator, [&ran] { ran = true; });
        }
        QCOMPARE(ran, actionRuns);
        QCOMPARE(m_toast.calls, toasts);
        QCOMPARE(m_navigator.calls.size(), toLogin ? 1 : 0);
        if (toLogin) {
            // Replace, so the login screen takes the place of the current one instead of being put
            // on top of it.
            QCOMPARE(m_navigator.calls.first().first, RecordingNavigator::Kind::Replace);
            QCOMPARE(m_navigator.calls.first().second, Screen::Login);
        }
        // Only the expiry removes the token, and nothing else.
        const auto token = QCoro::waitFor(AppCommon::getStorage(StorageKeys::kUserToken));
        // The token is gone exactly in the rows that lead to the login screen; a 500, a 403 or a
        // failed connection leaves the user signed in.
        QCOMPARE(token.has_value(), !toLogin);
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kUsername)), std::optional<QString>(u"u"_qs));
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kPassword)), std::optional<QString>(u"p"_qs));
        QCOMPARE(QCoro::waitFor(AppCommon::getStorage(StorageKeys::kDefLineId)), std::optional<QString>(u"7"_qs));
    }

    void consoleNeverCarriesCredentials()
    {
        const QString email = QStringLiteral("secret.user@example.cn");
        const QString password = QStringLiteral("Pa55-word-xyz");
        const QString token = QStringLiteral("tok-5f1e0c9a7b");
        // Three kinds of answer, so that the success, the refusal and the expiry path each get a
        // chance to log: the login hands out the token, the password reset is refused, and the
        // rest meet an expired session.
        m_server.setHandler([&](const LoopbackHttpServer::Request &request) {
            if (request.target.endsWith("/login"))
                return LoopbackHttpServer::Reply{200, "{\"statusCode\":200,\"data\":\"" + token.toUtf8() + "\"}"};
            if (request.target.contains("resetPassword"))
                return LoopbackHttpServer::Reply{200, R"({"statusCode":500,"statusText":"设备不匹配"})"};
            return LoopbackHttpServer::Reply{200, R"({"statusCode":401,"statusText":"expired"})"};
        });

        // Begins before the login, whose request holds the password and whose reply holds the
        // token.
        ConsoleCapture console;
        const BaseResponse login = fetch(BackendApi::login(email, password));
        QCOMPARE(login.dataText(), token);
        setToken(login.dataText());
        // User name and password are stored as well, so the calls below run with all three secrets
        // in the settings.
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kUsername, email));
        QCoro::waitFor(AppCommon::setStorage(StorageKeys::kPassword, password));
        fetch(BackendApi::lines());
        // From here on most calls carry the address in their path or body, and a logged request
        // address could show it.
        fetch(BackendApi::registerEmail(email));
        fetch(BackendApi::resetPassword(email, QStringLiteral("device-1")));
        fetch(BackendApi::topUp(email, BackendApi::TopUpPeriod::Month));
        AppCommon::dealRes(fetch(BackendApi::findByEmail(email)), m_toast, m_navigator, [] {});

        // These two lines prove that something was logged. On an empty console the search for
        // secrets would pass without testing anything.
        QVERIFY(console.text().contains(QStringLiteral("请求地址:")));
        QVERIFY(console.text().contains(QStringLiteral("用户会话过期，请重新登录！")));
        // The encoded form secret.user%40example.cn is searched for too, as the plain address
        // would not match it inside a logged URL.
        for (const QString &secret : {email, password, token, QString::fromUtf8(QUrl::toPercentEncoding(email))})
            QVERIFY2(!console.text().contains(secret), qPrintable(QStringLiteral("leaked: ") + secret));
    }

    // A login or registration reply that is not a whole JSON document: the
    // parser's own message quotes the last bytes it read, which may be the
    // token. Only the kind of failure may reach the console.
    void unreadableReplyLeavesNoTokenOnTheConsole_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("registration");
        const QByteArray start = "{\"statusCode\":200,\"data\":";
        const QByteArray whole = start + "\"tok-5f1e0c9a7b\"}";
        // The document is complete and the fault lies in the bytes behind it, so the last text
        // read before the error is the token.
        QTest::newRow("login, trailing bytes") << whole + " tok-5f1e0c9a7b" << false;
        // The closing quotation mark is missing, so the parser fails with the token as its
        // unfinished string.
        QTest::newRow("login, cut off in the token") << start + "\"tok-5f1e0c9a7b" << false;
        QTest::newRow("registration, trailing bytes") << whole + "\n<html>" << true;
    }

    void unreadableReplyLeavesNoTokenOnTheConsole()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, registration);
        replyWith(body);
        ConsoleCapture console;
        const BaseResponse res = registration
            ? fetch(BackendApi::registerUser(QStringLiteral("a@b.cn"), QStringLiteral("pw-123456"), std::nullopt,
                                             QStringLiteral("1234")))
            : fetch(BackendApi::login(QStringLiteral("a@b.cn"), QStringLiteral("pw-123456")));
        QCOMPARE(res.code(), -1);
        QCOMPARE(res.text(), QStringLiteral("未知错误"));
        QVERIFY(console.text().contains(QStringLiteral("请求异常：")));
        // Parts of the token are looked for, because a message that quotes just a few bytes would
        // slip past a search for the whole.
        for (const QString &piece : {QStringLiteral("tok-"), QStringLiteral("5f1e"), QStringLiteral("0c9a7b")})
            QVERIFY2(!console.text().contains(piece), qPrintable(console.text()));
    }

    // An unreadable reply tells the console what kind of fault it had, by
    // the JSON library's number; the address is logged once the body is JSON.
    void unreadableReplyTellsWhy_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("addressLogged");
        // The rows follow the stages of reading. A body that cannot be parsed fails with 101
        // before the address is logged.
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << "unreadable reply (JSON error 101)" << false;
        // Well-formed, but 1e999 exceeds what a double can hold. The parser itself reports this as
        // 406, so here too the address is not logged.
        QTest::newRow("number overflow") << QByteArray(R"({"statusCode":200,"data":1e999})")
                                         << "unreadable reply (JSON error 406)" << false;
        // Parsing succeeds and the address is logged. The missing object is found by the client's
        // own check, so there is no library number.
        QTest::newRow("not an object") << QByteArray("[1]") << "reply is not a JSON object" << true;
        // 302 is the library's type error: the float is not accepted where an integer is expected.
        QTest::newRow("success code as float") << QByteArray(R"({"statusCode":200.0})")
                                               << "unreadable reply (JSON error 302)" << true;
        // This is -2^32, whose low 32 bits are all zero: cut to an int it would be 0. It is
        // reported as out of range instead, with the number the overflowing float has above.
        QTest::newRow("refusal code beyond int") << QByteArray(R"({"statusCode":-4294967296})")
                                                 << "unreadable reply (JSON error 406)" << true;
        QTest::newRow("refusal text as array") << QByteArray(R"({"statusCode":500,"statusText":[]})")
                                               << "unreadable reply (JSON error 302)" << true;
    }

    void unreadableReplyTellsWhy()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        QFETCH(bool, addressLogged);
        replyWith(body);
        ConsoleCapture console;
        const BaseResponse res = fetch(BackendApi::lines());
        QCOMPARE(res.text(), QStringLiteral("未知错误"));
        // A whole line has to match, so anything added to the message, such as quoted bytes of the
        // reply, fails the row.
        QVERIFY2(console.lines().contains(QStringLiteral("请求异常：") + detail), qPrintable(console.text()));
        QCOMPARE(console.text().contains(QStringLiteral("请求地址:")), addressLogged);
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
