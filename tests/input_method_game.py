#!/usr/bin/python3
"""Answers typed into the real program with a Japanese input method switched on.

Starts a private X server (Xvfb), session bus and accessibility bus, and one input method
framework with Mozc in hiragana mode, as a Japanese desktop sets them up: Fcitx 5 or IBus,
with QT_IM_MODULE naming it. The programs run on X11 (xcb), or on Wayland in a Weston shown on
the X server. Keys are typed on the X server (xdotool); on X11 boxes and buttons are clicked,
on Wayland they are focused and pressed over AT-SPI.
  1. Digits typed into a plain line edit (PLAIN_EDIT) must come out full-width: the input
     method is on and composing.
  2. A game of PROGRAM with the five products typed (top row in some boxes, keypad in others,
     with Return, Tab, arrows, BackSpace and Delete on the way), and on X11 a second one with
     answers pasted (middle button, Ctrl+V) and typed: each time every answer box holds its
     ASCII digits and the score is 100点.
  3. The plain line edit again: still full-width, so the drill left the input method on.

Mozc's server refuses to run as root, and the framework then lets every key through unchanged;
so as root the whole session runs as the user nobody with a home of its own, as a child's
desktop session runs as a user.
Usage: input_method_game.py fcitx|ibus xcb|wayland PROGRAM PLAIN_EDIT
"""
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager

import pyatspi

sys.dont_write_bytecode = True  # nothing written into the source tree
from play_game import Drill, press, text_of, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534
FULL_WIDTH = str.maketrans("0123456789", "０１２３４５６７８９")


def fail(message):
    sys.exit("input_method_game: " + message)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("fcitx", "ibus") or sys.argv[2] not in ("xcb", "wayland"):
        fail("usage: input_method_game.py fcitx|ibus xcb|wayland PROGRAM PLAIN_EDIT")
    framework, platform = sys.argv[1:3]
    program, plain_edit = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
    if os.geteuid() == 0:
        sys.exit(run_as_nobody(framework, platform, program, plain_edit))
    # Stopped from outside, the session is still taken down.
    signal.signal(signal.SIGTERM, lambda *_: fail("stopped"))
    run_session(framework, platform, program, plain_edit)


def run_as_nobody(framework, platform, program, plain_edit):
    # The build tree may be closed to other users: nobody runs copies.
    with tempfile.TemporaryDirectory(prefix="kerunopi-im-") as copies:
        os.chmod(copies, 0o755)
        files = [shutil.copy(path, copies)
                 for path in (__file__, os.path.join(HERE, "play_game.py"), program, plain_edit)]
        session = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                    sys.executable, files[0], framework, platform, files[2], files[3]],
                                   cwd=copies)
        signal.signal(signal.SIGTERM, lambda *_: session.terminate())
        return session.wait()


