#!/usr/bin/env python3
"""What hostile clients of the page do to the monitor, on 127.0.0.1.

The real program (--headless, --web with a password, --record, the steady detector) watches a
local MJPEG camera whose picture keeps changing. For SECONDS it is left alone, then for SECONDS
it is attacked, all at once: 500 slowloris connections (a header byte every 2 s, each reopened
when closed), 10,000 wrong passwords, oversized headers, path traversal, and state-changing
requests without the token. Printed for each phase: the program's RSS (largest sample), the
detection ticks (rows recorded, every tick records one) with the p99 of the gaps between them
(from each row's elapsed seconds), the ticks missing against the clock, and the alarm rows; then
what each attack was answered, and how many lines the program wrote about refusals.

Then the three attacks that once kept the page from its owner, each a phase of SECONDS/2 with
the owner's own requests (a logged-in session from 127.0.0.1) timed while it lasts:
  places:   40 connections kept alive from 127.0.0.2, each asking for /login.js every second;
  logins:   wrong passwords from 20 loopback addresses (127.0.1.1-20), five each, then on;
  rebind:   logins from the owner's own address naming a foreign Host (DNS rebinding), then
            the owner's right password.
Printed for each: what the attack was answered, and the owner's statuses and latency (median,
p95, worst).

usage: bench/web_attack.py BUILD_DIR [SECONDS]
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
PASSWORD = "a long page password"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def rows(database, first_id):
    """(id, indicator, elapsed seconds) of the rows from first_id on."""
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=5)
    try:
        return db.execute("SELECT id, f1, f4 FROM records WHERE id >= ? ORDER BY id",
                          (first_id,)).fetchall()
    finally:
        db.close()


def last_id(database):
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=5)
    try:
        return db.execute("SELECT max(id) FROM records").fetchone()[0] or 0
    finally:
        db.close()


def ticks(database, first, last, seconds):
    taken = [r for r in rows(database, first) if r[0] <= last]
    elapsed = [float(r[2]) for r in taken if r[2] is not None]
    gaps = sorted(b - a for a, b in zip(elapsed, elapsed[1:]) if b >= a)
    p99 = gaps[int(0.99 * (len(gaps) - 1))] * 1000 if gaps else 0.0
    alarms = sum(1 for r in taken if r[1] == "1")
    missing = max(0, round(seconds * 10) - len(taken))
    return len(taken), p99, missing, alarms


def request(port, raw, timeout=10):
    """Sends raw bytes, returns the status code of the answer (0 when closed unanswered)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(raw)
            answer = s.recv(64)
            parts = answer.split(b" ")
            return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    except OSError:
        return 0


def exchange(port, raw, source=None, timeout=10):
    """(status, seconds) of one request on a connection of its own (0: closed unanswered)."""
    began = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(raw)
            answer = b""
            while b"\r\n\r\n" not in answer:
                more = s.recv(4096)
                if not more:
                    break
                answer += more
            parts = answer.split(b" ")
            status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    except OSError:
        status = 0
    return status, time.monotonic() - began


def login_bytes(port, password, host=None):
    body = b"password=" + urllib.parse.quote_plus(password).encode()
    return (b"POST /api/login HTTP/1.1\r\nHost: " + (host or b"127.0.0.1:%d" % port) +
            b"\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % len(body) + body)


def owner_cookie(port):
    """The owner's session cookie, logging in (waiting out a throttle if need be)."""
    for _ in range(60):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(login_bytes(port, PASSWORD))
                answer = b""
                while b"\r\n\r\n" not in answer:
                    more = s.recv(4096)
                    if not more:
                        break
                    answer += more
            for line in answer.split(b"\r\n"):
                if line.lower().startswith(b"set-cookie:"):
                    return line.split(b":", 1)[1].split(b";")[0].strip()
        except OSError:
            pass
        time.sleep(1)
    return None


def owner_requests(port, cookie, stop, results):
    """The owner's /api/status every 0.5 s until stop is set: (status, seconds) each."""
    raw = (b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: " % port + cookie +
           b"\r\nConnection: close\r\n\r\n")
    while not stop.is_set():
        results.append(exchange(port, raw))
        stop.wait(0.5)


def places_attack(port, seconds, tally, lock):
    raw = b"GET /login.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
    end = time.monotonic() + seconds
    held = []
    while time.monotonic() < end:
        while len(held) < 40:
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5,
                                             source_address=("127.0.0.2", 0))
                held.append(s)
            except OSError:
                count(tally, lock, "places: connect refused")
                break
        alive = []
        for s in held:
            try:
                s.sendall(raw)
                answer = s.recv(65536)
                parts = answer.split(b" ")
                status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
                count(tally, lock, "places: keep-alive /login.js %d" % status)
                if status == 200 and b"Connection: close" not in answer:
                    alive.append(s)
                    continue
            except OSError:
                count(tally, lock, "places: closed by the server")
            s.close()
        held = alive
        time.sleep(1)
    for s in held:
        s.close()


