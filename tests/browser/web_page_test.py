#!/usr/bin/env python3
"""The page in a real browser: Debian's chromium, headless, driven over WebDriver, against the
real program watching an MJPEG camera and serving its page behind a password.

usage: web_page_test.py BUILD_FOLDER [--shots FOLDER]

It logs in and sees the live picture change between two screenshots (and the stream let go
while the tab is hidden), presses the record button and sees the recording's rows grow, sees the
day's alarm episodes listed, switches to every alarm (每条报警) and sees an alarm appear in that
list after its alarm row is written (and says how long after), plays a span, stops recording and
sees the episodes listed as the file's alarm rows make them, plays one with a click, sees the
camera lost with its reason, and logs out and is refused the stream.
With --shots it leaves the pictures of the live page (desktop), the alarms page (desktop), the
live page and the alarms page at a phone's width there as web-live.png, web-alarms.png,
web-phone.png and web-alarms-phone.png.

Every wait is for an event, polled with a deadline that only guards against a hang.
Exit code 77: the machine lacks what the test needs (it says what).
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver  # noqa: E402
from webdriver import Browser, changed_share, wait_for  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PASSWORD = "room 4 watch, not guessable"
# Alarm rows closer together than this are one episode on the alarms page.
EPISODE_GAP = 10
# The rows the page plays before an episode's first alarm.
ROWS_BEFORE_EPISODE = 20
# Ceilings against a hang on a loaded machine; each wait ends as soon as its event is there.
STARTUP = 60
EVENT = 30


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def step(text):
    print("--", text, flush=True)


def make_frames(folder):
    """A room with a dark block crossing it, one position a frame: a picture that keeps
    changing, and motion the detector raises alarms for."""
    os.makedirs(folder)
    for i in range(20):
        x = 20 + i * 28
        subprocess.run(
            ["convert", "-size", "640x480", "gradient:#d8d0c0-#8890a0",
             "-fill", "#202020", "-draw", "rectangle %d,150 %d,360" % (x, x + 90),
             "-quality", "85", os.path.join(folder, "frame%02d.jpg" % i)],
            check=True)


class Program:
    """The mjpeg camera and the program watching it, serving its page."""

    def __init__(self, build, work):
        self.work = work
        self.procs = []
        frames = os.path.join(work, "frames")
        make_frames(frames)
        camera = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE_DIR, "tests/tools/mjpeg_server.py"), frames,
             "--fps", "10"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(camera)
        line = camera.stdout.readline()
        check(line.startswith("port "), "the camera did not start: %r" % line)
        camera_port = int(line.split()[1])

        folder = os.path.join(work, "program")
        os.makedirs(folder)
        for name in ("movarix", "movarix-help.html"):
            shutil.copy2(os.path.join(build, name), folder)
        self.executable = os.path.join(folder, "movarix")
        self.settings = os.path.join(folder, "movarix.ini")
        self.database = os.path.join(folder, "录像", "录像.edb")
        # The password goes in through a pipe, as from a script; only its hash is stored.
        setting = subprocess.run([self.executable, "--settings", self.settings, "--web-password"],
                                 input=PASSWORD + "\n", text=True, capture_output=True,
                                 timeout=STARTUP)
        check(setting.returncode == 0, "--web-password failed: %s" % setting.stderr)
        with open(self.settings, encoding="utf-8") as f:
            check(PASSWORD not in f.read(), "the password itself is in the settings file")

        self.port = webdriver.free_port()
        self.log_path = os.path.join(work, "program.log")
        self.log = open(self.log_path, "w")
        # No browser of the desktop's for the program's help page (xdg-open follows BROWSER).
        env = dict(os.environ, BROWSER="true")
        program = subprocess.Popen(
            [self.executable, "--settings", self.settings, "--headless",
             "--source", "http://127.0.0.1:%d/stream" % camera_port,
             "--web", "127.0.0.1:%d" % self.port, "--notify", "off"],
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True, env=env)
        self.procs.append(program)
        self.program = program
        self.base = "http://127.0.0.1:%d" % self.port
        wait_for(self._listening, STARTUP, "the program to say where its page is")

    def _listening(self):
        check(self.program.poll() is None, "the program ended:\n" + self.log_text())
        return re.search(r"the page is at (http://\S+)", self.log_text())

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def alarm_rows(self):
        """The record numbers of the alarm rows written so far (a picture with a 时长), read
        from the file as another reader would."""
        if not os.path.exists(self.database):
            return []
        db = sqlite3.connect("file:%s?mode=ro" % self.database, uri=True, timeout=5)
        try:
            first = db.execute("SELECT min(id) FROM records").fetchone()[0] or 1
            rows = db.execute("SELECT id FROM records WHERE f1 = '1' AND f4 IS NOT NULL").fetchall()
            return [row[0] - first + 1 for row in rows]
        except sqlite3.OperationalError:
            return []
        finally:
            db.close()

    def alarm_episodes(self):
        """The alarm rows grouped as the page groups them, oldest first: [first record, last
        record, alarm rows] for each run of alarm rows less than EPISODE_GAP seconds apart."""
        db = sqlite3.connect("file:%s?mode=ro" % self.database, uri=True, timeout=5)
        try:
            first = db.execute("SELECT min(id) FROM records").fetchone()[0] or 1
            rows = db.execute("SELECT id, f2 FROM records WHERE f1 = '1' AND f4 IS NOT NULL"
                              " ORDER BY id").fetchall()
        finally:
            db.close()
        episodes = []
        last_at = None
        for row_id, date in rows:
            at = seconds_of_date(date)
            record = row_id - first + 1
            if last_at is None or abs(at - last_at) >= EPISODE_GAP:
                episodes.append([record, record, 0])
            episodes[-1][1] = record
            episodes[-1][2] += 1
            last_at = at
        return episodes

    def stop_camera(self):
        camera = self.procs[0]
        camera.stdin.close()
        camera.terminate()
        camera.wait(20)

    def picture_bytes(self, record):
        """The length of a row's picture in the file."""
        db = sqlite3.connect("file:%s?mode=ro" % self.database, uri=True, timeout=5)
        try:
            first = db.execute("SELECT min(id) FROM records").fetchone()[0] or 1
            return db.execute("SELECT length(f3) FROM records WHERE id = ?",
                              (record + first - 1,)).fetchone()[0]
        finally:
            db.close()

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                if p is self.program:
                    os.killpg(p.pid, signal.SIGTERM)
                else:
                    p.stdin.close()
                    p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


