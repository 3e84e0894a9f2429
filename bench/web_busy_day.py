#!/usr/bin/env python3
"""The alarms page on a busy day, in a real browser: Debian's chromium, headless, against the
real program (`movarix --headless --web` on 127.0.0.1, no camera) reading a recording of today
from midnight to midnight at ten rows a second, 10,000 alarm rows in 300 episodes
(`build/bench/bench_library --write-busy-day`).

usage: bench/web_busy_day.py BUILD_FOLDER [LOADS]

For each of LOADS loads of /alarms (5 unless given; the first one with no thumbnail made yet)
it tells the time from the page's start to its first screen: the episodes listed and every
thumbnail in view shown. Then it tells how many thumbnails were fetched for the first screen,
and after going straight to the end of the list (every page of episodes fetched), against the
cards listed. Medians over the loads.
"""

import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import webdriver  # noqa: E402
from webdriver import Browser, wait_for  # noqa: E402

CEILING = 120

FIRST_SCREEN = """
const cards = [...document.querySelectorAll('#episode-list li')];
if (cards.length === 0) return null;
const inView = cards.filter((li) => li.getBoundingClientRect().top < window.innerHeight);
const shown = inView.every((li) => { const i = li.querySelector('img');
                                     return i.complete && i.naturalWidth > 0; });
return shown ? [performance.now(), cards.length, inView.length] : null;
"""

THUMBS_FETCHED = """
return performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/api/thumb/')).length;
"""


def main():
    build = os.path.abspath(sys.argv[1])
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for tool in (webdriver.CHROMIUM, webdriver.CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print("%s missing (scripts/setup.sh installs chromium and chromium-driver)" % tool)
            return 77
    work = tempfile.mkdtemp(prefix="movarix-busy-")
    program = None
    browser = None
    try:
        folder = os.path.join(work, "program")
        os.makedirs(os.path.join(folder, "录像"))
        for name in ("movarix", "movarix-help.html"):
            shutil.copy2(os.path.join(build, name), folder)
        today = datetime.date.today().isoformat()
        database = os.path.join(folder, "录像", "录像.edb")
        print("writing a busy day (%s) ..." % today, flush=True)
        subprocess.run([os.path.join(build, "bench", "bench_library"), "--write-busy-day",
                        database, today], check=True)
        print("recording: %.0f MB" % (os.path.getsize(database) / 1e6))
        port = webdriver.free_port()
        log = open(os.path.join(work, "program.log"), "w")
        program = subprocess.Popen(
            [os.path.join(folder, "movarix"), "--settings", os.path.join(folder, "movarix.ini"),
             "--headless", "--web", "127.0.0.1:%d" % port, "--notify", "off"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
            env=dict(os.environ, BROWSER="true"))
        base = "http://127.0.0.1:%d" % port

        def listening():
            with open(os.path.join(work, "program.log"), encoding="utf-8",
                      errors="replace") as f:
                return "the page is at" in f.read()
        wait_for(listening, CEILING, "the program's page")

        browser = Browser(1280, 800)
        browser.resize(1280, 800)
        firsts = []
        for i in range(loads):
            browser.go(base + "/alarms")
            at, cards, in_view = wait_for(lambda: browser.run(FIRST_SCREEN), CEILING,
                                          "the first screen", interval=0.01)
            firsts.append(at)
            print("load %d: first screen at %.0f ms (%d cards listed, %d in view, %d thumbnails"
                  " fetched)" % (i + 1, at, cards, in_view, browser.run(THUMBS_FETCHED)))
        total = browser.run("return Number(document.getElementById('alarm-count').textContent"
                            ".match(/共 (\\d+) 段/)[1]);")
        first_fetched = browser.run(THUMBS_FETCHED)
        # Straight to the end of the list, as a dragged scroll bar goes, page after page.
        def count():
            return browser.run("return document.querySelectorAll('#episode-list li').length;")
        while True:
            listed = count()
            browser.run("window.scrollTo(0, document.documentElement.scrollHeight);")
            if browser.run("return document.getElementById('episode-more').hidden;"):
                break
            wait_for(lambda: count() > listed, CEILING, "older episodes")
        cards = count()
        wait_for(lambda: browser.run(FIRST_SCREEN.replace(
            "li.getBoundingClientRect().top < window.innerHeight",
            "li.getBoundingClientRect().bottom > 0 &&"
            " li.getBoundingClientRect().top < window.innerHeight")), CEILING,
            "the thumbnails at the end")
        fetched = browser.run(THUMBS_FETCHED)
        print("first screen: median %.0f ms over %d loads (first load %.0f ms)"
              % (statistics.median(firsts), loads, firsts[0]))
        print("episodes: %d; thumbnails fetched for the first screen: %d; after going to the end"
              " of the list: %d of %d cards" % (total, first_fetched, fetched, cards))
        return 0
    finally:
        if browser:
            browser.close()
        if program and program.poll() is None:
            os.killpg(program.pid, signal.SIGTERM)
            program.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
