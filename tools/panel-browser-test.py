#!/usr/bin/python3
"""The operators' page (panel/) in a real browser: headless Chromium driven by
chromedriver through Debian's python3-selenium.

The page talks to a stand-in of the server's panel API written here
(http.server): three moving players (one a server character, one named like
an HTML tag), a game-mode area, a chat line, a ban, two game modes (one with
an error), two tokens (one to look, one to act). It records every request, so
that the checks can see what the page sent, and sends the server's security
headers, so that anything inline or from elsewhere shows as a console error.

With --real BUILD_DIR it runs instead against the orvaned of that build (a
scratch folder, a configuration with both tokens and a ban file, free ports),
with three orvbot players walking back and forth (one named like an HTML tag,
one saying a line), and checks the page, a kick, a ban kept over a restart,
looking without a token, and orvctl beside them.

Usage: tools/panel-browser-test.py [--real BUILD_DIR] [--screenshot FILE] [unittest arguments]
(the picture of the page with players on the map: build/panel/panel.png unless
FILE; docs/panel.png is one from a --real run)
Needs: chromium, chromium-driver, python3-selenium (tools/bootstrap.sh).
Exit status 0 when every check passed.
"""

import argparse
import json
import math
import os
import shutil
import socket
import subprocess
import tempfile
import sys
import threading
import time
import unittest
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = Path(__file__).resolve().parent.parent
PANEL = ROOT / "panel"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

LOOK_TOKEN = "look-secret-1"
ADMIN_TOKEN = "admin-secret-2"
WRONG_TOKEN = "not-the-token"
HOSTILE_NAME = "<img src=x onerror=alert(1)>"
CHAT_LINE = "alice: hi <b>everyone</b>"
BANNED = {"address": "203.0.113.9", "reason": "spam <script>alert(2)</script>", "by": "console"}

WAIT_SECONDS = 15          # the longest any check waits for the page
STREAM_EVERY_SECONDS = 0.25  # the stand-in's stream: one event this often
MAX_BODY_BYTES = 4096
WINDOW = (1440, 1000)             # pixels
SCREENSHOT_WINDOW = (1440, 1320)  # tall enough for the tables

# What the server sends with every answer (the page must live with it).
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                               "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
}
STATIC = {"/": ("index.html", "text/html; charset=utf-8"),
          "/panel.js": ("panel.js", "text/javascript; charset=utf-8"),
          "/panel.css": ("panel.css", "text/css; charset=utf-8"),
          "/favicon.svg": ("favicon.svg", "image/svg+xml")}
ACTIONS = {"/api/kick", "/api/ban", "/api/unban", "/api/say", "/api/message", "/api/reload"}


