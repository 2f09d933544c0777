"""What the test sessions share: their checks and waits, the processes they start and stop,
a private X display driven with xdotool, a private session bus with its accessibility bus,
and the sound server's recording matched against the engine's renderings.

A session's script imports this module through its own path, tells its story in steps,
and hands the story to run()."""

import array
import bisect
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

POLL = 0.02
RATE = 22050  # the engine's sample rate, which the test sound server's null sink plays at


class Failure(Exception):
    """A condition the session waited for did not come; the session cannot go on."""


failures = []


def check(ok, what):
    print(("ok   - " if ok else "FAIL - ") + what, flush=True)
    if not ok:
        failures.append(what)


def passed(what):
    """Reports a stage of the session as passed: the waits that led to it raise Failure."""
    print("ok   - " + what, flush=True)


def shown(text):
    """`text` for a message: quoted, and cut in the middle when long."""
    if len(text) <= 60:
        return repr(text)
    return "%r (%d characters)" % (text[:20] + "..." + text[-20:], len(text))


def wait_for(condition, timeout, what, recording=None):
    """Polls `condition` until it gives something true, which it returns; after `timeout`
    seconds raises Failure naming `what`, with the sound heard so far when `recording` is
    given (which is kept up to date meanwhile)."""
    deadline = time.monotonic() + timeout
    while True:
        if recording:
            recording.update()
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            message = "timed out waiting for %s" % what
            if recording:
                message += "; sound heard at %s s of %.2f s" % (recording.describe(),
                                                                recording.samples / RATE)
            raise Failure(message)
        time.sleep(POLL)


def eventually(condition, timeout, recording=None):
    """Whether `condition` comes true within `timeout` seconds, as wait_for waits."""
    try:
        wait_for(condition, timeout, "", recording)
        return True
    except Failure:
        return False


# Every process a session starts carries this variable, naming the session's folder, so that
# the ones that leave their parent (those a bus starts) are found and stopped too.
MARK = "VELMORA_SESSION"
children = []
# Should ctest's timeout kill the script outright, its children go with it: setpriv marks
# each to be killed when the thread that started it ends (the script's main thread), with
# no code of the script's own run between fork and exec, which is unsafe once a thread runs.
DIE_WITH_PARENT = [shutil.which("setpriv") or "/usr/bin/setpriv", "--pdeathsig", "KILL", "--"]


def spawn(args, env=None, **kwargs):
    """Starts a process of the session in a process group of its own, so that the helpers
    it starts are stopped with it."""
    env = dict(os.environ if env is None else env, **{MARK: os.environ[MARK]})
    process = subprocess.Popen(DIE_WITH_PARENT + list(args), env=env, start_new_session=True,
                               **kwargs)
    children.append(process)
    return process


def read_line(fd, timeout, what):
    """The first line that the pipe `fd` gives, stripped; fails when none comes within
    `timeout` seconds. An empty text when the pipe ends first."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure("%s did not start within %d seconds" % (what, timeout))
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n")[0].decode().strip()


def marked_processes():
    """The ids of the processes, other than this one, that carry this session's mark."""
    wanted = ("%s=%s" % (MARK, os.environ[MARK])).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if wanted in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass


def stop_all():
    """Stops the session's processes, last started first, each given 5 seconds before it
    is killed, and then any marked process left."""
    for process in reversed(children):
        if process.poll() is None:
            signal_group(process, signal.SIGTERM)
    for process in reversed(children):
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            signal_group(process, signal.SIGKILL)
            process.wait()
    deadline = time.monotonic() + 5
    while True:
        left = marked_processes()
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGTERM if time.monotonic() < deadline else signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(POLL)


def arguments(script, *names):
    """The command line's paths, made absolute, or the usage and an exit."""
    if len(sys.argv) != len(names) + 1:
        sys.exit("usage: %s %s" % (script, " ".join(names)))
    return [os.path.abspath(path) for path in sys.argv[1:]]


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def require(variables, servers, tools=()):
    """Skips the session unless the test servers' variables are set and the tools found."""
    missing = [name for name in variables if name not in os.environ]
    if missing:
        skip("%s not set; scripts/test starts the %s this session needs"
             % (" and ".join(missing), servers))
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        skip("%s not installed; scripts/test installs them" % ", ".join(missing))


def run(name, story, logs=("velmora.log",)):
    """Runs `story(work)` in a temporary folder `work`, stops what it started, shows the
    `logs` it wrote there when a check failed, and exits with the outcome."""
    # A plain exit on SIGTERM or SIGINT, so that the cleanup below runs.
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    with tempfile.TemporaryDirectory(prefix="velmora-%s." % name) as work:
        os.environ[MARK] = work
        try:
            story(work)
        except Failure as error:
            check(False, str(error))
        finally:
            stop_all()
            for log in logs if failures else ():
                path = os.path.join(work, log)
                if os.path.exists(path):
                    with open(path, errors="replace") as output:
                        text = output.read().strip()
                    if text:
                        print("%s:\n%s" % (log, text))
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


