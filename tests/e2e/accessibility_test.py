#!/usr/bin/python3
"""End-to-end: the real program as a screen reader sees it over AT-SPI.

The program runs in a private Xvfb (bare, and under openbox, which handles focus its own way)
inside a private D-Bus session, so its accessibility bus holds nothing else. Keys go in
through XTest (xdotool); what comes out is read the way Orca reads it: the tree, the
terminal's text and caret, and the events a screen reader follows to speak new output.

    /usr/bin/python3 accessibility_test.py PROGRAM [unittest arguments]

PILO_BOT in the environment names another build instead of PROGRAM. Debian's python3 is the
one that has the gi bindings (python3-gi, gir1.2-atspi-2.0); tools/install_deps.sh installs
them with dbus and at-spi2-core.
"""

import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Set in the copy of this script that runs inside its own D-Bus session.
INNER_RUN = "PILO_A11Y_INNER_RUN"

WAIT = 20.0  # seconds; every wait names what it waited for when it runs out
TYPING_DELAY_MS = "25"  # the program polls keys about every 11 ms

USERNAME_PROMPT = "Enter Username (The name you want to be called in the chat)(ONLY LETTERS): "
PASSWORD_PROMPT = "Enter Password (ONLY LETTERS): "
INITIALIZING = "Initializing - Pilo-Zoru1.0_Alpha"
INITIALIZED = "Initialization complete. Press Enter to Continue"
COMMAND_ROW_1 = "<Pilo-Bot> CMDS: Help, Hi, Hello, Add, Subtract, Multiply, Divide, Clear, Alph,"
COMMAND_ROW_2 = "Morse, Update Log, Ter, Terminate"
PROMPT = ">  "
CLOSING = "Press any key to continue"
USER = "Bob"
GREETING = "<Pilo-Bot> Why, Hello There, Bob!"
# Found nowhere else in the program's output.
PASSWORD = "Zq7pw9"
HELP_LINES = [
    "<Pilo-Bot> Here are all the commands and their definitions:",
    "Help - Defines all functions.",
    "Hi & Hello - Greets you!",
    "Add - Takes 2 numbers from the user, then adds them, and shows the result.",
    "Subtract - Takes 2 numbers from the user, then subtracts them, and shows the result.",
    "Multiply - Takes 2 numbers from the user, then multiplies them, and shows the result.",
    "Divide - Takes 2 numbers from the user, asks if the ser wants to see the decimal output "
    "or the non decimal output, then divides accordingly.",
    "Clear - Clears the screen.",
    "Alph - Shows the entire alphabet.",
    "Morse - Alph, but in Morse Code.",
    "Update Log - This shows the newly added features of all updates",
    "Terminate - Terminates the program.",
    "Ter - Typing in TerON enables the 'terminated' message after the program is terminated. "
    "Typing in TerOFF disables the 'terminated' message.",
]
MORSE_LINES = [
    "<Pilo-Bot> Here's the Morse Code for you:",
    "A = .-      0 = -----", "B = -...    1 = .----", "C = -.-.    2 = ..---",
    "D = -..     3 = ...--", "E = .       4 = ....-", "F = ..-.    5 = .....",
    "G = --.     6 = -....", "H = ....    7 = --...", "I = ..      8 = ---..",
    "J = .---    9 = ----.", "K = -.-     / = Word Separator",
    "L = .-..    Single Space = Letter Separator", "M = --", "N = -.", "O = ---", "P = .--.",
    "Q = --.-", "R = .-.", "S = ...", "T = -", "U = ..-", "V = ...-", "W = .--", "X = -..-",
    "Y = -.--", "Z = --..",
]
COLUMNS = 80
PRINT_ROWS = 24  # the bottom row is kept out of scrolling
PAGE_UP_ROWS = 24  # Shift+PgUp moves the view a page of the print area

INSERT = "object:text-changed:insert"
DELETE = "object:text-changed:delete"
CARET = "object:text-caret-moved"
ACTIVATE = "window:activate"
FOCUSED = "object:state-changed:focused"
NAME = "object:property-change:accessible-name"
EVENT_TYPES = (INSERT, DELETE, CARET, ACTIVATE, FOCUSED, NAME)


def screen_rows(line):
    """The rows a printed line takes: wrapped at the right edge, trailing spaces trimmed."""
    return [line[i:i + COLUMNS].rstrip(" ") for i in range(0, max(len(line), 1), COLUMNS)]


