#!/usr/bin/python3
"""The live board's page in a real browser: headless Chromium driven by Selenium.

Usage: test_live_page.py VBOARD ARTIFACT_DIR
Each case starts `vboard serve` on a free port, opens the page, uses it as a person would,
and checks what it shows against the server's own report. Screenshots go to ARTIFACT_DIR.
"""
import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.support.ui import WebDriverWait

VBOARD = sys.argv[1] if len(sys.argv) > 1 else "build/bin/vboard"
ARTIFACTS = sys.argv[2] if len(sys.argv) > 2 else "build/artifacts"


class Server:
    """`vboard serve IMAGE` on a free port of 127.0.0.1."""

    def __init__(self, image, *args):
        self.proc = subprocess.Popen([VBOARD, "serve", image, "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("vboard serve did not start: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))
        self.url = "http://127.0.0.1:%d/" % self.port

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=10) as r:
            return r.read()

    def report(self):
        return json.loads(self.get("report.json"))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


def browser():
    opts = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--window-size=1400,1100", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-quic"):
        opts.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium will not start as root otherwise
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def dots_from_pages(lcd):
    """The glass as the controller shows it in the driver's orientation (normal segments,
    reversed commons, start line 0): page y/8, bit y%8, column x of the 64-row RAM."""
    pages = [bytes.fromhex(p) for p in lcd["pages"]]
    on = lcd["on"] and lcd["powered"]
    return [[on and (((pages[y // 8][x] >> (y % 8)) & 1) == 1) != lcd["reversed"]
             for x in range(128)] for y in range(64)]


class LivePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def open(self, image, *args):
        server = Server(image, *args)
        self.addCleanup(server.stop)
        self.driver.get(server.url)
        self.wait_for(lambda: self.text("image") == image, "the page names the image")
        return server

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def wait_for(self, cond, what, timeout=15):
        # The page redraws elements as frames arrive: one found just before a redraw is asked
        # again on the next poll.
        WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                      ignored_exceptions=[StaleElementReferenceException]).until(lambda d: cond(), what)

    def js_text(self, css):
        """The text of a live element, read in one step: the page may redraw it at any time."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(ARTIFACTS, "live_%s.png" % name))

    def send(self, msg):
        self.driver.execute_script("send(arguments[0])", msg)

    def virtual_s(self):
        return self.driver.execute_script("return state.time ? state.time.virtual_s : null")

    def console_errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def canvas_dots(self):
        return self.driver.execute_script("""
            const c = document.getElementById('lcd').getContext('2d');
            const s = 4, border = 7, out = [];
            for (let y = 0; y < 64; y++) { const row = [];
              for (let x = 0; x < 128; x++) {
                const d = c.getImageData((border + x) * s + 1, (border + y) * s + 1, 1, 1).data;
                row.push(d[0] < 0x80); }
              out.push(row); }
            return out;""")

    def pause(self):
        self.driver.find_element(By.ID, "pause").click()
        self.wait_for(lambda: self.driver.execute_script("return state.time.paused"), "paused")
        time.sleep(0.2)  # the last frame before the pause is drawn

    def assert_canvas_is_the_report(self, server):
        want = dots_from_pages(server.report()["lcd"])
        got = self.canvas_dots()
        self.assertTrue(any(any(r) for r in want), "the screen is not blank")
        diffs = [(x, y) for y in range(64) for x in range(128) if got[y][x] != want[y][x]]
        self.assertEqual(diffs[:10], [], "%d dots differ" % len(diffs))

    def test_each_screen_is_the_display_ram_of_the_report(self):
        for image in ("screentour", "pulsebench", "knobview", "brushdrive"):
            with self.subTest(image=image):
                server = self.open(image, "--speed", "4")
                self.wait_for(lambda: (self.virtual_s() or 0) > 1.2, "the first screen is drawn")
                self.pause()
                self.assert_canvas_is_the_report(server)
                self.shot(image)
                self.assertEqual(self.console_errors(), [])

    def test_updates_come_30_times_a_second_while_running(self):
        self.open("screentour")
        self.wait_for(lambda: (self.virtual_s() or 0) > 0.1, "the run goes")
        n0 = self.driver.execute_script("return state.received")
        time.sleep(2.0)
        self.assertGreaterEqual(self.driver.execute_script("return state.received") - n0, 60)

    def test_pulsebench_key_button_draws_its_arrow_and_a_watch_sees_the_mode(self):
        server = self.open("pulsebench")
        self.wait_for(lambda: (self.virtual_s() or 0) > 0.6, "the first screen is drawn")
        name = self.driver.find_element(By.ID, "watch-name")
        name.send_keys("mode")
        self.driver.find_element(By.ID, "watch-add").click()
        watch = lambda: self.js_text("#watch-mode .value")
        self.wait_for(watch, "the watch shows")
        self.assertEqual(watch(), "0")
        arrow_cell = lambda: [self.canvas_dots()[y][110:126] for y in range(16)]
        self.assertFalse(any(any(r) for r in arrow_cell()), "no mode glyph before a key")
        button = self.driver.find_element(By.ID, "key-PD6")
        ActionChains(self.driver).click_and_hold(button).perform()
        try:
            self.wait_for(lambda: watch() == "1", "mode turns to 1 while PD6 is held")
            self.wait_for(lambda: any(any(r) for r in arrow_cell()), "the arrow is drawn")
        finally:
            ActionChains(self.driver).release(button).perform()
        self.pause()
        self.assert_canvas_is_the_report(server)
        self.shot("pulsebench_key")

    def test_wheel_control_changes_the_pwm_period(self):
        server = self.open("skewbank", "--speed", "10")
        self.wait_for(lambda: self.js_text("#pwm-PB6 .period"), "PB6 in the table")
        before = int(self.js_text("#pwm-PB6 .period"))
        wheel = self.driver.find_element(By.ID, "wheel-value")
        wheel.clear()
        wheel.send_keys("4095\n")
        self.wait_for(lambda: int(self.js_text("#pwm-PB6 .period")) != before, "the period changes")
        shown = int(self.js_text("#pwm-PB6 .period"))
        self.assertGreater(shown, before)
        self.assertEqual(server.report()["pwm"]["PB6"]["period_cycles"], shown)
        self.shot("skewbank")

    def test_knobview_wheel_control_moves_the_marker(self):
        server = self.open("knobview", "--speed", "4")
        self.wait_for(lambda: (self.virtual_s() or 0) > 1.2, "the first screen is drawn")
        # Row 1 holds the marker, a solid 8x16 block at column wheel*120/4096.
        block_at = lambda x0: all(all(self.canvas_dots()[y][x0:x0 + 8]) for y in range(16, 32))
        self.assertTrue(block_at(0), "wheel 0: the marker is at column 0")
        wheel = self.driver.find_element(By.ID, "wheel-value")
        wheel.clear()
        wheel.send_keys("4095\n")
        self.wait_for(lambda: block_at(4095 * 120 >> 12), "the marker moves to the right end")
        self.assertFalse(block_at(0))
        self.pause()
        self.assert_canvas_is_the_report(server)

    def test_brushdrive_motor_follows_the_wheel(self):
        server = self.open("brushdrive", "--speed", "4")
        wheel = self.driver.find_element(By.ID, "wheel-value")
        wheel.clear()
        wheel.send_keys("3000\n")
        rps = lambda: self.driver.execute_script(
            "const e = document.getElementById('motor-rps'); return e ? Number(e.textContent) : 0")
        self.wait_for(lambda: rps() > 50, "the motor spins up")
        self.pause()
        self.assertAlmostEqual(rps(), server.report()["motor"]["rps"], places=2)
        self.shot("brushdrive")

    def test_pause_holds_time_and_step_advances_it_exactly(self):
        self.open("skewbank")
        self.wait_for(lambda: (self.virtual_s() or 0) > 0.1, "the run goes")
        self.driver.find_element(By.ID, "pause").click()
        self.wait_for(lambda: self.driver.execute_script("return state.time.paused"), "paused")
        time.sleep(0.2)
        t0 = self.virtual_s()
        n0 = self.driver.execute_script("return state.received")
        time.sleep(0.5)
        self.assertEqual(self.virtual_s(), t0, "no virtual time passes while paused")
        self.assertEqual(self.driver.execute_script("return state.received"), n0,
                         "no traffic while nothing changes")
        step = self.driver.find_element(By.ID, "step-ms")
        step.clear()
        step.send_keys("25")
        self.driver.find_element(By.ID, "step").click()
        self.wait_for(lambda: self.virtual_s() != t0, "the step shows")
        self.assertAlmostEqual(self.virtual_s() - t0, 0.025, delta=1e-7)

    def test_downloads_are_valid(self):
        server = self.open("screentour")
        self.wait_for(lambda: (self.virtual_s() or 0) > 0.2, "the run goes")
        links = {a.get_attribute("href").rsplit("/", 1)[1] for a in
                 self.driver.find_elements(By.CSS_SELECTOR, ".downloads a")}
        self.assertEqual(links, {"report.json", "lcd.png", "trace.vcd"})
        self.assertEqual(server.get("lcd.png")[:8], b"\x89PNG\r\n\x1a\n")
        vcd = server.get("trace.vcd").decode()
        self.assertTrue(vcd.startswith("$version"))
        self.assertIn("$enddefinitions $end", vcd)
        self.assertRegex(vcd, r"\n#[0-9]+\n[01]")
        self.assertEqual(server.report()["image"], "screentour")

    def test_a_malformed_message_leaves_the_server_running(self):
        server = self.open("skewbank")
        replies = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1], got = [];
            const ws = new WebSocket(`ws://${location.host}/ws`);
            ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.type === 'error') got.push(m.message);
                                    if (got.length === 3) done(got); };
            ws.onopen = () => { ws.send('{{{'); ws.send('{"type":"wheel","value":99999}'); ws.send('{"type":"launch"}'); };
            setTimeout(() => done(got), 5000);""")
        self.assertEqual(len(replies), 3, replies)
        self.assertEqual(server.report()["image"], "skewbank")
        self.assertIsNone(server.proc.poll())

    def test_an_address_in_use_is_refused(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            r = subprocess.run([VBOARD, "serve", "skewbank", "--port", str(port)],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        self.assertIn("in use", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