def private_environment(work):
    """The environment for the session's processes: a home, runtime, configuration, data
    and cache folder of its own under `work`, and none of the desktop's display or buses."""
    env = dict(os.environ, GSETTINGS_BACKEND="memory")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        env.pop(name, None)
    folders = {"HOME": "home", "XDG_RUNTIME_DIR": "runtime", "XDG_CONFIG_HOME": "config",
               "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache"}
    for variable, name in folders.items():
        env[variable] = os.path.join(work, name)
        os.makedirs(env[variable], mode=0o700)
    return env


def start_session_bus(work, env):
    """A session bus of the session's own, which starts the accessibility bus and its
    registry when asked and nothing else; sets DBUS_SESSION_BUS_ADDRESS in `env`."""
    services = os.path.join(work, "services")
    os.makedirs(services)
    with open(os.path.join(services, "org.a11y.Bus.service"), "w") as out:
        out.write("[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n")
    with open(os.path.join(work, "session.conf"), "w") as out:
        out.write(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            "<busconfig><type>session</type><listen>unix:path=%s/bus</listen>"
            "<auth>EXTERNAL</auth><servicedir>%s</servicedir>"
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
            % (work, services))
    with open(os.path.join(work, "bus.log"), "w") as log:
        bus = spawn(["dbus-daemon", "--nofork", "--config-file=%s/session.conf" % work,
                     "--print-address"], env=env, stdout=subprocess.PIPE, stderr=log,
                    text=True)
    address = read_line(bus.stdout.fileno(), 10, "the session bus")
    if not address:
        raise Failure("the session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


def application_on_bus(pid):
    """The accessible application of process `pid` on the accessibility bus of the session
    bus in this script's own DBUS_SESSION_BUS_ADDRESS, or None."""
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def find_accessible(application, role, name):
    """The first accessible of `role` called `name` in the program's tree, or Failure."""

    def find(node):
        if node.get_role() == role and node.get_name() == name:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i))
            if found:
                return found
        return None

    found = find(application)
    if found is None:
        raise Failure("no %s %r in the program's accessible tree" % (role.value_nick, name))
    return found


def press(application, name):
    """Presses the push button called `name` through its accessible action."""
    from gi.repository import Atspi

    find_accessible(application, Atspi.Role.PUSH_BUTTON, name).do_action(0)


def set_text(application, name, text):
    """Sets the text of the edit box called `name` as a screen reader would."""
    from gi.repository import Atspi

    box = find_accessible(application, Atspi.Role.TEXT, name)
    if not box.set_text_contents(text):
        raise Failure("the text of %r cannot be set" % name)


def text_box(application, name):
    """The edit box called `name`, whose text text_of reads."""
    from gi.repository import Atspi

    return find_accessible(application, Atspi.Role.TEXT, name)


def text_of(box):
    """The text of the edit box `box` (text_box), as a screen reader reads it."""
    from gi.repository import Atspi

    # Through the interface: AT-SPI 2.56's Accessible has a get_text() of its own.
    return Atspi.Text.get_text(box, 0, -1)


def wayland_pings(path):
    """The compositor's pings (xdg_wm_base.ping) and the program's answers (pong) in the
    client's own protocol log at `path` (WAYLAND_DEBUG=client), each as (serial, the time
    the program took it or sent its answer): microseconds of the wall clock, taken modulo
    2**32 as the log does (see wall_clock)."""
    pings, pongs = [], {}
    with open(path, errors="replace") as log:
        for line in log:
            # [MILLISECONDS.MICROS] {QUEUE} -> xdg_wm_base@ID.pong(SERIAL), the queue's name
            # since libwayland 1.23, "#" for "@" since 1.22.
            found = re.match(r"\[\s*(\d+)\.(\d{3})\]\s+(?:\{[^}]*\}\s+)?(-> )?"
                             r"xdg_wm_base[@#]\d+\.(ping|pong)\((\d+)\)", line)
            if found:
                stamp = int(found.group(1)) * 1000 + int(found.group(2))
                if found.group(4) == "ping" and not found.group(3):
                    pings.append((int(found.group(5)), stamp))
                elif found.group(4) == "pong" and found.group(3):
                    pongs.setdefault(int(found.group(5)), stamp)
    return pings, pongs


def wall_clock():
    """Now as the protocol log's times count: wall-clock microseconds modulo 2**32."""
    return int(time.time() * 1e6) % 2**32


def since(stamp, start):
    """Seconds from `start` to `stamp`, both as wall_clock gives them."""
    return (stamp - start) % 2**32 / 1e6


def desktop_entry(path=None):
    """The program's desktop entry at `path`, the source tree's unless given: its id (the
    file's name without ".desktop") and its keys."""
    import configparser

    if path is None:
        path = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "resources",
                            "org.velmora.Velmora.desktop")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return os.path.basename(path)[: -len(".desktop")], dict(entry["Desktop Entry"])