class Session:
    """The processes of the session, stopped in reverse order; their output goes to logs that
    are shown when the test fails."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []

    def start(self, name, command, **options):
        with open(os.path.join(self.folder, name + ".log"), "w") as log:
            options.setdefault("stdout", log)
            process = subprocess.Popen(command, stderr=log, **options)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def show_logs(self):
        for name in sorted(os.listdir(self.folder)):
            with open(os.path.join(self.folder, name), errors="replace") as log:
                lines = log.readlines()[-20:]
            if lines:
                print(f"--- {name} (last lines)\n" + "".join(lines), file=sys.stderr)


def run_session(framework, platform, program, plain_edit):
    with tempfile.TemporaryDirectory(prefix="kerunopi-im-", ignore_cleanup_errors=True) as scratch:
        home = os.path.join(scratch, "home")
        config = os.path.join(home, ".config")
        runtime = os.path.join(scratch, "runtime")
        logs = os.path.join(scratch, "logs")
        os.makedirs(config)
        os.mkdir(runtime, 0o700)
        os.mkdir(logs)
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                         "XMODIFIERS", "GTK_IM_MODULE", "IBUS_ADDRESS"):
            os.environ.pop(variable, None)
        os.environ.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8",
                          QT_QPA_PLATFORM="xcb", QT_IM_MODULE=framework)
        session = Session(logs)
        try:
            start_x_server(session)
            start_session_bus(session)
            session.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            # The framework learns the display it serves from the environment, as on a desktop.
            desktop = NestedWayland(session, runtime) if platform == "wayland" else X11Desktop()
            (start_fcitx if framework == "fcitx" else start_ibus)(session, config)
            play(desktop, program, plain_edit, scratch)
        except BaseException:
            session.show_logs()
            raise
        finally:
            session.stop()
            stop_leftovers(home)


def start_x_server(session):
    read, write = os.pipe()
    # -noreset: the accessibility bus's helpers connect and leave again, and a server that
    # resets after its last client would refuse the next one meanwhile.
    session.start("Xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                           "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        fail("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number


class X11Desktop:
    """The programs' own windows on the X server."""

    pastes_x_selections = True

    def focus(self, process, name=None):
        # There is no window manager to give a window the keyboard focus.
        search = ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(process.pid)]
        window = subprocess.run(search + (["--name", name] if name else []), check=True,
                                capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)

    def click(self, node, button=1):
        x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                        "click", str(button)], check=True)

    def activate(self, node):
        """Focuses a box or presses a button: with a click."""
        self.click(node)


class NestedWayland:
    """Weston on the X server (its x11 back end): it shows its Wayland clients in one X window
    and passes the keys typed there on to them. Its kiosk shell shows one window at a time,
    filling the screen. It passes no X selections on."""

    pastes_x_selections = False

    def __init__(self, session, runtime):
        socket = "wayland-kerunopi"
        session.start("weston", ["weston", "--backend=x11-backend.so", "--use-pixman",
                                 "--shell=kiosk-shell.so", f"--socket={socket}", "--width=1024",
                                 "--height=600", "--idle-time=0"])
        wait_until("Weston", lambda: os.path.exists(os.path.join(runtime, socket)))
        os.environ.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland")
        # Built with AddressSanitizer: Mesa's EGL unloads its software driver at exit, which
        # keeps a buffer of its set-up; only the full stack reaches libEGL_mesa, which the
        # suppressions name (as in wayland_game.sh).
        asan = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"
        self.window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "weston"],
                                     check=True, capture_output=True, text=True).stdout.split()[0]
        # Weston's window takes the X focus once, before any client shows: on a busy machine,
        # when it came with a client shown, Weston 10's x11 back end now and then took the
        # keyboard from the client (leave, and no enter again) and kept it, although its window
        # had the focus. Focusing it again later sends no focus events.
        self.focus(None)

    def focus(self, process, name=None):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def activate(self, node):
        """Focuses a box or presses a button as a screen reader does. Weston 10's x11 back end
        now and then does not follow the X pointer (its pointer stays at 0,0 while the clicks
        arrive), so clicks are not used here."""
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            press(node)
        else:
            node.queryComponent().grabFocus()