def seconds_of_date(text):
    """The wall-clock seconds of a 日期 text ("2026年12月14日5时30分7秒", zero parts at its end
    left out), counted from a fixed day."""
    m = re.fullmatch(r"(\d+)年(\d+)月(\d+)日(?:(\d+)时)?(?:(\d+)分)?(?:(\d+)秒)?", text)
    check(m, "an unreadable date %r" % text)
    y, mo, d, h, mi, se = (int(g or 0) for g in m.groups())
    return (datetime.date(y, mo, d).toordinal() * 86400 + h * 3600 + mi * 60 + se)


def listed_episodes(browser):
    """The episode cards the page shows, newest first: [first record, last record, alarm rows]."""
    return browser.run(
        "return [...document.querySelectorAll('#episode-list li')].map((li) =>"
        " [Number(li.dataset.record), Number(li.dataset.last),"
        "  Number(li.querySelector('.count').textContent.match(/\\d+/)[0])]);")


def status_code(url, cookie=None):
    """The status of a GET without following redirects (303 to the login page counts)."""
    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args):
            return None
    request = urllib.request.Request(url, headers={"Cookie": cookie} if cookie else {})
    try:
        with urllib.request.build_opener(NoRedirect).open(request, timeout=10) as response:
            return response.status
    except urllib.error.HTTPError as e:
        return e.code


def api(browser, path):
    """GET path from inside the page (its session cookie goes along): [status, JSON or None]."""
    return browser.run_async(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0], {cache: 'no-store'})"
        ".then(async (r) => done([r.status, r.ok ? await r.json() : null]),"
        "      (e) => done([0, String(e)]));", path)