def desktop_command(entry):
    """The command that a launcher runs for the desktop entry's keys `entry` when it opens
    no file: the Exec key's words, quoting undone, the program found in PATH. The program's
    entry takes no files, so any field code but "%%" is refused rather than guessed at."""
    # The escapes of the file's string values first, then the Exec key's own quoting.
    value = re.sub(r"\\([sntr\\])",
                   lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), "\\"),
                   entry["Exec"])
    words = []
    for quoted, plain in re.findall(r'"((?:[^"\\]|\\["`$\\])*)"|([^ "]+)', value):
        word = re.sub(r'\\(["`$\\])', r"\1", quoted) if quoted else plain
        codes = re.findall(r"%(.?)", word)
        if any(code != "%" for code in codes):
            raise Failure("the desktop entry's Exec line %r has a field code this program "
                          "cannot fill" % entry["Exec"])
        words.append(word.replace("%%", "%"))
    if not words or re.sub(r'"(?:[^"\\]|\\.)*"|[^ "]+', "", value).strip():
        raise Failure("the desktop entry's Exec line %r is not a command" % entry["Exec"])
    program = words[0] if "/" in words[0] else shutil.which(words[0])
    if not program:
        raise Failure("the desktop entry's program %r is not in PATH" % words[0])
    return [program] + words[1:]


def start_kwin(work, env, socket):
    """KWin as Debian's desktops run it, headless, with XWayland: sets WAYLAND_DISPLAY and
    DISPLAY in `env`, which needs its session bus. Debian gives kwin_wayland a file
    capability that these machines refuse, so a plain copy of it runs."""
    kwin = os.path.join(work, "kwin_wayland")
    shutil.copyfile(shutil.which("kwin_wayland"), kwin)
    os.chmod(kwin, 0o755)
    # KWin starts this once XWayland is up, telling it its display.
    told, teller = os.path.join(work, "xdisplay"), os.path.join(work, "tell-display")
    with open(teller, "w") as out:
        out.write('#!/bin/sh\necho "$DISPLAY" > %s.new && mv %s.new %s\nexec sleep infinity\n'
                  % (told, told, told))
    os.chmod(teller, 0o755)
    allow_fake_input(env)
    log = open(os.path.join(work, "kwin.log"), "w")
    # Its scripts' print() goes to its log, where kwin_windows reads what they found.
    spawn([kwin, "--virtual", "--no-lockscreen", "--no-global-shortcuts",
           "--width", "1280", "--height", "1024", "--socket", socket, "--xwayland", teller],
          env=dict(env, QT_LOGGING_RULES="kwin_scripting=true", XDG_MENU_PREFIX=MENU_PREFIX),
          stdout=log, stderr=log)
    wait_for(lambda: os.path.exists(told), 60, "KWin and its XWayland")
    with open(told) as display:
        env["DISPLAY"] = display.read().strip()
    env["WAYLAND_DISPLAY"] = socket


# Linux input key codes (linux/input-event-codes.h) of what the sessions type: KWin's
# fake-input protocol takes keys as these, and KWin's keymap (US) makes characters of them.
KEY_CODES = dict(zip("1234567890", range(2, 12)))
KEY_CODES.update(zip("qwertyuiop", range(16, 26)))
KEY_CODES.update(zip("asdfghjkl", range(30, 39)))
KEY_CODES.update(zip("zxcvbnm,.", range(44, 53)))
KEY_CODES.update({" ": 57, "Escape": 1, "Tab": 15, "Return": 28, "Shift": 42, "Alt": 56})


