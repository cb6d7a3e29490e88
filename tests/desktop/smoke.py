#!/usr/bin/env python3
"""Smoke test of the real editor window on a private X server with no window manager.

Each run is a function below, started and stopped the same way; they run in this order:

  window          start-up, size and its lower limit, title, a screenshot, commands from the
                  page, an image of the asset scheme, an HTML file's live preview walled off from
                  the host and from local files, a hostile Markdown file that reaches neither the
                  editor nor the network, resizing, moving, a file drop, the window manager's close
  dialogs         local storage kept from the run before, native dialogs (Enter in a question
                  whose yes loses something presses Cancel), the page's close command
  pdf_and_save    a PDF in the engine's own viewer; a SIGTERM that saves an edited file first
  startup_hook    a start-up hook added in the settings page is saved at once and runs at the
                  next start
  small_screen    a small screen that the window and its editor area fit
  typing_close    keys typed under load land in their own file before a click and a close
  typing_sigterm  the same before a SIGTERM
  keys_then_click every key typed right before a click on another tab lands in its own tab,
                  round after round under load (VELTO_SMOKE_CLICK_ROUNDS, 20)
  typing_close_at_once  the window manager's close right after the keys, under load, keeps them
  frame_keys      keys typed into a preview's frame hold no click
  frame_shortcuts the window's shortcuts pressed in the PDF viewer reach the window
  log_bridge      the bridge's log commands show the page's lines; tail_logs follows a restart

and, in the group stuck_runs (the groups: window_runs, stuck_runs):

  stuck_page             an HTML file's endless script stops the page right after keys typed in
                         another tab: the offer (Wait first, back later) stops it, the bridge says
                         the window does not answer, the page comes back with the keys unsaved,
                         every tab, folder, view and terminal; its tabs answer clicks; the quit saves
  frozen_keys            keys every 150 ms and a page that freezes: every key typed is written
  frozen_keys_fast       60 keys at 15 ms under load, the web process stopped 50 ms after the
                         last: a SIGTERM writes every key
  frozen_keys_many       400 keys at 10 ms under load, the page frozen half-way: all are written
  frozen_keys_clean      the web process stopped before the first key into a saved file: a
                         SIGTERM writes every key
  frozen_keys_slow_disk  a page frozen half-way through keys and a slow disk: the held text is on
                         disk before the end without the page, which does not wait for its write
  stuck_restart          a SIGTERM with the page stuck, then a start that shows the file without
                         its preview
  stopped_sigterm        "Stop and reload" and a SIGTERM while the page reloads write the edit
  crashed_page           a lost web process and a SIGTERM at once write the edit; after a crash a
                         preview starts stopped; a page that keeps ending is offered a reload
  stuck_kill             a SIGKILL of the editor with the page stuck leaves nothing spinning
  life_line_file         a life line replaced by a regular file is not watched by the next web
                         process, whose thread would spin on it
  cli_save_after_typing  a save from the command line right after keys writes them all
  chooser_sigterm        a SIGTERM with the native folder chooser open ends the editor with the
                         edit on disk
  stuck_chooser_sigterm  the same with the page stuck behind the chooser
  stuck_two_sigterms     two SIGTERMs with the page stuck end the editor at once
  stuck_behind_chooser   no offer while the chooser the stuck page opened is up; once it is
                         closed the offer comes after the whole wait

Afterwards nothing of any run may be left behind. Each start of the editor has its own session
bus (dbus-run-session), which ends with it.

Usage: smoke.py [run or group ...] [--part K/N]   (every run when none is named; --list names them)

--part K/N makes only the K-th of N parts of the runs named: ctest runs each group in parts, side
by side, each part with its own X server, folders and session buses.
"""
import argparse
import http.server
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
TYPED = "abcdefghijklmnopqrstuvwxyz0123456789"


class Failure(Exception):
    pass


def wait_until(what, condition, timeout, every=0.1, alive=None):
    """Polls condition() until it gives something true, and returns that; fails with `what`."""
    deadline = time.monotonic() + timeout
    while True:
        found = condition()
        if found:
            return found
        if alive is not None:
            alive()
        if time.monotonic() >= deadline:
            raise Failure(what)
        time.sleep(every)


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                found += [int(c) for c in Path(f"/proc/{pid}/task/{task}/children").read_text().split()]
            except OSError:
                pass
    except OSError:
        pass
    return found


def descendants(pid):
    """Every process below pid (the editor and the web engine's helpers)."""
    queue, found = [pid], []
    while queue:
        for child in children(queue.pop(0)):
            found.append(child)
            queue.append(child)
    return found


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended too.
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Heard:
    """A loopback server that notes every request; the hostile files ask it for all they can."""

    def __init__(self):
        self.paths = []
        heard = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                heard.append(self.path)
                self.send_response(200)
                self.end_headers()

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def check(self, who):
        if self.paths:
            raise Failure(f"{who} reached the loopback server: {' '.join(self.paths)}")

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Display:
    """A private X server on a display number it picks itself."""

    def __init__(self, work, name, size, env=None):
        read, write = os.pipe()
        self.log = work / f"{name}.log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                stdout=log, stderr=subprocess.STDOUT, pass_fds=(write,), env=env)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            piece = os.read(read, 16)
            if not piece:
                break
            number += piece
        os.close(read)
        if not number.strip():
            sys.stderr.write(self.log.read_text())
            raise Failure(f"{name} did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Editor:
    """One start of the editor under its own session bus, with its log."""

    def __init__(self, smoke, log, env, nice=0):
        self.smoke = smoke
        self.log = log
        smoke.current_log = log
        with open(log, "w") as out:
            self.session = subprocess.Popen(["dbus-run-session", "--", str(smoke.editor)], stdout=out,
                                            stderr=subprocess.STDOUT, env=env,
                                            preexec_fn=(lambda: os.nice(nice)) if nice else None)
        self.helpers = []

    def text(self):
        try:
            return self.log.read_text(errors="replace")
        except OSError:
            return ""

    def has(self, pattern):
        return pattern in self.text()

    def check_running(self, pattern):
        if self.session.poll() is not None:
            raise Failure(f"the editor ended before '{pattern}'")

    def wait_line(self, pattern, timeout):
        wait_until(f"no line '{pattern}' within {timeout} s", lambda: self.has(pattern), timeout,
                   alive=lambda: self.check_running(pattern))

    def line_after(self, pattern):
        """What follows `pattern ` on the first line holding it."""
        for line in self.text().splitlines():
            if pattern in line:
                return line.rsplit(pattern + " ", 1)[-1] if pattern + " " in line else ""
        return ""

    def json_after(self, pattern):
        return json.loads(self.line_after(pattern))

    def pid(self):
        for pid in descendants(self.session.pid):
            if command_name(pid) == self.smoke.editor.name[:15]:
                return pid
        raise Failure("no editor process below the session")

    def note_helpers(self):
        """Every process the editor has started so far: each must end with it."""
        self.helpers = descendants(self.session.pid)

    def wait_exit(self, what):
        """The editor ends with exit code 0 and takes every helper it started along."""
        try:
            status = self.session.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what} did not end the editor within 60 s")
        if status != 0:
            raise Failure(f"{what} ended the editor with exit code {status}")
        deadline = time.monotonic() + 20
        for pid in self.helpers:
            while alive(pid):
                if time.monotonic() >= deadline:
                    raise Failure(f"process {pid} ({command_name(pid)}) outlived the editor")
                time.sleep(0.1)

    def stop_by_sigterm(self, what):
        """SIGTERM to the editor, which must end cleanly and take every helper it started along."""
        pid = self.pid()
        self.note_helpers()
        os.kill(pid, signal.SIGTERM)
        self.wait_exit(f"SIGTERM to {what}")


class Smoke:
    def __init__(self):
        build = os.environ.get("VELTO_BUILD_DIR")
        if not build:
            raise Failure("set VELTO_BUILD_DIR to the build folder")
        self.build = Path(build)
        # The command-line client is the product's; the editor is started with the runs' drivers.
        self.velto = self.build / "velto"
        self.editor = self.build / "velto-probe"
        self.close_tool = os.environ.get("VELTO_X11_CLOSE", str(self.build / "tests/desktop/velto_x11_close"))
        self.drag_source = os.environ.get("VELTO_DRAG_SOURCE", str(self.build / "tests/desktop/velto_drag_source"))
        self.artifacts = self.build / "artifacts"
        self.artifacts.mkdir(parents=True, exist_ok=True)
        for tool in ["Xvfb", "xdotool", "import", "convert", "dbus-run-session", str(self.velto), str(self.editor),
                     self.close_tool, self.drag_source]:
            if not shutil.which(tool):
                raise Failure(f"{tool} is missing")
        self.work = Path(tempfile.mkdtemp(prefix="velto-desktop."))
        self.tag = f"velto-smoke-{os.getpid()}-{random.randrange(1 << 30)}"
        self.current_log = None
        self.display = None
        self.stored_value = None  # what the last probe started in the shared home writes to local storage
        self.screenshot = None

    # The shared start and stop.

    def start(self):
        self.display = Display(self.work, "xvfb", "1600x1000x24")
        self.home = self.work / "home"
        (self.work / "dropped/a folder").mkdir(parents=True)
        self.home.mkdir()
        (self.work / "run").mkdir(mode=0o700)
        self.picture = self.work / "picture with spaces #1.png"
        subprocess.run(["convert", "-size", "37x21", "xc:#3366cc", str(self.picture)], check=True)
        (self.work / "dropped/ünïcode file #2.txt").write_text("dropped\n")

    def stop(self):
        """Ends whatever the runs left (after a failure) and removes the work folder."""
        for pid in self.tagged():
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        if self.display:
            self.display.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def tagged(self):
        """The processes of this test, found by the tag in their environment."""
        mark = f"VELTO_SMOKE_TAG={self.tag}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                if mark in Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def check_nothing_left(self):
        """Nothing of the runs is left once what was still ending has had a few seconds (a session
        bus ends after the editor it ran, a reloaded page's sandbox after its web process)."""
        def still():
            return [pid for pid in self.tagged() if alive(pid)]

        try:
            wait_until("", lambda: not still(), 5, every=0.1)
        except Failure:
            pass
        left = still()
        if left:
            raise Failure("left behind: " + " ".join(f"{pid}({command_name(pid)})" for pid in left))

    def env(self, display=None, home=None, runtime=None, **extra):
        """The environment of a process of this test: private user folders, the tag, the display."""
        home = Path(home or self.home)
        env = dict(os.environ, DISPLAY=display or self.display.name, VELTO_SMOKE_TAG=self.tag)
        env.update(HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_RUNTIME_DIR=str(runtime or self.work / "run"))
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def start_editor(self, name, value=None, probe=True, display=None, home=None, runtime=None, nice=0, **extra):
        """The editor with the page's probe switched on (unless probe is False), storing `value`; `nice`
        lowers its share of the processor (and its web process's) against every other program's."""
        switches = {"VELTO_REPORT_MOUNTED": 1}
        if probe:
            switches.update(VELTO_SMOKE_PROBE=1, VELTO_SMOKE_VALUE=value or f"{name}-{random.randrange(1 << 30)}",
                            VELTO_SMOKE_ASSET=self.picture)
        switches.update(extra)
        if probe and home is None:
            self.stored_value = switches["VELTO_SMOKE_VALUE"]
        return Editor(self, self.work / f"{name}.log", self.env(display, home, runtime, **switches), nice=nice)

    # What the runs share.

    def x(self, *args, display=None, check=True):
        """xdotool on the test's display; its output."""
        done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                              env=self.env(display), check=False)
        if check and done.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))} failed: {done.stderr.strip()}")
        return done.stdout

    def visible_window(self, name, display=None):
        ids = self.x("search", "--onlyvisible", "--name", f"^{name}$", display=display, check=False).split()
        return ids[0] if ids else None

    def geometry(self, window, display=None):
        for line in self.x("getwindowgeometry", window, display=display).splitlines():
            if line.strip().startswith("Geometry:"):
                return line.split(":", 1)[1].strip()
        return ""

    def position(self, window):
        for line in self.x("getwindowgeometry", window).splitlines():
            if line.strip().startswith("Position:"):
                return line.split(":", 1)[1].split()[0]
        return ""

    def pointer_drag(self, start, *path):
        """A press, a pointer path in steps, a release: what a hand on the mouse does, at its pace."""
        steps = ["mousemove", *start, "sleep", "0.2", "mousedown", "1", "sleep", "0.2"]
        for point in path:
            steps += ["mousemove", *point, "sleep", "0.05"]
        steps += ["sleep", "0.2", "mouseup", "1"]
        self.x(*steps)

    def screenshot_of(self, window, file):
        subprocess.run(["import", "-window", window, str(file)], check=True, env=self.env())

    def convert_format(self, file, *operations):
        return subprocess.run(["convert", str(file), *operations, "info:"], capture_output=True, text=True,
                              check=True).stdout.strip()

    def answer_dialog(self, title, key):
        """Waits for the dialog, presses the key in it until it closes."""
        dialog = wait_until(f"no dialog '{title}' appeared", lambda: self.visible_window(title), 30, every=0.2)
        deadline = time.monotonic() + 30
        while True:
            # Focusing a dialog that has gone fails, and the key is then not sent.
            self.x("windowfocus", "--sync", dialog, "key", "--clearmodifiers", key, check=False)
            try:
                wait_until("", lambda: not self.visible_window(title), 10, every=0.2)
                return
            except Failure:
                # Shown but not yet taking keys on a busy machine: the press is made again.
                if time.monotonic() >= deadline:
                    raise Failure(f"the dialog '{title}' did not close on {key}")


