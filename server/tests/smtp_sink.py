#!/usr/bin/env python3
"""A loopback SMTP server for the mail tests: aiosmtpd on a free port.

Prints "port N" once it listens. Each accepted message is written to the
folder as one file: the envelope recipients, the decoded subject, a blank line
and the decoded text; beside it, the message as it arrived (mail-N.eml).
Recipients whose local part starts with "reject" are refused with 550. With a
second argument USER:PASSWORD, mail is accepted only after AUTH with that
login. With --starttls CERT KEY, mail is accepted only after STARTTLS; with
--smtps CERT KEY, the connection is TLS from its start.
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("reject"):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        text = message.get_content()
        self.count += 1
        path = os.path.join(self.folder, "mail-%03d.txt" % self.count)
        with open(os.path.join(self.folder, "mail-%03d.eml" % self.count), "wb") as raw:
            raw.write(envelope.original_content)
        with open(path + ".part", "w", encoding="utf-8") as out:
            out.write("Rcpt: %s\n" % ",".join(envelope.rcpt_tos))
            out.write("From: %s\n" % envelope.mail_from)
            out.write("Subject: %s\n\n" % message["subject"])
            out.write(text)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def checker(login):
    user, password = login.encode().split(b":", 1)

    def check(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False)

    return check


async def main(arguments):
    loop = asyncio.get_running_loop()
    sink = Sink(arguments.folder)
    options = {"hostname": "sink.test"}
    if arguments.login:
        options.update(authenticator=checker(arguments.login), auth_required=True,
                       auth_require_tls=bool(arguments.starttls))
    tls = None
    if arguments.starttls or arguments.smtps:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(*(arguments.starttls or arguments.smtps))
    if arguments.starttls:
        options.update(tls_context=tls, require_starttls=True)
    server = await loop.create_server(lambda: SMTP(sink, **options), "127.0.0.1", 0,
                                      ssl=tls if arguments.smtps else None)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("login", nargs="?")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--smtps", nargs=2, metavar=("CERT", "KEY"))
    asyncio.run(main(parser.parse_args()))