class FakeInput:
    """Keys into KWin through its fake-input protocol (org_kde_kwin_fake_input), spoken on
    the Wayland socket of `env` directly: KWin offers the protocol only to a program whose
    desktop entry asks for it (allow_fake_input), as KDE's own tools have. Each key is sent
    with a round trip, so KWin has taken it when the call returns."""

    INTERFACE = "org_kde_kwin_fake_input"
    VERSION = 4  # keyboard_key came with version 4

    def __init__(self, env):
        path = os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"])
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(10)
        self.socket.connect(path)
        self.data = b""
        self.ids = 1  # wl_display's
        registry = self._new()
        self._request(1, 1, self._uint(registry))  # wl_display.get_registry
        offered = {}

        def event(sender, opcode, body):
            if sender == registry and opcode == 0:  # wl_registry.global
                name, = struct.unpack_from("<I", body)
                interface, at = self._string(body, 4)
                offered[interface] = (name, struct.unpack_from("<I", body, at)[0])

        self._round_trip(event)
        if self.INTERFACE not in offered or offered[self.INTERFACE][1] < self.VERSION:
            raise Failure("KWin does not offer %s version %d to the session (offered: %s)"
                          % (self.INTERFACE, self.VERSION, offered.get(self.INTERFACE)))
        self.device = self._new()
        # wl_registry.bind, then authenticate, which KWin grants to an allowed client.
        self._request(registry, 0, self._uint(offered[self.INTERFACE][0])
                      + self._text(self.INTERFACE) + self._uint(self.VERSION)
                      + self._uint(self.device))
        self._request(self.device, 0, self._text("Velmora tests") + self._text("typing"))
        self._round_trip()

    def key(self, name, pressed):
        """Presses (or releases) the key `name`, a character or a name of KEY_CODES."""
        self._key(name, pressed)
        self._round_trip()

    def press(self, *names):
        """Presses the keys `names` in turn and releases them, the last first (a chord). Sent
        at once: a key held longer than the repeat delay would repeat."""
        for name in names:
            self._key(name, True)
        for name in reversed(names):
            self._key(name, False)
        self._round_trip()

    def type(self, text):
        for character in text:
            if character.isupper():
                self.press("Shift", character.lower())
            else:
                self.press(character)

    def type_lines(self, lines):
        for i, line in enumerate(lines):
            if i:
                self.press("Return")
            self.type(line)

    def close(self):
        self.socket.close()

    def _key(self, name, pressed):
        self._request(self.device, 10, self._uint(KEY_CODES[name]) + self._uint(int(pressed)))

    def _new(self):
        self.ids += 1
        return self.ids

    @staticmethod
    def _uint(value):
        return struct.pack("<I", value)

    @staticmethod
    def _text(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _string(body, at):
        length, = struct.unpack_from("<I", body, at)
        text = body[at + 4 : at + 4 + length - 1].decode()
        return text, at + 4 + length + (-length % 4)

    def _request(self, sender, opcode, body):
        self.socket.sendall(struct.pack("<II", sender, (8 + len(body)) << 16 | opcode) + body)

    def _size(self):
        return struct.unpack_from("<I", self.data, 4)[0] >> 16

    def _round_trip(self, event=lambda sender, opcode, body: None):
        """Sends wl_display.sync and hands the events that come before its answer to
        `event`; a protocol error is a Failure."""
        callback = self._new()
        self._request(1, 0, self._uint(callback))
        while True:
            # A message: its receiver or sender, its size and opcode, its arguments.
            while len(self.data) < 8 or len(self.data) < self._size():
                try:
                    chunk = self.socket.recv(4096)
                except socket.timeout:
                    chunk = None
                if not chunk:
                    raise Failure("KWin's Wayland socket gave no answer to the fake input")
                self.data += chunk
            sender, word = struct.unpack_from("<II", self.data)
            body, self.data = self.data[8 : word >> 16], self.data[word >> 16 :]
            if sender == 1 and word & 0xFFFF == 0:  # wl_display.error
                raise Failure("KWin refused the fake input: %s" % self._string(body, 8)[0])
            if sender == callback:
                return
            event(sender, word & 0xFFFF, body)


def allow_fake_input(env):
    """A desktop entry in the session's own data folder that lets this script's
    interpreter use KWin's fake-input protocol; KWin looks it up by the client's program
    when the client connects. KWin takes the first entry that starts that program, and
    Debian's Python has one of its own: ours has its name, which hides it."""
    interpreter = os.path.realpath(sys.executable)
    folder = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, os.path.basename(interpreter) + ".desktop"), "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Velmora session keys\n"
                  "Exec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=%s\n"
                  % (interpreter, FakeInput.INTERFACE))
    # KDE finds desktop entries through the applications menu, which a machine without
    # KDE's menu package (Debian 13's kwin-wayland brings none) lacks: the session has its
    # own, named by the XDG_MENU_PREFIX that start_kwin gives KWin.
    menus = os.path.join(env["XDG_CONFIG_HOME"], "menus")
    os.makedirs(menus, exist_ok=True)
    with open(os.path.join(menus, MENU_PREFIX + "applications.menu"), "w") as out:
        out.write("<Menu><Name>Applications</Name><DefaultAppDirs/>"
                  "<Include><All/></Include></Menu>\n")


MENU_PREFIX = "velmora-session-"


def kwin_script(env, work, source):
    """Runs a script in the KWin of `env`, as KDE's own tools do, over the session bus."""
    path = os.path.join(work, "script-%d.js" % time.monotonic_ns())
    with open(path, "w") as out:
        out.write(source)

    def call(where, method, *args):
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                                 "--object-path", where, "--method", method] + list(args),
                                env=env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise Failure("KWin's %s: %s" % (method, result.stderr.strip()))
        return result.stdout

    number = re.search(r"-?\d+", call("/Scripting", "org.kde.kwin.Scripting.loadScript", path,
                                      os.path.basename(path))).group(0)
    # KWin 5 serves the script at /NUMBER, KWin 6 at /Scripting/ScriptNUMBER.
    call(("/Scripting/Script" if kwin_major() >= 6 else "/") + number, "org.kde.kwin.Script.run")


def kwin_windows(env, work, pid):
    """The windows of process `pid` as KWin has them, in its stacking order, the frontmost
    last: each a dict of its caption (with what KWin adds, such as "(Not Responding)"), the
    caption of its transient parent (None when it has none) and whether it is active."""
    mark = "velmora-windows-%d" % time.monotonic_ns()
    kwin_script(env, work, WINDOWS % (pid, mark))
    log = os.path.join(work, "kwin.log")

    def listed():
        with open(log, errors="replace") as out:
            found = re.search(re.escape(mark) + r" ([^\s\"]+)", out.read())
        return found and [json.loads(urllib.parse.unquote(found.group(1)))]

    return wait_for(listed, 10, "KWin's list of windows")[0]