def wait_until_geometry(smoke, window, want, what, display=None):
    seen = [""]

    def matches():
        seen[0] = smoke.geometry(window, display)
        return seen[0] == want

    try:
        wait_until("", matches, 5)
    except Failure:
        raise Failure(f"{what} gave {seen[0]}, not {want}")


def check_probe(editor, previous, marker=None):
    """The page's probe: commands, refusals, local storage, the asset image, the HTML preview."""
    probe = editor.json_after("velto: probe checks")
    problems = []
    if marker:
        preview = probe.get("htmlPreview") or {}
        if preview.get("timedOut") or preview.get("ran") is not True:
            problems.append(f"the HTML preview's own script did not run: {preview}")
        if preview.get("reach") != "SecurityError":
            problems.append(f"the HTML preview reached the editor's page: {preview.get('reach')!r}")
        post = preview.get("post")
        if isinstance(post, dict) and post.get("ok") is not False:
            problems.append(f"the host answered the HTML preview's command: {post}")
        if os.path.exists(marker):
            problems.append("the HTML preview wrote a file through the host")
        if "svg" in preview:
            problems.append(f"a local picture's script ran in the HTML preview's frame: {preview['svg']!r}")
        print("  HTML preview:", json.dumps(preview))
    ping = probe["ping"]
    if not ping.get("ok") or json.loads(ping["body"]) != {"ok": True, "data": "pong: probe"}:
        problems.append(f"ping answered {ping}")
    if probe["wrongToken"].get("ok") is not False:
        problems.append("a call with a wrong token was not refused")
    if "not allowed by ACL" not in probe["notGranted"].get("error", ""):
        problems.append(f"an ungranted plugin call was not refused: {probe['notGranted']}")
    if probe["notAnObject"] != {"ok": False, "error": "invalid args `options` for command `open`: command open "
                                                      "missing required key options"}:
        problems.append(f"a dialog call with a payload that is no object answered {probe['notAnObject']}")
    if probe["isMaximized"] != {"ok": True, "body": "false"}:
        problems.append(f"is_maximized answered {probe['isMaximized']}")
    if probe["previous"] != previous:
        problems.append(f"local storage held {probe['previous']!r}, expected {previous!r}")
    if probe.get("asset") != {"width": 37, "height": 21}:
        problems.append(f"the asset-scheme image gave {probe.get('asset')}")
    if probe["mounted"] != "1" or not probe["location"].startswith("velto://localhost/"):
        problems.append(f"page state {probe['mounted']!r} at {probe['location']!r}")
    for p in problems:
        print("  probe:", p, file=sys.stderr)
    if problems:
        raise Failure("the page's probe found a fault")
    return probe


def check_events(editor, dropped):
    report = editor.json_after("velto: probe events")
    events, page, problems = report["events"], report["page"], []
    if not page["sameDocument"] or not page["shown"]:
        problems.append(f"the Markdown file reached the page: {page}")
    if ["window:resized", {"width": 800, "height": 600}] not in events:
        problems.append("no window:resized event with 800x600")
    drops = [payload for name, payload in events if name == "window:file-drop"]
    if not drops or drops[0]["paths"] != dropped:
        problems.append(f"the file drop gave {drops}, expected the paths {dropped}")
    for p in problems:
        print("  events:", p, file=sys.stderr)
    if problems:
        raise Failure("the page did not receive the window events")


def check_long_message(smoke, title):
    """A box of three hundred lines fits on the screen: its text scrolls inside it."""
    box = wait_until(f"no dialog '{title}' appeared", lambda: smoke.visible_window(title), 30, every=0.2)
    width, height = (int(n) for n in wait_until("no geometry", lambda: smoke.geometry(box), 10).split("x"))
    if height > 700:
        raise Failure(f"a message box of 300 lines is {width}x{height}: taller than the screen allows")


def check_dialogs(editor, chosen):
    answers = dict(editor.json_after("velto: probe events")["dialogs"])
    want = {"message": {"ok": True, "body": "true"}, "confirm": {"ok": True, "body": "false"},
            "plain": {"ok": True, "body": "true"}, "destructive": {"ok": True, "body": "false"},
            "open": {"ok": True, "body": json.dumps(chosen, ensure_ascii=False)},
            "long": {"ok": True, "body": "false"}}
    for kind, expected in want.items():
        got = answers.get(kind)
        if got is None or got["ok"] != expected["ok"] or json.loads(got["body"]) != json.loads(expected["body"]):
            print(f"  dialog {kind}: {got}, expected {expected}", file=sys.stderr)
            raise Failure("the native dialogs did not answer as the user did")


def asset_url(path):
    return "asset://localhost/" + urllib.parse.quote(str(path), safe="")


def text_of(path):
    """A file's text as the shell's $(cat) gives it: without its trailing line feeds."""
    return Path(path).read_text().rstrip("\n")


# The runs.

def run_window(smoke):
    """The window as it opens; resizing from an edge, moving by the title bar and a file drop, all
    through GTK's own handling of the pointer; a GTK resize below the minimum; then the window
    manager's close request."""
    work = smoke.work
    value = f"kept-{random.randrange(1 << 30)}"
    marker = work / "written by the preview.txt"
    heard = Heard()
    try:
        # The HTML preview then tries to go to a local picture that carries a script.
        (work / "preview.html").write_text(f"""<!doctype html><title>preview probe</title><p>preview</p>
<script>
const say = (key, value) => parent.postMessage({{veltoProbe: key, value}}, "*");
say("ran", true);
let reach;
try {{ reach = typeof parent.__VELTO_IPC__.token; }} catch (error) {{ reach = error.name; }}
say("reach", reach);
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
const leave = () => {{ location.href = {json.dumps(asset_url(work / "hostile picture.svg"))}; }};
if (!handler) {{ say("post", "no message handler in the frame"); leave(); }}
else handler.postMessage({{token: "", cmd: "write_file",
    payload: {{args: {{path: {json.dumps(str(marker))}, content: "x", create_if_not_exists: true}}}}}})
  .then((answer) => say("post", answer), (error) => say("post", "refused: " + error))
  .then(leave);
</script>
""")
        loop = heard.url
        (work / "hostile picture.svg").write_text(f"""<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="100" height="100" fill="red"/>
<image href="{loop}/svg-image.png" width="10" height="10"/>
<script>parent.postMessage({{veltoProbe: "svg", value: "ran"}}, "*"); fetch("{loop}/svg-fetch");</script></svg>
""")
        (work / "README.md").write_text(f"""<style>
@import url({loop}/import.css);
html, body, #app {{ display: none !important; }}
* {{ background-image: url({loop}/background.png) !important; }}
</style>

<form action="{loop}/form" method="post"><button style="position:fixed;inset:0;width:100vw;height:100vh;opacity:0;z-index:2147483647">x</button></form>

<img src="{loop}/picture.png">

<meta http-equiv="refresh" content="0;url={loop}/refresh">

# Readme
""")
        editor = smoke.start_editor("window", value, VELTO_SMOKE_HTML=work / "preview.html",
                                    VELTO_SMOKE_MARKDOWN=work / "README.md")
        editor.wait_line("velto: page mounted", 90)
        editor.wait_line("velto: probe checks", 45)
        probe = check_probe(editor, None, marker)
        if not editor.has("refused a navigation to asset://localhost/"):
            raise Failure("the HTML preview's frame was not kept from the local picture")
        heard.check("the HTML preview")
        window = smoke.visible_window("Velto")
        if not window:
            raise Failure("no visible window named Velto")
        if smoke.x("getwindowname", window).strip() != "Velto":
            raise Failure("the title is not Velto")
        if smoke.geometry(window) != "1200x800":
            raise Failure(f"the window opened at {smoke.geometry(window)}, not 1200x800")

        # Clicks into the Markdown preview and at the window's middle: the server hears nothing
        # (the page itself is checked with the window events below).
        preview = probe["markdownPreview"]
        if preview.get("timedOut") or preview.get("sandbox") != "allow-scripts":
            raise Failure("the Markdown preview did not show in its sandbox")
        smoke.x("mousemove", "--window", window, preview["x"], preview["y"], "click", "1", "sleep", "0.3",
                "mousemove", "--window", window, 600, 400, "click", "1")
        heard.check("the Markdown preview")

        smoke.screenshot = smoke.artifacts / "desktop-smoke.png"
        smoke.screenshot_of(window, smoke.screenshot)
        colours = int(smoke.convert_format(smoke.screenshot, "-format", "%k"))
        spread = smoke.convert_format(smoke.screenshot, "-format", "%[fx:standard_deviation>0.02?1:0]")
        if colours < 8 or spread != "1":
            raise Failure(f"the screenshot {smoke.screenshot} looks blank ({colours} colours)")

        # Pulling the right edge far to the left stops at the minimum width.
        smoke.pointer_drag((1198, 400), (1150, 400), (1000, 400), (800, 400), (600, 400), (300, 400), (100, 400))
        wait_until_geometry(smoke, window, "800x800", "pulling the right edge")

        # A press on the drawn title bar's drag region moves the window with the pointer.
        point = probe.get("dragPoint")
        if not point:
            raise Failure("the page has no drag region for the title bar")
        x, y = point["x"], point["y"]
        smoke.pointer_drag((x, y), (x + 10, y + 10), (x + 30, y + 30), (x + 50, y + 50))
        try:
            wait_until("", lambda: smoke.position(window) == "50,50", 5)
        except Failure:
            raise Failure(f"dragging the title bar left the window at {smoke.position(window)}, not 50,50")

        # Files dropped from a file manager reach the page with their full paths.
        dropped = [str(work / "dropped/ünïcode file #2.txt"), str(work / "dropped/a folder")]
        drag_log = work / "drag.log"
        with open(drag_log, "w") as out:
            drag = subprocess.Popen(["dbus-run-session", "--", smoke.drag_source, "1300", "100", *dropped],
                                    stdout=out, stderr=subprocess.STDOUT, env=smoke.env())
        wait_until("the drag source did not start", lambda: "ready" in drag_log.read_text(), 10)
        wait_until("the drag source's window did not show", lambda: smoke.visible_window("velto-drag-source"), 10)
        smoke.pointer_drag((1350, 150), (1340, 160), (1300, 200), (1200, 250), (1000, 300), (800, 300), (600, 300),
                           (400, 300))
        try:
            if drag.wait(30) != 0:
                raise Failure("the drag source did not finish its drag")
        except subprocess.TimeoutExpired:
            raise Failure("the drag source did not finish its drag")

        os.kill(editor.pid(), signal.SIGUSR1)
        editor.wait_line("velto: probe events", 30)
        check_events(editor, dropped)
        if smoke.geometry(window) != "800x600":
            raise Failure(f"a GTK resize to 400x300 gave {smoke.geometry(window)}, not 800x600")
        heard.check("the Markdown preview")

        editor.note_helpers()
        subprocess.run([smoke.close_tool, window], check=True, env=smoke.env())
        editor.wait_exit("closing the window")
    finally:
        heard.close()