def live_picture_ready(browser):
    return browser.run("const i = document.getElementById('live');"
                       "return i && i.complete && i.naturalWidth > 0;")


def run(args):
    for tool in (webdriver.CHROMIUM, webdriver.CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print("%s missing (scripts/setup.sh installs chromium and chromium-driver)" % tool)
            return 77
    if not shutil.which("convert"):
        print("convert missing (scripts/setup.sh installs imagemagick)")
        return 77
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="movarix-web-")
    program = None
    browser = None
    try:
        program = Program(build, work)
        base = program.base
        browser = Browser(1280, 800)
        browser.resize(1280, 800)

        step("the page without a session goes to the login page; the stream is refused")
        check(status_code(base + "/stream.mjpg") in (401, 303), "the stream is open")
        browser.go(base + "/")
        wait_for(lambda: browser.url().endswith("/login"), EVENT, "the login page")
        browser.type("#password", "wrong password")
        browser.click("#login-button")
        wait_for(lambda: browser.text("#login-message"), EVENT, "the wrong password's answer")

        step("logs in")
        browser.run("document.getElementById('password').value = '';")
        browser.type("#password", PASSWORD)
        browser.click("#login-button")
        wait_for(lambda: browser.url() == base + "/", EVENT, "the live page")
        wait_for(lambda: browser.text("#state") == "正在监视", STARTUP, "正在监视")
        wait_for(lambda: live_picture_ready(browser), EVENT, "the live picture")

        step("the live picture changes between two screenshots")
        first = browser.screenshot(css="#live")
        share = wait_for(
            lambda: (lambda s: s if s > 0.01 else None)(
                changed_share(first, browser.screenshot(css="#live"))),
            EVENT, "the live picture to change")
        print("   %.1f %% of the picture's pixels changed" % (100 * share))

        step("a hidden tab lets its picture stream go and takes it again when shown")
        browser.run("window.seen = []; document.addEventListener('visibilitychange', () =>"
                    " window.seen.push(document.visibilityState + ' ' +"
                    " document.getElementById('live').hasAttribute('src')));")
        live_tab = browser.call("GET", "/window")
        other = browser.call("POST", "/window/new", {"type": "tab"})["handle"]
        browser.call("POST", "/window", {"handle": other})
        browser.call("DELETE", "/window")
        browser.call("POST", "/window", {"handle": live_tab})
        seen = wait_for(lambda: (lambda s: s if len(s) >= 2 else None)(
            browser.run("return window.seen;")), EVENT, "the tab hidden and shown again")
        check(seen[:2] == ["hidden false", "visible true"], "the stream followed: %s" % seen)
        wait_for(lambda: live_picture_ready(browser), EVENT, "the live picture again")

        step("the record button starts recording and the rows grow")
        browser.click("#record")
        wait_for(lambda: browser.text("#record") == "停止录像", EVENT, "停止录像")
        wait_for(lambda: browser.text("#state") == "正在录像", EVENT, "正在录像")
        rows = wait_for(lambda: (api(browser, "/api/status")[1] or {}).get("recordingRows"),
                        EVENT, "the first recording rows")
        grown = wait_for(lambda: (lambda n: n if n > rows else None)(
            (api(browser, "/api/status")[1] or {}).get("recordingRows", 0)),
            EVENT, "the recording's rows to grow")
        print("   recordingRows %d, then %d" % (rows, grown))
        wait_for(lambda: browser.text("#last-alarm") not in ("", "无"), EVENT,
                 "the last alarm's time")
        wait_for(lambda: not (browser.text("#recording-size") or "0 条").startswith("0 条"),
                 EVENT, "the recording's rows on the page")
        browser.screenshot(os.path.join(args.shots, "web-live.png") if args.shots else None)

        step("the alarms page lists the day's episodes")
        browser.go(base + "/alarms")
        wait_for(lambda: browser.run("return document.querySelectorAll('#episode-list li')"
                                     ".length > 0"), EVENT, "the day's episodes")
        card = browser.run("const li = document.querySelector('#episode-list li');"
                           "return [li.querySelector('.time').textContent,"
                           " li.querySelector('.length').textContent,"
                           " li.querySelector('.count').textContent];")
        check(re.fullmatch(r"\d\d:\d\d:\d\d", card[0]) and card[1].startswith("时长")
              and re.fullmatch(r"报警 \d+ 次", card[2]), "an episode card reads %s" % card)
        print("   newest episode: %s" % " ".join(card))

        step("the every-row switch shows each alarm; a new alarm row appears in that list")
        browser.click("#every-row")
        wait_for(lambda: browser.run("return document.querySelectorAll('#alarm-list li')"
                                     ".length > 0"), EVENT, "the day's alarms")
        check(browser.run("return document.getElementById('episode-list').hidden;"),
              "the episodes are still shown beside every alarm")
        check(browser.text("#list-title") == "报警图片", "the list's title did not follow")
        browser.run("window.sameDocument = true;")
        known = set(program.alarm_rows())
        new = wait_for(lambda: sorted(set(program.alarm_rows()) - known), EVENT,
                       "a new alarm row in the database", interval=0.01)
        row_seen = time.monotonic()
        listed = "#alarm-list li[data-record='%d']" % new[0]
        wait_for(lambda: browser.find(listed), EVENT, "alarm %d in the list" % new[0],
                 interval=0.01)
        delay = time.monotonic() - row_seen
        check(browser.run("return window.sameDocument === true;"),
              "the page was loaded again instead of hearing the alarm")
        # The goal is a second; the ceiling above only guards against a hang, since a
        # loaded machine may take longer without anything being wrong.
        print("   alarm %d listed %.0f ms after its row was seen in the file"
              % (new[0], 1000 * delay))

        step("an alarm picture opens full size and plays the span around it")
        browser.click(listed + " button")
        wait_for(lambda: browser.run("const i = document.getElementById('viewer-picture');"
                                     "return i.complete && i.naturalWidth > 0;"),
                 EVENT, "the full-size picture")
        # Full size: the row's own bytes, as the file holds them.
        served = browser.run_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => done(b.byteLength),"
            " () => done(-1));", "/api/picture/%d" % new[0])
        stored = program.picture_bytes(new[0])
        check(served == stored, "the full-size picture has %s bytes, its row %s" % (served, stored))
        browser.click("#viewer-play")
        shown = []

        def advanced():
            record = browser.run("return document.querySelector('.player-frame')"
                                 ".dataset.record;")
            if record and (not shown or shown[-1] != record):
                shown.append(record)
            return len(shown) >= 3
        wait_for(advanced, EVENT, "the player to show three pictures", interval=0.02)
        check([int(r) for r in shown] == sorted(int(r) for r in shown),
              "the player went back: %s" % shown)
        print("   played records %s" % ", ".join(shown))
        browser.click(".speed[data-speed='4']")
        check(browser.run("return document.querySelector('.speed.current').dataset.speed;")
              == "4", "4x is not chosen")
        browser.click("#pause")
        check(browser.run("return document.body.dataset.playing;") == "false",
              "the player did not pause")

        step("stops recording")
        browser.go(base + "/")
        wait_for(lambda: browser.text("#record") == "停止录像", EVENT, "停止录像")
        browser.click("#record")
        wait_for(lambda: browser.text("#record") == "开始录像", EVENT, "开始录像")

        step("the episodes listed are the file's alarm rows grouped by the gap")
        browser.go(base + "/alarms")
        wait_for(lambda: browser.run("return document.querySelectorAll('#episode-list li')"
                                     ".length > 0"), EVENT, "the day's episodes")
        expected = list(reversed(program.alarm_episodes()))[:100]
        wait_for(lambda: listed_episodes(browser) == expected, EVENT,
                 "the episodes %s, listed %s" % (expected, listed_episodes(browser)))
        print("   %d episodes of %d alarm rows" % (len(expected), sum(e[2] for e in expected)))

        step("a click on an episode plays it at once, from a few rows before it")
        first, last, _ = expected[0]
        browser.click("#episode-list li[data-record='%d'] button" % first)
        check(browser.run("return document.querySelector('#episode-list li').classList"
                          ".contains('playing');"), "the card played is not marked")
        played = []

        def playing():
            row = browser.run("return document.querySelector('.player-frame').dataset.row;")
            if row and (not played or played[-1] != row):
                played.append(row)
            return len(played) >= 3
        wait_for(playing, EVENT, "the player to play the episode", interval=0.02)
        rows = [int(r) for r in played]
        check(rows == sorted(rows), "the player went back: %s" % rows)
        check(all(max(1, first - ROWS_BEFORE_EPISODE) <= r <= last for r in rows),
              "rows %s outside the episode's span %d..%d" % (rows, first, last))
        check(int(browser.run("return document.getElementById('span-from').value;")) ==
              max(1, first - ROWS_BEFORE_EPISODE), "the record boxes do not show the span")
        print("   episode %d..%d played from row %s" % (first, last, ", ".join(played)))
        browser.click("#pause")
        browser.run("window.scrollTo(0, 0);")
        browser.screenshot(os.path.join(args.shots, "web-alarms.png") if args.shots else None)

        step("the alarms page at a phone's width")
        browser.resize(390, 844)
        wait_for(lambda: browser.run("return document.documentElement.scrollWidth <= 390;"),
                 EVENT, "the alarms page to fit a phone")
        browser.run("document.querySelector('.list-box').scrollIntoView();")
        browser.screenshot(os.path.join(args.shots, "web-alarms-phone.png") if args.shots
                           else None)
        browser.resize(1280, 800)

        step("at a phone's width")
        browser.go(base + "/")
        browser.resize(390, 844)
        wait_for(lambda: live_picture_ready(browser), EVENT, "the live picture")
        wait_for(lambda: browser.text("#state") in ("正在录像", "正在监视"), EVENT, "the state")
        check(browser.run("return document.documentElement.scrollWidth;") <= 390,
              "the live page is wider than a phone")
        browser.screenshot(os.path.join(args.shots, "web-phone.png") if args.shots else None)
        browser.resize(1280, 800)

        step("the camera goes: the page says so, with the reason")
        program.stop_camera()
        wait_for(lambda: browser.text("#state") == "摄像头已断开", EVENT, "摄像头已断开")
        reason = wait_for(lambda: browser.text("#reason"), EVENT, "the reason shown")
        print("   " + reason)

        step("logs out and is refused the stream")
        cookies = browser.call("GET", "/cookie")
        # The cookie's name carries the port, so that another service of this host is not sent it.
        name = "movarix_session_%d" % program.port
        session = [c for c in cookies if c["name"] == name]
        check(session and session[0].get("httpOnly"), "no HttpOnly session cookie %s" % name)
        cookie = name + "=" + session[0]["value"]
        check(status_code(base + "/api/status", cookie) == 200, "the session does not work")
        browser.click("#logout")
        wait_for(lambda: browser.url().endswith("/login"), EVENT, "the login page")
        check(status_code(base + "/stream.mjpg", cookie) in (401, 303),
              "the stream is open with the ended session")
        check(status_code(base + "/stream.mjpg") in (401, 303), "the stream is open")
        browser.go(base + "/")
        wait_for(lambda: browser.url().endswith("/login"), EVENT, "the login page")
        print("the page passed in a real browser")
        return 0
    except (AssertionError, TimeoutError, webdriver.WebDriverError):
        if browser and browser.session:
            print("the page's console:\n" + "\n".join(browser.console()[-40:]))
        if program:
            print("the program said:\n" + program.log_text()[-4000:])
        raise
    finally:
        if browser:
            browser.close()
        if program:
            program.close()
            if os.environ.get("KEEP"):
                print("kept " + work)
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--shots", default="")
    args = parser.parse_args()
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    try:
        return run(args)
    except (AssertionError, TimeoutError, webdriver.WebDriverError) as e:
        print("FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