# KWin 6 lists its windows in stacking order; KWin 5 gives each its place in it.
WINDOWS = """
var all = workspace.stackingOrder || workspace.clientList(), found = [];
for (var i = 0; i < all.length; i++) {
    var window = all[i];
    if (window.pid == %d && !window.deleted)
        found.push({caption: window.caption, active: window.active,
                    parent: window.transientFor ? window.transientFor.caption : null,
                    place: workspace.stackingOrder ? i : window.stackingOrder});
}
found.sort(function (a, b) { return a.place - b.place; });
found.forEach(function (window) { delete window.place; });
// Escaped, so that a log that quotes what it is given cannot change it.
print("%s " + encodeURIComponent(JSON.stringify(found)));
"""


def kwin_major():
    """The major version of the machine's KWin (5 on Debian 12, 6 on Debian 13). Asked of
    its package: the program itself, with its file capability, may not run here."""
    return package_major("kwin-wayland")


def package_major(package):
    """The major version of an installed Debian package, such as the desktop it holds."""
    if package not in MAJORS:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                             capture_output=True, text=True, timeout=30).stdout
        # EPOCH:MAJOR.MINOR.PATCH-REVISION
        version = re.match(r"(?:\d+:)?(\d+)\.\d+", out)
        if not version:
            raise Failure("no version of %s installed: %r" % (package, out))
        MAJORS[package] = int(version.group(1))
    return MAJORS[package]


MAJORS = {}


def print_jobs(which):
    """How many jobs the test print server's queue lists as `which` ("completed", "all")."""
    out = subprocess.run(["lpstat", "-W", which, "-o", "PDF"], capture_output=True, text=True,
                         timeout=30).stdout
    return len(out.splitlines())


def start_display(env):
    """A private Xvfb, on the display number it finds free itself; sets DISPLAY in `env`."""
    read_end, write_end = os.pipe()
    # -noreset: the server would otherwise start over, turning clients away, whenever its
    # last client leaves, as the first look with xdotool does.
    spawn(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1024x24",
           "-nolisten", "tcp"], env=env, pass_fds=[write_end],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = read_line(read_end, 10, "Xvfb")
    finally:
        os.close(read_end)
    if not number:
        raise Failure("Xvfb did not start")
    env["DISPLAY"] = ":" + number
    display = Display(env)
    # A loaded server may turn away the first clients after it told its number.
    wait_for(lambda: display.xdotool("getdisplaygeometry", check=False).returncode == 0, 10,
             "Xvfb to take clients")
    return display