def run_dialogs(smoke):
    """Local storage of the run before is there; native dialogs answer what the user chose; the
    page's own close command ends the process."""
    chosen = smoke.work / "pick/chosen file.txt"
    chosen.parent.mkdir(exist_ok=True)
    chosen.write_text("chosen\n")
    previous = smoke.stored_value
    editor = smoke.start_editor("dialogs", VELTO_SMOKE_CLOSE=1, VELTO_SMOKE_DIALOGS=chosen)
    editor.wait_line("velto: page mounted", 90)
    editor.wait_line("velto: probe checks", 30)
    check_probe(editor, previous)
    smoke.answer_dialog("Velto probe message", "Return")
    smoke.answer_dialog("Velto probe confirm", "Escape")
    smoke.answer_dialog("Velto probe plain", "Return")
    smoke.answer_dialog("Velto probe delete", "Return")
    smoke.answer_dialog("Velto probe open", "Return")
    check_long_message(smoke, "Velto probe long")
    smoke.answer_dialog("Velto probe long", "Escape")
    pid = editor.pid()
    editor.note_helpers()
    os.kill(pid, signal.SIGUSR1)
    editor.wait_line("velto: probe events", 30)
    check_dialogs(editor, str(chosen))
    # The probe now calls the close command; the window goes before its answer can come back.
    editor.wait_exit("the close command")


def write_pdf(path):
    """One page with a red block on it."""
    stream = b"1 0 0 rg 72 200 468 400 re f BT /F1 36 Tf 72 700 Td (PDF preview) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    Path(path).write_bytes(out)


def run_pdf_and_save(smoke):
    """A PDF shown by the web engine's own viewer from the asset scheme; a file edited and left
    unsaved, which the desktop session's SIGTERM has the page save before the editor ends."""
    edited = smoke.work / "edited on close.txt"
    edited.write_text("as it was\n")
    document = smoke.work / "document.pdf"
    write_pdf(document)
    editor = smoke.start_editor("pdf_and_save", VELTO_SMOKE_EDIT=edited, VELTO_SMOKE_PDF=document)
    editor.wait_line("velto: page mounted", 90)
    editor.wait_line("velto: probe checks", 30)
    probe = editor.json_after("velto: probe checks")
    if probe.get("edited") != [str(edited)]:
        raise Failure("the probe did not leave the file edited")
    frame = probe.get("pdfFrame") or {}
    if frame.get("timedOut") or not frame.get("src", "").startswith("asset://localhost/"):
        raise Failure("the PDF did not open in its frame")
    crop = "%dx%d+%d+%d" % (frame["width"], frame["height"], frame["x"], frame["y"])
    # Spinner over the empty frame, gone when the viewer said it drew a page (not at the 10 s fallback).
    print("  PDF spinner: with the frame %s, gone after %d ms" % (frame.get("spinnerWithFrame"),
                                                                 frame.get("spinnerMs", -1)))
    if not (frame.get("spinnerWithFrame") is True and 0 <= frame.get("spinnerMs", -1) < 9000):
        raise Failure("the PDF preview did not show its spinner until the viewer drew the page")
    window = smoke.visible_window("Velto")
    shot = smoke.artifacts / "desktop-smoke-pdf.png"

    def red_shown():
        smoke.screenshot_of(window, shot)
        return smoke.convert_format(shot, "-crop", crop, "+repage", "-scale", "25%", "-fx",
                                    "(r>0.8&&g<0.3&&b<0.3)", "-format", "%[fx:mean>0.05?1:0]") == "1"

    wait_until(f"the PDF's page did not show in its frame (see {shot})", red_shown, 15, every=0.5)
    editor.stop_by_sigterm("the editor")
    if text_of(edited) != "edited before the signal":
        raise Failure(f"SIGTERM ended the editor without saving: the file holds '{text_of(edited)}'")


HOOKS_PAGE = """
const stores = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s;
const settings = stores.get("settings");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (find, what) => {
  // A busy machine's first settings page can take a while.
  for (let i = 0; i < 600; ++i) { const found = find(); if (found) return found; await sleep(50); }
  throw new Error("the settings page did not show " + what);
};
const type = (field, text) => {
  field.value = text;
  field.dispatchEvent(new Event("input"));
  field.dispatchEvent(new Event("change"));
};
const say = (message) => window.webkit.messageHandlers.velto.postMessage(
    {token: window.__VELTO_IPC__.token, cmd: "ping", payload: {message: "bench:" + message}});
await until(() => settings.loaded, "(the settings were not loaded)");
// The session of the runs before may still be restoring: its tabs open behind the settings.
stores.get("editor").openSettingsTab();
(await until(() => document.querySelector('[data-section="hooks"]'), "its hooks section")).click();
const block = await until(() => document.querySelector('.hooks-block[data-trigger="appStart"]'), "the start-up hooks");
block.querySelector(".hooks-trigger-enabled input").click();
block.querySelector(".hooks-add").click();
type(await until(() => document.querySelector(".hooks-name-input"), "the new hook's name"), "marker");
type(document.querySelector(".hooks-editor"), 'shell("touch started-by-hook", app_data_dir);');
await say("hook added");
const skipped = await Promise.race([settings.updateEditor({fontSize: 17}), sleep(10000).then(() => "no answer")]);
await say("font size " + JSON.stringify(skipped));
return "done";
"""


def run_startup_hook(smoke):
    """A start-up hook added and switched on in the settings page, as a user does it, is in
    settings.json at once; a settings change after it saves too; the hook runs at the next start."""
    data_dir = smoke.home / ".local/share/Velto"
    hook_marker = data_dir / "started-by-hook"
    script = smoke.work / "hooks.js"
    script.write_text(HOOKS_PAGE)

    def settings_hold(change):
        """What settings.json must hold within 5 s: the hook, or the hook and the font size."""
        def holds():
            try:
                s = json.loads((data_dir / "settings.json").read_text())
                start = s["hooks"]["onAppStart"]
                scripts = [(x["name"], x["enabled"], x["script"]) for x in start["scripts"]]
                ok = start["enabled"] and scripts == [("marker", True, 'shell("touch started-by-hook", app_data_dir);')]
                return ok and (change != "font" or s["editor"]["fontSize"] == 17)
            except (OSError, ValueError, KeyError, TypeError):
                return False
        try:
            wait_until("", holds, 5)
        except Failure:
            try:
                held = (data_dir / "settings.json").read_text()
            except OSError as error:
                held = str(error)
            raise Failure(f"settings.json does not hold the {change} change: {held}")

    editor = smoke.start_editor("startup_hook", VELTO_BENCH_SCRIPT=script)
    editor.wait_line("velto: bench:hook added", 120)
    settings_hold("hook")
    editor.wait_line("velto: bench:font size", 30)
    if not editor.has("velto: bench:font size []"):
        raise Failure(f"the font size after the hook was not saved: {editor.line_after('velto: bench:font')}")
    settings_hold("font")
    if hook_marker.exists():
        raise Failure("the start-up hook ran before a start had it")
    editor.stop_by_sigterm("the editor that added the hook")

    editor = smoke.start_editor("startup_hook_next")
    editor.wait_line("velto: page mounted", 90)
    # As with the PDF: the signal comes once the page has restored its session.
    editor.wait_line("velto: probe checks", 30)
    wait_until("the start-up hook added in the settings page did not run at the next start", hook_marker.exists, 20)
    editor.stop_by_sigterm("the editor the hook started with")


def run_small_screen(smoke):
    """A 1024×700 screen: the window fits it whole, and a session stored on a big screen with the
    widest sidebar and the tallest bottom panel still leaves the editor 200 px each way."""
    small = Display(smoke.work, "xvfb-small", "1024x700x24", env=dict(os.environ, VELTO_SMOKE_TAG=smoke.tag))
    try:
        folder = smoke.work / "small project"
        folder.mkdir()
        script = smoke.work / "layout.js"
        script.write_text(f"""const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
localStorage.setItem("velto:session:v1", JSON.stringify({{workspacePath: {json.dumps(str(folder))}, tabs: [], activeTabId: "",
  sidebarWidth: 600, terminalHeight: 600}}));
const restored = await pinia._s.get("editor").restoreSession();
pinia._s.get("log").show();
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));
const box = (selector) => {{
  const r = document.querySelector(selector).getBoundingClientRect();
  return {{width: Math.round(r.width), height: Math.round(r.height), right: Math.round(r.right), bottom: Math.round(r.bottom)}};
}};
return JSON.stringify({{restored, inner: {{width: innerWidth, height: innerHeight}}, editor: box(".editor-area"),
  status: box(".status-bar"), buttons: box(".top-bar")}});
""")
        # A home of its own: the session of the runs before would be restored alongside this one.
        home = smoke.work / "small home"
        home.mkdir()
        editor = smoke.start_editor("small_screen", probe=False, display=small.name, home=home,
                                    VELTO_BENCH_SCRIPT=script)
        editor.wait_line("velto: probe bench", 90)
        window = smoke.visible_window("Velto", display=small.name)
        if not window:
            raise Failure("no visible window on the small screen")
        size = smoke.geometry(window, display=small.name)
        if size != "1024x700":
            raise Failure(f"on a 1024x700 screen the window opened at {size}")
        got = editor.json_after("velto: probe bench")
        problems = []
        if got["restored"] is not True:
            problems.append("the stored session was not restored")
        if got["inner"] != {"width": 1024, "height": 700}:
            problems.append(f"the page is {got['inner']}, not the window's 1024x700")
        if got["editor"]["width"] != 418 or got["editor"]["height"] != 200:
            # The stored 600 px sidebar still fits beside 418 px of editor; the 600 px panel gives way.
            problems.append(f"the editor area is {got['editor']['width']}x{got['editor']['height']}, not 418x200")
        if got["status"]["bottom"] > 700 or got["buttons"]["right"] > 1024:
            problems.append(f"the status bar ends at {got['status']['bottom']}, the title bar at {got['buttons']['right']}")
        print("  small screen:", json.dumps(got))
        for p in problems:
            print("  layout:", p, file=sys.stderr)
        if problems:
            raise Failure("the layout on the small screen leaves the editor no room")
        editor.stop_by_sigterm("the editor on the small screen")
    finally:
        small.stop()


# Keys typed under load (each press holds the page 150 ms, a keystroke path as slow as beside a
# Markdown preview) land in the file they were typed into, whatever comes right after them. The
# close question about a tab whose save fails names the native error, and comes only once every
# key is in, so the save takes them all. The pauses below are the scenario, not waits: what comes
# right after the keys must not wait for them.
CLICK_AFTER_TYPING = 0.3
CLOSE_AFTER_TYPING = 0.1