def run_inside_private_session():
    """Runs this script again in a D-Bus session of its own with a fresh home and runtime
    folder: the accessibility bus that the session starts then serves this test alone, and
    no desktop's settings or sockets leak in."""
    if not shutil.which("dbus-run-session"):
        sys.exit("dbus-run-session is missing (Debian package dbus-bin; tools/install_deps.sh)")
    root = tempfile.mkdtemp(prefix="pilo_a11y_")
    try:
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.mkdir(home)
        os.mkdir(runtime)
        os.chmod(runtime, 0o700)
        env = dict(os.environ)
        # The bus launcher would write its address onto any display it is given; the test's
        # own servers must show none, or the case without a bus would find it there.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
            env.pop(name, None)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, **{INNER_RUN: root})
        command = ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__)]
        return subprocess.call(command + sys.argv[1:], env=env)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def program_path():
    path = os.environ.get("PILO_BOT") or (sys.argv[1] if len(sys.argv) > 1 else "")
    if not path or not os.access(path, os.X_OK):
        sys.exit(f"no program to test: give its path, or PILO_BOT (got {path!r})")
    return os.path.abspath(path)


# --- the inner run -----------------------------------------------------------------------

try:
    if os.environ.get(INNER_RUN):
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib, GObject
except (ImportError, ValueError) as error:
    sys.exit(f"AT-SPI bindings missing ({error}): install python3-gi and gir1.2-atspi-2.0")


class WaitTimeout(AssertionError):
    pass


def pump():
    """Hands the events that have come in to the listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, predicate, timeout=WAIT, describe=None):
    """Polls the predicate, pumping events between tries, and returns its first true value;
    on timeout fails naming `what`, with describe()'s account of where things stood."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            detail = f"\n{describe()}" if describe else ""
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(0.02)


def settle(quiet=0.3, timeout=5.0):
    """Pumps until no event has come in for `quiet` seconds: what the program emitted for the
    state it is idle in has then arrived."""
    deadline = time.monotonic() + timeout
    seen = len(EVENTS.log)
    quiet_since = time.monotonic()
    while time.monotonic() < deadline:
        pump()
        if len(EVENTS.log) != seen:
            seen = len(EVENTS.log)
            quiet_since = time.monotonic()
        elif time.monotonic() - quiet_since >= quiet:
            return
        time.sleep(0.02)


class Recorded:
    """An event as it came: copied at once, because the event's data is not kept."""

    def __init__(self, event):
        self.type = event.type
        self.detail1 = event.detail1
        self.detail2 = event.detail2
        data = event.any_data
        if isinstance(data, GObject.Value):
            data = data.get_value()
        self.data = data
        self.source = event.source
        self.time = time.monotonic()

    def text(self):
        return self.data if isinstance(self.data, str) else ""

    def __repr__(self):
        data = f", {self.data!r}" if isinstance(self.data, str) else ""
        return f"{self.type}({self.detail1}, {self.detail2}{data})"


class EventLog:
    def __init__(self):
        self.log = []
        # Registered once, before any program starts: the bridge learns the listeners from
        # the registry, and a program started later must find them there.
        self.listener = Atspi.EventListener.new(self.record)
        for event_type in EVENT_TYPES:
            self.listener.register(event_type)

    def record(self, event):
        self.log.append(Recorded(event))

    def since(self, mark, *types):
        return [e for e in self.log[mark:] if not types or e.type in types]

    def mark(self):
        return len(self.log)

    def tail(self, mark=0, count=40):
        events = self.log[mark:]
        lines = [repr(e) for e in events[-count:]]
        skipped = len(events) - len(lines)
        return (f"  ({skipped} earlier events)\n" if skipped else "") + "\n".join(
            "  " + line for line in lines)


EVENTS = None