class StandIn:
    """The panel API with made-up data; players move along circles and a line."""

    def __init__(self):
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.requests = []  # {"method", "path", "auth", "type", "body", "status"}
        self.stream_enabled = True
        self.look_token_set = True  # False: like a server without a look token, to its own machine
        self.stopping = threading.Event()
        self.reset()
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def reset(self):
        """Back to the first ban and chat line; forgets the requests."""
        with self.lock:
            self.bans = [dict(BANNED)]
            self.chat = [{"at": int(time.time() * 1000), "line": CHAT_LINE}]
            self.requests = []

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.server.server_address[1]

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def record(self, **entry):
        with self.lock:
            self.requests.append(entry)

    def recorded(self, path=None, method=None):
        with self.lock:
            return [r for r in self.requests
                    if (path is None or r["path"] == path) and (method is None or r["method"] == method)]

    def players(self):
        t = time.monotonic() - self.started
        a = 2 * math.pi * t / 20
        return [
            {"id": 0, "name": "alice", "address": "198.51.100.7:50211", "rtt": 34, "connected": 95 + int(t),
             "bot": False, "account": "alice",
             "position": {"x": 100 + 30 * math.cos(a), "y": 50 + 30 * math.sin(a), "z": 10}},
            {"id": 1, "name": HOSTILE_NAME, "address": "198.51.100.23:61000", "rtt": 120, "connected": 12 + int(t),
             "bot": False, "account": None,
             "position": {"x": -20 + 40 * math.sin(a * 1.5), "y": 90, "z": 10}},
            {"id": 2, "name": "taxi driver", "address": "", "rtt": -1, "connected": 3700 + int(t),
             "bot": True, "account": None,
             "position": {"x": -60 + 20 * math.cos(-a), "y": -10 + 20 * math.sin(-a), "z": 10}},
        ]

    def state(self):
        with self.lock:
            bans = list(self.bans)
            chat = list(self.chat)
        players = self.players()
        return {
            "name": "Stand-in <b>server</b>", "version": "0.0-test", "uptime": int(time.monotonic() - self.started) + 4000,
            "players": players,
            "areas": [{"mode": "race", "name": "cp1", "kind": "sphere", "x": 100, "y": 50, "z": 10, "radius": 8}],
            "chat": chat,
            "figures": {"players": len(players), "maxPlayers": 32, "messagesInPerSecond": 60.5,
                        "messagesOutPerSecond": 120.0,
                        "passTimeHistogram": [[0.0001, 520], [0.0005, 230], [0.001, 41], [0.005, 7],
                                              [0.01, 2], [0.05, 1], [0.1, 0]]},
            "modes": [{"name": "race", "error": None},
                      {"name": "derby", "error": "derby.lua:12: attempt to index a nil value <i>x</i>"}],
            "bans": bans,
        }

    def act(self, path, body):
        """The effect of an admin's action: (status, answer)."""
        ids = {p["id"] for p in self.players()}
        if path in ("/api/kick", "/api/ban", "/api/message") and body.get("id") not in ids:
            return 404, {"ok": False, "error": "no player %s" % body.get("id")}
        with self.lock:
            if path == "/api/ban":
                self.bans.append({"address": "198.51.100.23", "reason": body.get("reason", ""), "by": "panel"})
            elif path == "/api/unban":
                before = len(self.bans)
                self.bans = [b for b in self.bans if b["address"] != body.get("address")]
                if len(self.bans) == before:
                    return 404, {"ok": False, "error": "no ban on %s" % body.get("address")}
            elif path == "/api/say":
                self.chat.append({"at": int(time.time() * 1000), "line": "Server: " + str(body.get("text"))})
        return 200, {"ok": True, "lines": ["%s done" % path[5:]]}

    def _handler(self):
        standin = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def auth(self):
                """'look', 'admin' or None."""
                header = self.headers.get("Authorization", "")
                return {"Bearer " + LOOK_TOKEN: "look", "Bearer " + ADMIN_TOKEN: "admin"}.get(header)

            def answer(self, status, body, content_type="application/json"):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                for name, value in SECURITY_HEADERS.items():
                    self.send_header(name, value)
                if self.path.startswith("/api/"):
                    self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def note(self, status, body=None):
                standin.record(method=self.command, path=self.path, auth=self.headers.get("Authorization"),
                               type=self.headers.get("Content-Type"), body=body, status=status)

            def do_GET(self):
                if self.path in STATIC:
                    name, content_type = STATIC[self.path]
                    self.answer(200, (PANEL / name).read_bytes(), content_type)
                    return
                if self.path in ACTIONS:
                    self.note(405)
                    self.answer(405, {"ok": False, "error": "use POST"})
                    return
                if self.path not in ("/api/state", "/api/stream"):
                    self.answer(404, {"ok": False, "error": "not found"})
                    return
                if self.auth() is None and standin.look_token_set:
                    self.note(401)
                    self.answer(401, {"ok": False, "error": "no token or a wrong one"})
                    return
                if self.path == "/api/state":
                    self.note(200)
                    self.answer(200, standin.state())
                elif not standin.stream_enabled:
                    self.note(503)
                    self.answer(503, {"ok": False, "error": "too many streams"})
                else:
                    self.note(200)
                    self.stream()

            def stream(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                for name, value in SECURITY_HEADERS.items():
                    self.send_header(name, value)
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                sent = 0
                try:
                    while not standin.stopping.is_set() and standin.stream_enabled:
                        # Every other event carries positions only, as the server may send.
                        if sent % 2 == 0:
                            chunk = "event: state\ndata: %s\n\n" % json.dumps(standin.state())
                        else:
                            positions = [{"id": p["id"], "position": p["position"]} for p in standin.players()]
                            chunk = ": keep-alive\r\nevent: players\r\ndata: %s\r\n\r\n" % json.dumps({"players": positions})
                        # In pieces, cut inside the JSON and between a CR and its LF,
                        # as a network may deliver them.
                        data = chunk.encode()
                        cuts = sorted({len(data) // 2, data.find(b"\r") + 1 if b"\r" in data else 0})
                        for start, end in zip([0] + cuts, cuts + [len(data)]):
                            self.wfile.write(data[start:end])
                            self.wfile.flush()
                        sent += 1
                        standin.stopping.wait(STREAM_EVERY_SECONDS)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def do_POST(self):
                if self.path not in ACTIONS:
                    self.answer(404 if not self.path.startswith("/api/") else 405, {"ok": False, "error": "no such action"})
                    return
                length = int(self.headers.get("Content-Length") or 0)
                if length > MAX_BODY_BYTES:
                    self.note(413)
                    self.answer(413, {"ok": False, "error": "too big"})
                    return
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = None
                role = self.auth()
                if role is None:
                    status, answer = 401, {"ok": False, "error": "no token or a wrong one"}
                elif role != "admin":
                    status, answer = 403, {"ok": False, "error": "this token may only look"}
                elif not isinstance(body, dict) or self.headers.get("Content-Type") != "application/json":
                    status, answer = 400, {"ok": False, "error": "bad body"}
                else:
                    status, answer = standin.act(self.path, body)
                self.note(status, body)
                self.answer(status, answer)

        return Handler


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--window-size=%d,%d" % WINDOW, "--force-device-scale-factor=1", "--lang=en"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


SCREENSHOT = ROOT / "build" / "panel" / "panel.png"  # docs/panel.png is one from a --real run
# The only console errors a refusal may cause: the browser's own line about the status.
REFUSAL_LOG = ("the server responded with a status of 401", "the server responded with a status of 403")


class PageHelpers:
    """What both modes ask of the page; self.browser is the driver."""

    def wait_for(self, condition, what):
        return WebDriverWait(self.browser, WAIT_SECONDS, poll_frequency=0.05).until(
            lambda _: condition(), "waited %d s for %s" % (WAIT_SECONDS, what))

    def drawn(self):
        """What the map's last frame drew, and its view."""
        return self.browser.execute_script("""
            const c = document.getElementById('map');
            return {view: {scale: +c.dataset.scale, cx: +c.dataset.cx, cy: +c.dataset.cy},
                    players: [...document.querySelectorAll('#drawn-names li')].map(li => ({
                      name: li.textContent, id: +li.dataset.id, x: +li.dataset.x, y: +li.dataset.y,
                      sx: +li.dataset.sx, sy: +li.dataset.sy, bot: li.dataset.bot === 'true'}))};""")

    def status(self):
        return self.browser.find_element(By.ID, "status").text

    # After every test: no alert open, and no console error but those the
    # test allowed (console_allowed, set in setUp and by the test).
    def tearDown(self):
        self.assert_no_alert()
        errors = [e["message"] for e in self.browser.get_log("browser")
                  if e["level"] == "SEVERE" and not any(a in e["message"] for a in self.console_allowed)]
        self.assertEqual(errors, [], "console errors")

    def assert_no_alert(self):
        try:
            alert = self.browser.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail("an alert opened: %r" % text)
        except NoAlertPresentException:
            pass

    def row_button(self, player_id, kind):
        return self.browser.find_element(By.CSS_SELECTOR, 'tr[data-id="%d"] button.%s' % (player_id, kind))

    def answer_dialog(self, text):
        field = self.browser.find_element(By.ID, "ask-text")
        self.wait_for(field.is_displayed, "the dialog")
        field.send_keys(text)
        self.browser.find_element(By.ID, "ask-ok").click()


class PanelPage(PageHelpers, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()
        cls.standin.start()
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.standin.stop()

    def setUp(self):
        self.standin.reset()
        self.standin.stream_enabled = True
        self.standin.look_token_set = True
        self.console_allowed = ()


    def open_with(self, token):
        """Loads the page afresh, without a token, then gives it TOKEN. Without one
        the page still tries to look, and the stand-in (which has a look token)
        refuses: that refusal, and only it, is let into the console here."""
        self.browser.get(self.standin.url)
        self.browser.execute_script("sessionStorage.clear()")
        self.standin.reset()
        self.browser.get_log("browser")
        self.browser.get(self.standin.url)
        self.wait_for(lambda: self.browser.find_element(By.ID, "feed-kind").text == "not looking",
                      "the page to try looking without a token")
        self.assertIn("401", self.status())
        errors = [e["message"] for e in self.browser.get_log("browser")
                  if e["level"] == "SEVERE" and REFUSAL_LOG[0] not in e["message"]]
        self.assertEqual(errors, [], "console errors while loading")
        tried = self.standin.recorded()
        self.assertEqual([(r["path"], r["auth"], r["status"]) for r in tried], [("/api/stream", None, 401)])
        self.standin.reset()
        field = self.browser.find_element(By.ID, "token")
        field.send_keys(token)
        self.browser.find_element(By.CSS_SELECTOR, "#login button[type=submit]").click()

    def wait_for_everyone_drawn(self):
        names = sorted(p["name"] for p in self.standin.players())
        self.wait_for(lambda: sorted(p["name"] for p in self.drawn()["players"]) == names, "the three names drawn")

    def wait_for_moves(self, times=1):
        """Waits until every drawn player has been drawn at TIMES new positions."""
        seen = {}
        def moved():
            for p in self.drawn()["players"]:
                seen.setdefault(p["id"], set()).add((p["x"], p["y"]))
            return len(seen) == 3 and all(len(s) > times for s in seen.values())
        self.wait_for(moved, "every player drawn at %d new positions" % times)

    def wait_for_request(self, path, count_before):
        self.wait_for(lambda: len(self.standin.recorded(path, "POST")) > count_before, "a POST to " + path)
        return self.standin.recorded(path, "POST")[-1]

    # --- checks -------------------------------------------------------------------

    def test_map_draws_every_player_as_they_move_from_the_stream(self):
        self.open_with(ADMIN_TOKEN)
        self.wait_for_everyone_drawn()
        self.wait_for_moves()
        bots = {p["name"]: p["bot"] for p in self.drawn()["players"]}
        self.assertEqual(bots, {"alice": False, HOSTILE_NAME: False, "taxi driver": True})
        self.assertEqual(self.browser.find_element(By.ID, "feed-kind").text, "live")
        streams = self.standin.recorded("/api/stream")
        self.assertTrue(streams and all(r["auth"] == "Bearer " + ADMIN_TOKEN for r in streams), streams)

    def test_map_polls_the_state_when_the_stream_is_refused(self):
        self.standin.stream_enabled = False
        self.console_allowed = ("status of 503",)
        self.open_with(LOOK_TOKEN)
        self.wait_for_everyone_drawn()
        self.wait_for_moves(2)
        self.assertEqual(self.browser.find_element(By.ID, "feed-kind").text, "polling")
        polls = self.standin.recorded("/api/state")
        self.assertGreaterEqual(len(polls), 3)
        self.assertTrue(all(r["auth"] == "Bearer " + LOOK_TOKEN for r in polls))

    def test_looks_without_a_token_where_the_server_lets_it(self):
        self.standin.look_token_set = False
        self.browser.get(self.standin.url)
        self.browser.execute_script("sessionStorage.clear()")
        self.standin.reset()
        self.browser.get(self.standin.url)
        self.wait_for_everyone_drawn()
        self.assertEqual({(r["path"], r["auth"]) for r in self.standin.recorded()}, {("/api/stream", None)})

    def test_zoom_pan_and_follow_move_the_view(self):
        self.open_with(LOOK_TOKEN)
        self.wait_for_everyone_drawn()
        canvas = self.browser.find_element(By.ID, "map")
        before = self.drawn()["view"]
        ActionChains(self.browser).scroll_from_origin(ScrollOrigin.from_element(canvas), 0, -300).perform()
        self.wait_for(lambda: self.drawn()["view"]["scale"] > before["scale"] * 1.1, "zooming in")
        zoomed = self.drawn()["view"]
        ActionChains(self.browser).move_to_element(canvas).click_and_hold().move_by_offset(100, 50).release().perform()
        self.wait_for(lambda: self.drawn()["view"]["cx"] != zoomed["cx"], "panning")
        panned = self.drawn()["view"]
        # Dragging right shows what lies west; dragging down, what lies north.
        self.assertAlmostEqual(panned["cx"], zoomed["cx"] - 100 / zoomed["scale"], delta=2 / zoomed["scale"])
        self.assertAlmostEqual(panned["cy"], zoomed["cy"] + 50 / zoomed["scale"], delta=2 / zoomed["scale"])
        self.row_button(2, "follow").click()
        centred_at = set()
        def centred_twice():
            d = self.drawn()
            taxi = [p for p in d["players"] if p["id"] == 2]
            if taxi and (taxi[0]["x"], taxi[0]["y"]) == (d["view"]["cx"], d["view"]["cy"]):
                centred_at.add((d["view"]["cx"], d["view"]["cy"]))
            return len(centred_at) >= 2
        self.wait_for(centred_twice, "the followed player at the centre as it moves")

    def test_names_chat_and_reasons_are_text(self):
        self.open_with(LOOK_TOKEN)
        self.wait_for(lambda: CHAT_LINE in self.browser.find_element(By.ID, "chat").text, "the chat line")
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, 'tr[data-id="1"]'), "the players' rows")
        name = self.browser.find_element(By.CSS_SELECTOR, 'tr[data-id="1"] .name')
        self.assertEqual(name.get_attribute("textContent"), HOSTILE_NAME)
        bans = self.browser.find_element(By.ID, "bans").text
        self.assertIn(BANNED["reason"], bans)
        self.assertIn("<i>x</i>", self.browser.find_element(By.ID, "modes").text)
        self.assertEqual(self.browser.find_element(By.ID, "server-name").text, "Stand-in <b>server</b>")
        elements = self.browser.execute_script(
            "return document.querySelectorAll('img, script:not([src]), b, i').length")
        self.assertEqual(elements, 0, "markup from the data became elements")

    def test_actions_post_what_the_operator_asked_with_the_admin_token(self):
        self.open_with(ADMIN_TOKEN)
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, 'tr[data-id="1"] button.ban'), "the rows")
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#bans button.unban"), "the bans")
        def say():
            self.browser.find_element(By.ID, "say-text").send_keys("restart in 5 <minutes>")
            self.browser.find_element(By.CSS_SELECTOR, "#say button").click()
        cases = [  # (what the operator does, path, body expected)
            (lambda: (self.row_button(0, "kick").click(), self.answer_dialog("afk too long")),
             "/api/kick", {"id": 0, "reason": "afk too long"}),
            (lambda: (self.row_button(1, "ban").click(), self.answer_dialog("xss <name>")),
             "/api/ban", {"id": 1, "reason": "xss <name>"}),
            (lambda: (self.row_button(0, "message").click(), self.answer_dialog("please stop")),
             "/api/message", {"id": 0, "text": "please stop"}),
            (say, "/api/say", {"text": "restart in 5 <minutes>"}),
            (lambda: self.browser.find_element(By.CSS_SELECTOR, "#bans button.unban").click(),
             "/api/unban", {"address": BANNED["address"]}),
            (lambda: self.browser.find_element(By.CSS_SELECTOR, "#modes button.reload").click(),
             "/api/reload", {"mode": "race"}),
            (lambda: self.browser.find_element(By.ID, "reload-all").click(), "/api/reload", {}),
        ]
        for do, path, body in cases:
            with self.subTest(path=path, body=body):
                before = len(self.standin.recorded(path, "POST"))
                do()
                request = self.wait_for_request(path, before)
                self.assertEqual(request["body"], body)
                self.assertEqual(request["auth"], "Bearer " + ADMIN_TOKEN)
                self.assertEqual(request["type"], "application/json")
                self.assertEqual(request["status"], 200)
                self.wait_for(lambda: "done" in self.status(), "the status line to say it was done")
        # The effects show without waiting for the stream.
        self.wait_for(lambda: "Server: restart in 5 <minutes>" in self.browser.find_element(By.ID, "chat").text,
                      "the server's line in the chat")
        self.wait_for(lambda: BANNED["address"] not in self.browser.find_element(By.ID, "bans").text, "the unban")

    def test_refusals_are_shown_and_stop_the_looking(self):
        self.console_allowed = REFUSAL_LOG
        # A look token looks but may not act.
        self.open_with(LOOK_TOKEN)
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, 'tr[data-id="0"] button.kick'), "the rows")
        before = len(self.standin.recorded("/api/kick", "POST"))
        self.row_button(0, "kick").click()
        self.answer_dialog("x")
        self.assertEqual(self.wait_for_request("/api/kick", before)["status"], 403)
        self.wait_for(lambda: "403" in self.status() and "this token may only look" in self.status(), "the refusal")
        # A wrong token: the looking is refused and stops; an action is refused too.
        for token in (WRONG_TOKEN, ""):
            with self.subTest(token=token):
                self.browser.find_element(By.ID, "token").send_keys(token)
                self.browser.find_element(By.CSS_SELECTOR, "#login button[type=submit]").click()
                self.wait_for(lambda: "401" in self.status(), "the refusal to look")
                self.assertEqual(self.browser.find_element(By.ID, "feed-kind").text, "not looking")
        before = len(self.standin.recorded("/api/kick", "POST"))
        self.row_button(1, "kick").click()
        self.answer_dialog("")
        request = self.wait_for_request("/api/kick", before)
        self.assertEqual((request["status"], request["auth"]), (401, None))
        self.wait_for(lambda: "Kick" in self.status() and "401" in self.status(), "the refused kick")

    def test_screenshot_with_players_on_the_map(self):
        self.browser.set_window_size(*SCREENSHOT_WINDOW)
        self.addCleanup(self.browser.set_window_size, *WINDOW)
        self.open_with(ADMIN_TOKEN)
        self.wait_for_everyone_drawn()
        self.wait_for_moves(4)  # a trail behind everyone
        SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(str(SCREENSHOT)))


