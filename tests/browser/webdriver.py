"""A small W3C WebDriver client over HTTP, for Debian's chromium driven by its chromedriver.

Python's standard library only: no package to install, no browser to download. Start a browser
with Browser(...) (a fresh profile folder, headless), drive it, and close() it; every wait has a
deadline and gives up with TimeoutError, never a guessed sleep.
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib

# The W3C name of an element reference in answers.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# A browser that talks to nothing but the page under test, and keeps nothing between runs.
CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--hide-scrollbars",
    "--lang=zh-CN",
]


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what, interval=0.05):
    """Polls condition() until it returns something true, which is returned; raises
    TimeoutError naming `what` past the deadline. The deadline is a ceiling, not a delay."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("waited %.0f s for %s" % (timeout, what))
        time.sleep(interval)


class Browser:
    """One chromium with one WebDriver session."""

    def __init__(self, width=1280, height=800, timeout=30):
        self.profile = tempfile.mkdtemp(prefix="movarix-chromium-")
        self.port = free_port()
        self.log = open(os.path.join(self.profile, "chromedriver.log"), "w")
        self.driver = subprocess.Popen(
            [CHROMEDRIVER, "--port=%d" % self.port],
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % self.port
        self.session = None
        try:
            wait_for(self._driver_ready, timeout, "chromedriver to listen")
            flags = CHROMIUM_FLAGS + [
                "--user-data-dir=" + os.path.join(self.profile, "data"),
                "--window-size=%d,%d" % (width, height),
            ]
            answer = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "goog:chromeOptions": {"binary": CHROMIUM, "args": flags},
                "goog:loggingPrefs": {"browser": "ALL"},
            }}})
            self.session = "/session/" + answer["sessionId"]
        except BaseException:
            self.close()
            raise

    # ---- the protocol ----

    def _driver_ready(self):
        try:
            return self._call("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error", e.code),
                                                    value.get("message", "")))
        return answer.get("value")

    def call(self, method, path, body=None):
        return self._call(method, self.session + path, body)

    # ---- what a test does ----

    def go(self, url):
        self.call("POST", "/url", {"url": url})

    def url(self):
        return self.call("GET", "/url")

    def run(self, script, *args):
        """Runs script (a function body; `arguments` holds args) and returns its value."""
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs script, which calls its last argument with the value to return."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        """The first element matching css, or None."""
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return found[0][ELEMENT] if found else None

    def wait_find(self, css, timeout=10):
        return wait_for(lambda: self.find(css), timeout, "an element " + css)

    def click(self, css):
        self.call("POST", "/element/%s/click" % self.wait_find(css), {})

    def type(self, css, text):
        self.call("POST", "/element/%s/value" % self.wait_find(css), {"text": text})

    def text(self, css):
        element = self.find(css)
        return self.call("GET", "/element/%s/text" % element) if element else None

    def resize(self, width, height):
        """Makes the page's viewport width x height (the window's frame added as measured)."""
        self.call("POST", "/window/rect", {"width": width, "height": height})
        inner = self.run("return [window.innerWidth, window.innerHeight];")
        if inner != [width, height]:
            self.call("POST", "/window/rect", {"width": 2 * width - inner[0],
                                               "height": 2 * height - inner[1]})

    def screenshot(self, path=None, css=None):
        """The PNG bytes of the viewport (or of the element css); written to path when given."""
        if css:
            png = self.call("GET", "/element/%s/screenshot" % self.wait_find(css))
        else:
            png = self.call("GET", "/screenshot")
        data = base64.b64decode(png)
        if path:
            with open(path, "wb") as f:
                f.write(data)
        return data

    def console(self):
        """The page's console messages and errors since the last call, as text lines."""
        try:
            entries = self.call("POST", "/se/log", {"type": "browser"})
        except WebDriverError:
            return []
        return ["%s %s" % (e.get("level"), e.get("message")) for e in entries]

    def close(self):
        if self.session:
            try:
                self._call("DELETE", self.session, timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def png_pixels(png):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG, rows a list of bytes of RGB
    triples: enough to compare two screenshots pixel by pixel."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at = 8
    idat = b""
    width = height = channels = 0
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        chunk = png[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("a PNG of another kind (depth %d, colour %d)" % (depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                corner = previous[i - channels] if i >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + best) & 0xFF
        previous = line
        if channels == 4:
            rgb = bytearray()
            for i in range(0, stride, 4):
                rgb += line[i:i + 3]
            rows.append(bytes(rgb))
        else:
            rows.append(bytes(line))
    return width, height, rows


def changed_share(png_a, png_b, threshold=24):
    """The share of pixels (0..1) whose colour differs by more than threshold (sum over the
    three channels) between two screenshots of the same size."""
    wa, ha, a = png_pixels(png_a)
    wb, hb, b = png_pixels(png_b)
    if (wa, ha) != (wb, hb):
        raise ValueError("screenshots of different sizes")
    changed = 0
    for row_a, row_b in zip(a, b):
        for i in range(0, len(row_a), 3):
            if (abs(row_a[i] - row_b[i]) + abs(row_a[i + 1] - row_b[i + 1]) +
                    abs(row_a[i + 2] - row_b[i + 2])) > threshold:
                changed += 1
    return changed / float(wa * ha)
