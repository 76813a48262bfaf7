#!/usr/bin/python3
"""A whole game of the real program, played over AT-SPI as a screen reader user would:
はじめる, three answers right and two wrong, できた！, the score, おわる. On the way it checks
what assistive technology hears of the marks and the answer boxes.

Runs the program on the display its environment names, inside a session bus with the
accessibility bus running (wayland_game.sh, scripts/screenshot.sh).
Usage: play_game.py PROGRAM [--before-quit COMMAND]
COMMAND runs through the shell once the score box is closed, with the program's process id
in KERUNOPI_PID; the game goes on when it has succeeded.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 60  # seconds for each step; generous, as the machine may be busy


def fail(message):
    sys.exit("play_game: " + message)


def wait_for(what, probe, timeout=TIMEOUT, last_seen=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            found = probe()
        except GLib.GError:  # an object went away while we looked, as a closing box does
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what + (f"; last heard: {last_seen()}" if last_seen else ""))


def descendants(node):
    node.clearCache()
    found = []
    for child in node:
        if child is not None:
            found.append(child)
            found.extend(descendants(child))
    return found


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


class Drill:
    def __init__(self, program, workdir):
        env = dict(os.environ)
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", SDL_AUDIODRIVER="dummy")
        env.setdefault("QT_LOGGING_RULES", "qt.qpa.*=false")
        self.process = subprocess.Popen([program], cwd=workdir, env=env)
        self.app = wait_for("the program on the accessibility bus", self._find_app)

    def _find_app(self):
        if self.process.poll() is not None:
            fail(f"the program ended early with exit code {self.process.returncode}")
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.clearCache()
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.process.pid and app.childCount:
                    return app
            except GLib.GError:  # an application leaving the bus meanwhile
                pass
        return None

    def windows(self):
        """The program's top-level windows: the drill's own and any message box."""
        self.app.clearCache()
        return [w for w in self.app if w is not None]

    def main_window(self):
        return wait_for("the window", lambda: next((w for w in self.windows() if not is_box(w)), None))

    def control(self, name):
        """The showing control of the main window with this accessible name."""
        def probe():
            return next((c for c in descendants(self.main_window()) if c.name == name and showing(c)), None)
        return wait_for(f"control {name!r}", probe)

    def answer_box(self, text):
        """Waits for the message box with this text, then presses its OK button."""
        def probe():
            for box in self.windows():
                if not is_box(box):
                    continue
                parts = descendants(box)
                if any(p.name == text or (p.getRole() == pyatspi.ROLE_LABEL and text_of(p) == text)
                       for p in parts):
                    return next((p for p in parts if p.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                 and p.name == "OK"), None)
            return None
        press(wait_for(f"the box {text!r}", probe))


def press(button):
    action = button.queryAction()
    index = next(i for i in range(action.nActions) if action.getName(i) == "Press")
    action.doAction(index)


def is_box(window):
    return window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return node.name
    return text.getText(0, -1)


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--before-quit"):
        fail("usage: play_game.py PROGRAM [--before-quit COMMAND]")
    before_quit = sys.argv[3] if len(sys.argv) == 4 else None
    with tempfile.TemporaryDirectory() as workdir:
        # Long enough that the countdown never ends this game, however slow the machine.
        with open(os.path.join(workdir, "Data.txt"), "w") as data:
            data.write("600\n")
        drill = Drill(sys.argv[1], workdir)
        try:
            play(drill, before_quit)
            code = drill.process.wait(TIMEOUT)
        finally:
            if drill.process.poll() is None:
                drill.process.kill()
                drill.process.wait()
    if code != 0:
        fail(f"the program ended with exit code {code}")
    print("play_game: a whole game played; the results were heard")


def play(drill, before_quit):
    window = drill.main_window()
    if (window.getRoleName(), window.name) != ("frame", "ケルノピ"):
        fail(f"the window is a {window.getRoleName()!r} called {window.name!r}")
    press(drill.control("はじめる"))
    drill.answer_box("よーい……")
    drill.answer_box("はじめ！")

    right = [True, False, True, True, False]
    for k, is_right in enumerate(right, start=1):
        column = f"{k}列目 "
        multiplicand = wait_for(f"column {k}'s problem", lambda: text_of(drill.control(column + "かけられる数")))
        product = int(multiplicand) * int(text_of(drill.control(column + "かける数")))
        drill.control(column + "こたえ").queryEditableText().setTextContents(str(product if is_right else product + 1))

    press(drill.control("できた！"))

    # While the score is on screen: per column the one mark shown, and the answer box's result.
    expected = []
    for k, is_right in enumerate(right, start=1):
        word = "せいかい" if is_right else "まちがい"
        expected.append(([f"{k}列目 {word}"], word))
    heard = []

    def results_heard():
        heard.clear()
        controls = descendants(drill.main_window())
        for k in range(1, 6):
            marks = [c.name for c in controls if c.getRole() == pyatspi.ROLE_IMAGE
                     and c.name.startswith(f"{k}列目 ") and showing(c)]
            heard.append((marks, drill.control(f"{k}列目 こたえ").description))
        return heard == expected
    wait_for("the marks and answer boxes to say right and wrong", results_heard, last_seen=lambda: heard)
    drill.answer_box("60点でした。")
    if before_quit:
        subprocess.run(before_quit, shell=True, check=True,
                       env=dict(os.environ, KERUNOPI_PID=str(drill.process.pid)))

    press(drill.control("おわる"))
    drill.answer_box("かけ算は楽しいかい？")


if __name__ == "__main__":
    main()