def logins_attack(port, seconds, tally, lock):
    end = time.monotonic() + seconds
    raw = login_bytes(port, "wrong guess 1234")
    i = 0
    while time.monotonic() < end:
        source = "127.0.1.%d" % (i % 20 + 1)
        status, _ = exchange(port, raw, source)
        count(tally, lock, "logins: wrong password %d" % status)
        i += 1


def rebind_attack(port, seconds, tally, lock):
    end = time.monotonic() + seconds
    raw = login_bytes(port, "wrong guess 1234", b"rebind.example:%d" % port)
    while time.monotonic() < end:
        status, _ = exchange(port, raw)
        count(tally, lock, "rebind: login naming rebind.example %d" % status)
    status, took = exchange(port, login_bytes(port, PASSWORD))
    count(tally, lock, "rebind: then the owner's right password %d (%.0f ms)" % (status, took * 1000))


def medium_phase(port, cookie, work, seconds):
    tally, lock = {}, threading.Lock()
    stop = threading.Event()
    owner = []
    watcher = threading.Thread(target=owner_requests, args=(port, cookie, stop, owner))
    watcher.start()
    work(port, seconds, tally, lock)
    stop.set()
    watcher.join()
    return tally, owner


def print_medium(name, tally, owner):
    print("%s:" % name)
    for key in sorted(tally):
        print("  %-58s %d" % (key, tally[key]))
    statuses = {}
    for status, _ in owner:
        statuses[status] = statuses.get(status, 0) + 1
    times = sorted(t * 1000 for _, t in owner)
    if times:
        print("  owner's /api/status: %s; ms median %.1f, p95 %.1f, worst %.1f" % (
            ", ".join("%d x%d" % (k, v) for k, v in sorted(statuses.items())),
            times[len(times) // 2], times[int(0.95 * (len(times) - 1))], times[-1]))


def count(tally, lock, key):
    with lock:
        tally[key] = tally.get(key, 0) + 1


def attack(port, seconds, tally, lock):
    stop = time.monotonic() + seconds
    host = b"Host: 127.0.0.1:%d\r\n" % port
    threads = []

    def slowloris():
        sockets = []
        while time.monotonic() < stop:
            while len(sockets) < 500:
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=2)
                    s.setblocking(False)
                    s.send(b"GET / HTTP/1.1\r\n")
                    sockets.append(s)
                except OSError:
                    count(tally, lock, "slowloris connect refused")
                    break
            alive = []
            for s in sockets:
                try:
                    s.send(b"X")
                    alive.append(s)
                except OSError:
                    count(tally, lock, "slowloris closed by the server")
                    s.close()
            sockets = alive
            time.sleep(2)
        for s in sockets:
            s.close()

    def passwords():
        body = b"password=wrong"
        raw = (b"POST /api/login HTTP/1.1\r\n" + host +
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
               b"Connection: close\r\n\r\n" % len(body) + body)
        for _ in range(10000):
            if time.monotonic() >= stop:
                break
            count(tally, lock, "wrong password: %d" % request(port, raw))

    def hostile():
        big = b"GET / HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 20000 + b"\r\n\r\n"
        paths = [b"/../etc/passwd", b"/%2e%2e/%2e%2e/etc/passwd", b"/api/..%2f..%2fetc",
                 b"//etc/passwd", b"/\\..\\etc", b"/page/../../movarix.ini"]
        record = (b"POST /api/record HTTP/1.1\r\n" + host +
                  b"Origin: http://127.0.0.1:%d\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                  % port)
        i = 0
        while time.monotonic() < stop:
            count(tally, lock, "oversized header: %d" % request(port, big))
            path = paths[i % len(paths)]
            count(tally, lock, "traversal: %d" % request(
                port, b"GET " + path + b" HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n"))
            count(tally, lock, "record without token: %d" % request(port, record))
            i += 1

    for work in (slowloris, passwords, hostile):
        t = threading.Thread(target=work)
        t.start()
        threads.append(t)
    return threads


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    work = tempfile.mkdtemp()
    procs = []
    try:
        frames = os.path.join(work, "frames")
        os.makedirs(frames)
        for i in range(20):
            x = 20 + i * 28
            subprocess.run(["convert", "-size", "640x480", "gradient:#d8d0c0-#8890a0", "-fill",
                            "#202020", "-draw", "rectangle %d,150 %d,360" % (x, x + 90),
                            "-quality", "85", os.path.join(frames, "f%02d.jpg" % i)], check=True)
        camera = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "tests/tools/mjpeg_server.py"),
                                   frames, "--fps", "10"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        procs.append(camera)
        camera_port = int(camera.stdout.readline().split()[1])
        folder = os.path.join(work, "program")
        os.makedirs(folder)
        for name in ("movarix", "movarix-help.html"):
            shutil.copy2(os.path.join(build, name), folder)
        program = os.path.join(folder, "movarix")
        settings = os.path.join(folder, "movarix.ini")
        database = os.path.join(folder, "录像", "录像.edb")
        subprocess.run([program, "--settings", settings, "--web-password"], input=PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        port = free_port()
        log_path = os.path.join(work, "program.log")
        log = open(log_path, "w")
        movarix = subprocess.Popen(
            [program, "--settings", settings, "--headless", "--record", "--detector", "steady",
             "--notify", "off", "--source", "http://127.0.0.1:%d/stream" % camera_port,
             "--web", "127.0.0.1:%d" % port],
            stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, BROWSER="true"))
        procs.append(movarix)
        deadline = time.monotonic() + 60
        while not (os.path.exists(database) and last_id(database) > 20):
            if time.monotonic() > deadline or movarix.poll() is not None:
                sys.exit("the program did not start recording")
            time.sleep(0.2)

        results = []
        for phase in ("alone", "attacked"):
            tally, lock = {}, threading.Lock()
            first = last_id(database) + 1
            threads = attack(port, seconds, tally, lock) if phase == "attacked" else []
            peak = 0.0
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                peak = max(peak, rss_mb(movarix.pid))
                time.sleep(0.25)
            last = last_id(database)
            for t in threads:
                t.join()
            results.append((phase, peak, ticks(database, first, last, seconds), tally))
        # The medium attacks, each on a program that has forgotten the last one's failures
        # only as the throttle forgets them: the owner logs in before each.
        medium = []
        for name, work in (("places", places_attack), ("logins", logins_attack),
                           ("rebind", rebind_attack)):
            cookie = owner_cookie(port)
            if not cookie:
                sys.exit("the owner could not log in before the %s phase" % name)
            medium.append((name,) + medium_phase(port, cookie, work, seconds / 2))
        with open(log_path, encoding="utf-8", errors="replace") as f:
            refusals = sum(1 for line in f if "refused" in line)

        print("phase     RSS MB   ticks  gap p99 ms  ticks missing  alarm rows")
        for phase, peak, (taken, p99, missing, alarms), _ in results:
            print("%-8s %7.1f %7d %11.1f %14d %11d" % (phase, peak, taken, p99, missing, alarms))
        idle, attacked = results[0], results[1]
        print("RSS under attack: %+.1f MB of idle; gap p99 %+.1f%%" %
              (attacked[1] - idle[1],
               (attacked[2][1] - idle[2][1]) / idle[2][1] * 100 if idle[2][1] else 0))
        print("answers to the attack:")
        for key in sorted(attacked[3]):
            print("  %-40s %d" % (key, attacked[3][key]))
        print("lines the program wrote about refusals: %d" % refusals)
        for name, tally, owner in medium:
            print_medium(name, tally, owner)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