class Display:
    """The private X display of `env`, driven and read with xdotool."""

    def __init__(self, env):
        self.env = env
        self.name = env["DISPLAY"]

    def xdotool(self, *args, check=True):
        result = subprocess.run(
            ("xdotool",) + args, env=self.env, capture_output=True, text=True, timeout=30
        )
        if check and result.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result

    def shown_by(self, pid):
        """The ids of the mapped windows of process `pid`, popups included."""
        result = self.xdotool("search", "--onlyvisible", "--pid", str(pid), check=False)
        return sorted(result.stdout.split())

    def mapped(self, name):
        """The ids of the mapped windows with this exact name."""
        result = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % name, check=False)
        return result.stdout.split()

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def geometry(self, window):
        """The window's client area on the screen, (left, top, width, height). Not from
        xdotool, which counts a window manager's frame into the position twice."""
        out = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True,
                             text=True, timeout=30).stdout
        found = [re.search(r"%s:\s+(-?\d+)" % label, out)
                 for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                               "Height")]
        if None in found:
            raise Failure("no geometry for window %s" % window)
        return tuple(int(value.group(1)) for value in found)

    def position(self, window):
        return self.geometry(window)[:2]

    def click(self, window, control):
        """Clicks the middle of `control` (x, y, width, height in the window)."""
        x, y = self.position(window)
        cx, cy, width, height = control
        self.xdotool("mousemove", "--sync", str(x + cx + width // 2), str(y + cy + height // 2))
        self.xdotool("click", "1")

    def choose_file(self, title, path, recording=None):
        """Types `path` into the name box of the file dialog called `title` and accepts it."""
        dialog = wait_for(lambda: self.mapped(title), 10, "the %s dialog" % title, recording)[0]
        self.focus(dialog)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "10", path)
        self.xdotool("key", "Return")
        wait_for(lambda: not self.mapped(title), 10, "the %s dialog to close" % title, recording)

    def type_lines(self, lines):
        for i, line in enumerate(lines):
            if i:
                self.xdotool("key", "Return")
            self.xdotool("type", "--delay", "20", line)

    def grey_image(self, window, area):
        """The window's pixels in `area` as rows of grey levels 0..255."""
        pgm = subprocess.run(
            ["import", "-window", window, "-depth", "8", "pgm:-"],
            env=self.env,
            capture_output=True,
            check=True,
            timeout=30,
        ).stdout
        header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", pgm)
        width = int(header.group(1))
        pixels = pgm[header.end() :]
        x, y, w, h = area
        return [pixels[(y + r) * width + x : (y + r) * width + x + w] for r in range(h)]


def xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    return x11


def connect(x11, name):
    """A connection of our own to the X display; a loaded server may turn the first tries
    away."""
    deadline = time.monotonic() + 10
    while True:
        connection = x11.XOpenDisplay(name.encode())
        if connection:
            return connection
        if time.monotonic() > deadline:
            raise Failure("cannot connect to the X display %s" % name)
        time.sleep(POLL)


class MapWatch:
    """When the X server mapped each top-level window (by id), as told by its own
    notifications, which a thread takes as they come: a look with xdotool can lag by a
    second on a loaded machine."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, name):
        self.x11 = xlib()
        self.connection = connect(self.x11, name)
        self.x11.XSelectInput(self.connection, self.x11.XDefaultRootWindow(self.connection),
                              self.SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XFlush(self.connection)
        self.mapped_at = {}
        self._stopping = False
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        # An XEvent is 24 longs; a map event holds type, serial, send_event, display,
        # event and window in that order.
        event = (ctypes.c_long * 24)()
        fd = self.x11.XConnectionNumber(self.connection)
        while not self._stopping:
            select.select([fd], [], [], 0.05)
            while self.x11.XPending(self.connection):
                self.x11.XNextEvent(self.connection, event)
                if event[0] & 0xFFFFFFFF == self.MAP_NOTIFY:
                    self.mapped_at.setdefault(event[5], time.monotonic())

    def stop(self):
        """Ends the watch; the X server would otherwise take Xlib, and the session, with
        it when it ends."""
        self._stopping = True
        self._thread.join()
        self.x11.XCloseDisplay(self.connection)


class Snapshots:
    """A window's pixels read straight from the X server, as rows of grey levels 0..255: a
    look takes milliseconds, where `import` can take a second on a loaded machine."""

    Z_PIXMAP = 2
    ALL_PLANES = 0xFFFFFFFF

    def __init__(self, name):
        self.x11 = xlib()
        self.connection = connect(self.x11, name)

    def grey(self, window, area):
        return self.to_grey(self.pixels(window, area), area)

    def pixels(self, window, area):
        """The area's pixels as they come: blue, green, red and a spare byte each."""
        x, y, w, h = area
        image = self.x11.XGetImage(self.connection, int(window), x, y, w, h, self.ALL_PLANES,
                                   self.Z_PIXMAP)
        if not image or image.contents.bits_per_pixel != 32:
            raise Failure("cannot read the pixels of window %s" % window)
        pitch = image.contents.bytes_per_line
        data = b"".join(ctypes.string_at(image.contents.data + r * pitch, 4 * w)
                        for r in range(h))
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return data

    @staticmethod
    def to_grey(data, area):
        _, _, w, h = area
        return [bytes(sum(data[4 * (r * w + c) : 4 * (r * w + c) + 3]) // 3 for c in range(w))
                for r in range(h)]


GONE = "gone"


class WindowManagerMessages:
    """What a window manager sends a window of the X display `name` and the answers it
    looks for, on a connection of our own: the ping (_NET_WM_PING), answered to the root
    window, and the close box's request (_NET_CLOSE_WINDOW to the window manager, which
    asks the window to close)."""

    CLIENT_MESSAGE = 33
    NO_EVENT_MASK = 0
    STRUCTURE_NOTIFY_MASK = 1 << 17
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    SUBSTRUCTURE_REDIRECT_MASK = 1 << 20

    def __init__(self, name):
        self.x11 = xlib()
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XSetErrorHandler.restype = ctypes.c_void_p
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.errors = []
        # Kept, so that the callback lives as long as the connection.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, error: self.errors.append(error) or 0)
        self.connection = connect(self.x11, name)
        self.root = self.x11.XDefaultRootWindow(self.connection)
        # The answers to pings go to the root, to those who watch its structure.
        self.x11.XSelectInput(self.connection, self.root, self.STRUCTURE_NOTIFY_MASK)
        self.x11.XFlush(self.connection)
        self.stamp = 1000

    def atom(self, name):
        return self.x11.XInternAtom(self.connection, name.encode(), 0)

    def _send(self, to, mask, window, message_type, data):
        # An XClientMessageEvent as 24 longs: type, serial, send_event, display, window,
        # message_type, format and its five longs of data.
        event = (ctypes.c_long * 24)()
        event[0], event[4], event[5], event[6] = self.CLIENT_MESSAGE, window, message_type, 32
        for i, value in enumerate(data):
            event[7 + i] = value
        self.x11.XSendEvent(self.connection, to, 0, mask, event)
        self.x11.XFlush(self.connection)

    def ping(self, window, timeout):
        """Pings `window` as a window manager does; gives the seconds until it answered,
        None when it did not within `timeout`, or GONE when the window no longer exists."""
        window = int(window, 0) if isinstance(window, str) else window
        self.stamp += 1
        protocols, ping = self.atom("WM_PROTOCOLS"), self.atom("_NET_WM_PING")
        sent = time.monotonic()
        # A window that is gone is an X error, which by default ends this process: caught
        # for the ping alone.
        del self.errors[:]
        previous = self.x11.XSetErrorHandler(ctypes.cast(self.on_error, ctypes.c_void_p))
        try:
            self._send(window, self.NO_EVENT_MASK, window, protocols, [ping, self.stamp, window])
            self.x11.XSync(self.connection, 0)
        finally:
            self.x11.XSetErrorHandler(previous)
        if self.errors:
            return GONE
        event = (ctypes.c_long * 24)()
        fd = self.x11.XConnectionNumber(self.connection)
        while time.monotonic() < sent + timeout:
            select.select([fd], [], [], POLL)
            while self.x11.XPending(self.connection):
                self.x11.XNextEvent(self.connection, event)
                if (event[0] & 0xFFFFFFFF == self.CLIENT_MESSAGE and event[5] == protocols
                        and event[7] & 0xFFFFFFFF == ping and event[8] == self.stamp):
                    return time.monotonic() - sent
        return None

    def close(self, window):
        """Asks the window manager to close `window`, as its close box does."""
        window = int(window, 0) if isinstance(window, str) else window
        self._send(self.root, self.SUBSTRUCTURE_NOTIFY_MASK | self.SUBSTRUCTURE_REDIRECT_MASK,
                   window, self.atom("_NET_CLOSE_WINDOW"), [0, 2])

    def stop(self):
        self.x11.XCloseDisplay(self.connection)


class XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [
        ("data", ctypes.c_void_p)] + [(name, ctypes.c_int) for name in (
            "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
            "bytes_per_line", "bits_per_pixel")]


# The null sink plays exact zeros while nothing plays, and passes what the program plays
# through untouched in the engine's own format. So the samples other than zero are, in
# order, those the engine synthesises for each utterance, whatever gaps of silence the
# engine or a loaded server leaves: utterances are told apart by matching them against
# the engine's own rendering (render_speech, English voice) of the texts expected.
PLAYING = "playing"
QUIET = 1.0  # seconds without sound after which the program has stopped speaking


class Engine:
    """The engine's renderings, by render_speech, as their samples other than zero. The
    engine carries state from one utterance to the next, so a text is rendered after all
    that the program said before it."""

    def __init__(self, helper):
        self.helper = helper
        self.cache = {}

    def rendering(self, before, text):
        texts = tuple(before) + (text,)
        if texts not in self.cache:
            self.render(texts)
        return self.cache[texts]

    def render(self, texts):
        """Renders `texts` in turn, and so the last of each of their beginnings, at once:
        done before a command speaks them, the session need not wait for it meanwhile."""
        out = subprocess.run((self.helper,) + tuple(texts), capture_output=True, check=True,
                             timeout=60).stdout
        # For each text, its number of samples (32 bits) and its samples (16 bits).
        at = 0
        for i in range(len(texts)):
            count = int.from_bytes(out[at : at + 4], "little")
            samples = array.array("h", out[at + 4 : at + 4 + 2 * count])
            at += 4 + 2 * count
            self.cache[tuple(texts[: i + 1])] = array.array("h", (v for v in samples if v))


def start_recording(work, engine=None):
    """Records the test sound server's null sink for the rest of the session; gives the
    Recording once its first samples are in and the time of its first sample is known."""
    path = os.path.join(work, "recording.raw")
    with open(path, "wb") as out:
        spawn(["parecord", "--raw", "--latency-msec=20", "--format=s16le", "--channels=1",
               "--rate=%d" % RATE, "-d", "velmora_null.monitor"], stdout=out)
    recording = Recording(path, engine)
    wait_for(lambda: recording.samples >= RATE // 20, 10, "the recording to begin", recording)
    # Reading the file closely for a moment pins down when its first sample was recorded.
    until = time.monotonic() + 0.5
    while time.monotonic() < until:
        recording.update()
        time.sleep(0.001)
    return recording


class Recording:
    """The null sink's monitor, recorded for the whole session and read as it grows, as its
    samples other than zero (`values`) and their sample indexes (`positions`); `spoken`
    holds the utterances told apart so far, as Recording.heard gives them, against the
    renderings of `engine`."""

    def __init__(self, path, engine):
        self.engine = engine
        self.spoken = []
        self.values = array.array("h")
        self.positions = array.array("q")
        self.samples = 0
        # Wall-clock time of sample 0. Each read bounds it from above (what is in the file
        # was recorded by then); the smallest bound is the closest.
        self.origin = float("inf")
        self._pending = b""
        self._file = open(path, "rb")

    def update(self):
        now = time.monotonic()
        data = self._pending + self._file.read()
        whole = len(data) // 2 * 2
        self._pending = data[whole:]
        chunk = array.array("h", data[:whole])
        if any(chunk):
            for offset, value in enumerate(chunk):
                if value:
                    self.values.append(value)
                    self.positions.append(self.samples + offset)
        self.samples += len(chunk)
        if self.samples:
            self.origin = min(self.origin, now - self.samples / RATE)

    def time_of(self, sample):
        return self.origin + sample / RATE

    def expect(self, texts):
        """Renders `texts` as the program would say them next."""
        self.engine.render([text for text, _, _ in self.spoken] + list(texts))

    def sound_since(self, since):
        """How many samples of sound were heard from sample `since` on."""
        return len(self.values) - bisect.bisect_left(self.positions, since)

    def heard(self, since, texts):
        """The first of `texts` heard from sample `since` on, in order, as [text, first
        sample, last sample + 1], and what follows them: None when nothing does, PLAYING
        when the start of the next text, or else what was heard instead."""
        before = [text for text, first, _ in self.spoken if first < since]
        k = bisect.bisect_left(self.positions, since)
        found = []
        for text in texts:
            if k == len(self.values):
                return found, None
            expected = self.engine.rendering(before + [text for text, _, _ in found], text)
            if self.values[k : k + len(expected)] == expected:
                found.append([text, self.positions[k], self.positions[k + len(expected) - 1] + 1])
                k += len(expected)
                continue
            rest = self.values[k:]
            if len(rest) < len(expected) and expected[: len(rest)] == rest:
                return found, PLAYING
            return found, "sound at %.3f s that is not %s" % (self.positions[k] / RATE, shown(text))
        if k < len(self.values):
            return found, "sound at %.3f s after them" % (self.positions[k] / RATE)
        return found, None

    def describe(self):
        """The stretches of sound, gaps shorter than a quarter of a second bridged."""
        runs = []
        for at in self.positions:
            if runs and at - runs[-1][1] < RATE // 4:
                runs[-1][1] = at + 1
            else:
                runs.append([at, at + 1])
        return ", ".join("%.3f-%.3f" % (start / RATE, end / RATE) for start, end in runs)

    def quiet_for(self):
        last = self.positions[-1] + 1 if self.positions else 0
        return (self.samples - last) / RATE

    def wait_spoken(self, mark, texts, count, timeout=30, meanwhile=lambda: None):
        """Waits until `count` utterances of `texts` were heard after sample `mark` and the
        program has gone quiet, or something else was heard, or `timeout` passed, calling
        `meanwhile` at each look; gives what Recording.heard gives then, and notes the
        utterances as spoken."""
        deadline = time.monotonic() + timeout
        while True:
            self.update()
            meanwhile()
            found, rest = self.heard(mark, texts)
            if (rest not in (None, PLAYING)
                    or (rest is None and len(found) >= count and self.quiet_for() >= QUIET)
                    or time.monotonic() > deadline):
                self.spoken += found
                return found, rest
            time.sleep(POLL)


def spoken(heard, expected, what):
    """Checks that exactly the texts `expected` were heard, in order, and nothing else."""
    found, rest = heard
    texts = [text for text, _, _ in found]
    check(texts == expected and rest is None,
          "%s (heard %s%s)" % (what, [shown(text) for text in texts],
                               "; then " + rest if rest else ""))


RECORDER_LATENCY = 0.1  # seconds the recorder may hear a sound after the sink played it
# The lines a session's Read Text reads: short, long and middling, so that the line being
# read shows which line it is, and each spoken for a second or more, long enough to be
# looked at on a loaded machine. Without a full stop, two lines spoken as one would be one
# phrase, which sounds otherwise than the two.
READ_TEXT_LINES = ["1777", "Marshmallow, marshmallow, marshmallow", "Summer, summer, summer"]
# Five lines of which Escape, held, stops the reading after the first or so.
ESCAPE_LINES = ["Marshmallow", "Sunflower", "Halloween", "Nevermore", "Yellow"]


def last_looks(recording, heard, looks):
    """For each utterance of `heard` (as Recording.heard gives them), the last of `looks`
    ((from, to, what was seen at some moment in between), in time.monotonic()) taken while
    it was surely still played, or None. The times of the recording are the recorder's,
    which a loaded machine may put a little early, and a screen may lag behind the sound."""
    found = []
    for _, first, end in heard:
        during = [seen for start, stop, seen in looks
                  if recording.time_of(first) <= start
                  and stop <= recording.time_of(end) - RECORDER_LATENCY]
        found.append(during[-1] if during else None)
    return found


def check_stopped_by_escape(recording, heard, lines, pressed):
    """Checks that Escape, down from `pressed` (time.monotonic(), the key's way to the
    program included) until `heard` was heard of `lines`, stopped the reading between two
    lines: some of them heard, in order, and none begun after the key was down."""
    found, rest = heard
    texts = [text for text, _, _ in found]
    # Lines whose playing surely began after the program could see the key down.
    after = [text for text, first, _ in found
             if recording.time_of(first) - RECORDER_LATENCY > pressed]
    check(
        0 < len(texts) < len(lines) and texts == lines[: len(texts)] and rest is None
        and not after,
        "Escape held stops reading %d lines between lines (read %s%s; begun after "
        "Escape went down: %s)" % (len(lines), texts, "; then " + rest if rest else "", after),
    )


def check_exit(velmora, recording, mark):
    """Checks that the program, told to Exit after sample `mark`, says "Goodbye" and ends
    with 0."""
    try:
        code = velmora.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after Exit")
    spoken(recording.wait_spoken(mark, ["Goodbye"], 1), ["Goodbye"], "Exit says goodbye")
    check(code == 0, "Exit ends the program with 0 (%d)" % code)