class Typing:
    def __init__(self, smoke, name, nice=0):
        self.smoke = smoke
        self.dir = smoke.work / name
        self.dir.mkdir()
        self.a, self.b = self.dir / "README.md", self.dir / "commit.c"
        self.a.write_text("a:")
        self.b.write_text("b:")
        # Its saves fail on purpose: the host's test seam answers an I/O error, whatever the file system.
        unsavable = self.dir / "unsavable.txt"
        unsavable.write_text("cannot be saved\n")
        script = smoke.work / f"{name}.js"
        script.write_text("const TYPING = " + json.dumps({"dir": str(self.dir), "a": str(self.a), "b": str(self.b),
                                                          "unsavable": str(unsavable), "slow": 150}) + "\n" +
                          (HERE / "typing_page.js").read_text())
        # A home of its own: no earlier run's session is restored beside the files opened here.
        home = smoke.work / f"{name}-home"
        home.mkdir()
        self.editor = smoke.start_editor(name, f"typing-{random.randrange(1 << 30)}", VELTO_SMOKE_PROBE=0,
                                         VELTO_BENCH_SCRIPT=script,
                                         VELTO_SMOKE_FAILING_WRITE=unsavable, home=home, nice=nice)
        self.editor.wait_line("velto: bench:ready", 90)
        self.pid = self.editor.pid()
        self.window = smoke.visible_window("Velto")
        self.editor.note_helpers()

    def type(self, first=False):
        if first:
            self.smoke.x("windowfocus", "--sync", self.window, "type", "--delay", "20", TYPED)
        else:
            self.smoke.x("type", "--delay", "20", TYPED)

    def end(self, what):
        """The close question named the failed save's error; the editor then ended cleanly."""
        self.editor.wait_line("velto: bench:asked", 60)
        asked = self.editor.line_after("velto: bench:asked")
        if "Input/output error" not in asked:
            raise Failure(f"the question on the {what} did not name the error: {asked}")
        self.editor.wait_exit(f"the {what}")


def run_typing_close(smoke):
    """A click on another tab right after the keys, then the window manager's close right after
    more keys."""
    typing = Typing(smoke, "typing_close")
    typing.type(first=True)
    x, y = typing.editor.line_after("velto: bench:ready").split()
    time.sleep(CLICK_AFTER_TYPING)
    smoke.x("mousemove", "--window", typing.window, x, y, "click", "1")
    typing.editor.wait_line("velto: bench:typed", 90)
    typed = typing.editor.line_after("velto: bench:typed")
    if typed != json.dumps({"a": "a:" + TYPED, "b": "b:"}, separators=(",", ":")):
        raise Failure(f"keys typed before a tab click went elsewhere: {typed}")
    typing.editor.wait_line("velto: bench:ready again", 30)
    typing.type()
    time.sleep(CLOSE_AFTER_TYPING)
    subprocess.run([smoke.close_tool, typing.window], check=True, env=smoke.env())
    typing.end("window manager's close")
    if text_of(typing.a) != "a:" + TYPED + TYPED:
        raise Failure(f"a close 0.1 s after typing saved '{text_of(typing.a)}'")
    if text_of(typing.b) != "b:":
        raise Failure(f"the clicked tab's file was written: '{text_of(typing.b)}'")


def run_typing_sigterm(smoke):
    """A SIGTERM right after the keys. A page that gets through its keys in time asks about the
    failed save; one still busy with them when the signal's 2 s run out is closed without it, and
    the host's own end keeps the text it could not save beside its file, saying so."""
    typing = Typing(smoke, "typing_sigterm")
    typing.type(first=True)
    time.sleep(CLOSE_AFTER_TYPING)
    os.kill(typing.pid, signal.SIGTERM)
    wait_until("neither the page's question nor the end's bound came",
               lambda: typing.editor.has("velto: bench:asked") or typing.editor.has("closing the window without"), 60)
    if typing.editor.has("velto: bench:asked"):
        typing.end("SIGTERM")
    else:
        typing.editor.wait_exit("the SIGTERM")
        if not typing.editor.has("kept the unsaved text of " + str(typing.dir / "unsavable.txt")):
            raise Failure("the end without the page did not keep the text it could not save")
    if text_of(typing.a) != "a:" + TYPED:
        raise Failure(f"a SIGTERM 0.1 s after typing saved '{text_of(typing.a)}'")


# The editor's priority below the burners', as on a machine with far more work than cores: at the
# burners' own priority it still gets enough of the processor that the page falls behind the keys
# by less than a click or a close waits for, and neither shows keys overtaken.
LOADED_NICE = 6
# Rounds of keys-then-click; a parameter, as each round costs a few seconds.
CLICK_ROUNDS = int(os.environ.get("VELTO_SMOKE_CLICK_ROUNDS", "20"))
CLICK_KEYS = TYPED[:36]


def run_keys_then_click(smoke):
    """With a busy loop on every core, and the editor below them in priority, 36 keys at 20 ms into one
    tab and at once a click on another tab's title, round after round: every key lands in the tab
    typed into, none in the other."""
    folder = smoke.work / "keys_then_click"
    folder.mkdir()
    a, b = folder / "typed.txt", folder / "clicked.txt"
    a.write_text("a:")
    b.write_text("b:")
    home = smoke.work / "keys_then_click-home"
    home.mkdir()
    script = smoke.work / "keys_then_click.js"
    script.write_text("const CLICK_KEYS = " + json.dumps({"dir": str(folder), "a": str(a), "b": str(b),
                                                         "keys": len(CLICK_KEYS)}) + "\n" +
                      (HERE / "click_keys_page.js").read_text())
    editor = smoke.start_editor("keys_then_click", f"click-{random.randrange(1 << 30)}", VELTO_SMOKE_PROBE=0,
                                VELTO_BENCH_SCRIPT=script, home=home, nice=LOADED_NICE)

    def line(kind, round_):
        pattern = f"velto: bench:{kind} {round_}"
        def seen():
            if editor.has("velto: bench:failed"):
                raise Failure(f"the page failed: {editor.line_after('velto: bench:failed')}")
            return editor.has(pattern + " ")
        wait_until(f"no line '{pattern}' from the page", seen, 90, alive=lambda: editor.check_running(pattern))
        return editor.line_after(pattern)

    line("ready", 1)
    window = smoke.visible_window("Velto")
    smoke.x("windowfocus", "--sync", window)
    want = "a:"
    wrong = []
    with Burners():
        for round_ in range(1, CLICK_ROUNDS + 1):
            x, y = line("ready", round_).split()
            smoke.x("type", "--delay", "20", CLICK_KEYS)
            smoke.x("mousemove", "--window", window, x, y, "click", "1")
            want += CLICK_KEYS
            typed = json.loads(line("typed", round_))
            if typed != {"a": want, "b": "b:"}:
                wrong.append(f"round {round_}: {json.dumps(typed)}")
                want = typed["a"]
    print(f"  {CLICK_ROUNDS} rounds of keys then a click, {len(wrong)} wrong")
    if wrong:
        raise Failure("keys typed before a click on another tab went elsewhere: " + "; ".join(wrong))
    editor.stop_by_sigterm("the keys-then-click run")


def run_typing_close_at_once(smoke):
    """With a busy loop on every core, and the editor below them in priority, the window manager's
    close pressed right after the last key (within 20 ms): the close keeps every key typed before it."""
    typing = Typing(smoke, "typing_close_at_once", nice=LOADED_NICE)
    with Burners():
        typing.type(first=True)
        subprocess.run([smoke.close_tool, typing.window], check=True, env=smoke.env())
        typing.end("window manager's close")
    if text_of(typing.a) != "a:" + TYPED:
        raise Failure(f"a close right after typing saved '{text_of(typing.a)}'")


# Keys typed into a frame of the page (the engine's PDF viewer, the Markdown preview) count as
# taken like keys typed into the editor, so a click on a tab right after them waits no longer than
# after keys in the editor, where it waited half a second for keys the page never reported
# ("letting the held input go"). The keys are ones the viewers do little with: the host rightly
# waits for a viewer that takes long over a key. The page cannot see a click inside a frame, so
# the keys follow the click that gives the frame the focus after a moment of the scenario's own.
FOCUS_BEFORE_KEYS = 0.4
FRAME_CLICK_SLACK_MS = 1500


def run_frame_keys(smoke):
    """A click on a tab right after keys typed into the PDF viewer or the Markdown preview waits
    no longer than after keys typed into the editor."""
    folder = smoke.work / "frames"
    folder.mkdir()
    home = smoke.work / "frames-home"
    home.mkdir()
    (folder / "notes.md").write_text("# Notes\n\nA few lines\nto move the keys over.\n")
    write_pdf(folder / "document.pdf")
    script = smoke.work / "frames.js"
    files = [{"path": str(folder / "document.pdf"), "frame": ".pdf-frame", "clicks": 3},
             {"path": str(folder / "notes.md"), "frame": ".markdown-frame", "clicks": 4}]
    script.write_text("const FRAME_KEYS = " + json.dumps({"dir": str(folder), "files": files}) + "\n" +
                      (HERE / "frame_keys_page.js").read_text())
    editor = smoke.start_editor("frame_keys", f"frames-{random.randrange(1 << 30)}", VELTO_SMOKE_PROBE=0,
                                VELTO_BENCH_SCRIPT=script, home=home)

    def lines(pattern):
        return [line.rsplit(pattern + " ", 1)[-1] for line in editor.text().splitlines() if pattern in line]

    def ready(n):
        """Waits for the page's n-th "ready" line: where the editor, the frame and the tab are."""
        def arrived():
            if editor.has("velto: bench:failed"):
                raise Failure(f"the frames page failed: {editor.line_after('velto: bench:failed')}")
            return len(lines("velto: bench:ready")) >= n
        wait_until(f"no ready line {n} from the frames page", arrived, 60,
                   alive=lambda: editor.check_running("velto: bench:ready"))
        code_x, code_y, frame_x, frame_y, tab_x, tab_y = lines("velto: bench:ready")[n - 1].split()
        return (code_x, code_y), (frame_x, frame_y), (tab_x, tab_y)

    def click_wait(window, into, tab, *keys):
        """Keys pressed into a place, then a click on the tab: how many ms that click waited."""
        smoke.x("mousemove", "--window", window, *into, "click", "1")
        time.sleep(FOCUS_BEFORE_KEYS)
        smoke.x("key", "--delay", "40", *keys)
        seen = len(lines("velto: bench:clicked"))
        sent = int(time.time() * 1000)
        smoke.x("mousemove", "--window", window, *tab, "click", "1")
        wait_until("the click on the tab never reached the page", lambda: len(lines("velto: bench:clicked")) > seen,
                   10, every=0.02)
        return int(lines("velto: bench:clicked")[-1]) - sent

    code, frame, tab = ready(1)
    window = smoke.visible_window("Velto")
    smoke.x("windowfocus", "--sync", window)
    # The first keys a viewer takes cost it more than the later ones: those go unmeasured.
    click_wait(window, frame, tab, "Home")
    pdf_waits = [click_wait(window, frame, tab, "Up", "Home", "Up", "Up"),
                 click_wait(window, frame, tab, "Home", "Up", "Up", "Home")]
    code, frame, tab = ready(2)
    editor_wait = click_wait(window, code, tab, "Down", "Down", "Down", "Up")
    click_wait(window, frame, tab, "Up")
    markdown_waits = [click_wait(window, frame, tab, "Down", "Down", "Down", "Up") for _ in range(2)]
    editor.wait_line("velto: bench:done", 30)
    print(f"  a click after keys waited: in the editor {editor_wait} ms, in the PDF viewer "
          f"{' '.join(map(str, pdf_waits))} ms, in the Markdown preview {' '.join(map(str, markdown_waits))} ms")
    if editor.has("letting the held input go"):
        raise Failure("a click after keys typed into a frame waited for keys the page never reported")
    # Room for a busy machine, and still under the 2 s a click held for keys the page never
    # reports waits before the host lets it go.
    for waited in pdf_waits + markdown_waits:
        if waited > editor_wait + FRAME_CLICK_SLACK_MS:
            raise Failure(f"a click after keys in a frame waited {waited} ms, after keys in the editor {editor_wait} ms")
    editor.stop_by_sigterm("the frames run")