class XServer:
    """A private Xvfb on a display number it picks itself, optionally with openbox."""

    def __init__(self, window_manager, size="1280x1024"):
        self.window_manager = window_manager
        self.processes = []
        read_end, write_end = os.pipe()
        try:
            self.processes.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([pipe], [], [], left)[0]:
                    self.stop()
                    raise WaitTimeout("timed out waiting for Xvfb to name its display")
                chunk = pipe.read(16)
                if not chunk:
                    self.stop()
                    raise AssertionError("Xvfb ended before it named its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        if window_manager:
            self.processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.environment(),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            try:
                wait_for("openbox to manage the screen", lambda: "window id" in (self.tool(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False) or ""))
            except BaseException:
                self.stop()
                raise

    def environment(self, **changes):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "NO_AT_BRIDGE")}
        env["DISPLAY"] = self.display
        env.update(changes)
        return {k: v for k, v in env.items() if v is not None}

    def tool(self, command, check=True):
        done = subprocess.run(command, capture_output=True, text=True, timeout=30,
                              env=self.environment())
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr}")
        return done.stdout if done.returncode == 0 else None

    def window_on_screen(self, window):
        """The window's place and size as the X server has them, beside the program's word."""
        info = dict(line.strip().split(":", 1) for line in self.tool(
            ["xwininfo", "-id", window]).splitlines() if ":" in line)
        return tuple(int(info[name]) for name in ("Absolute upper-left X",
                                                  "Absolute upper-left Y", "Width", "Height"))

    def find_window(self, title):
        found = self.tool(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                          check=False)
        return found.split()[0] if found else None

    def wait_for_window(self, title, program):
        window = wait_for(f"a window named {title!r}",
                          lambda: self.find_window(title) or program.exit_code() is not None,
                          describe=program.account)
        if window is True:
            raise AssertionError(f"the program ended before its window came\n{program.account()}")
        return window

    def focus(self, window):
        """Gives the window the keyboard as a user's click would; a bare server also leaves
        it where the program put it, so it goes to the corner a window manager would pick."""
        if not self.window_manager:
            self.tool(["xdotool", "windowmove", window, "0", "0"])
        self.tool(["xdotool", "windowfocus", "--sync", window])

    def type(self, text):
        self.tool(["xdotool", "type", "--delay", TYPING_DELAY_MS, "--", text])

    def type_line(self, text):
        if text:
            self.type(text)
        self.key("Return")

    def key(self, name):
        self.tool(["xdotool", "key", "--delay", TYPING_DELAY_MS, name])

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []


