#!/usr/bin/env python3
"""The real program, headless, watching an alarming MJPEG camera with every curl channel pointed
at the tests' receivers (push_stub.py): one message an episode on each, its picture a JPEG the
receiver can decode, no secret in what the program says; and --notify-test saying per channel
what happened.  push_program_test.py BUILD"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DEADLINE = 120  # seconds: a safety net only; every wait ends on the event it waits for


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Receiver:
    """push_stub.py as a process: its port and the requests it saw, as they come."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([PYTHON, os.path.join(SOURCE_DIR, "tests/tools/push_stub.py")]
                                     + list(args), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        check(line.startswith("port "), "the receiver did not start: %r" % line)
        self.port = int(line.split()[1])
        self.seen = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.seen.append(json.loads(line))

    def requests(self):
        with self.lock:
            return list(self.seen)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def picture_width(data, work):
    path = os.path.join(work, "arrived.jpg")
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))
    out = subprocess.run(["identify", "-format", "%m %w", path], capture_output=True, text=True)
    return out.stdout.strip()


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="movarix-push-")
    procs = []
    try:
        frames = os.path.join(work, "frames")
        os.makedirs(frames)
        for i in range(20):
            x = 20 + i * 28
            subprocess.run(["convert", "-size", "640x480", "gradient:#d8d0c0-#8890a0", "-fill",
                            "#202020", "-draw", "rectangle %d,150 %d,360" % (x, x + 90),
                            os.path.join(frames, "frame%02d.jpg" % i)], check=True)
        camera = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "tests/tools/mjpeg_server.py"),
                                   frames, "--fps", "10"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        procs.append(camera)
        camera_port = int(camera.stdout.readline().split()[1])

        for args in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                      "ca.pem", "-days", "2", "-subj", "/CN=movarix-test-ca"],
                     ["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out",
                      "leaf.csr", "-subj", "/CN=127.0.0.1"]):
            subprocess.run(["openssl"] + args, cwd=work, check=True, capture_output=True)
        with open(os.path.join(work, "leaf.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        subprocess.run(["openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey",
                        "ca.key", "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile",
                        "leaf.cnf"], cwd=work, check=True, capture_output=True)
        tls = ["--tls", os.path.join(work, "leaf.pem"), os.path.join(work, "leaf.key")]
        http = Receiver("http", "200", *tls)
        mail = Receiver("smtp", "250", *tls)

        folder = os.path.join(work, "program")
        os.makedirs(folder)
        for name in ("movarix", "movarix-help.html"):
            shutil.copy2(os.path.join(build, name), folder)
        settings = os.path.join(folder, "movarix.ini")
        base = "https://127.0.0.1:%d" % http.port
        with open(settings, "w") as f:
            f.write("\n".join([
                "ntfyUrl=%s/movarix-alarms" % base, "ntfyToken=tk_secret_ntfy",
                "telegramToken=123:secret_bot", "telegramChat=42", "telegramApi=%s" % base,
                "webhookUrl=%s/hook" % base,
                "smtpUrl=smtp://127.0.0.1:%d" % mail.port, "smtpUser=me",
                "smtpPassword=mail-secret", "mailFrom=cam@example.org", "mailTo=me@example.org",
                "notifyCertificate=%s" % os.path.join(work, "ca.pem"),
                "webUrl=https://cam.example.org/", ""]))
        os.chmod(settings, 0o600)
        executable = os.path.join(folder, "movarix")
        env = dict(os.environ, BROWSER="true")

        # The test message first: every channel delivers, one line each.
        test = subprocess.run([executable, "--settings", settings, "--notify-test"], env=env,
                              capture_output=True, text=True, timeout=DEADLINE)
        lines = sorted(test.stdout.splitlines())
        check(test.returncode == 0 and lines == ["email: delivered", "ntfy: delivered",
                                                 "telegram: delivered", "webhook: delivered"],
              "--notify-test: %r %r" % (test.stdout, test.stderr))
        wait_for(lambda: len(http.requests()) == 3 and len(mail.requests()) == 1,
                 "the test messages")
        tests_seen = (len(http.requests()), len(mail.requests()))

        log_path = os.path.join(work, "program.log")
        log = open(log_path, "w")
        program = subprocess.Popen([executable, "--settings", settings, "--headless", "--source",
                                    "http://127.0.0.1:%d/stream" % camera_port, "--notify", "off",
                                    "--armed", "on"], stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, env=env)
        procs.append(program)
        wait_for(lambda: len(http.requests()) >= tests_seen[0] + 3 and
                 len(mail.requests()) >= tests_seen[1] + 1 or program.poll() is not None,
                 "one message on each channel")
        check(program.poll() is None, "the program ended")
        # The camera keeps alarming: still one episode, so nothing more comes until the end.
        os.killpg(program.pid, signal.SIGTERM)
        program.wait(30)
        log.close()
        episode = http.requests()[tests_seen[0]:]
        mails = mail.requests()[tests_seen[1]:]
        paths = sorted(r["path"] for r in episode)
        check(paths == ["/bot123:secret_bot/sendPhoto", "/hook", "/movarix-alarms"],
              "one message a channel: %r" % paths)
        check(len(mails) == 1, "one mail: %d" % len(mails))
        for r in episode:
            if r["path"] == "/movarix-alarms":
                data = r["body"]
            elif r["path"] == "/hook":
                data = r["parts"]["picture"]["data"]
                event = json.loads(base64.b64decode(r["parts"]["event"]["data"]))
                check(event["event"] == "alarm" and event["link"] ==
                      "https://cam.example.org/alarms", "the webhook's JSON: %r" % event)
            else:
                data = r["parts"]["photo"]["data"]
            check(picture_width(data, work).startswith("JPEG"), "a JPEG on " + r["path"])
        check(picture_width(mails[0]["parts"]["alarm.jpg"]["data"], work).startswith("JPEG"),
              "a JPEG in the mail")
        with open(log_path, encoding="utf-8", errors="replace") as f:
            said = f.read()
        for secret in ("tk_secret_ntfy", "secret_bot", "mail-secret"):
            check(secret not in said + test.stdout + test.stderr, "a secret was told")
        print("ok: one message an episode on ntfy, telegram, webhook and mail")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for r in ("http", "mail"):
            if r in locals():
                locals()[r].close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