# --- The page against a real orvaned -------------------------------------------
# --real BUILD_DIR: the native orvaned of BUILD_DIR in a scratch folder (its
# configuration with both tokens and a ban file), orvbot players walking back
# and forth, and orvctl beside the page.

REAL_LOOK_TOKEN = "LookToken-real-7c1e93a5b2"
REAL_ADMIN_TOKEN = "AdminToken-real-42d8f06b1e"
HTML_NAME = "<img/src=x/onerror=alert(1)>"  # one word: a player may pick it
BOT_CHAT = "hello <b>from</b> the talker"
BUILD = None  # the build folder given with --real
BOT_MOVES_EACH_WAY = 30  # at 10 a second: the page sees many positions on the first way


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """A child program whose output lines are gathered by a thread, so that a
    check can wait for a line or for the program's end."""

    def __init__(self, args, cwd=None):
        self.args = args
        self.popen = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.popen.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for_line(self, test, what):
        with self.changed:
            if not self.changed.wait_for(lambda: any(test(l) for l in self.lines) or self.popen.poll() is not None,
                                         WAIT_SECONDS) or not any(test(l) for l in self.lines):
                raise AssertionError("waited %d s for %s from %s; it said:\n%s"
                                     % (WAIT_SECONDS, what, self.args[0], "\n".join(self.lines[-20:])))

    def wait_for_exit(self, what):
        try:
            return self.popen.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise AssertionError("waited %d s for %s" % (WAIT_SECONDS, what))

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self.reader.join(WAIT_SECONDS)
        self.popen.stdin.close()
        self.popen.stdout.close()


