"""A private X desktop for driving the real Varnel program from outside.

Starts Xvfb, a D-Bus session bus and the accessibility bus, runs the program on them, and
offers what a user has: the accessibility tree (read through pyatspi), the mouse and the
keyboard (xdotool).  Also the far ends the program talks to: a socat pseudo-terminal pair and
TCP peers on 127.0.0.1.  Every process started here is ended by close(), also after a failure.

Runs on Debian's /usr/bin/python3 (python3-pyatspi).
"""

import ctypes
import importlib
import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
import tty

AT_SPI_LAUNCHERS = (
    "/usr/libexec/at-spi-bus-launcher",
    "/usr/lib/at-spi2-core/at-spi-bus-launcher",
)


class StepFailed(Exception):
    pass


def wait_for(probe, what, timeout=20.0, interval=0.15):
    """Polls probe() until it returns a true value and returns that value.

    Raises StepFailed naming `what` (and the last value seen) when `timeout` passes.
    Exceptions from probe count as "not yet" (the accessibility tree changes under us).
    """
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except StepFailed:
            raise
        except Exception as error:  # noqa: BLE001 - a vanished object is just "not yet"
            last = "%s: %s" % (type(error).__name__, error)
        if time.monotonic() >= deadline:
            raise StepFailed("%s (waited %.0f s; last seen: %r)" % (what, timeout, last))
        time.sleep(interval)


def wait_equal(getter, expected, what, timeout=20.0):
    """Polls getter() until it equals `expected`; on timeout names both values."""
    seen = {}

    def probe():
        seen["value"] = getter()
        return seen["value"] == expected

    try:
        wait_for(probe, what, timeout)
    except StepFailed:
        raise StepFailed("%s: expected %r, got %r" % (what, expected, seen.get("value")))