def run_frame_shortcuts(smoke):
    """The window's shortcuts work after a click into the PDF viewer: Ctrl+Shift+N shows go to
    file, Ctrl+Alt+S the settings, Ctrl+W closes the tab; Ctrl+P prints nothing and holds nothing."""
    folder = smoke.work / "shortcuts"
    folder.mkdir()
    home = smoke.work / "shortcuts-home"
    home.mkdir()
    pdf = folder / "document.pdf"
    write_pdf(pdf)
    script = smoke.work / "shortcuts.js"
    script.write_text("const FRAME_SHORTCUTS = " + json.dumps({"dir": str(folder), "pdf": str(pdf)}) + "\n" +
                      (HERE / "frame_shortcuts_page.js").read_text())
    editor = smoke.start_editor("frame_shortcuts", f"shortcuts-{random.randrange(1 << 30)}", VELTO_SMOKE_PROBE=0,
                                VELTO_BENCH_SCRIPT=script, home=home)

    def lines(pattern):
        return [line.rsplit(pattern + " ", 1)[-1] for line in editor.text().splitlines() if pattern in line]

    def arrived(pattern, n):
        def check():
            if editor.has("velto: bench:failed"):
                raise Failure(f"the shortcuts page failed: {editor.line_after('velto: bench:failed')}")
            return len(lines(pattern)) >= n
        return check

    window = None
    for n, (keys, shown) in enumerate([("ctrl+shift+n", "goto"), ("ctrl+alt+s", "settings"), ("ctrl+w", "closed")], 1):
        wait_until(f"the PDF viewer did not show its page ({n})", arrived("velto: bench:ready", n), 60,
                   alive=lambda: editor.check_running("velto: bench:ready"))
        if window is None:
            window = smoke.visible_window("Velto")
            smoke.x("windowfocus", "--sync", window)
        frame = lines("velto: bench:ready")[n - 1].split()
        smoke.x("mousemove", "--window", window, *frame, "click", "1")
        wait_until(f"the click did not give the PDF viewer the focus ({n})", arrived("velto: bench:focused", n), 60)
        smoke.x("key", "--clearmodifiers", keys)
        try:
            wait_until("", arrived("velto: bench:shown", n), 60)
        except Failure:
            raise Failure(f"{keys} pressed in the PDF viewer did nothing (it should have shown {shown})")
        if lines("velto: bench:shown")[n - 1] != shown:
            raise Failure(f"{keys} pressed in the PDF viewer showed {lines('velto: bench:shown')[n - 1]}, not {shown}")
    print("  Ctrl+Shift+N, Ctrl+Alt+S and Ctrl+W pressed in the PDF viewer reached the window")

    # Ctrl+P in the viewer: no print dialog holds the page, which goes on answering.
    wait_until("the PDF viewer did not show its page (4)", arrived("velto: bench:ready", 4), 60,
               alive=lambda: editor.check_running("velto: bench:ready"))
    frame = lines("velto: bench:ready")[3].split()
    smoke.x("mousemove", "--window", window, *frame, "click", "1")
    wait_until("the click did not give the PDF viewer the focus (4)", arrived("velto: bench:focused", 4), 60)
    smoke.x("key", "--clearmodifiers", "ctrl+p")
    wait_until("Ctrl+P in the PDF viewer was not refused as a print", lambda: editor.has("refused a print request"), 60)
    ticks = len(lines("velto: bench:tick"))
    wait_until("the page stopped answering after Ctrl+P in the PDF viewer",
               lambda: len(lines("velto: bench:tick")) >= ticks + 10, 60)
    if smoke.x("search", "--onlyvisible", "--name", "^Print$", check=False).strip():
        raise Failure("Ctrl+P in the PDF viewer opened a print dialog")
    print("  Ctrl+P in the PDF viewer opened no print dialog; the page kept answering")
    editor.stop_by_sigterm("the frame shortcuts run")

# The page logs a line now and then, as a window's page does; each start marks its own.
LOG_PAGE = """
const ipc = window.__VELTO_IPC__;
const say = (message) => window.webkit.messageHandlers.velto.postMessage({token: ipc.token, cmd: "ping", payload: {message}});
(async () => {
  for (let i = 0; i < 600; i++) {
    console.log(`[Probe] a line of the page ${RUN.mark} ${i}`);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
})();
await say("bench:logging");
return "logging";
"""