class XImage(ctypes.Structure):
    """The head of Xlib's XImage, as far as the pixels."""

    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class WindowPixels:
    """A window's pixels through libX11: where no accessibility bus can say what the program
    shows, its text's grey tells that it has drawn its first prompt."""

    ZPIXMAP = 2
    GREY = 0xAAAAAA  # the console's default text colour

    # Windows vanish and sizes change while we look; Xlib's default handler would exit.
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
        lambda display, error: 0)

    def __init__(self, display_name):
        x11 = self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler(self.ERROR_HANDLER)
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display_name}")

    def shows_grey(self, window, width=640, height=400):
        image = self.x11.XGetImage(self.display, int(window), 0, 0, width, height,
                                   0xFFFFFFFF, self.ZPIXMAP)
        if not image:
            return False
        head = image.contents
        try:
            if head.bits_per_pixel != 32:
                raise AssertionError(f"a {head.bits_per_pixel}-bit picture; a 24-bit screen "
                                     "gives 32")
            pixels = memoryview(ctypes.string_at(head.data, head.bytes_per_line * head.height))
            return any(pixel & 0xFFFFFF == self.GREY for pixel in pixels.cast("I"))
        finally:
            self.x11.XFree(head.data)
            self.x11.XFree(image)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Program:
    """The program under test, in a process group of its own."""

    def __init__(self, path, env, arguments=()):
        self.output = tempfile.TemporaryFile()
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([path, *arguments], env=env, stdout=self.output,
                                        stderr=self.errors, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        self.pid = self.process.pid

    def exit_code(self):
        return self.process.poll()

    def wait_exit(self, what):
        wait_for(f"the program to end after {what}", lambda: self.exit_code() is not None,
                 describe=self.account)
        return self.exit_code()

    def error_output(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def account(self):
        code = self.exit_code()
        state = "still running" if code is None else f"ended with {code}"
        return f"the program is {state}; its stderr:\n{self.error_output()}"

    def sanitizer_reports(self):
        errors = self.error_output()
        return errors if ("Sanitizer" in errors or "runtime error" in errors) else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        try:
            os.killpg(self.pid, signal.SIGKILL)  # what the program started, if anything
        except ProcessLookupError:
            pass
        self.output.close()
        self.errors.close()


# --- reading the tree --------------------------------------------------------------------

def states_of(accessible):
    """The states as the program reports them now, not as cached from earlier events."""
    accessible.clear_cache()
    return set(accessible.get_state_set().get_states())


def state_names(states):
    return sorted(s.value_nick for s in states)


def extents(accessible, coords):
    box = Atspi.Component.get_extents(accessible, coords)
    return (box.x, box.y, box.width, box.height)


def character_box(terminal, offset, coords):
    box = Atspi.Text.get_character_extents(terminal, offset, coords)
    return (box.x, box.y, box.width, box.height)


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except GLib.Error:
            pass  # one that went away while we looked
    return None


def applications_on_bus():
    desktop = Atspi.get_desktop(0)
    names = []
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            names.append(f"{application.get_name()!r} (pid {application.get_process_id()})")
        except (GLib.Error, AttributeError):
            names.append("(gone)")
    return "applications on the bus: " + (", ".join(names) or "none")


class TextMirror:
    """The text as a screen reader keeps it: read once, then kept up by the events."""

    def __init__(self, text):
        self.text = text
        self.faults = []

    def apply(self, event):
        text, offset, length, data = self.text, event.detail1, event.detail2, event.text()
        if length != len(data):
            self.faults.append(f"{event!r}: the length is not the text's")
        if event.type == INSERT:
            if not 0 <= offset <= len(text):
                self.faults.append(f"{event!r}: offset outside the text of {len(text)}")
            self.text = text[:offset] + data + text[offset:]
        elif event.type == DELETE:
            if text[offset:offset + length] != data:
                self.faults.append(
                    f"{event!r}: the text there is {text[offset:offset + length]!r}")
            self.text = text[:offset] + text[offset + length:]


class TerminalTest(unittest.TestCase):
    """The program's terminal over AT-SPI, on a bare X server."""

    window_manager = False

    def setUp(self):
        self.texts_read = []
        pump()
        self.mark = EVENTS.mark()
        self.addCleanup(self.check_password_never_shown)
        self.start()

    def start(self, *arguments, screen="1280x1024"):
        """Starts the program with these arguments on a server of its own and finds it on the
        bus; the one an earlier start left running ends first."""
        if hasattr(self, "program"):
            self.assertEqual(self.program.sanitizer_reports(), "")
            self.program.stop()
            self.x.stop()
        self.x = XServer(self.window_manager, screen)
        self.addCleanup(self.x.stop)
        self.program = Program(PROGRAM, self.x.environment(), arguments)
        self.addCleanup(self.program.stop)
        self.window = self.x.wait_for_window("Untitled", self.program)
        self.x.focus(self.window)
        self.application = wait_for(
            f"an application of pid {self.program.pid} on the accessibility bus",
            lambda: find_application(self.program.pid),
            describe=lambda: applications_on_bus() + "\n" + self.program.account())
        self.frame = self.application.get_child_at_index(0)
        self.terminal = self.frame.get_child_at_index(0) if self.frame else None

    def tearDown(self):
        self.assertEqual(self.program.sanitizer_reports(), "")

    def check_password_never_shown(self):
        for event in EVENTS.since(self.mark):
            self.assertNotIn(PASSWORD, str(event.data), f"password in {event!r}")
        for text in self.texts_read:
            self.assertNotIn(PASSWORD, text, "password in the terminal's text")

    # What a screen reader asks of the terminal.

    def text(self):
        text = Atspi.Text.get_text(self.terminal, 0, -1)
        self.texts_read.append(text)
        return text

    def caret(self):
        return Atspi.Text.get_caret_offset(self.terminal)

    def screen_account(self, mark=None):
        try:
            text, caret = self.text(), self.caret()
        except GLib.Error as error:
            return f"the terminal can't be read: {error}\n{self.program.account()}"
        return (f"the terminal's text ({text.count(chr(10)) + 1} rows, caret {caret}):\n"
                f"{text}\n--- events:\n{EVENTS.tail(self.mark if mark is None else mark)}")

    def wait_for_text(self, what, predicate):
        """Waits until the text satisfies the predicate with the caret at its end, where the
        program stands while it waits for an answer; returns that text."""
        def ready():
            text = self.text()
            return text if predicate(text) and self.caret() == len(text) else None

        return wait_for(what, ready, describe=self.screen_account)

    def wait_for_event(self, what, mark, predicate):
        return wait_for(what, lambda: next((e for e in EVENTS.since(mark) if predicate(e)), None),
                        describe=lambda: self.screen_account(mark))

    def start_mirror(self):
        """Starts a mirror of the text at a moment the program waits for keys."""
        settle()
        mirror = TextMirror(self.text())
        return mirror, EVENTS.mark()

    def check_mirror(self, mirror, mark):
        """Replays the events since the mark onto the mirror until it holds what the terminal
        holds. Rows that scrolled off are inserted above the page before they are removed, so
        the text holds more than the screen's 25 rows only between those two: never once a
        removal is through."""
        applied = mark

        def caught_up():
            nonlocal applied
            for event in EVENTS.since(applied, INSERT, DELETE):
                mirror.apply(event)
                if event.type == DELETE and mirror.text.count("\n") + 1 > 25:
                    mirror.faults.append(f"after {event!r}: more than 25 rows")
            applied = EVENTS.mark()
            return mirror.text == self.text()

        wait_for("the text kept from the events to match the terminal's", caught_up,
                 describe=lambda: f"kept from the events:\n{mirror.text}\n--- "
                                  + self.screen_account(mark))
        self.assertEqual(mirror.faults, [], EVENTS.tail(mark))

    # The conversation.

    def sign_up(self):
        self.wait_for_text("the user-name prompt", lambda t: t == USERNAME_PROMPT)
        self.x.type_line(USER)
        self.wait_for_text("the password prompt",
                           lambda t: t == f"{USERNAME_PROMPT}{USER}\n{PASSWORD_PROMPT}")
        self.x.type(PASSWORD)
        masked = self.wait_for_text("the masked password", lambda t: t.endswith(
            "\n" + PASSWORD_PROMPT + "*" * len(PASSWORD)))
        self.assertNotIn(PASSWORD, masked)
        self.x.type_line("")
        self.wait_for_text("the continue prompt", lambda t: t.endswith(f"\n{INITIALIZED}\n"))
        self.x.type_line("")
        self.wait_for_text("the command list and prompt",
                           lambda t: t == f"{COMMAND_ROW_1}\n{COMMAND_ROW_2}\n{PROMPT}")

    def terminate(self):
        self.x.type_line("Terminate")
        self.wait_for_text("the closing prompt",
                           lambda t: t.rstrip(" ").endswith(f"\n{CLOSING}"))
        self.x.key("space")
        self.assertEqual(self.program.wait_exit("the closing key"), 0, self.program.account())

    # The cases.

    def test_tree_states_and_first_prompt(self):
        self.assertEqual(self.application.get_name(), "pilo-bot")
        self.assertEqual(self.application.get_child_count(), 1)
        self.assertEqual(self.frame.get_role(), Atspi.Role.FRAME)
        self.assertEqual(self.frame.get_name(), "Untitled")
        self.assertEqual(self.frame.get_child_count(), 1)
        self.assertEqual(self.terminal.get_role(), Atspi.Role.TERMINAL)
        for interface in ("Text", "Component"):
            self.assertIn(interface, self.terminal.get_interfaces())
        self.assertIn("Component", self.frame.get_interfaces())

        expected = {Atspi.StateType.FOCUSABLE, Atspi.StateType.FOCUSED,
                    Atspi.StateType.EDITABLE, Atspi.StateType.MULTI_LINE,
                    Atspi.StateType.SHOWING, Atspi.StateType.VISIBLE}
        wait_for(f"the terminal's states to hold {state_names(expected)}",
                 lambda: expected <= states_of(self.terminal),
                 describe=lambda: f"it has {state_names(states_of(self.terminal))}")
        wait_for("the frame to be active", lambda: Atspi.StateType.ACTIVE in states_of(self.frame),
                 describe=lambda: f"it has {state_names(states_of(self.frame))}")

        # Sent when the window takes the keyboard, and again once the bridge knows who listens.
        self.wait_for_event("window:activate from the frame", self.mark,
                            lambda e: e.type == ACTIVATE and e.source == self.frame)
        self.wait_for_event("the terminal's focused state set", self.mark,
                            lambda e: e.type == FOCUSED and e.detail1 == 1
                            and e.source == self.terminal)
        self.wait_for_event("a caret event from the terminal", self.mark,
                            lambda e: e.type == CARET and e.source == self.terminal)

        text = self.wait_for_text("the user-name prompt", lambda t: t == USERNAME_PROMPT)
        self.assertEqual(Atspi.Text.get_character_count(self.terminal), len(text))
        line = Atspi.Text.get_string_at_offset(self.terminal, self.caret(),
                                               Atspi.TextGranularity.LINE)
        self.assertEqual((line.content, line.start_offset, line.end_offset),
                         (USERNAME_PROMPT, 0, len(USERNAME_PROMPT)))

    def test_focus_leaves_and_comes_back(self):
        self.wait_for_text("the user-name prompt", lambda t: t == USERNAME_PROMPT)
        wait_for("the terminal to be focused",
                 lambda: Atspi.StateType.FOCUSED in states_of(self.terminal))
        other = subprocess.Popen(["xmessage", "another window"], env=self.x.environment(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        other_window = wait_for("the other window", lambda: self.x.find_window("xmessage"))

        mark = EVENTS.mark()
        self.x.tool(["xdotool", "windowfocus", "--sync", other_window])
        wait_for("the terminal to lose its focused state",
                 lambda: Atspi.StateType.FOCUSED not in states_of(self.terminal))
        wait_for("the frame to stop being active",
                 lambda: Atspi.StateType.ACTIVE not in states_of(self.frame))
        self.wait_for_event("the terminal's focused state cleared", mark,
                            lambda e: e.type == FOCUSED and e.detail1 == 0
                            and e.source == self.terminal)

        mark = EVENTS.mark()
        self.x.focus(self.window)
        self.wait_for_event("window:activate from the frame", mark,
                            lambda e: e.type == ACTIVATE and e.source == self.frame)
        self.wait_for_event("the terminal's focused state set", mark,
                            lambda e: e.type == FOCUSED and e.detail1 == 1
                            and e.source == self.terminal)
        wait_for("the terminal to be focused again",
                 lambda: Atspi.StateType.FOCUSED in states_of(self.terminal))
        self.assertIn(Atspi.StateType.ACTIVE, states_of(self.frame))

    def test_sign_up_greeting_and_what_a_screen_reader_asks(self):
        self.wait_for_text("the user-name prompt", lambda t: t == USERNAME_PROMPT)
        mirror, mirror_mark = self.start_mirror()
        self.sign_up()
        signed_up = EVENTS.mark()
        self.x.type_line("Hi")
        text = self.wait_for_text("the greeting and the next prompt",
                                  lambda t: t.endswith(f"\n{PROMPT}Hi\n{GREETING}\n{PROMPT}"))

        # The greeting comes in one insert that ends where the caret then stands.
        insert = self.wait_for_event("an insert holding the greeting", signed_up,
                                     lambda e: e.type == INSERT and GREETING in e.text())
        after = EVENTS.log.index(insert) + 1
        moved = self.wait_for_event("a caret event after the greeting's insert", after,
                                    lambda e: e.type == CARET)
        self.assertEqual(insert.detail1 + insert.detail2, moved.detail1,
                         f"{insert!r}, then {moved!r}\n{EVENTS.tail(signed_up)}")
        self.check_mirror(mirror, mirror_mark)

        caret = self.caret()
        self.assertEqual(caret, len(text))
        self.assertEqual(Atspi.Text.get_character_count(self.terminal), len(text))
        line = Atspi.Text.get_string_at_offset(self.terminal, caret, Atspi.TextGranularity.LINE)
        self.assertEqual((line.content, line.start_offset, line.end_offset),
                         (PROMPT, caret - len(PROMPT), caret))
        greeting_at = text.index(GREETING)
        line = Atspi.Text.get_string_at_offset(self.terminal, greeting_at + 5,
                                               Atspi.TextGranularity.LINE)
        self.assertEqual(line.content.rstrip("\n"), GREETING)
        self.assertEqual(line.start_offset, greeting_at)
        self.assertEqual(line.content, text[line.start_offset:line.end_offset])

        # Boxes of characters inside the window, rows going down and columns going right.
        frame = Atspi.Component.get_extents(self.frame, Atspi.CoordType.SCREEN)
        terminal = Atspi.Component.get_extents(self.terminal, Atspi.CoordType.SCREEN)
        self.assert_inside(terminal, frame, "the terminal")
        boxes = {}
        for name, offset in (("greeting start", greeting_at),
                             ("greeting end", greeting_at + len(GREETING) - 1),
                             ("before the caret", caret - 1)):
            box = Atspi.Text.get_character_extents(self.terminal, offset, Atspi.CoordType.SCREEN)
            self.assertGreater(box.width, 0, name)
            self.assertGreater(box.height, 0, name)
            self.assert_inside(box, frame, name)
            boxes[name] = box
        self.assertEqual(boxes["greeting start"].y, boxes["greeting end"].y)
        self.assertGreater(boxes["greeting end"].x, boxes["greeting start"].x)
        self.assertGreater(boxes["before the caret"].y, boxes["greeting start"].y)

        self.terminate()

    def test_character_boxes_follow_the_scale(self):
        # At scale N every frame pixel is an N x N block, so a character's box is N times the
        # size and N times as far from the window's corner; the terminal fills the window.
        password_at = len(f"{USERNAME_PROMPT}{USER}\n")
        characters = (  # offset, column, row
            (0, 0, 0),
            (len(USERNAME_PROMPT) - 1, len(USERNAME_PROMPT) - 1, 0),
            (password_at + len(PASSWORD_PROMPT) - 1, len(PASSWORD_PROMPT) - 1, 1))
        for scale, (width, height), window_size in ((1, (8, 16), (640, 400)),
                                                    (2, (16, 32), (1280, 800))):
            with self.subTest(scale=scale):
                # Wide enough for the framed window at scale 2, which would be made smaller on
                # a screen it does not fit.
                self.start("--scale", str(scale), screen="1600x1200")
                if not self.window_manager:
                    # Away from the screen's corner, where the window's coordinates would be
                    # the screen's.
                    self.x.tool(["xdotool", "windowmove", "--sync", self.window, "40", "24"])
                self.wait_for_text("the user-name prompt", lambda t: t == USERNAME_PROMPT)
                self.x.type_line(USER)
                self.wait_for_text("the password prompt",
                                   lambda t: t == f"{USERNAME_PROMPT}{USER}\n{PASSWORD_PROMPT}")

                def frame_on_window():
                    frame = extents(self.frame, Atspi.CoordType.SCREEN)
                    return frame if frame == self.x.window_on_screen(self.window) else None

                # A window manager may still be placing the window.
                left, top, *size = wait_for(
                    "the frame where the X server has the window", frame_on_window,
                    describe=lambda: f"the frame at {extents(self.frame, Atspi.CoordType.SCREEN)}"
                                     f", the window at {self.x.window_on_screen(self.window)}")
                self.assertEqual(tuple(size), window_size)
                self.assertEqual(extents(self.terminal, Atspi.CoordType.WINDOW),
                                 (0, 0, *window_size))
                for offset, column, row in characters:
                    x, y = column * width, row * height
                    middle = (x + width // 2, y + height // 2)
                    for coords, dx, dy in ((Atspi.CoordType.WINDOW, 0, 0),
                                           (Atspi.CoordType.SCREEN, left, top)):
                        what = f"character {offset} in {coords.value_nick} coordinates"
                        self.assertEqual(character_box(self.terminal, offset, coords),
                                         (dx + x, dy + y, width, height), what)
                        self.assertEqual(Atspi.Text.get_offset_at_point(
                            self.terminal, dx + middle[0], dy + middle[1], coords), offset,
                            f"the middle of {what}")

    def test_scrolled_rows_leave_from_the_top(self):
        self.sign_up()
        mirror, mark = self.start_mirror()
        # The screen's rows as printed, the scrolled-away ones too.
        transcript = [COMMAND_ROW_1, COMMAND_ROW_2, PROMPT]
        for which in ("first", "second"):
            transcript[-1] = PROMPT + "Help"
            transcript += [row for line in HELP_LINES for row in screen_rows(line)] + [PROMPT]
            self.x.type_line("Help")
            screen = "\n".join(transcript[-PRINT_ROWS:])
            self.wait_for_text(f"the prompt after the {which} Help", lambda t: t == screen)

        scrolled = len(transcript) - PRINT_ROWS
        self.assertGreater(scrolled, 0)
        self.check_mirror(mirror, mark)
        # A screen reader drops what leaves the top: the rows that scrolled away, in order,
        # each with its line end.
        left = [e for e in EVENTS.since(mark, DELETE) if e.detail1 == 0]
        self.assertTrue(left and left[0].text().startswith(COMMAND_ROW_1 + "\n"),
                        EVENTS.tail(mark))
        self.assertEqual("".join(e.text() for e in left),
                         "".join(row + "\n" for row in transcript[:scrolled]), EVENTS.tail(mark))

    def test_morse_heard_whole_and_the_history_read_back(self):
        self.sign_up()
        mirror, mark = self.start_mirror()
        self.x.type_line("Morse")
        transcript = [COMMAND_ROW_1, COMMAND_ROW_2, PROMPT + "Morse"] + MORSE_LINES + [PROMPT]
        self.wait_for_text("the prompt after the Morse table",
                           lambda t: t == "\n".join(transcript[-PRINT_ROWS:]))
        scrolled = len(transcript) - PRINT_ROWS
        self.assertIn(MORSE_LINES[0], transcript[:scrolled], "the header must scroll off")
        self.check_mirror(mirror, mark)
        # The header and every table line inserted once, in printed order, the rows that
        # scrolled off before the screen was still among them.
        inserted = "".join(e.text() for e in EVENTS.since(mark, INSERT))
        at = 0
        for line in MORSE_LINES:
            self.assertEqual(inserted.count(line + "\n"), 1, f"{line!r} in {inserted!r}")
            found = inserted.find(line + "\n", at)
            self.assertGreaterEqual(found, 0, f"{line!r} after the line before in {inserted!r}")
            at = found + len(line)

        # Shift+PgUp: the terminal's text is the rows on view, the header among them; the rows
        # that enter above are inserted once, ending at the caret, and the place is said as the
        # terminal's name. The history also holds the sign-up's screen, which the clear after
        # it handed over, the password as stars.
        history = [USERNAME_PROMPT + USER, PASSWORD_PROMPT + "*" * len(PASSWORD), INITIALIZING,
                   INITIALIZED] + transcript
        mark = EVENTS.mark()
        mirror = TextMirror(self.text())
        self.x.key("shift+Prior")
        up = min(PAGE_UP_ROWS, len(history) - PRINT_ROWS)
        view = "\n".join(history[:25])
        wait_for("the view a page up as the terminal's text", lambda: self.text() == view,
                 describe=lambda: self.screen_account(mark))
        self.wait_for_event(f"history, {up} rows up said", mark,
                            lambda e: e.type == NAME and e.text() == f"history, {up} rows up")
        self.assertEqual(self.terminal.get_name(), f"history, {up} rows up")
        # The rows' line end first, then the rows up to the caret at the end of the last one.
        entered = "\n".join(history[:up])
        self.assertEqual([e.text() for e in EVENTS.since(mark, INSERT)], ["\n", entered],
                         EVENTS.tail(mark))
        self.assertEqual(self.caret(), len(entered))
        self.assertIn(MORSE_LINES[0], view)
        self.check_mirror(mirror, mark)
        # Flat review reads the rows on view: the header's box is on its row of the window.
        header_at = view.index(MORSE_LINES[0])
        box = Atspi.Text.get_character_extents(self.terminal, header_at, Atspi.CoordType.WINDOW)
        terminal = Atspi.Component.get_extents(self.terminal, Atspi.CoordType.WINDOW)
        row = history.index(MORSE_LINES[0])
        self.assertEqual(box.y, terminal.y + row * terminal.height // 25)

        # Back at the bottom: the page again, and said so.
        mark = EVENTS.mark()
        self.x.key("shift+End")
        self.wait_for_text("the page again", lambda t: t == "\n".join(transcript[-PRINT_ROWS:]))
        self.wait_for_event("the bottom said", mark,
                            lambda e: e.type == NAME and e.text() == "bottom")
        self.terminate()

    def assert_inside(self, box, outer, what):
        self.assertTrue(
            outer.x <= box.x and box.x + box.width <= outer.x + outer.width
            and outer.y <= box.y and box.y + box.height <= outer.y + outer.height,
            f"{what} at ({box.x}, {box.y}) {box.width}x{box.height} is not inside the frame at "
            f"({outer.x}, {outer.y}) {outer.width}x{outer.height}")


class TerminalTestUnderOpenbox(TerminalTest):
    """The same under a window manager, which frames the window and moves the focus itself."""

    window_manager = True


def parent_of(pid):
    """A process's parent, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class WithoutSessionBus(unittest.TestCase):
    """A desktop without D-Bus: no session bus and nothing for the bridge to find."""

    def test_conversation_ends_with_zero(self):
        x = XServer(window_manager=False)
        self.addCleanup(x.stop)
        runtime = tempfile.mkdtemp(prefix="pilo_no_bus_")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chmod(runtime, 0o700)
        program = Program(PROGRAM, x.environment(DBUS_SESSION_BUS_ADDRESS=None,
                                                 AT_SPI_BUS_ADDRESS=None,
                                                 XDG_RUNTIME_DIR=runtime))
        self.addCleanup(program.stop)
        window = x.wait_for_window("Untitled", program)
        x.focus(window)
        pixels = WindowPixels(x.display)
        self.addCleanup(pixels.close)
        wait_for("the first prompt drawn", lambda: pixels.shows_grey(window),
                 describe=program.account)
        # With no bus to reach, nothing is started for one: D-Bus would otherwise launch a bus
        # from a child of the program, which may hang and outlive it.
        pid = program.process.pid
        threads = []
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as name:
                threads.append(name.read().strip())
        self.assertNotIn("pilo-accessible", threads)
        children = [task for task in os.listdir("/proc") if task.isdigit()
                    and parent_of(int(task)) == pid]
        self.assertEqual(children, [], "children of the program")
        # The text can't be read here; every answer waits in the key buffer for its turn.
        x.type_line(USER)
        x.type_line(PASSWORD)
        x.type_line("")
        x.type_line("Terminate")
        # Keys typed before the closing prompt shows don't count: one goes every 300 ms.
        deadline = time.monotonic() + WAIT
        while program.exit_code() is None and time.monotonic() < deadline:
            x.key("space")
            time.sleep(0.3)
        self.assertEqual(program.exit_code(), 0, program.account())
        self.assertEqual(program.sanitizer_reports(), "")


def main():
    global EVENTS, PROGRAM
    PROGRAM = program_path()
    os.environ.pop("DISPLAY", None)
    # Fail at once, by name, rather than in every case.
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xmessage", "xwininfo"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run tools/install_deps.sh")
    Atspi.init()
    EVENTS = EventLog()
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


if __name__ == "__main__":
    if os.environ.get(INNER_RUN):
        main()
    else:
        program_path()  # a missing program is said before any session starts
        sys.exit(run_inside_private_session())
