#!/usr/bin/python3
"""A stand-in for Alipay's open-platform gateway on this machine, for tests and
for an operator's dry run of yundo-server's Alipay payments.

It has its own RSA key pair (Alipay's side) and knows the application's public
key. It checks every request as the gateway documents it (common parameters,
RSA2 signature, biz_content), shows a cashier page for alipay.trade.page.pay
whose button "pays" the trade, sends the signed asynchronous notification to
the notify_url, sends the buyer back to the return_url, and answers
alipay.trade.query with a signed reply. No money moves.

    alipay-simulator.py --app-id ID --app-public-key FILE --keys DIR [--port N] [--listen ADDR]
                        [--notify-via BASE]

DIR keeps Alipay's key pair between runs: alipay-private.pem (created when
missing) and alipay-public.pem, which yundo-server reads with
--alipay-public-key. On start it prints "gateway URL", the address for
--alipay-gateway.

Besides the gateway, a few plain JSON requests drive it without a browser
(the server's tests use them):
  POST /sim/pay     {"out_trade_no", "notify": true}   pay a trade; notify unless told not to
  POST /sim/notify  {"out_trade_no", "targets": [URL...], "fields": {...}, "forge": false}
                    send the trade's notification (fields changed as given,
                    signed with a stranger's key when forging) to each target at once
  POST /sim/forge-replies {"on": true}  sign query replies with a stranger's key from now on
  GET  /sim/state   the trades, the requests refused and why, the queries answered
Needs python3-cryptography.
"""

import argparse
import base64
import datetime
import html
import json
import os
import re
import secrets
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

CHINA = datetime.timezone(datetime.timedelta(hours=8))
TIME_SHAPE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
AMOUNT_SHAPE = re.compile(r"^(0|[1-9]\d{0,8})\.\d{2}$")
SELLER_ID = "2088102176134120"
BUYER_ID = "2088102177846880"


def china_now():
    return datetime.datetime.now(CHINA).strftime("%Y-%m-%d %H:%M:%S")


def signing_string(params, skip_empty):
    """Sorted "k=v" pairs joined by "&", values as they are."""
    return "&".join(f"{k}={params[k]}" for k in sorted(params) if not (skip_empty and params[k] == ""))


def sign(key, text):
    return base64.b64encode(key.sign(text.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())).decode("ascii")


def verify(public_key, text, signature):
    try:
        public_key.verify(base64.b64decode(signature, validate=True), text.encode("utf-8"), padding.PKCS1v15(),
                          hashes.SHA256())
        return True
    except (InvalidSignature, ValueError):
        return False


def load_public_key(path):
    data = open(path, "rb").read().strip()
    if data.startswith(b"-----BEGIN"):
        return serialization.load_pem_public_key(data)
    return serialization.load_der_public_key(base64.b64decode(data))


def load_or_create_keys(folder):
    os.makedirs(folder, exist_ok=True)
    private_path = os.path.join(folder, "alipay-private.pem")
    if os.path.exists(private_path):
        key = serialization.load_pem_private_key(open(private_path, "rb").read(), password=None)
    else:
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        fd = os.open(private_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
    public_path = os.path.join(folder, "alipay-public.pem")
    with open(public_path, "wb") as out:
        out.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                                serialization.PublicFormat.SubjectPublicKeyInfo))
    return key, public_path


def deliver_to(url, via):
    """The notify address, or the same path under BASE when notifications take a shortcut."""
    if not via:
        return url
    parts = urllib.parse.urlsplit(url)
    return via.rstrip("/") + parts.path + ("?" + parts.query if parts.query else "")