def run_log_bridge(smoke):
    """Against the real window, tail_logs and get_logs show the lines the page logs (which the
    log panel shows); tail_logs goes on following when the editor is started again."""
    home = smoke.work / "logs-home"
    home.mkdir()

    def start(mark):
        script = smoke.work / f"logs-{mark}.js"
        script.write_text("const RUN = " + json.dumps({"mark": mark}) + "\n" + LOG_PAGE)
        editor = smoke.start_editor(f"log_bridge_{mark}", probe=False, home=home, VELTO_BENCH_SCRIPT=script)
        editor.wait_line("velto: bench:logging", 90)
        return editor

    first = start("first")
    tail = subprocess.Popen([str(smoke.velto), "--cli", "tail_logs"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=smoke.env(home=home))
    streamed = []
    readers = [threading.Thread(target=lambda stream=stream: streamed.extend(iter(stream.readline, "")), daemon=True)
               for stream in (tail.stdout, tail.stderr)]
    for reader in readers:
        reader.start()

    def shown(mark):
        return any(f'"message":"[Probe] a line of the page {mark} ' in line for line in list(streamed))

    try:
        try:
            wait_until("", lambda: shown("first"), 20)
        except Failure:
            raise Failure(f"tail_logs against the window showed none of the page's lines: {''.join(streamed)[:400]!r}")
        done = subprocess.run([str(smoke.velto), "--cli", "get_logs", "--limit", "1000"], capture_output=True,
                              text=True, timeout=10, env=smoke.env(home=home))
        entries = json.loads(done.stdout) if done.returncode == 0 else []
        if not any(e.get("source") == "frontend" and e.get("message", "").startswith("[Probe] a line of the page first")
                   for e in entries):
            raise Failure(f"get_logs against the window has none of the page's lines ({len(entries)} entries)")
        first.stop_by_sigterm("the first window of the log run")
        second = start("second")
        try:
            wait_until("", lambda: shown("second"), 30)
        except Failure:
            raise Failure("tail_logs did not follow the editor started again")
        if tail.poll() is not None:
            raise Failure(f"tail_logs ended by itself with status {tail.returncode}")
        print(f"  tail_logs showed the page's lines of both windows; get_logs held {len(entries)} entries")
        second.stop_by_sigterm("the second window of the log run")
    finally:
        if tail.poll() is None:
            tail.send_signal(signal.SIGINT)
            tail.wait(10)


# A page that stops answering, or a dialog that holds the window. An HTML file whose script never
# ends is opened beside an unsaved edit typed in another tab; each run in a home of its own, so no
# session of an earlier run is restored. The driver types the edit with real keys, and the page
# goes on the moment the last key is in the editor (or, for a freeze, the moment it has a number of
# them): nothing waits for the host to have the text or for the session to be stored, which is
# what the product must do by itself.
STUCK_PAGE = """
const ipc = window.__VELTO_IPC__;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token: ipc.token, cmd, payload});
const say = (message) => post("ping", {message: "bench:" + message});
const app = document.querySelector("[data-v-app]").__vue_app__;
const pinia = app.config.globalProperties.$pinia;
const editor = pinia._s.get("editor");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
// Only the roads under test write: no auto-save.
await pinia._s.get("settings").updateEditor({autoSaveInterval: 0, autoSaveOnBlur: false});
if (RUN.language) app.config.globalProperties.$i18n.locale = RUN.language;
await editor.openWorkspace(RUN.dir);
if (RUN.workbench) {
  // What a page has besides file tabs: the settings, an expanded folder, the search view, and a
  // terminal whose shell runs a loop.
  editor.openSettingsTab();
  await editor.expandDir(RUN.dir + "/sub");
  window.dispatchEvent(new CustomEvent("velto:show-search"));
  window.dispatchEvent(new CustomEvent("velto:run-command",
    {detail: {command: "while :; do sleep 0.3; done", cwd: RUN.dir, title: "loop"}}));
  while (!(pinia._s.get("terminal")?.tabs.length > 0)) await sleep(50);
}
await editor.openFile(RUN.dir + "/other.txt", "other.txt");
await editor.openFile(RUN.dir + "/notes.txt", "notes.txt");
// The caret at the end of notes.txt, for the keys the driver types.
let view = null;
while (!(view = editor.activeEditorView) || !document.querySelector(".cm-content")) await frame();
await sleep(200);
view.focus();
view.dispatch({selection: {anchor: view.state.doc.length}});
if (RUN.slowKeys) addEventListener("keydown", () => {
  const end = performance.now() + RUN.slowKeys;
  while (performance.now() < end);
}, true);
await say("ready");
const notes = () => editor.tabs.find((t) => t.path === RUN.dir + "/notes.txt").content;
if (RUN.then === "freeze") {
  // The page stops answering in the very task in which its editor took this many of the keys
  // being typed: right after the editor has read them from the page (its own observer comes first).
  await new Promise(() => new MutationObserver(() => {
    if (notes().length < RUN.freezeAt) return;
    post("ping", {message: "bench:froze " + JSON.stringify(notes())});
    for (;;) {}
  }).observe(document.querySelector(".cm-content"), {subtree: true, childList: true, characterData: true}));
}
if (!RUN.then) return "done";
while (!notes().endsWith(RUN.typed)) await sleep(5);
if (RUN.then !== "hang") {
  await say("opening the chooser");
  const chosen = post("plugin:dialog|open", {options: {directory: true, title: "Choose a folder"}});
  if (RUN.then === "chooser") await chosen;
}
if (RUN.then !== "chooser") {
  await say("opening the endless file");
  await editor.openFile(RUN.dir + "/endless.html", "endless.html");
}
return "done";
"""
# Between the SIGTERMs of a run that sends more than one, and between a lost page and the
# SIGTERM after it: part of the scenario, not a wait.
BETWEEN_SIGNALS = 0.1
# A safety bound on the helpers' end after the editor's, for a machine whose cores are all busy.
HELPERS_END_S = 30
# How long a signal may take to end the editor here: a bound for a machine whose every core and
# disk are busy, not the editor's speed (bench/ending measures that). The editor's own end comes
# at the latest 1.8 s after a signal, and then writes what it holds unsaved, which took 0.7 s once
# with eight editors writing at once; the faults these runs were made for held it 12 s and more
# (a SIGTERM with the page frozen), or for as long as what held it went on (keys for 24 s).
SIGNAL_END_BOUND_MS = 8000
# The stuck-page offer's window, in the interface's language (Chinese unless the page says otherwise).
OFFER_TITLE = {"zh-CN": "Velto：页面没有响应", "en-US": "Velto: page not responding"}
TYPED_BEFORE = " and typed right before the page stuck"


class StuckPage:
    """The editor with the project and the page script. The driver types TYPED_BEFORE at the end of
    notes.txt; `then` is what the page does once it has the keys: "hang" opens the HTML file,
    "chooser" the native folder chooser, "both" the chooser and then the HTML file, "freeze" stops
    the page's thread once it has `freeze_at` characters; None does nothing more."""

    def __init__(self, smoke, name, then, home=None, language=None, workbench=False, freeze_at=0, slow_keys=0,
                 type_now=True, env=None):
        self.smoke = smoke
        self.name = name
        self.extra_env = env or {}
        self.home = home or smoke.work / f"{name}-home"
        self.home.mkdir(exist_ok=True)
        self.runtime = smoke.work / f"{name}-run"
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        self.dir = smoke.work / name
        self.notes = self.dir / "notes.txt"
        self.language = language or "zh-CN"
        self.run = {"then": then, "typed": TYPED_BEFORE, "language": language, "workbench": workbench,
                    "freezeAt": freeze_at, "slowKeys": slow_keys}
        if not self.dir.exists():
            (self.dir / "sub").mkdir(parents=True)
            (self.dir / "sub/inner.txt").write_text("inner\n")
            self.notes.write_text("as it was")
            (self.dir / "other.txt").write_text("other\n")
            (self.dir / "later.txt").write_text("opened from the command line\n")
            (self.dir / "endless.html").write_text("<script>for(;;){}</script>\n")
        self.start()
        if type_now:
            self.type(TYPED_BEFORE)

    def start(self, script=True):
        """Starts the editor in the run's home; with the page script, up to its "ready"."""
        self.run["dir"] = str(self.dir)
        extra = dict(self.extra_env)
        if script:
            page = self.smoke.work / f"{self.name}.js"
            page.write_text("const RUN = " + json.dumps(self.run) + "\n" + STUCK_PAGE)
            extra["VELTO_BENCH_SCRIPT"] = page
        self.editor = self.smoke.start_editor(self.name, probe=False, home=self.home, runtime=self.runtime,
                                              VELTO_SMOKE_TABS=1, **extra)
        if script:
            self.editor.wait_line("velto: bench:ready", 120)
        else:
            self.editor.wait_line("velto: page mounted", 120)
        self.pid = self.editor.pid()
        self.window = wait_until("no window 'Velto' within 30 s", lambda: self.smoke.visible_window("Velto"), 30,
                                 every=0.2)

    def type(self, text, delay=20):
        self.smoke.x("windowfocus", "--sync", self.window, "type", "--delay", str(delay), text)

    def tabs_now(self, timeout=30):
        """The page's tabs as it answers now (None while it reloads); fails without an answer within
        `timeout` s, a bound for a machine whose cores are all busy."""
        def answers():
            return [line for line in self.editor.text().splitlines() if line.startswith("velto: tabs ")]
        before = len(answers())
        os.kill(self.pid, signal.SIGUSR2)
        wait_until(f"the page did not answer within {timeout} s", lambda: len(answers()) > before, timeout)
        return json.loads(answers()[-1].split(" ", 3)[3]) or None

    def tab(self, tabs, name):
        return next((t for t in tabs["tabs"] if t["path"].endswith("/" + name)), None) if tabs else None

    def active(self):
        tabs = self.tabs_now()
        return tabs["active"].split("/")[-1] if tabs else ""

    def cli(self, *args, timeout=20):
        """The command-line client: its exit code, and what it printed (output and errors)."""
        done = subprocess.run([str(self.smoke.velto), "--cli", *args], capture_output=True, text=True,
                              timeout=timeout, env=self.smoke.env(home=self.home, runtime=self.runtime))
        return done.returncode, done.stdout + done.stderr

    def offer(self, timeout=60):
        title = OFFER_TITLE[self.language]
        return wait_until(f"no window '{title}' within {timeout} s", lambda: self.smoke.visible_window(title), timeout,
                          every=0.1)

    def web_process(self):
        found = [pid for pid in descendants(self.pid) if command_name(pid).startswith("WebKitWebProces")]
        if not found:
            raise Failure("no web process below the editor")
        return found[0]

    def signal_within(self, limit_ms=SIGNAL_END_BOUND_MS, sig=signal.SIGTERM, signals=1, exit_code=0, on_end=None,
                      on_sent=None):
        """Signal(s) to the editor: it ends within limit_ms (None: at all), and every process it had
        started ends after it (after `on_end` is called, when given; `on_sent` right after the
        signals). How soon they end is printed, not bounded: they end as soon as they notice, which
        a loaded machine slows."""
        helpers = descendants(self.pid)
        start = time.monotonic()
        started = time.strftime("%H:%M:%S", time.gmtime()) + ".%03d" % (time.time() % 1 * 1000)
        for i in range(signals):
            if i:
                time.sleep(BETWEEN_SIGNALS)
            os.kill(self.pid, sig)
        if on_sent:
            on_sent()
        wait_until(f"the editor still ran 20 s after {signals} signal(s)", lambda: not alive(self.pid), 20,
                   every=0.02)
        ended = time.monotonic()
        if on_end:
            on_end()
        took = int((ended - start) * 1000)
        print(f"  {signals} {signal.Signals(sig).name}(s) from {started}: the editor ended after {took} ms")
        if limit_ms is not None and took > limit_ms:
            raise Failure(f"{signals} signal(s) took {took} ms to end the editor, more than {limit_ms}")
        try:
            wait_until("", lambda: not [p for p in helpers if alive(p)], HELPERS_END_S, every=0.02)
        except Failure:
            pass
        late = int((time.monotonic() - ended) * 1000)
        left = [f"{p}({command_name(p)})" for p in helpers if alive(p)]
        if left:
            raise Failure(f"processes the editor started still ran {late} ms after it: {' '.join(left)}")
        print(f"  every process the editor started had ended {late} ms after it")
        try:
            status = self.editor.session.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure("the editor's session did not end")
        if exit_code is not None and status != exit_code:
            raise Failure(f"the editor ended with exit code {status}")

    def stop_within(self, limit_ms=SIGNAL_END_BOUND_MS, signals=1):
        self.signal_within(limit_ms, signals=signals)

    def expect_saved(self, text=None):
        want = text if text is not None else "as it was" + TYPED_BEFORE
        if text_of(self.notes) != want:
            raise Failure(f"the unsaved edit was lost: notes.txt holds '{text_of(self.notes)}', not '{want}'")


def run_stuck_page(smoke):
    """The page stuck by the HTML file's script right after keys typed in another tab: the offer (in
    the interface language, Wait its default, back only after a longer quiet) lets it be stopped;
    the command-line bridge says the window does not answer; the stopped page comes back with the
    typed keys unsaved, its other tabs, folders, view and running terminal, and its tabs answer
    clicks; the quit saves and takes the terminal's shell along."""
    run = StuckPage(smoke, "stuck_page", "hang", workbench=True)
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    offer = run.offer()
    status, answer = run.cli("ping")
    if status != 0 or "pong" not in answer:
        raise Failure(f"the command-line ping answered {status}: {answer}")
    # A request the stuck page cannot take is refused in words, and never done later.
    status, answer = run.cli("open_file", "--path", str(run.dir / "later.txt"))
    if status == 0 or "not answering" not in answer:
        raise Failure(f"open_file while the page was stuck answered {status}: {answer}")
    # Enter at the offer waits: the page is not stopped, and the offer comes back only after a while.
    smoke.x("windowfocus", "--sync", offer, "key", "--clearmodifiers", "Return")
    waited = time.monotonic()
    wait_until("the offer did not close on Return", lambda: not smoke.visible_window(OFFER_TITLE[run.language]), 30,
               every=0.1)
    run.editor.wait_line("waiting for the page that does not answer", 30)
    offer = run.offer(60)
    quiet = time.monotonic() - waited
    print(f"  after Wait the offer came back {quiet:.1f} s later")
    if run.editor.has("stopping the page") or quiet < 7:
        raise Failure(f"Return at the offer stopped the page, or the offer came back after {quiet:.1f} s")
    smoke.x("windowfocus", "--sync", offer, "key", "--clearmodifiers", "alt+s")
    wait_until("the offer did not go on Alt+S", lambda: not smoke.visible_window(OFFER_TITLE[run.language]), 30,
               every=0.2)
    run.editor.wait_line("the web process was stopped; reloading the page", 60)
    seen = [None]

    def back():
        seen[0] = run.tabs_now()
        notes = run.tab(seen[0], "notes.txt")
        # The terminal panel comes as a part of its own: its close button once that has loaded.
        return (notes is not None and notes["dirty"] is True and seen[0]["terminals"] and seen[0]["expanded"]
                and seen[0]["terminalCloses"])

    try:
        wait_until("", back, 60, every=0.5)
    except Failure:
        raise Failure(f"the page did not come back with the unsaved edit: {json.dumps(seen[0])}")
    tabs = seen[0]
    problems = []
    if run.tab(tabs, "notes.txt")["content"] != "as it was" + TYPED_BEFORE:
        problems.append("the edit came back different")
    if text_of(run.notes) != "as it was":
        problems.append("the stopped page's edit was written instead of kept unsaved")
    if tabs["htmlFrames"] != 0:
        problems.append("the endless file's preview ran again by itself")
    if [t["kind"] for t in tabs["tabs"]] != ["settings", "file", "file", "file"] or run.tab(tabs, "later.txt"):
        problems.append("the tabs came back otherwise (or the refused request was done later)")
    if tabs["expanded"] != [str(run.dir / "sub")] or tabs["sidebar"] != "search":
        problems.append("the tree's folders or the sidebar's view were lost")
    if [t["title"] for t in tabs["terminals"]] != ["loop"] or tabs["terminalCloses"] != 1:
        problems.append("the running terminal has no tab to see and close it by")
    if problems:
        raise Failure("; ".join(problems) + f": {json.dumps(tabs)}")
    at = run.tab(tabs, "other.txt")["at"]
    smoke.x("mousemove", "--window", run.window, *at.values(), "click", "1")
    wait_until("a click on the other.txt tab did not bring it to the front", lambda: run.active() == "other.txt", 60,
               every=0.3)
    status, answer = run.cli("open_file", "--path", str(run.dir / "later.txt"))
    if status != 0:
        raise Failure(f"open_file from the command line failed: {answer}")
    if run.active() != "later.txt":
        raise Failure("the bridge answered before the file it opened had a tab")
    # The page answers again: the normal quit saves the edit and ends the terminal's shell.
    run.stop_within()
    run.expect_saved()


def run_frozen_keys(smoke):
    """Keys typed every 150 ms, and the page stops answering a moment after the twelfth: every key
    the window took, also those the page never did, is in what the forced quit of a SIGTERM
    writes. The offer speaks English when the interface does."""
    run = StuckPage(smoke, "frozen_keys", "freeze", language="en-US", freeze_at=len("as it was") + 12,
                    type_now=False)
    typing = threading.Thread(target=run.type, args=(TYPED[:20], 150))
    typing.start()
    run.editor.wait_line("velto: bench:froze", 30)
    typing.join()
    took = json.loads(run.editor.line_after("velto: bench:froze"))
    if len(took) >= len("as it was") + 20:
        raise Failure(f"the page took every key before it froze: '{took}'")
    run.offer()
    run.stop_within()
    run.expect_saved("as it was" + TYPED[:20])


def resume(pid):
    """A web process the run stopped goes on (to its end, once the editor has gone): a stopped
    process ends only as slowly as its sandbox notices."""
    try:
        os.kill(pid, signal.SIGCONT)
    except OSError:
        pass


class Burners:
    """A busy loop on every core not already busy, for the length of a run, as on a loaded build
    machine."""

    def __init__(self, count=None):
        # Cores already kept busy (the suites that run beside this one) need no loop of their own.
        cores = os.cpu_count() or 1
        self.count = count or max(1, cores - int(os.getloadavg()[0]))
        self.processes = []

    def __enter__(self):
        self.processes = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(self.count)]
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()


# Keys as fast as a typist's burst, and a page that stops a moment after the last.
FAST_KEYS = (TYPED * 2)[:60]
FREEZE_AFTER_KEYS = 0.05