def start_session_bus(session):
    bus = session.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address"],
                        stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        fail("the session bus did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address


def wait_until(what, probe, timeout=60):
    if not within(timeout, probe):
        fail("timed out waiting for " + what)


def within(seconds, probe):
    """Whether probe() comes true within this many seconds."""
    deadline = time.monotonic() + seconds
    while not probe():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def succeeds(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def output(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout.strip()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as file:
        file.write(text)


def start_fcitx(session, config):
    # Mozc next to the keyboard layout, on from the start and shared by every window, as left
    # on by a child who switched it on once.
    write(os.path.join(config, "fcitx5", "profile"),
          "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=mozc\n\n"
          "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
          "[Groups/0/Items/1]\nName=mozc\nLayout=\n\n"
          "[GroupOrder]\n0=Default\n")
    write(os.path.join(config, "fcitx5", "config"), "[Behavior]\nActiveByDefault=True\nShareInputState=All\n")
    session.start("fcitx5", ["fcitx5", "--disable=wayland,waylandim,notificationitem,kimpanel"])
    # Asking fcitx5 anything before it owns its name would start a second one.
    wait_until("fcitx5 on the session bus", lambda: succeeds(
        "sh", "-c", "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 | grep -q 'boolean true'"))


def start_ibus(session, config):
    # Mozc starts in hiragana mode in every new input context (ibus-mozc's own default is
    # direct input until 半角/全角 is pressed).
    write(os.path.join(config, "mozc", "ibus_config.textproto"),
          'engines {\n  name : "mozc-jp"\n  longname : "Mozc"\n  layout : "default"\n'
          '  layout_variant : ""\n  layout_option : ""\n  rank : 80\n}\nactive_on_launch: True\n')
    session.start("ibus-daemon", ["ibus-daemon", "--replace", "--panel=disable"],
                  env=dict(os.environ, GSETTINGS_BACKEND="memory"))

    def mozc_taken():
        # IBus 1.5.27 exits with 1 even when it has set the engine: ask which one it uses.
        succeeds("ibus", "engine", "mozc-jp")
        return output("ibus", "engine") == "mozc-jp"
    wait_until("ibus-daemon to take the engine mozc-jp (package ibus-mozc)", mozc_taken)


def stop_leftovers(home):
    """mozc_server detaches from the session and outlives it: whatever still runs with this
    session's home is stopped by its process id."""
    marker = b"HOME=" + os.fsencode(home)
    stopped = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid() and marker in environment_of(entry):
            with open(f"/proc/{entry}/comm") as comm:
                stopped.append((int(entry), comm.read().strip()))
            os.kill(int(entry), signal.SIGTERM)
    deadline = time.monotonic() + 10
    for pid, name in stopped:
        while marker in environment_of(str(pid)):
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
            time.sleep(0.05)
        print(f"input_method_game: stopped {name} (process {pid}), left from the session")


def environment_of(pid):
    """A process's environment; empty once it has gone (a zombie's is empty too)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return environ.read().split(b"\0")
    except OSError:
        return []


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


def top_row(digits):
    return list(digits)


def keypad(digits):
    return ["KP_" + digit for digit in digits]


def check_composes(desktop, plain_edit, workdir, when):
    """Digits typed into the plain line edit, then Return, come out full-width."""
    edit = Drill(plain_edit, workdir)
    try:
        box = wait_for("the plain line edit", lambda: next(
            (w for w in edit.windows() if w.name == "plain edit"), None))
        desktop.focus(edit.process)
        desktop.activate(box)
        digits = "0123456789"
        # The framework gives the line edit's input context its engine a moment after the focus:
        # keys typed before then pass it by, and on a busy machine now and then some never
        # arrive. So the digits are typed again until they come out full-width.
        deadline = time.monotonic() + 120
        for attempt in itertools.count(1):
            keys(*top_row(digits), "Return")
            if (within(20, lambda: len(text_of(box)) == len(digits))
                    and text_of(box) == digits.translate(FULL_WIDTH)):
                print(f"input_method_game: full-width digits in a plain line edit {when}"
                      f" (typed {attempt} time(s))")
                return
            print(f"input_method_game: typed into a plain line edit {when}, it holds {text_of(box)!r}")
            if time.monotonic() > deadline:
                fail(f"the input method does not compose in a plain line edit {when}")
            # Return commits whatever is still composing; then the line is cleared.
            keys("Return", "ctrl+a", "BackSpace")
            wait_for("the plain line edit emptied", lambda: not text_of(box))
    finally:
        edit.process.terminate()
        edit.process.wait()


def answer_box(drill, k):
    return drill.control(f"{k}列目 こたえ")


def new_game(desktop, drill, button):
    """Starts a game with this button; the five products."""
    press(drill.control(button))
    drill.answer_box("よーい……")
    drill.answer_box("はじめ！")
    # New problems shown and old answers cleared: the game is open.
    wait_for("the new game", lambda: all(text_of(drill.control(f"{k}列目 かけられる数"))
                                          and not text_of(answer_box(drill, k)) for k in range(1, 6)))
    desktop.focus(drill.process, "^ケルノピ$")
    return [str(int(text_of(drill.control(f"{k}列目 かけられる数")))
                * int(text_of(drill.control(f"{k}列目 かける数")))) for k in range(1, 6)]


def expect_answers(drill, expected, columns=range(1, 6)):
    seen = []

    def probe():
        seen[:] = [text_of(answer_box(drill, k)) for k in columns]
        return seen == [expected[k - 1] for k in columns]
    wait_for(f"the answers {expected} in the boxes", probe, last_seen=lambda: seen)


def check(desktop, drill, products):
    expect_answers(drill, products)
    desktop.activate(drill.control("できた！"))
    drill.answer_box("100点でした。")
    # Leaving the last box committed nothing anywhere.
    expect_answers(drill, products)


def play(desktop, program, plain_edit, scratch):
    keys("Num_Lock")  # as on a keyboard with NumLock on, for the keypad's digits
    check_composes(desktop, plain_edit, scratch, "before the drill")
    with tempfile.TemporaryDirectory(dir=scratch) as workdir:
        with open(os.path.join(workdir, "Data.txt"), "w") as data:
            data.write("600\n")  # the countdown never ends a game, however busy the machine
        drill = Drill(program, workdir)
        try:
            play_games(desktop, drill)
            press(drill.control("おわる"))
            drill.answer_box("かけ算は楽しいかい？")
            code = drill.process.wait(60)
            if code != 0:
                fail(f"the drill ended with exit code {code}")
        finally:
            if drill.process.poll() is None:
                drill.process.kill()
                drill.process.wait()
    check_composes(desktop, plain_edit, scratch, "after the drill")
    pasted = ", and so did pasted ones" if desktop.pastes_x_selections else ""
    print("input_method_game: the input method composed full-width in a plain line edit; "
          "in the drill typed answers scored 100点" + pasted)


def play_games(desktop, drill):
    products = new_game(desktop, drill, "はじめる")
    desktop.activate(answer_box(drill, 1))
    keys(*top_row(products[0]), "Return")
    keys("Tab", "Tab", "Tab", "Tab")  # past column 2's sign, multiplicand and multiplier
    keys(*keypad(products[1]))
    desktop.activate(answer_box(drill, 3))
    keys(*top_row("7" + products[2]), *["Left"] * len(products[2]), "BackSpace")
    desktop.activate(answer_box(drill, 4))
    keys(*keypad(products[3] + "9"), "Left", "Delete")
    desktop.activate(answer_box(drill, 5))
    keys(*top_row(products[4]))
    check(desktop, drill, products)
    if not desktop.pastes_x_selections:
        return

    products = new_game(desktop, drill, "もう一回")
    with selections(primary=products[0], clipboard=products[1]):
        desktop.click(answer_box(drill, 1), button=2)
        desktop.activate(answer_box(drill, 2))
        keys("ctrl+v")
        expect_answers(drill, products, columns=(1, 2))
    desktop.activate(answer_box(drill, 3))
    keys(*keypad(products[2]))
    desktop.activate(answer_box(drill, 4))
    keys(*top_row(products[3]))
    desktop.activate(answer_box(drill, 5))
    keys(*keypad(products[4]))
    check(desktop, drill, products)


@contextmanager
def selections(**texts):
    """The X selections (primary, clipboard) holding these texts, as another program holds
    what the child copied."""
    owners = []
    try:
        for selection, text in texts.items():
            owner = subprocess.Popen(["xclip", "-quiet", "-selection", selection], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
            owners.append(owner)
            owner.stdin.write(text)
            owner.stdin.close()
            wait_until(f"xclip to hold the {selection} selection", lambda: subprocess.run(
                ["xclip", "-o", "-selection", selection], capture_output=True, text=True).stdout == text)
        yield
    finally:
        for owner in owners:
            owner.terminate()
            owner.wait()


if __name__ == "__main__":
    main()