class Gateway:
    notify_via = None  # BASE of --notify-via

    def __init__(self, app_id, app_key, alipay_key):
        self.app_id = app_id
        self.app_key = app_key          # the application's public key: requests are signed with its pair
        self.alipay_key = alipay_key    # Alipay's private key: notifications and replies
        self.trades = {}
        self.rejected = []
        self.queries = 0
        self.stranger = None            # signs the replies instead of Alipay's key, when set
        self.lock = threading.Lock()

    # --- requests from the application -------------------------------------------

    def check_request(self, params):
        """The reason a request breaks the documented rules, or None."""
        expected = {"app_id": self.app_id, "format": "JSON", "charset": "utf-8", "sign_type": "RSA2", "version": "1.0"}
        for name, value in expected.items():
            if params.get(name) != value:
                return f"{name} must be {value}"
        if params.get("method") not in ("alipay.trade.page.pay", "alipay.trade.query"):
            return "unknown method"
        stamp = params.get("timestamp", "")
        if not TIME_SHAPE.match(stamp):
            return "timestamp must read yyyy-MM-dd HH:mm:ss"
        sent = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S").replace(tzinfo=CHINA)
        if abs((datetime.datetime.now(CHINA) - sent).total_seconds()) > 900:
            return "timestamp is not China Standard Time now"
        unsigned = {k: v for k, v in params.items() if k != "sign"}
        if not verify(self.app_key, signing_string(unsigned, True), params.get("sign", "")):
            return "the signature does not verify with the application's public key"
        try:
            biz = json.loads(params.get("biz_content", ""))
        except ValueError:
            return "biz_content is not JSON"
        if not isinstance(biz, dict) or not re.match(r"^[A-Za-z0-9_]{1,64}$", str(biz.get("out_trade_no", ""))):
            return "biz_content needs out_trade_no"
        if params["method"] == "alipay.trade.page.pay":
            for name in ("notify_url", "return_url"):
                if not re.match(r"^https?://", params.get(name, "")):
                    return f"{name} must be an http(s) address"
            if biz.get("product_code") != "FAST_INSTANT_TRADE_PAY":
                return "product_code must be FAST_INSTANT_TRADE_PAY"
            amount = biz.get("total_amount")
            if not isinstance(amount, str) or not AMOUNT_SHAPE.match(amount) or amount == "0.00":
                return "total_amount must be yuan with two decimals, at least 0.01"
            subject = biz.get("subject")
            if not isinstance(subject, str) or not subject or re.search(r"[/=&]", subject):
                return "subject must be a text without / = &"
            if "time_expire" in biz and not TIME_SHAPE.match(str(biz["time_expire"])):
                return "time_expire must read yyyy-MM-dd HH:mm:ss"
        return None

    def reject(self, reason):
        with self.lock:
            self.rejected.append(reason)
        print(f"refused: {reason}", file=sys.stderr, flush=True)

    def page_pay(self, params):
        biz = json.loads(params["biz_content"])
        number = biz["out_trade_no"]
        with self.lock:
            trade = self.trades.get(number)
            if trade and trade["status"] != "WAIT_BUYER_PAY":
                return trade
            trade = {"out_trade_no": number, "total_amount": biz["total_amount"], "subject": biz["subject"],
                     "notify_url": params["notify_url"], "return_url": params["return_url"],
                     "trade_no": datetime.datetime.now(CHINA).strftime("%Y%m%d") + secrets.token_hex(10),
                     "status": "WAIT_BUYER_PAY", "created": china_now(), "paid": ""}
            self.trades[number] = trade
            return trade

    def query_reply(self, params):
        biz = json.loads(params["biz_content"])
        with self.lock:
            self.queries += 1
            trade = self.trades.get(biz.get("out_trade_no"))
        if trade is None:
            content = {"code": "40004", "msg": "Business Failed", "sub_code": "ACQ.TRADE_NOT_EXIST",
                       "sub_msg": "交易不存在", "out_trade_no": biz.get("out_trade_no")}
        else:
            content = {"code": "10000", "msg": "Success", "trade_no": trade["trade_no"],
                       "out_trade_no": trade["out_trade_no"], "buyer_logon_id": "buy***@example.com",
                       "trade_status": trade["status"], "total_amount": trade["total_amount"]}
            if trade["status"] != "WAIT_BUYER_PAY":
                content.update({"buyer_pay_amount": trade["total_amount"], "receipt_amount": trade["total_amount"],
                                "send_pay_date": trade["paid"]})
        return self.signed_reply("alipay_trade_query_response", content)

    def error_reply(self, method, reason):
        node = method.replace(".", "_") + "_response" if method else "error_response"
        return self.signed_reply(node, {"code": "40002", "msg": "Invalid Arguments",
                                        "sub_code": "isv.invalid-signature", "sub_msg": reason})

    def signed_reply(self, node, content):
        text = json.dumps(content, ensure_ascii=False, separators=(",", ":"))
        key = self.stranger or self.alipay_key
        return ('{"%s":%s,"sign":"%s"}' % (node, text, sign(key, text))).encode("utf-8")

    # --- what Alipay sends back ---------------------------------------------------

    def pay(self, number):
        with self.lock:
            trade = self.trades[number]
            if trade["status"] == "WAIT_BUYER_PAY":
                trade["status"] = "TRADE_SUCCESS"
                trade["paid"] = china_now()
            return trade

    def notification(self, trade, overrides=None, forge=False):
        now = china_now()
        amount = trade["total_amount"]
        fields = {
            "gmt_create": trade.get("created", now), "gmt_payment": trade.get("paid") or now, "notify_time": now,
            "notify_type": "trade_status_sync", "notify_id": secrets.token_hex(16), "charset": "utf-8",
            "version": "1.0", "sign_type": "RSA2", "app_id": self.app_id, "auth_app_id": self.app_id,
            "trade_no": trade.get("trade_no", secrets.token_hex(12)), "out_trade_no": trade["out_trade_no"],
            "trade_status": trade.get("status", "TRADE_SUCCESS"), "total_amount": amount,
            "receipt_amount": amount, "invoice_amount": amount, "buyer_pay_amount": amount, "point_amount": "0.00",
            "subject": trade.get("subject", "test"), "buyer_id": BUYER_ID, "seller_id": SELLER_ID,
            "fund_bill_list": json.dumps([{"amount": amount, "fundChannel": "ALIPAYACCOUNT"}],
                                         separators=(",", ":")),
        }
        fields.update(overrides or {})
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048) if forge else self.alipay_key
        unsigned = {k: v for k, v in fields.items() if k not in ("sign", "sign_type")}
        fields["sign"] = sign(key, signing_string(unsigned, False))
        return fields

    def return_query(self, trade):
        fields = {"charset": "utf-8", "out_trade_no": trade["out_trade_no"], "method": "alipay.trade.page.pay.return",
                  "total_amount": trade["total_amount"], "trade_no": trade["trade_no"], "auth_app_id": self.app_id,
                  "version": "1.0", "app_id": self.app_id, "sign_type": "RSA2", "seller_id": SELLER_ID,
                  "timestamp": china_now()}
        unsigned = {k: v for k, v in fields.items() if k != "sign_type"}
        fields["sign"] = sign(self.alipay_key, signing_string(unsigned, False))
        return trade["return_url"] + ("&" if "?" in trade["return_url"] else "?") + urllib.parse.urlencode(fields)