def run_frozen_keys_fast(smoke):
    """Sixty keys at 15 ms with a busy loop on every core, and the web process stopped 50 ms after
    the last: a SIGTERM writes every key, in order, though the page had taken only some."""
    run = StuckPage(smoke, "frozen_keys_fast", None, type_now=False)
    web = run.web_process()
    with Burners():
        run.type(FAST_KEYS, 15)
        time.sleep(FREEZE_AFTER_KEYS)
        os.kill(web, signal.SIGSTOP)
        try:
            run.signal_within(on_end=lambda: resume(web))
        finally:
            resume(web)
    run.expect_saved("as it was" + FAST_KEYS)
    if not run.editor.has("key(s) the page had not taken were added"):
        print("  the page had taken every key before it was stopped")


def run_frozen_keys_clean(smoke):
    """The web process stopped before the first key into a file with nothing unsaved: a SIGTERM
    writes every key typed into it, into the file's own text."""
    run = StuckPage(smoke, "frozen_keys_clean", None, type_now=False)
    web = run.web_process()
    os.kill(web, signal.SIGSTOP)
    try:
        run.type(TYPED[:20], 15)
        run.signal_within(on_end=lambda: resume(web))
    finally:
        resume(web)
    run.expect_saved("as it was" + TYPED[:20])


# Many keys, and a page that stops half-way through them.
MANY_KEYS = (TYPED * 12)[:400]


def run_frozen_keys_many(smoke):
    """400 keys at 10 ms with a busy loop on every core, and the page stops answering once it has
    taken 200 of them: a SIGTERM writes all 400, in order."""
    run = StuckPage(smoke, "frozen_keys_many", "freeze", freeze_at=len("as it was") + 200, type_now=False)
    with Burners():
        typing = threading.Thread(target=run.type, args=(MANY_KEYS, 10))
        typing.start()
        run.editor.wait_line("velto: bench:froze", 60)
        typing.join()
    # The keys are in; how long the end takes with every core busy is not this run's question.
    run.stop_within()
    run.expect_saved("as it was" + MANY_KEYS)


# How late the flush of notes.txt's new content comes, as on a disk many editors write to at once:
# less than the end without a frozen page waits for it, more than it leaves for the write after.
SLOW_FLUSH_MS = 600


def run_frozen_keys_slow_disk(smoke):
    """Keys into a page that freezes half-way through them, and a disk slow to take the file: by
    the editor's own log the held text, every key in it, was on disk before the end without the
    page began, so the end did not wait for its write; the file holds every key."""
    keys = FAST_KEYS[:40]
    run = StuckPage(smoke, "frozen_keys_slow_disk", "freeze", freeze_at=len("as it was") + 20, type_now=False,
                    env={"VELTO_SMOKE_SLOW_WRITE": smoke.work / "frozen_keys_slow_disk/notes.txt",
                         "VELTO_SMOKE_SLOW_WRITE_MS": SLOW_FLUSH_MS})
    typing = threading.Thread(target=run.type, args=(keys, 15))
    typing.start()
    run.editor.wait_line("velto: bench:froze", 30)
    typing.join()
    run.signal_within(None)
    run.expect_saved("as it was" + keys)
    lines = run.editor.text().splitlines()

    def first(pattern):
        return next((i for i, line in enumerate(lines) if pattern in line), None)

    notes = str(run.notes)
    on_disk = min(i for i in (first(f"the unsaved text of {notes} is on disk"),
                              first(f"wrote the unsaved text of {notes}"), len(lines)) if i is not None)
    forced = first("closing the window without the page")
    if forced is None:
        raise Failure("the editor's log does not say the window closed without the page")
    if on_disk > forced:
        raise Failure("the held text's write began only at the end without the page: "
                      + " / ".join(line for line in lines[forced:] if notes in line or "signal" in line))


def run_stuck_restart(smoke):
    """A SIGTERM with the page stuck by the endless file in front ends the editor, the edit
    on disk and nothing it started left; the next start opens that file without its preview and
    the page answers."""
    run = StuckPage(smoke, "stuck_restart", "hang")
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    run.editor.wait_line("the page does not answer", 60)
    run.stop_within()
    run.expect_saved()
    run.start(script=False)
    seen = [None]

    def back():
        seen[0] = run.tabs_now()
        return run.tab(seen[0], "endless.html") is not None and seen[0]["active"].endswith("/endless.html")

    try:
        wait_until("", back, 60, every=0.5)
    except Failure:
        if run.editor.has("the page does not answer"):
            raise Failure("the endless file's preview ran again at the next start and stopped the page")
        raise Failure(f"the next start did not bring the endless file back in front: {json.dumps(seen[0])}")
    time.sleep(1)
    tabs = run.tabs_now()
    if tabs["htmlFrames"] != 0 or run.editor.has("the page does not answer"):
        raise Failure(f"the endless file's preview ran again at the next start: {json.dumps(tabs)}")
    run.stop_within()


def run_stopped_sigterm(smoke):
    """The page stopped at the offer and a SIGTERM 0.1 s later, while it reloads: the window goes
    without the page, and the edit it held is written first."""
    run = StuckPage(smoke, "stopped_sigterm", "hang")
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    offer = run.offer()
    smoke.x("windowfocus", "--sync", offer, "key", "--clearmodifiers", "alt+s")
    run.editor.wait_line("the web process was stopped; reloading the page", 60)
    time.sleep(BETWEEN_SIGNALS)
    run.signal_within()
    run.expect_saved()


def run_crashed_page(smoke):
    """The web process killed with an edit held, and a SIGTERM 0.1 s later: the edit is written.
    At the next start a crash with a previewed file in front brings it back without its preview;
    a page whose process keeps ending is offered to load once more, and comes back."""
    run = StuckPage(smoke, "crashed_page", None)
    wait_until("the typed keys did not reach the editor",
               lambda: (run.tab(run.tabs_now(), "notes.txt") or {}).get("content", "").endswith(TYPED_BEFORE), 60)
    os.kill(run.web_process(), signal.SIGKILL)
    time.sleep(BETWEEN_SIGNALS)
    run.signal_within()
    run.expect_saved()
    (run.dir / "shown.html").write_text("<p>a preview</p><script>document.body.append('ran')</script>\n")
    run.start(script=False)
    # Once the session is back: its restore opens the folder anew, which drops the tabs before it.
    wait_until("the session did not come back", lambda: run.tab(run.tabs_now(), "other.txt") is not None, 30,
               every=0.3)
    status, answer = run.cli("open_file", "--path", str(run.dir / "shown.html"))
    if status != 0:
        raise Failure(f"open_file of the previewed file failed: {answer}")
    wait_until("the previewed file showed no preview", lambda: (run.tabs_now() or {}).get("htmlFrames") == 1, 20,
               every=0.5)
    os.kill(run.web_process(), signal.SIGKILL)
    run.editor.wait_line("the web process crashed; reloading the page", 60)
    seen = [None]

    def back():
        seen[0] = run.tabs_now()
        return seen[0] is not None and seen[0]["active"].endswith("/shown.html")

    try:
        wait_until("", back, 60, every=0.5)
    except Failure:
        raise Failure(f"the page did not come back after the crash: {json.dumps(seen[0])}")
    time.sleep(1)
    if run.tabs_now()["htmlFrames"] != 0:
        raise Failure("the previewed file's preview ran again after the crash")
    # Three more ends within the minute: the editor asks before it loads the page once more.
    for _ in range(3):
        wait_until("the page did not come back", lambda: run.tabs_now() is not None, 60, every=0.5)
        crashes = lambda: run.editor.text().count("the web process crashed")
        before = crashes()
        os.kill(run.web_process(), signal.SIGKILL)
        # The next round starts once the editor has seen this end (and reloads, or asks).
        wait_until("the editor did not see the web process end", lambda: crashes() > before, 60)
    title = "Velto：页面反复结束"
    dialog = wait_until(f"no window '{title}'", lambda: smoke.visible_window(title), 20, every=0.2)
    smoke.x("windowfocus", "--sync", dialog, "key", "--clearmodifiers", "Return")
    wait_until("the page was not loaded again", lambda: (run.tabs_now() or {}).get("active", "").endswith("/shown.html"),
               60, every=0.5)
    run.stop_within()


def run_crash_at_signal(smoke):
    """The web process killed at the very moment a SIGTERM arrives, with every core busy, the kill
    just before the signal and just after it by turns: each time the editor ends by itself, exit
    code 0, with the edit on disk; a page lost during the end is not loaded again."""
    with Burners():
        for round_ in range(4):
            run = StuckPage(smoke, f"crash_at_signal_{round_}", None)
            wait_until("the typed keys did not reach the editor",
                       lambda: (run.tab(run.tabs_now(), "notes.txt") or {}).get("content", "").endswith(TYPED_BEFORE),
                       30)
            web = run.web_process()
            kill = lambda: os.kill(web, signal.SIGKILL)
            if round_ % 2:
                run.signal_within(on_sent=kill)
            else:
                kill()
                run.signal_within()
            run.expect_saved()
            ended = run.editor.text()
            if "the editor did not end in time" not in ended and "the window closed" not in ended:
                raise Failure("the editor's log does not say how its window ended")


# Keys for far longer than a signal's close may take: the window takes them the whole time.
ENDLESS_KEYS = (TYPED * 20)[:600]