class Desktop:
    def __init__(self, workdir, width=1280, height=1024):
        self.workdir = workdir
        self.width = width
        self.height = height
        self.procs = []
        self.program = None
        self.atspi = None
        self.peers = []

    # --- processes -------------------------------------------------------------------------

    def _spawn(self, argv, **kwargs):
        # Each child leads its own process group, so close() can end it with whatever it
        # started (at-spi-bus-launcher starts its own bus daemon and the registry).
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def start(self):
        # Orphans of our children (the accessibility bus daemon, the registry) become our
        # children, so close() can reap them instead of leaving zombies behind.
        try:
            ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        except (OSError, AttributeError):
            pass
        for tool in ("Xvfb", "dbus-daemon", "xdotool", "socat"):
            if shutil.which(tool) is None:
                raise StepFailed("%s is missing (scripts/install-deps installs it)" % tool)
        launcher = next((p for p in AT_SPI_LAUNCHERS if os.access(p, os.X_OK)), None)
        if launcher is None:
            raise StepFailed("at-spi-bus-launcher is missing (package at-spi2-core)")

        read_fd, write_fd = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                     "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp", "-noreset",
                     "-dpi", "96"],
                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], 1.0)
            if ready:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
            if time.monotonic() > deadline:
                break
        os.close(read_fd)
        if not number.strip():
            raise StepFailed("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()

        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise StepFailed("the D-Bus session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        os.environ["XDG_RUNTIME_DIR"] = self._runtime_dir()
        self._spawn([launcher, "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # pyatspi connects to the accessibility bus when it is imported, so only now.
        self.atspi = importlib.import_module("pyatspi")

    def _runtime_dir(self):
        path = os.path.join(self.workdir, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def start_program(self, executable, appdata, log_path):
        env = dict(os.environ)
        env.update({
            "APPDATA": appdata,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_SCALE_FACTOR": "1",
            "LC_ALL": "C.UTF-8",
        })
        for name in ("QT_LOGGING_RULES", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"):
            env.pop(name, None)
        self.log = open(log_path, "wb")
        self.program = self._spawn([executable], env=env, stdout=self.log,
                                   stderr=subprocess.STDOUT, cwd=self.workdir)
        return self.program

    def close(self):
        for peer in self.peers:
            peer.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout=5)
            # Whatever the group left behind (bus daemons, the registry) goes too.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if proc.stdout:
                proc.stdout.close()
        self.procs = []
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.05)

    # --- the accessibility tree ------------------------------------------------------------

    def application(self):
        """The program's application object on the accessibility bus (found by its pid)."""
        desktop = self.atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.program.pid:
                    return app
            except Exception:  # noqa: BLE001 - an application that just went away
                continue
        return None

    def wait_application(self, timeout=60):
        def probe():
            if self.program.poll() is not None:
                raise StepFailed("the program ended with exit code %d" % self.program.returncode)
            return self.application()
        return wait_for(probe, "the program on the accessibility bus", timeout)

    # Parts of the tree that never hold what a step looks for, and are slow to walk.
    PRUNED_ROLES = {"combo box", "menu bar", "popup menu", "scroll bar", "table column header",
                    "list"}

    def find_all(self, root, role=None, name=None, showing=False, limit=None, depth=40,
                 prune=True):
        """Every descendant of root with that role name ("push button") and name.

        `name` may be a string (exact) or a function of the name.
        """
        found = []
        stack = [(root, 0)]
        while stack:
            node, level = stack.pop(0)
            try:
                children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            except Exception:  # noqa: BLE001
                continue
            for child in children:
                if child is None:
                    continue
                try:
                    if self._matches(child, role, name, showing):
                        found.append(child)
                        if limit and len(found) >= limit:
                            return found
                except Exception:  # noqa: BLE001
                    continue
                if level < depth:
                    # Items live inside lists and menus: look there when items are sought.
                    seeking_items = role is not None and role.endswith("item")
                    if prune and not seeking_items and \
                            child.getRoleName() in self.PRUNED_ROLES:
                        continue
                    stack.append((child, level + 1))
        return found

    def find(self, root, role=None, name=None, showing=False, depth=40):
        found = self.find_all(root, role, name, showing, limit=1, depth=depth)
        return found[0] if found else None

    def _matches(self, node, role, name, showing):
        if role is not None and node.getRoleName() != role:
            return False
        if name is not None:
            if callable(name):
                if not name(node.name):
                    return False
            elif node.name != name:
                return False
        if showing and not node.getState().contains(self.atspi.STATE_SHOWING):
            return False
        return True

    def wait_find(self, root_fn, role=None, name=None, showing=True, timeout=20, what=None):
        """Waits until a matching object exists under root_fn() and returns it."""
        def probe():
            root = root_fn()
            return self.find(root, role, name, showing) if root is not None else None
        return wait_for(probe, what or "%s %r" % (role or "object", name), timeout)

    def extents(self, node):
        box = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def center(self, node):
        x, y, w, h = self.extents(node)
        return x + w // 2, y + h // 2

    @staticmethod
    def text_of(node):
        text = node.queryText()
        return text.getText(0, -1)

    @staticmethod
    def text_or_empty(node):
        try:
            return node.queryText().getText(0, -1)
        except NotImplementedError:
            return ""

    def states(self, node):
        return node.getState()

    # --- mouse and keyboard ----------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def move_to(self, x, y):
        # No --sync: it waits for a motion event, which never comes when the pointer is
        # already there.
        self.xdotool("mousemove", x, y)
        time.sleep(0.1)

    def click_at(self, x, y, button=1, count=1):
        self.move_to(x, y)
        if count == 1:
            self.xdotool("click", button)
        else:
            self.xdotool("click", "--repeat", count, "--delay", 80, button)
        time.sleep(0.2)

    def click(self, node, button=1, count=1, dx=None, dy=None):
        x, y, w, h = self.extents(node)
        if w <= 0 or h <= 0:
            raise StepFailed("%r has no extents on screen" % node.name)
        px = x + (dx if dx is not None else w // 2)
        py = y + (dy if dy is not None else h // 2)
        self.click_at(px, py, button, count)

    def type_text(self, text):
        self.xdotool("type", "--delay", 60, text)
        time.sleep(0.2)

    def key(self, *keys):
        self.xdotool("key", "--delay", 80, *keys)
        time.sleep(0.2)

    def drag(self, x0, y0, x1, y1):
        self.move_to(x0, y0)
        self.xdotool("mousedown", 1)
        steps = 8
        for i in range(1, steps + 1):
            self.xdotool("mousemove", x0 + (x1 - x0) * i // steps,
                         y0 + (y1 - y0) * i // steps)
            time.sleep(0.05)
        self.xdotool("mouseup", 1)
        time.sleep(0.3)

    def screenshot(self, path, geometry=None):
        """Writes the screen (or an x,y,w,h part of it) to a PNG (ImageMagick's import)."""
        argv = ["import", "-window", "root"]
        if geometry:
            x, y, w, h = geometry
            argv += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
        subprocess.run(argv + [path], check=True, timeout=60)


class SerialPeer:
    """A socat pseudo-terminal pair: the program opens `port_end`, the test uses the far end."""

    def __init__(self, desktop, folder):
        os.makedirs(folder, exist_ok=True)
        self.desktop = desktop
        self.port_end = os.path.join(folder, "port")
        self.far_end = os.path.join(folder, "far")
        self.received = b""
        self.fd = None
        self.plug()
        desktop.peers.append(self)

    def plug(self):
        """Makes the pair (again): a device that comes back at the same path."""
        self.proc = self.desktop._spawn(["socat", "pty,raw,echo=0,link=" + self.port_end,
                                         "pty,raw,echo=0,link=" + self.far_end],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.port_end) and os.path.exists(self.far_end),
                 "the socat pseudo-terminal pair", 20)
        self.fd = os.open(self.far_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def unplug(self):
        """Ends the pair, as when a USB adapter is pulled: both ends and their links go."""
        self.poll()
        self.close()
        self.proc.terminate()
        self.proc.wait(10)
        wait_for(lambda: not os.path.exists(self.port_end), "the pty link to go", 10)

    def poll(self):
        while True:
            ready, _, _ = select.select([self.fd], [], [], 0)
            if not ready:
                return self.received
            try:
                chunk = os.read(self.fd, 4096)
            except BlockingIOError:
                return self.received
            except OSError:  # EIO while the program has its end closed
                return self.received
            if not chunk:
                return self.received
            self.received += chunk

    def send(self, data):
        view = memoryview(data)
        deadline = time.monotonic() + 10
        while view and time.monotonic() < deadline:
            try:
                written = os.write(self.fd, view)
                view = view[written:]
            except BlockingIOError:
                time.sleep(0.01)
        if view:
            raise StepFailed("could not write to the serial far end")

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class TcpPeer:
    """A TCP server on 127.0.0.1 that accepts every connection and records what arrives.

    The network terminal closes and connects again while it sets itself up, so a peer sees
    several connections; the last one still open is the live one.
    """

    def __init__(self, desktop, port=0):
        """`port` 0 takes any free port; a given port falls back to any when it is taken."""
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.server.bind(("127.0.0.1", port))
        except OSError:
            self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = []  # [socket, bytes received, open?]
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        desktop.peers.append(self)

    def _run(self):
        self.server.settimeout(0.1)
        while not self.stopping:
            try:
                conn, _ = self.server.accept()
                conn.setblocking(False)
                with self.lock:
                    self.connections.append([conn, b"", True])
            except (socket.timeout, OSError):
                pass
            with self.lock:
                live = [c for c in self.connections if c[2]]
            for entry in live:
                try:
                    chunk = entry[0].recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                with self.lock:
                    if chunk:
                        entry[1] += chunk
                    else:
                        entry[2] = False
                        entry[0].close()

    def received(self):
        """Everything received over all connections, in order."""
        with self.lock:
            return b"".join(c[1] for c in self.connections)

    def open_count(self):
        with self.lock:
            return sum(1 for c in self.connections if c[2])

    def connection_count(self):
        with self.lock:
            return len(self.connections)

    def send(self, data):
        with self.lock:
            live = [c for c in self.connections if c[2]]
        if not live:
            raise StepFailed("no open connection at the TCP peer")
        live[-1][0].setblocking(True)
        live[-1][0].sendall(data)
        live[-1][0].setblocking(False)

    def close(self):
        self.stopping = True
        self.thread.join(timeout=5)
        with self.lock:
            for conn in self.connections:
                if conn[2]:
                    conn[0].close()
        self.server.close()