def post_form(url, fields):
    """The server's answer to a notification, as text (or what went wrong)."""
    body = urllib.parse.urlencode(fields).encode("utf-8")
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=15) as reply:
            return reply.read().decode("utf-8", "replace").strip()
    except urllib.error.HTTPError as error:
        return f"HTTP {error.code}"
    except OSError as error:
        return f"unreachable: {error}"


def notify_all(targets, fields):
    """Sends the same notification to every target at once; their answers in order."""
    answers = [None] * len(targets)
    start = threading.Barrier(len(targets))

    def send(i, url):
        start.wait()
        answers[i] = post_form(url, fields)

    threads = [threading.Thread(target=send, args=(i, url)) for i, url in enumerate(targets)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers


def page(title, body):
    return ("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body style=\"font-family:sans-serif;margin:40px\"><h1>%s</h1>%s</body></html>"
            % (html.escape(title), html.escape(title), body)).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    gateway = None  # set before serving

    def log_message(self, format, *args):
        print("%s %s" % (self.command, self.path.split("?")[0]), file=sys.stderr, flush=True)

    def reply(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def params(self):
        url = urllib.parse.urlsplit(self.path)
        params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if self.command == "POST":
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8")
            if self.headers.get("Content-Type", "").startswith("application/json"):
                return url.path, json.loads(body or "{}")
            params.update(urllib.parse.parse_qsl(body, keep_blank_values=True))
        return url.path, params

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        gateway = self.gateway
        path, params = self.params()
        if path == "/gateway.do":
            problem = gateway.check_request(params)
            method = params.get("method", "")
            if problem:
                gateway.reject(problem)
                if method == "alipay.trade.query":
                    return self.reply(200, gateway.error_reply(method, problem), "application/json;charset=utf-8")
                return self.reply(400, page("请求无效", "<p>%s</p>" % html.escape(problem)))
            if method == "alipay.trade.query":
                return self.reply(200, gateway.query_reply(params), "application/json;charset=utf-8")
            trade = gateway.page_pay(params)
            return self.reply(200, page("支付宝模拟收银台", (
                "<p>%s</p><p>¥%s</p><p>这是本机的支付宝模拟网关，不会产生真实扣款。</p>"
                "<form method=\"post\" action=\"/cashier/pay\">"
                "<input type=\"hidden\" name=\"out_trade_no\" value=\"%s\">"
                "<label><input type=\"checkbox\" name=\"lose_notification\" value=\"1\">不发送异步通知（模拟通知丢失）</label>"
                "<p><button type=\"submit\">确认付款</button></p></form>")
                % (html.escape(trade["subject"]), html.escape(trade["total_amount"]),
                   html.escape(trade["out_trade_no"]))))
        if path == "/cashier/pay" and self.command == "POST":
            number = params.get("out_trade_no", "")
            if number not in gateway.trades:
                return self.reply(404, page("交易不存在", ""))
            trade = gateway.pay(number)
            if not params.get("lose_notification"):
                answer = post_form(deliver_to(trade["notify_url"], gateway.notify_via), gateway.notification(trade))
                print(f"notification answered: {answer}", file=sys.stderr, flush=True)
            return self.reply(302, b"", headers=[("Location", gateway.return_query(trade))])
        if path == "/sim/pay" and self.command == "POST":
            number = params.get("out_trade_no", "")
            if number not in gateway.trades:
                return self.reply(404, b'{"error":"no such trade"}', "application/json")
            trade = gateway.pay(number)
            answer = None
            if params.get("notify", True):
                answer = post_form(deliver_to(trade["notify_url"], gateway.notify_via), gateway.notification(trade))
            body = {"notify_answer": answer, "return_url": gateway.return_query(trade)}
            return self.reply(200, json.dumps(body).encode("utf-8"), "application/json")
        if path == "/sim/notify" and self.command == "POST":
            number = params.get("out_trade_no", "")
            trade = gateway.trades.get(number) or {"out_trade_no": number, "total_amount": "1.00"}
            targets = params.get("targets") or [deliver_to(trade.get("notify_url"), gateway.notify_via)]
            fields = gateway.notification(trade, params.get("fields"), bool(params.get("forge")))
            body = {"answers": notify_all(targets, fields)}
            return self.reply(200, json.dumps(body).encode("utf-8"), "application/json")
        if path == "/sim/forge-replies" and self.command == "POST":
            gateway.stranger = rsa.generate_private_key(public_exponent=65537, key_size=2048) \
                if params.get("on") else None
            return self.reply(200, b"{}", "application/json")
        if path == "/sim/state":
            with gateway.lock:
                body = {"trades": gateway.trades, "rejected": gateway.rejected, "queries": gateway.queries}
                text = json.dumps(body, ensure_ascii=False).encode("utf-8")
            return self.reply(200, text, "application/json")
        return self.reply(404, page("Not Found", ""))


def main():
    parser = argparse.ArgumentParser(description="A local stand-in for Alipay's gateway (no money moves).")
    parser.add_argument("--app-id", required=True, help="the application id yundo-server is given")
    parser.add_argument("--app-public-key", required=True, help="the application's public key (PEM or base64)")
    parser.add_argument("--keys", required=True, help="folder for Alipay's key pair of this simulator")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--notify-via", metavar="BASE",
                        help="post notifications to BASE plus the notify address's path (e.g. http://127.0.0.1:18199),"
                             " for a server not yet reachable under its public name")
    args = parser.parse_args()
    Gateway.notify_via = args.notify_via

    alipay_key, public_path = load_or_create_keys(args.keys)
    Handler.gateway = Gateway(args.app_id, load_public_key(args.app_public_key), alipay_key)
    server = ThreadingHTTPServer((args.listen, args.port), Handler)
    host, port = server.server_address[:2]
    print(f"gateway http://{host}:{port}/gateway.do", flush=True)
    print(f"alipay public key {public_path}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