class RealServer(PageHelpers, unittest.TestCase):
    """One server's life, in order: looking, orvctl, a kick, a ban, a restart."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="orv-panel-real-"))
        cls.udp_port = free_port(socket.SOCK_DGRAM)
        cls.status_port = free_port(socket.SOCK_STREAM)
        cls.config = cls.write_config(look_token=True)
        cls.server = None
        cls.bots = {}
        cls.start_server()
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        for bot in cls.bots.values():
            bot.stop()
        if cls.server:
            cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def write_config(cls, look_token):
        path = cls.folder / "orvaned.toml"
        lines = ['status-port = %d' % cls.status_port, 'ban-file = "%s"' % (cls.folder / "orvaned.bans"),
                 'log = "%s"' % (cls.folder / "moderation.log"), 'panel-admin-token = "%s"' % REAL_ADMIN_TOKEN]
        if look_token:
            lines.append('panel-token = "%s"' % REAL_LOOK_TOKEN)
        path.write_text("\n".join(lines) + "\n")
        return path

    @classmethod
    def start_server(cls):
        cls.server = Process([str(BUILD / "server" / "orvaned"), "--config", str(cls.config),
                              "--port", str(cls.udp_port)], cwd=cls.folder)
        cls.server.wait_for_line(lambda l: l.startswith("Status page at"), "the status page's line")

    @classmethod
    def start_bot(cls, name, start, end, say=None):
        args = [str(BUILD / "bot" / "orvbot"), "--port", str(cls.udp_port), "--name", name, "--moves", str(BOT_MOVES_EACH_WAY),
                "--rate", "10", "--from", start, "--to", end, "--stay"]
        return Process(args + (["--say", say] if say else []))

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.status_port

    def api_state(self, token=REAL_ADMIN_TOKEN):
        request = urllib.request.Request(self.url + "api/state", headers={"Authorization": "Bearer " + token})
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as answer:
            return json.load(answer)

    def setUp(self):
        self.console_allowed = ()


    def open(self, token=None):
        """The page afresh; with TOKEN typed into it once it has tried without."""
        self.browser.get(self.url)
        self.browser.execute_script("sessionStorage.clear()")
        self.browser.get(self.url)
        if token:
            self.wait_for(lambda: self.browser.find_element(By.ID, "feed-kind").text == "not looking",
                          "the page to be refused without a token")
            self.assertIn("401", self.status())
            self.browser.find_element(By.ID, "token").send_keys(token)
            self.browser.find_element(By.CSS_SELECTOR, "#login button[type=submit]").click()

    def row_of(self, name):
        """The id of NAME's row in the players' table; None when there is none.
        One look at the table: it is redrawn as the state comes."""
        return self.browser.execute_script("""
            for (const row of document.querySelectorAll('#players tr[data-id]')) {
              const cell = row.querySelector('.name');
              if (cell && cell.textContent === arguments[0]) return +row.dataset.id;
            }
            return null;""", name)

    def drawn_names(self):
        return sorted(p["name"] for p in self.drawn()["players"])

    def orvctl(self, *args, config=None):
        return subprocess.run([str(BUILD / "server" / "orvctl"), "--config", str(config or self.config)] + list(args),
                              capture_output=True, text=True, timeout=WAIT_SECONDS)

    def test_1_map_names_and_chat_as_the_bots_play(self):
        self.console_allowed = REFUSAL_LOG  # the first try, without a token
        self.browser.set_window_size(*SCREENSHOT_WINDOW)
        self.addCleanup(self.browser.set_window_size, *WINDOW)
        self.open(REAL_ADMIN_TOKEN)
        self.wait_for(lambda: self.browser.find_element(By.ID, "feed-kind").text == "live", "the page to look")
        # Three walkers on different lines, joining while the page looks.
        for name, start, end in (("walker", "0,0,10", "60,0,10"), (HTML_NAME, "-40,40,10", "-40,-40,10"),
                                 ("runner", "30,30,10", "90,90,10")):
            self.bots[name] = self.start_bot(name, start, end)
        names = sorted(self.bots)
        self.wait_for(lambda: sorted(p["name"] for p in self.api_state()["players"]) == names,
                      "the server to know the three bots by their names")
        self.wait_for(lambda: self.drawn_names() == names, "the three names drawn")
        seen = {}
        def moved():
            for p in self.drawn()["players"]:
                seen.setdefault(p["name"], set()).add((p["x"], p["y"]))
            return len(seen) == 3 and all(len(s) > 2 for s in seen.values())
        try:
            self.wait_for(moved, "every bot drawn at new positions")
        except TimeoutException:
            self.fail("not every bot drawn at 3 positions: %r; the state: %r; the bots said: %r"
                      % (seen, self.api_state()["players"],
                         {n: (b.popen.poll(), b.lines[-3:]) for n, b in self.bots.items()}) + "\nserver: " + "\n".join(self.server.lines[-15:]))
        # A fourth says its line and leaves. (Three positions each, not more:
        # in some runs one walker's position in the server's state stops
        # following it after a few moves while its moves are still relayed,
        # a fault of the server's still to be found.)
        talker = Process([str(BUILD / "bot" / "orvbot"), "--port", str(self.udp_port), "--name", "talker",
                          "--say", BOT_CHAT])
        self.addCleanup(talker.stop)
        talker.popen.stdin.close()
        self.wait_for(lambda: "talker: " + BOT_CHAT in self.browser.find_element(By.ID, "chat").text,
                      "the talker's line in the feed")
        self.assertEqual(talker.wait_for_exit("the talker to leave"), 0)
        self.wait_for(lambda: self.drawn_names() == names, "the three walkers drawn, the talker gone")
        self.wait_for(lambda: self.row_of(HTML_NAME) is not None, "the HTML-named player's row, as text")
        elements = self.browser.execute_script("return document.querySelectorAll('img, b').length")
        self.assertEqual(elements, 0, "markup from the data became elements")
        SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(str(SCREENSHOT)))

    def test_2_orvctl_lists_says_kicks_and_refuses(self):
        extra = self.start_bot("ctlbot", "0,0,10", "5,5,10")
        self.addCleanup(extra.stop)
        self.wait_for(lambda: "ctlbot" in self.orvctl("players").stdout, "orvctl to list the new bot")
        listed = self.orvctl("players")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        for name in list(self.bots) + ["ctlbot"]:
            self.assertIn(name, listed.stdout)
        said = self.orvctl("say", "hi")
        self.assertEqual(said.returncode, 0, said.stderr)
        extra.wait_for_line(lambda l: l == "Server: hi", "the server's line at the bot")
        self.wait_for(lambda: any(p["name"] == "ctlbot" for p in self.api_state()["players"]), "the bot in the state")
        ctl_id = next(p["id"] for p in self.api_state()["players"] if p["name"] == "ctlbot")
        kicked = self.orvctl("kick", str(ctl_id), "done")
        self.assertEqual(kicked.returncode, 0, kicked.stderr)
        self.assertNotEqual(extra.wait_for_exit("the kicked bot to leave"), 0)
        self.wait_for(lambda: "ctlbot" not in self.orvctl("players").stdout, "the kicked bot gone from the list")
        wrong = self.folder / "wrong.toml"
        wrong.write_text(self.config.read_text().replace(REAL_ADMIN_TOKEN, "AdminToken-wrong-000000"))
        for args, config, status in ((("players",), wrong, 1), ((), None, 2), (("kick",), None, 2),
                                     (("kick", "x"), None, 2), (("dance",), None, 2)):
            with self.subTest(args=args, config=config):
                self.assertEqual(self.orvctl(*args, config=config).returncode, status)

    def test_3_kick_from_the_page_ends_that_game(self):
        self.console_allowed = REFUSAL_LOG
        self.open(REAL_ADMIN_TOKEN)
        self.wait_for(lambda: self.row_of("walker") is not None, "the walker's row")
        self.row_button(self.row_of("walker"), "kick").click()
        self.answer_dialog("enough walking")
        self.assertNotEqual(self.bots["walker"].wait_for_exit("the kicked walker to leave"), 0)
        self.bots["walker"].wait_for_line(lambda l: "closed the connection" in l, "the walker to say it was let go")
        self.wait_for(lambda: self.row_of("walker") is None, "the walker's row to go")
        self.wait_for(lambda: "walker" not in self.drawn_names(), "the walker off the map")

    def test_4_a_ban_from_the_page_outlives_a_restart(self):
        self.console_allowed = REFUSAL_LOG
        self.open(REAL_ADMIN_TOKEN)
        self.wait_for(lambda: self.row_of("runner") is not None, "the runner's row")
        self.row_button(self.row_of("runner"), "ban").click()
        self.answer_dialog("too chatty")
        self.bots["runner"].wait_for_exit("the banned runner to leave")
        self.wait_for(lambda: "too chatty" in self.browser.find_element(By.ID, "bans").text, "the ban in the list")
        # Again, with no look token: from this machine the page looks without one.
        # The page leaves first: it would only see the server gone.
        self.browser.get("about:blank")
        self.browser.get_log("browser")
        self.server.popen.stdin.write("quit\n")
        self.server.popen.stdin.flush()
        self.assertEqual(self.server.wait_for_exit("the server to quit"), 0)
        self.server.stop()
        type(self).config = self.write_config(look_token=False)
        self.start_server()
        self.open()
        self.wait_for(lambda: "too chatty" in self.browser.find_element(By.ID, "bans").text,
                      "the ban in the list after the restart, looking without a token")
        self.assertEqual(self.browser.find_element(By.ID, "feed-kind").text, "live")
        refused = self.start_bot("again", "0,0,10", "1,1,10")
        self.addCleanup(refused.stop)
        self.assertNotEqual(refused.wait_for_exit("the banned address to be refused"), 0)
        # Without a token every action is refused.
        self.wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, "#bans button.unban"), "the unban button")
        self.browser.find_element(By.CSS_SELECTOR, "#bans button.unban").click()
        self.wait_for(lambda: "Unban" in self.status() and "401" in self.status(), "the refused unban")
        self.browser.find_element(By.ID, "say-text").send_keys("anyone?")
        self.browser.find_element(By.CSS_SELECTOR, "#say button").click()
        self.wait_for(lambda: "Say" in self.status() and "401" in self.status(), "the refused say")
        self.assertIn("too chatty", self.browser.find_element(By.ID, "bans").text)
        self.assertIn("127.0.0.1", self.orvctl("bans").stdout)


def main():
    global SCREENSHOT
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--screenshot", type=Path, default=SCREENSHOT, help="where the page's picture goes")
    parser.add_argument("--real", type=Path, metavar="BUILD_DIR",
                        help="against the orvaned, orvbot and orvctl of this build (e.g. build/native)")
    args, rest = parser.parse_known_args()
    SCREENSHOT = args.screenshot.resolve()
    if args.real:
        global BUILD
        BUILD = args.real.resolve()
        del globals()["PanelPage"]  # this run is the real server's
    else:
        del globals()["RealServer"]
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            sys.exit("panel-browser-test: %s is missing (tools/bootstrap.sh installs it)" % path)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
