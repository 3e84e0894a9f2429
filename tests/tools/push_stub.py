#!/usr/bin/env python3
"""Receivers of the pushes for the tests, on 127.0.0.1: an HTTP server that plays ntfy, the
Telegram Bot API and a webhook, and an SMTP server with STARTTLS, each answering as scripted.

  push_stub.py http SCRIPT [--tls CERT KEY]
  push_stub.py smtp SCRIPT --tls CERT KEY
  push_stub.py silent

SCRIPT is the answers in turn, comma-separated, the last one repeated: an HTTP status ("200",
"500", "401"), "429:SECONDS" (429 with Retry-After), "hang" (read the request, never answer); for
SMTP a reply code to DATA ("250", "451", "550"). "silent" accepts connections and never says a
word. The first line on standard output is "port N"; then one JSON line per request seen:
{"n", "at" (seconds, monotonic), "method", "path", "headers", "parts": {name: {"type",
"filename", "data" (base64)}}, "body" (base64)} or, for mail, {"n", "at", "from", "to",
"subject", "parts"}.
"""
import base64
import email
import email.header
import email.policy
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
seen = 0


def say(record):
    with lock:
        print(json.dumps(record), flush=True)


def next_answer(script):
    global seen
    with lock:
        seen += 1
        n = seen
    return n, script[min(n - 1, len(script) - 1)]


def parts_of(content_type, body):
    parts = {}
    if not content_type.startswith("multipart/"):
        return parts
    message = email.message_from_bytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body, policy=email.policy.HTTP)
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        parts[name] = {"type": part.get_content_type(), "filename": part.get_filename(),
                       "data": base64.b64encode(part.get_payload(decode=True) or b"").decode()}
    return parts


def http(script, tls):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            n, answer = next_answer(script)
            say({"n": n, "at": time.monotonic(), "method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()},
                 "parts": parts_of(self.headers.get("Content-Type", ""), body),
                 "body": base64.b64encode(body).decode()})
            if answer == "hang":
                time.sleep(3600)
                return
            status, _, after = answer.partition(":")
            reply = b'{"ok":true}' if status == "200" else b'{"ok":false}'
            self.send_response(int(status))
            if after:
                self.send_header("Retry-After", after)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_POST = do_PUT = do_GET = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


def smtp(script, tls):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            n, answer = next_answer(script)
            message = email.message_from_bytes(envelope.content, policy=email.policy.default)
            parts = {}
            for part in message.walk():
                if part.is_multipart():
                    continue
                name = part.get_filename() or part.get_content_type()
                parts[name] = {"type": part.get_content_type(), "filename": part.get_filename(),
                               "data": base64.b64encode(part.get_payload(decode=True)).decode()}
            say({"n": n, "at": time.monotonic(), "from": envelope.mail_from,
                 "to": envelope.rcpt_tos, "subject": str(message["Subject"]), "parts": parts,
                 "login": getattr(session, "login", None)})
            if answer == "250":
                return "250 OK"
            return answer + " scripted answer"

    def authenticate(server, session, envelope, mechanism, auth_data):
        session.login = auth_data.login.decode() if auth_data.login else None
        return AuthResult(success=auth_data.password == b"mail-secret")

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context,
                            require_starttls=True, authenticator=authenticate,
                            auth_require_tls=True)
    controller.start()
    print("port %d" % port, flush=True)
    threading.Event().wait()


def silent():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port %d" % listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def main():
    mode = sys.argv[1]
    script = sys.argv[2].split(",") if len(sys.argv) > 2 else ["200"]
    tls = None
    if "--tls" in sys.argv:
        i = sys.argv.index("--tls")
        tls = (sys.argv[i + 1], sys.argv[i + 2])
    if mode == "http":
        http(script, tls)
    elif mode == "smtp":
        smtp(script, tls)
    else:
        silent()


if __name__ == "__main__":
    main()