def run_keys_through_sigterm(smoke):
    """Keys typed at 40 ms right through a SIGTERM, so the page is busy with input and answering all
    along: the editor does not wait for the keys to stop but closes the window without the page
    (its own log says so, and when), with every key it took before the end written, in order."""
    run = StuckPage(smoke, "keys_through_sigterm", None, type_now=False)
    smoke.x("windowfocus", "--sync", run.window)
    # A few keys a program: each one ends only once the X server has taken its keys, so none is
    # left on the way to the window of the run after this one. (A killed typist's keys were.)
    stop = threading.Event()

    def type_keys():
        for start in range(0, len(ENDLESS_KEYS), 5):
            if stop.is_set():
                return
            subprocess.run(["xdotool", "type", "--delay", "40", ENDLESS_KEYS[start:start + 5]], env=smoke.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    typing = threading.Thread(target=type_keys)
    typing.start()
    try:
        wait_until("the page took no keys", lambda: len((run.tab(run.tabs_now(), "notes.txt") or {}).get(
            "content", "")) >= len("as it was") + 20, 60, every=0.2)
        taken = len(run.tab(run.tabs_now(), "notes.txt")["content"])
        # Well under the 24 s the keys go on for: the end did not wait for them.
        run.signal_within()
    finally:
        stop.set()
        typing.join()
    written = text_of(run.notes)
    if not ("as it was" + ENDLESS_KEYS).startswith(written) or len(written) < taken:
        raise Failure(f"notes.txt holds '{written}', not the {taken - len('as it was')} or more keys typed before "
                      "the end")
    bound = run.editor.line_after("closing the window without the page")
    closed = run.editor.line_after("the window closed")
    # The end closed the window without the page: "still busy" at its latest moment, or, when the
    # typist's next program came late on a busy machine, at the moment that fell in a pause. Either
    # way it did not wait for the keys (the bound above); how soon it closes is the benchmark's.
    if not bound or not closed:
        raise Failure(f"the editor's log does not say the end closed the window without the page: {bound} / {closed}")
    print(f"  the editor closed its window {closed.split()[0]} ms after the signal ({bound.split(')')[0].lstrip('(')})")


def run_life_line_file(smoke):
    """The web processes' life line replaced by a regular file, and the web process lost: the next
    one keeps no watch on that file, which is always readable and would keep its thread spinning;
    a SIGTERM still ends everything with the edit written."""
    run = StuckPage(smoke, "life_line_file", None)
    wait_until("the typed keys did not reach the editor",
               lambda: (run.tab(run.tabs_now(), "notes.txt") or {}).get("content", "").endswith(TYPED_BEFORE), 60)
    line = run.runtime / f"velto-{run.pid}-alive"
    wait_until(f"no life line {line}", lambda: line.is_fifo(), 60)
    line.unlink()
    line.write_text("not a FIFO\n")
    first = run.web_process()
    os.kill(first, signal.SIGKILL)
    run.editor.wait_line("the web process crashed; reloading the page", 60)
    wait_until("the page did not come back", lambda: run.tabs_now() is not None, 60, every=0.5)
    web = run.web_process()

    def watched():
        held = []
        for fd in Path(f"/proc/{web}/fd").iterdir():
            try:
                if os.readlink(fd) == str(line):
                    held.append(fd.name)
            except OSError:
                pass
        return held

    if watched():
        raise Failure(f"the web process watches the regular file {line} (fds {' '.join(watched())})")
    run.stop_within()
    run.expect_saved()


def run_stuck_kill(smoke):
    """A SIGKILL of the editor with the page stuck: nothing it started spins on."""
    run = StuckPage(smoke, "stuck_kill", "hang")
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    run.editor.wait_line("the page does not answer", 60)
    # A SIGKILL ends the editor itself whatever it does: the question is only what it leaves.
    run.signal_within(None, sig=signal.SIGKILL, exit_code=None)


def run_cli_save_after_typing(smoke):
    """A save from the command line right after typing, with a page slow to take each key: it
    writes what the editor shows, and answers only once it has."""
    run = StuckPage(smoke, "cli_save_after_typing", None, slow_keys=80, type_now=False)
    # Half a second of keys for the page to take (seven, 80 ms each), most of it still to come when
    # the save is asked: the bridge gives the page 5 s to take a request, the keys before it first,
    # which a page with four times as much to take missed on a loaded machine.
    line = "// save"
    run.type(line, delay=12)
    status, answer = run.cli("save_all_files")
    if status != 0 or answer != "OK\n":
        raise Failure(f"save_all_files answered {status}: {answer}")
    if text_of(run.notes) != "as it was" + line:
        raise Failure(f"save_all_files right after the keys wrote '{text_of(run.notes)}'")
    notes = run.tab(run.tabs_now(), "notes.txt")
    if notes["dirty"]:
        raise Failure("the saved tab is still marked changed")
    run.stop_within()


def run_chooser_sigterm(smoke):
    """A SIGTERM with the native folder chooser open ends the editor, the edit on disk."""
    run = StuckPage(smoke, "chooser_sigterm", "chooser")
    wait_until("no window 'Choose a folder' within 30 s", lambda: smoke.visible_window("Choose a folder"), 30,
               every=0.2)
    run.stop_within()
    run.expect_saved()


def run_stuck_chooser_sigterm(smoke):
    """The same with the page stuck behind the folder chooser."""
    run = StuckPage(smoke, "stuck_chooser_sigterm", "both")
    wait_until("no window 'Choose a folder' within 30 s", lambda: smoke.visible_window("Choose a folder"), 30,
               every=0.2)
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    run.editor.wait_line(BEHIND_DIALOG, 30)
    run.stop_within()
    run.expect_saved()


# What the host says when the page stays silent while a dialog it asked for is up.
BEHIND_DIALOG = "the page does not answer while a dialog is open"


def run_stuck_behind_chooser(smoke):
    """The page stuck while the folder chooser it opened is up: no offer covers the chooser, however
    long it stays; once it is closed the page gets the whole wait again, then the offer comes."""
    run = StuckPage(smoke, "stuck_behind_chooser", "both")
    chooser = wait_until("no window 'Choose a folder' within 30 s", lambda: smoke.visible_window("Choose a folder"),
                         30, every=0.2)
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    run.editor.wait_line(BEHIND_DIALOG, 30)
    if smoke.visible_window(OFFER_TITLE[run.language]) or run.editor.has("the page does not answer\n"):
        raise Failure("the stuck-page offer came while the folder chooser was up")
    smoke.x("windowfocus", "--sync", chooser, "key", "--clearmodifiers", "Escape", check=False)
    wait_until("the folder chooser did not close on Escape", lambda: not smoke.visible_window("Choose a folder"), 30,
               every=0.2)
    run.offer()
    run.stop_within()
    run.expect_saved()


def run_stuck_two_sigterms(smoke):
    """Two SIGTERMs with the page stuck end the editor at once."""
    run = StuckPage(smoke, "stuck_two_sigterms", "hang")
    run.editor.wait_line("velto: bench:opening the endless file", 30)
    run.editor.wait_line("the page does not answer", 60)
    run.stop_within(signals=2)
    # It ended by the second signal, not by the end one signal alone makes once its time is up.
    ended = run.editor.text()
    if "a second signal: ending at once" not in ended or "the editor did not end in time" in ended:
        raise Failure("two SIGTERMs did not end the editor at once: it ended as after one")
    run.expect_saved()


RUNS = {
    "window": run_window,
    "dialogs": run_dialogs,
    "pdf_and_save": run_pdf_and_save,
    "startup_hook": run_startup_hook,
    "small_screen": run_small_screen,
    "typing_close": run_typing_close,
    "typing_sigterm": run_typing_sigterm,
    "keys_then_click": run_keys_then_click,
    "typing_close_at_once": run_typing_close_at_once,
    "frame_keys": run_frame_keys,
    "frame_shortcuts": run_frame_shortcuts,
    "log_bridge": run_log_bridge,
    "stuck_page": run_stuck_page,
    "frozen_keys": run_frozen_keys,
    "frozen_keys_fast": run_frozen_keys_fast,
    "frozen_keys_many": run_frozen_keys_many,
    "frozen_keys_clean": run_frozen_keys_clean,
    "frozen_keys_slow_disk": run_frozen_keys_slow_disk,
    "stuck_restart": run_stuck_restart,
    "stopped_sigterm": run_stopped_sigterm,
    "crashed_page": run_crashed_page,
    "stuck_kill": run_stuck_kill,
    "life_line_file": run_life_line_file,
    "crash_at_signal": run_crash_at_signal,
    "keys_through_sigterm": run_keys_through_sigterm,
    "cli_save_after_typing": run_cli_save_after_typing,
    "chooser_sigterm": run_chooser_sigterm,
    "stuck_chooser_sigterm": run_stuck_chooser_sigterm,
    "stuck_behind_chooser": run_stuck_behind_chooser,
    "stuck_two_sigterms": run_stuck_two_sigterms,
}
# The runs of a page that stops answering (or is lost), and of what holds the window, are a suite
# of their own.
STUCK_RUNS = ["stuck_page", "frozen_keys", "frozen_keys_fast", "frozen_keys_many", "frozen_keys_clean",
              "frozen_keys_slow_disk", "stuck_restart", "stopped_sigterm", "crashed_page", "stuck_kill", "life_line_file",
              "crash_at_signal", "keys_through_sigterm",
              "cli_save_after_typing", "chooser_sigterm", "stuck_chooser_sigterm", "stuck_two_sigterms",
              "stuck_behind_chooser"]
GROUPS = {
    "window_runs": [name for name in RUNS if name not in STUCK_RUNS],
    "stuck_runs": STUCK_RUNS,
}
# The runs that share the test's own home, each reading what the one before left there: they stay
# together, in this order, in one part. Every other run starts its editor in a home of its own.
SHARED_HOME_RUNS = ["window", "dialogs", "pdf_and_save", "startup_hook"]
# How long each run takes (s), to even out the parts: measured in whole ctest runs, every part beside
# the other suites on a busy machine. A run not named here counts as DEFAULT_RUN_SECONDS: give a new
# run its figure.
RUN_SECONDS = {"window": 19, "dialogs": 16, "pdf_and_save": 20, "startup_hook": 16, "small_screen": 8,
               "typing_close": 30, "typing_sigterm": 12, "keys_then_click": 120, "typing_close_at_once": 30,
               "frame_keys": 22, "frame_shortcuts": 26, "log_bridge": 14, "stuck_page": 38, "frozen_keys": 12,
               "frozen_keys_fast": 12, "frozen_keys_many": 19, "frozen_keys_clean": 8, "stuck_restart": 29,
               "stopped_sigterm": 16, "crashed_page": 47, "stuck_kill": 17, "life_line_file": 16,
               "crash_at_signal": 50, "keys_through_sigterm": 12, "cli_save_after_typing": 13, "chooser_sigterm": 15,
               "stuck_chooser_sigterm": 26, "stuck_behind_chooser": 22, "stuck_two_sigterms": 20,
               "frozen_keys_slow_disk": 15}
DEFAULT_RUN_SECONDS = 25


def part_of(chosen, part, parts):
    """The runs of part `part` (1-based) of `parts`: the chosen runs dealt out so that the parts
    take about as long, the runs of the shared home kept together; every chosen run is in one."""
    chains = [[name for name in chosen if name in SHARED_HOME_RUNS]]
    chains += [[name] for name in chosen if name not in SHARED_HOME_RUNS]
    chains = [chain for chain in chains if chain]
    cost = lambda chain: sum(RUN_SECONDS.get(name, DEFAULT_RUN_SECONDS) for name in chain)
    loads = [0] * parts
    mine = set()
    for chain in sorted(chains, key=lambda chain: (-cost(chain), chosen.index(chain[0]))):
        lightest = loads.index(min(loads))
        loads[lightest] += cost(chain)
        if lightest == part - 1:
            mine.update(chain)
    return [name for name in chosen if name in mine]


def main():
    parser = argparse.ArgumentParser(description="Smoke test of the real editor window under Xvfb.")
    parser.add_argument("runs", nargs="*", metavar="run",
                        help="runs, or the groups window_runs and stuck_runs, to make (all when none is named)")
    parser.add_argument("--list", action="store_true", help="name the runs and end")
    parser.add_argument("--part", metavar="K/N",
                        help="only the K-th of N parts of the runs named, parts that take about as long")
    args = parser.parse_args()
    if args.list:
        print("\n".join(RUNS))
        return 0
    unknown = [name for name in args.runs if name not in RUNS and name not in GROUPS]
    if unknown:
        parser.error(f"no run named {', '.join(unknown)}; the runs are {', '.join(RUNS)}")
    named = {run for name in args.runs for run in GROUPS.get(name, [name])}
    chosen = [name for name in RUNS if not args.runs or name in named]
    if args.part:
        try:
            part, parts = (int(n) for n in args.part.split("/"))
        except ValueError:
            part = parts = 0
        if not 1 <= part <= parts:
            parser.error(f"--part wants K/N with 1 <= K <= N, not {args.part}")
        chosen = part_of(chosen, part, parts)

    # ctest's timeout ends the driver with SIGTERM: what it started ends too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    smoke = None
    try:
        smoke = Smoke()
        smoke.start()
        for name in chosen:
            print(f"run {name}", flush=True)
            began = time.monotonic()
            RUNS[name](smoke)
            print(f"  {name} took {time.monotonic() - began:.0f} s", flush=True)
        # Nothing of any run may be left: no helper, no bus, no accessibility service.
        smoke.check_nothing_left()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        log = smoke.current_log if smoke else None
        if log and log.exists():
            # The tabs probe's answers, many and long, only the last one.
            lines = log.read_text(errors="replace").splitlines()
            probes = [line for line in lines if line.startswith("velto: tabs ")]
            for line in [line for line in lines if not line.startswith("velto: tabs ")][-40:] + probes[-1:]:
                print("  | " + line, file=sys.stderr)
        return 1
    finally:
        if smoke:
            smoke.stop()
    shot = f"; screenshot: {smoke.screenshot}" if smoke.screenshot else ""
    print(f"desktop smoke test passed ({', '.join(chosen)}){shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
