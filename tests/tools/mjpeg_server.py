#!/usr/bin/env python3
"""An HTTP MJPEG stream for tests, on 127.0.0.1 only.

Serves the JPEG files of a folder, in name order and in a loop, as multipart/x-mixed-replace
at /stream (every other path: 404). Prints "port N" on stdout once it listens.

usage: mjpeg_server.py FOLDER [--port N] [--fps N] [--segment BYTES] [--detached]
                       [--tls PEM] [--user NAME --password WORD]

With --tls, the server speaks HTTPS with the certificate and key of that PEM file. With --user,
/stream asks for that user and password (Basic) and serves only a client that gives them. Over
either, /moved redirects (302) to /stream on the host name "localhost".

With --segment, each part goes out in pieces of that many bytes a fifth of a millisecond
apart, as a camera on a network sends it (1448: an Ethernet segment's payload); without it,
in four writes.

Unless --detached, the server ends when its stdin closes (the program that started it ended).
"""
import argparse
import base64
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--fps", type=float, default=10.0)
    parser.add_argument("--segment", type=int, default=0)
    parser.add_argument("--detached", action="store_true")
    parser.add_argument("--tls", default="")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    names = sorted(n for n in os.listdir(args.folder) if n.lower().endswith(".jpg"))
    frames = []
    for name in names:
        with open(os.path.join(args.folder, name), "rb") as f:
            frames.append(f.read())
    if not frames:
        print("no .jpg files in " + args.folder, file=sys.stderr)
        return 1
    period = 1.0 / args.fps

    class Handler(http.server.BaseHTTPRequestHandler):
        # Each piece its own segment, as a camera's network stack sends it.
        disable_nagle_algorithm = args.segment > 0

        def log_message(self, *unused):
            pass

        def do_GET(self):
            if self.path == "/moved":
                scheme = "https" if args.tls else "http"
                self.send_response(302)
                self.send_header("Location", "%s://localhost:%d/stream" % (scheme, port))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if self.path != "/stream":
                self.send_error(404)
                return
            if args.user:
                token = base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
                if self.headers.get("Authorization", "") != "Basic " + token:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            index = 0
            due = time.monotonic()
            try:
                while True:
                    frame = frames[index % len(frames)]
                    index += 1
                    head = b"--frame\r\nContent-Type: image/jpeg\r\n"
                    length = b"Content-Length: %d\r\n\r\n" % len(frame)
                    if args.segment > 0:
                        part = head + length + frame + b"\r\n"
                        for at in range(0, len(part), args.segment):
                            self.wfile.write(part[at : at + args.segment])
                            time.sleep(0.0002)
                    else:
                        self.wfile.write(head)
                        self.wfile.write(length)
                        self.wfile.write(frame)
                        self.wfile.write(b"\r\n")
                    self.wfile.flush()
                    due += period
                    time.sleep(max(0.0, due - time.monotonic()))
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    # The test that started the server holds its stdin open: when that test ends in any way,
    # even killed, stdin closes and the server goes with it.
    def leave_with_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    if not args.detached:
        threading.Thread(target=leave_with_parent, daemon=True).start()
    server = Server(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % port, flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
