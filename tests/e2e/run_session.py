#!/usr/bin/python3
"""One working session with the real Varnel program, driven only from outside.

Usage: run_session.py PATH/TO/varnel

The program runs on its own Xvfb display with a fresh settings folder that holds one serial
record (its COM port linked to a socat pseudo-terminal) and one TCP record (pointing at a
peer on 127.0.0.1 that this script runs).  Everything is done as a user would: double-clicks
in the navigator, keys typed into the consoles, function keys, the file dialogs, the context
menu and the Terminal menu; what the program shows is read over the accessibility bus.
The far ends, the saved buffer and the rewritten settings file are checked at the end.

Exit code 0 when every step passed, 1 when one failed (the failing step is named).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import Desktop, SerialPeer, StepFailed, TcpPeer, wait_equal, wait_for  # noqa: E402

OVERALL_TIMEOUT = int(os.environ.get("VARNEL_E2E_TIMEOUT", "480"))
TWIPS_PER_PIXEL = 15  # the program runs at 96 logical DPI on Xvfb

SERIAL_NAME = "Bench supply"
REMOTE_NAME = "Remote board"
REMOTE_COM_NUMBER = 12
TCP_NAME = "Lab PLC"
NEW_NAME = "Scratch"
COM_NUMBER = 7
SPARE_COM_NUMBER = 9

SEND_FILE_BYTES = b"file line 1\r\nsecond\x00line\xff\r\n"


class Session:
    def __init__(self, executable):
        self.executable = executable
        self.work = tempfile.mkdtemp(prefix="varnel-e2e-")
        self.appdata = os.path.join(self.work, "appdata")
        self.settings_folder = os.path.join(self.appdata, "Varnel")
        self.ini_path = os.path.join(self.settings_folder, "varnel.ini")
        self.desk = Desktop(self.work)
        self.results = []

    # --- bookkeeping -----------------------------------------------------------------------

    def step(self, title, action):
        started = time.monotonic()
        print("-- %s" % title, flush=True)
        try:
            action()
        except StepFailed as failure:
            self.results.append((title, "FAILED", str(failure)))
            print("   FAILED: %s" % failure, flush=True)
            raise
        except Exception as error:
            self.results.append((title, "FAILED", repr(error)))
            print("   FAILED with an error:", flush=True)
            traceback.print_exc()
            raise StepFailed(title) from error
        self.results.append((title, "ok", "%.1f s" % (time.monotonic() - started)))
        print("   ok (%.1f s)" % (time.monotonic() - started), flush=True)

    # --- helpers over the accessibility tree ------------------------------------------------

    def app(self):
        return self.desk.application()

    def main_frame(self):
        app = self.app()
        if app is None:
            return None
        for frame in self.desk.find_all(app, role="frame", depth=0):
            if frame.name == "Varnel" or frame.name.startswith("Varnel V"):
                if self.desk.find(frame, role="tree", name="tvwNavigator", depth=3) is not None:
                    return frame
        return None

    def navigator(self):
        frame = self.main_frame()
        return self.desk.find(frame, role="tree", name="tvwNavigator", depth=3) if frame else None

    def node(self, text):
        tree = self.navigator()
        return self._node_in(tree, text) if tree is not None else None

    def _node_in(self, tree, text):
        for role in ("table cell", "tree item"):
            found = self.desk.find(tree, role=role, name=text)
            if found is not None:
                return found
        return None

    def node_texts(self):
        tree = self.navigator()
        texts = []
        for role in ("table cell", "tree item"):
            texts += [n.name for n in self.desk.find_all(tree, role=role)]
        return texts

    def mdi_area(self):
        frame = self.main_frame()
        return self.desk.find(frame, name="mdiArea", depth=3) if frame else None

    def terminal(self, caption):
        """The terminal window with that caption (a window in the MDI area that holds a
        console)."""
        area = self.mdi_area()
        if area is None:
            return None
        for candidate in self.desk.find_all(area, name=caption, depth=1):
            if self.desk.find(candidate, name="txtTerminal", depth=3) is not None:
                return candidate
        return None

    def console_text(self, caption):
        window = self.terminal(caption)
        if window is None:
            return None
        console = self.desk.find(window, name="txtTerminal", depth=3)
        return self.desk.text_of(console)

    def status_text(self, caption):
        window = self.terminal(caption)
        if window is None:
            return ""
        bar = self.desk.find(window, role="status bar", depth=3)
        if bar is None:
            return ""
        parts = []
        for node in [bar] + self.desk.find_all(bar):
            parts += [node.name, node.description, self.desk.text_or_empty(node)]
        return " ".join(p for p in parts if p and p != "sbrTerminal")

    def wait_status(self, caption, predicate, what, timeout=30):
        return wait_for(lambda: (lambda s: s if predicate(s) else None)(self.status_text(caption)),
                        what, timeout)

    def click_console(self, caption):
        """Brings a terminal window to the front (a double-click on its navigator node) and
        clicks into its console."""
        self.desk_wait(lambda: self.terminal(caption), "terminal window %r" % caption)
        self.open_from_navigator(caption)
        wait_for(lambda: self._is_active(caption), "%r to be the active window" % caption)
        window = self.terminal(caption)
        console = self.desk.find(window, name="txtTerminal", depth=3)
        self.desk.click(console)
        return console

    def _is_active(self, caption):
        window = self.terminal(caption)
        return window is not None and window.getState().contains(self.desk.atspi.STATE_FOCUSED)

    def desk_wait(self, probe, what, timeout=30):
        return wait_for(probe, what, timeout)

    def open_from_navigator(self, text):
        item = self.desk_wait(lambda: self.node(text), "navigator node %r" % text)
        self.desk.click(item)
        self.desk.click(item, count=2)

    def push_button(self, root, names):
        for name in names:
            button = self.desk.find(root, role="push button", name=name, showing=True)
            if button is not None:
                return button
        return None

    def top_level(self, predicate):
        """A top-level window of the program (dialog, message box) matching predicate."""
        app = self.app()
        if app is None:
            return None
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and predicate(window):
                return window
        return None

    def file_dialog(self, title):
        return self.top_level(lambda w: w.name == title and
                              self.desk.find(w, role="text", showing=True) is not None)

    def answer_file_dialog(self, title, path):
        dialog = self.desk_wait(lambda: self.file_dialog(title), "the %r file dialog" % title)
        # The file name box is the text field that holds the keyboard focus when the dialog
        # opens; typing a full path and Enter picks the file.
        field = self.desk_wait(lambda: self._file_name_field(dialog), "the file name field")
        self.desk.click(field)
        self.desk.key("ctrl+a")
        self.desk.type_text(path)
        self.desk.key("Return")
        wait_for(lambda: self.file_dialog(title) is None, "the %r dialog to close" % title)

    def _file_name_field(self, dialog):
        fields = self.desk.find_all(dialog, role="text", showing=True)
        for field in fields:
            if field.name.replace("&", "") in ("File name:", "fileNameEdit"):
                return field
        for field in fields:
            if field.getState().contains(self.desk.atspi.STATE_FOCUSED):
                return field
        return None

    # --- the scenario ---------------------------------------------------------------------

    def run(self):
        self.step("start a private desktop (Xvfb, session bus, accessibility bus)",
                  self.desk.start)
        self.step("prepare the settings folder, a serial pty pair and two TCP peers",
                  self.prepare)
        self.step("start varnel; the navigator lists the stored records", self.start_program)
        self.step("open the serial record from the navigator", self.open_serial)
        self.step("open the TCP record from the navigator", self.open_tcp)
        self.step("type a line into each terminal; the far ends get it with their line ends",
                  self.type_lines)
        self.step("lines sent from the far ends appear in the consoles", self.receive_lines)
        self.step("Ctrl+Shift+F opens the find bar in the TCP terminal; a word typed is "
                  "counted \"1 of 2\", Enter goes to the next; Esc closes it; nothing is sent",
                  self.find_in_console)
        self.step("Options > Highlight rules...: a rule added (Add, a pattern, OK) is there "
                  "when the dialog opens again", self.add_highlight_rule)
        self.step("Options > Hex view shows the serial bytes; a hex send line reaches the pty",
                  self.hex_view_and_send_line)
        self.step("Options > Plot beside the serial console: label:value lines from the pty "
                  "name the channels in its legend", self.plot_legend)
        self.step("F2 creates a new Ethernet terminal through the Open port dialog",
                  self.create_terminal)
        self.step("Options > Listen for connections: the port in use says so; on a free port a "
                  "client is announced, its line shows and it gets what is typed; off again",
                  self.listen_for_connections)
        self.step("F3 saves the serial terminal's buffer to a file", self.save_buffer)
        self.step("the serial pty goes away and comes back; the terminal shows both and "
                  "gets data sent after the return", self.unplug_and_replug)
        self.step("921600 typed into the speed list reaches the pty's termios",
                  self.fast_speed)
        self.step("Options > Start log... logs what the serial terminal receives until "
                  "Stop log", self.log_to_file)
        self.step("F4 sends a small file to the TCP terminal", self.send_file)
        self.step("delete the new terminal from the navigator's context menu",
                  self.delete_terminal)
        self.step("the Ports menu lists both windows and activates the picked one; F5 clears it",
                  self.ports_menu_and_clear)
        self.step("a serial terminal on COM12, a port behind ser2net (RFC 2217), talks to its "
                  "board both ways", self.remote_serial)
        self.step("Options > Rules...: a rule made in the dialog answers \"login:\" on the "
                  "serial pty, and `varnel ctl expect` sees the device's reply",
                  self.rule_and_ctl)
        self.step("move the serial window, note the geometry, and exit from the menu",
                  self.exit_program)
        self.step("the far ends received exactly what was sent", self.check_far_ends)
        self.step("the saved buffer holds the console text byte for byte", self.check_saved)
        self.step("the settings file was rewritten with the remaining records",
                  self.check_settings)
        self.step("the extras file keeps the TCP terminal's highlight rule",
                  self.check_highlight_kept)

    def prepare(self):
        os.makedirs(os.path.join(self.settings_folder, "ports"))
        self.serial = SerialPeer(self.desk, os.path.join(self.work, "pty"))
        os.symlink(self.serial.port_end,
                   os.path.join(self.settings_folder, "ports", "COM%d" % COM_NUMBER))
        # A second pty pair that no terminal uses: the Open port dialog lists it.
        self.spare = SerialPeer(self.desk, os.path.join(self.work, "pty-spare"))
        os.symlink(self.spare.port_end,
                   os.path.join(self.settings_folder, "ports", "COM%d" % SPARE_COM_NUMBER))
        # A board behind an RFC 2217 server (ser2net on 127.0.0.1), as COM12.
        self.remote = SerialPeer(self.desk, os.path.join(self.work, "pty-remote"))
        self.remote_port = self.start_ser2net(self.remote.port_end)
        with open(os.path.join(self.settings_folder, "ports",
                               "COM%d.rfc2217" % REMOTE_COM_NUMBER), "w") as mapping:
            mapping.write("127.0.0.1:%d\n" % self.remote_port)
        self.tcp = TcpPeer(self.desk)
        self.tcp_new = TcpPeer(self.desk)
        self.serial_record = ("SERIAL|%s|COM%d|9600|8|1|NONE|NONE|ASCII <CR+LF>|ASCII <CR+LF>|1"
                              "|-1|-1|-1|-1|0" % (SERIAL_NAME, COM_NUMBER))
        # The TCP window opens lower right of the serial one, so both show at once.
        self.tcp_record = ("ETHERNET|%s|TCP|127.0.0.1|%d|ASCII <LF>|ASCII <LF>|0|1500|3000|-1|-1|0"
                           % (TCP_NAME, self.tcp.port))
        self.remote_record = ("SERIAL|%s|COM%d|9600|8|1|NONE|NONE|ASCII <CR+LF>|ASCII <CR+LF>|0"
                              "|-1|-1|-1|-1|0" % (REMOTE_NAME, REMOTE_COM_NUMBER))
        lines = ["[MainWindow]", "Top=-1", "Left=-1", "Width=-1", "Height=-1", "State=0", "",
                 "[Terminals]", "Count=3", "Terminal0=" + self.serial_record,
                 "Terminal1=" + self.tcp_record, "Terminal2=" + self.remote_record]
        with open(self.ini_path, "wb") as ini:
            ini.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))

    def start_ser2net(self, device):
        program = shutil.which("ser2net") or "/usr/sbin/ser2net"
        if not os.path.exists(program):
            raise StepFailed("ser2net is not installed (scripts/install-deps installs it)")
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        config = os.path.join(self.work, "ser2net.yaml")
        with open(config, "w") as out:
            out.write("connection: &remoteboard\n"
                      "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                      "  connector: serialdev,%s,9600n81,local\n" % (port, device))
        self.desk._spawn([program, "-n", "-u", "-c", config,
                          "-P", os.path.join(self.work, "ser2net.pid")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = "0100007F:%04X" % port

        def listening():
            with open("/proc/net/tcp") as table:
                return any(len(row.split()) > 3 and row.split()[1] == local
                           and row.split()[3] == "0A" for row in table)
        wait_for(listening, "ser2net listening on 127.0.0.1:%d" % port, 20)
        return port

    def remote_serial(self):
        self.open_from_navigator(REMOTE_NAME)
        wait_for(lambda: self.terminal(REMOTE_NAME), "the remote serial terminal window", 30)
        status = self.wait_status(REMOTE_NAME,
                                  lambda s: "PORT:OPEN" in s and "connecting" not in s,
                                  "the remote serial status to say PORT:OPEN")
        print("   status: %s" % status)
        self.click_console(REMOTE_NAME)
        self.desk.type_text("remote hello")
        self.desk.key("Return")
        wait_equal(self.remote.poll, b"remote hello\r\n", "the board behind ser2net")
        self.remote.send(b"from the board\r\n")
        wait_for(lambda: "from the board" in (self.console_text(REMOTE_NAME) or ""),
                 "the board's line in the remote console")
        # The serial window to the front again, where the next step takes it by its title bar.
        self.click_console(SERIAL_NAME)

    def start_program(self):
        self.desk.start_program(self.executable, self.appdata,
                                os.path.join(self.work, "varnel.log"))
        self.desk.wait_application()
        frame = wait_for(self.main_frame, "the main window \"Varnel V...\"", 60)
        print("   main window: %r at %r" % (frame.name, self.desk.extents(frame)))
        title = subprocess.run(["xdotool", "search", "--classname", "^varnel$",
                                "getwindowname", "%@"], capture_output=True, text=True).stdout
        if "Varnel V" not in title:
            raise StepFailed("no window titled \"Varnel V...\" (titles: %r)" % title)
        for text in ("Serial", "Ethernet", SERIAL_NAME, TCP_NAME):
            wait_for(lambda: self.node(text), "navigator node %r" % text, 30)
        # The settings lines show once a terminal node is expanded (Right key), and go with
        # Left again.
        for name, lines in ((SERIAL_NAME, ["Port: COM%d" % COM_NUMBER, "Speed: 9600",
                                           "Mode TX: ASCII <CR+LF>", "Local echo: 1"]),
                            (TCP_NAME, ["Protocol: TCP", "IP: 127.0.0.1",
                                        "Port: %d" % self.tcp.port, "Local Echo: 0"])):
            self.desk.click(self.node(name))
            self.desk.key("Right")
            for text in lines:
                wait_for(lambda: self.node(text), "navigator line %r under %r" % (text, name))
            self.desk.key("Left")
            wait_for(lambda: self.node(lines[0]) is None, "%r to fold again" % name)
        if self.terminal(SERIAL_NAME) or self.terminal(TCP_NAME):
            raise StepFailed("a terminal window opened at start-up")

    def open_serial(self):
        self.open_from_navigator(SERIAL_NAME)
        wait_for(lambda: self.terminal(SERIAL_NAME), "the serial terminal window", 30)
        status = self.wait_status(SERIAL_NAME, lambda s: "PORT:OPEN" in s,
                                  "the serial status to say PORT:OPEN")
        print("   status: %s" % status)
        expected = "COM%d,9600,N,8,1,0,TX:ASCII <CR+LF>,RX:ASCII <CR+LF>,1,PORT:OPEN" % COM_NUMBER
        if expected not in status:
            raise StepFailed("serial status %r does not hold %r" % (status, expected))

    def open_tcp(self):
        self.open_from_navigator(TCP_NAME)
        wait_for(lambda: self.terminal(TCP_NAME), "the TCP terminal window", 30)
        status = self.wait_status(TCP_NAME, lambda s: s.endswith("Connected"),
                                  "the TCP status to say Connected")
        print("   status: %s" % status)
        expected = "TCP,127.0.0.1,%d,Connected" % self.tcp.port
        if expected not in status:
            raise StepFailed("TCP status %r does not hold %r" % (status, expected))
        wait_for(lambda: self.tcp.open_count() >= 1, "a connection at the TCP peer")

    def type_lines(self):
        self.click_console(SERIAL_NAME)
        self.desk.type_text("hello serial")
        self.desk.key("Return")
        wait_equal(self.serial.poll, b"hello serial\r\n", "the serial far end (TX mode CR+LF)")
        # Local echo is on for the serial record: the typed line shows in its console.
        wait_for(lambda: self.console_text(SERIAL_NAME) == "hello serial\r\n"
                 or self.console_text(SERIAL_NAME) == "hello serial\n",
                 "the echoed line in the serial console")

        self.click_console(TCP_NAME)
        self.desk.type_text("hello tcp")
        self.desk.key("Return")
        wait_equal(self.tcp.received, b"hello tcp\n", "the TCP peer (TX mode LF)")
        # Local echo is off for the TCP record: nothing typed shows.
        time.sleep(0.5)
        if self.console_text(TCP_NAME) != "":
            raise StepFailed("the TCP console shows %r with local echo off"
                             % self.console_text(TCP_NAME))

    def receive_lines(self):
        self.serial.send(b"from device\r\nsecond line\r\n")
        wait_equal(lambda: self._lines(SERIAL_NAME),
                   ["hello serial", "from device", "second line", ""],
                   "the serial console's lines")
        self.tcp.send(b"from peer\nnext\n")
        wait_equal(lambda: self._lines(TCP_NAME), ["from peer", "next", ""],
                   "the TCP console's lines")

    def find_in_console(self):
        self.tcp.send(b"alpha one\nbeta two\nalpha three\n")
        wait_for(lambda: "alpha three" in (self.console_text(TCP_NAME) or ""),
                 "the alpha lines in the TCP console")
        before = self.tcp.received()
        self.click_console(TCP_NAME)
        self.desk.key("ctrl+shift+f")
        box = self.desk.wait_find(lambda: self.terminal(TCP_NAME), role="text", name="Find",
                                  what="the find bar's box")
        self.desk.type_text("alpha")
        self.desk.wait_find(lambda: self.terminal(TCP_NAME), role="label", name="1 of 2",
                            what="the count \"1 of 2\"")
        self.desk.key("Return")
        self.desk.wait_find(lambda: self.terminal(TCP_NAME), role="label", name="2 of 2",
                            what="the count \"2 of 2\" after Enter")
        self.desk.key("Escape")
        wait_for(lambda: self.desk.find(self.terminal(TCP_NAME), role="text", name="Find",
                                        showing=True) is None, "the find bar to close")
        del box
        time.sleep(0.5)
        if self.tcp.received() != before:
            raise StepFailed("the TCP peer got %r from the find keys"
                             % self.tcp.received()[len(before):])

    def _rules_dialog(self):
        return self.top_level(lambda w: w.name == "Highlight rules")

    def add_highlight_rule(self):
        self.click_console(TCP_NAME)
        self.options_item("Highlight rules...")
        dialog = wait_for(self._rules_dialog, "the \"Highlight rules\" dialog")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="Add",
                                            what="the Add button"))
        time.sleep(0.3)  # the new row's pattern opens for typing
        self.desk.type_text("alpha")
        self.desk.key("Return")
        self.desk.wait_find(lambda: dialog, role="table cell", name="alpha",
                            what="the typed pattern in the table")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="OK"))
        wait_for(lambda: self._rules_dialog() is None, "the dialog to close")
        # Opened again, it shows the rule.
        self.options_item("Highlight rules...")
        dialog = wait_for(self._rules_dialog, "the dialog again")
        self.desk.wait_find(lambda: dialog, role="table cell", name="alpha",
                            what="the rule in the dialog opened again")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="Cancel"))
        wait_for(lambda: self._rules_dialog() is None, "the dialog to close again")

    def check_highlight_kept(self):
        import json
        path = os.path.join(self.settings_folder, "varnel-extras.json")
        with open(path, "rb") as extras:
            data = json.loads(extras.read().decode("utf-8"))
        entries = [e for e in data.get("terminals", []) if e.get("name") == TCP_NAME]
        if len(entries) != 1:
            raise StepFailed("no single entry for %r in the extras: %r" % (TCP_NAME, data))
        rules = entries[0].get("highlights", [])
        if [r.get("pattern") for r in rules] != ["alpha"]:
            raise StepFailed("the TCP terminal's rules are %r" % rules)
        for name, entry in ((e.get("name"), e) for e in data.get("terminals", [])):
            if name != TCP_NAME and "highlights" in entry:
                raise StepFailed("%r has rules too: %r" % (name, entry))

    def _automation_dialog(self):
        return self.top_level(lambda w: w.name == "Rules")

    def rule_and_ctl(self):
        self.click_console(SERIAL_NAME)
        self.options_item("Rules...")
        dialog = wait_for(self._automation_dialog, "the \"Rules\" dialog")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="Add",
                                            what="the Add button"))
        time.sleep(0.3)  # the new rule's pattern opens for typing
        self.desk.type_text("login:")
        self.desk.key("Return")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button",
                                            name="Add action", what="the Add action button"))
        time.sleep(0.3)  # the new action's text opens for typing; it sends by default
        self.desk.type_text("root\\r")
        self.desk.key("Return")
        self.desk.wait_find(lambda: dialog, role="table cell", name="root\\r",
                            what="the answer in the actions table")
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="OK"))
        wait_for(lambda: self._automation_dialog() is None, "the dialog to close")
        self.wait_status(SERIAL_NAME, lambda s: "Rules on: 1" in s, "\"Rules on: 1\"")

        before = self.serial.poll()
        env = dict(os.environ, APPDATA=self.appdata)
        env.pop("DISPLAY", None)  # a script needs no display
        expect = subprocess.Popen([self.executable, "ctl", "expect", SERIAL_NAME,
                                   "^Welcome (\\w+)$", "--timeout", "20"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.serial.send(b"\r\nlogin:")
            wait_equal(lambda: self.serial.poll()[len(before):], b"root\r",
                       "the rule's answer at the serial far end")
            # The device greets until the script has seen it: the expect waits for what arrives
            # after it asked, whenever that was.
            deadline = time.monotonic() + 20
            while expect.poll() is None and time.monotonic() < deadline:
                self.serial.send(b"Welcome root\r\n")
                time.sleep(0.5)
            out, err = expect.communicate(timeout=10)
        finally:
            if expect.poll() is None:
                expect.kill()
        print("   varnel ctl expect: exit %s, %r %r" % (expect.returncode, out, err))
        if expect.returncode != 0 or out.strip() != b"Welcome root":
            raise StepFailed("varnel ctl expect gave exit %s, %r %r"
                             % (expect.returncode, out, err))
        listed = subprocess.run([self.executable, "ctl", "list"], env=env, capture_output=True,
                                timeout=20)
        if listed.returncode != 0 or SERIAL_NAME.encode() not in listed.stdout:
            raise StepFailed("varnel ctl list gave exit %s, %r" % (listed.returncode,
                                                                   listed.stdout))
        self.click_console(SERIAL_NAME)

    def options_item(self, name):
        options = self.menu("Options")
        self.desk.click(options)
        item = self.desk.wait_find(lambda: options, role="menu item", name=name,
                                   what="%r in the Options menu" % name)
        self.desk.click(item)

    def hex_view_and_send_line(self):
        self.click_console(SERIAL_NAME)
        self.options_item("Hex view")
        self.serial.send(b"Hello\r\n")
        wait_for(lambda: "48 65 6C 6C 6F 0D 0A" in (self.console_text(SERIAL_NAME) or ""),
                 "the hex row of \"Hello\\r\\n\" in the serial console")
        print("   %s" % self.console_text(SERIAL_NAME).splitlines()[-1])
        # F9 shows the send line and puts the cursor there; Tab reaches its mode list.
        self.desk.key("F9")
        line = self.desk.wait_find(lambda: self.terminal(SERIAL_NAME), role="text",
                                   name="Send line", what="the send line")
        self.desk.key("Tab")
        self.desk.key("Down")
        self.desk.key("shift+Tab")
        self.desk.type_text("01 03 00 0A")
        self.desk.key("Return")
        wait_equal(self.serial.poll, b"hello serial\r\n\x01\x03\x00\x0a",
                   "the hex bytes at the serial far end")
        del line
        self.options_item("Text view")
        wait_for(lambda: "Hello" in (self.console_text(SERIAL_NAME) or "")
                 and "48 65" not in (self.console_text(SERIAL_NAME) or ""),
                 "the text view back in the serial console")

    def plot_legend(self):
        self.click_console(SERIAL_NAME)
        self.options_item("Plot")
        self.serial.send(b"temp:21.5 hum:40\r\ntemp:22 hum:41.5\r\n")
        for name in ("temp", "hum"):
            self.desk.wait_find(lambda: self.terminal(SERIAL_NAME), role="check box", name=name,
                                what="the plot's legend entry %r" % name)
        wait_for(lambda: "hum:41.5" in (self.console_text(SERIAL_NAME) or ""),
                 "the lines in the serial console beside the plot")
        # Hidden again: the console takes its whole width back.
        self.click_console(SERIAL_NAME)
        self.options_item("Plot")
        wait_for(lambda: self.desk.find(self.terminal(SERIAL_NAME), role="check box",
                                        name="temp", showing=True) is None,
                 "the plot gone from the serial window")

    def unplug_and_replug(self):
        self.click_console(SERIAL_NAME)
        self.serial.unplug()
        status = self.wait_status(SERIAL_NAME,
                                  lambda s: "PORT:CLOSED" in s and "waiting for it to come back" in s,
                                  "the serial status to show the device gone")
        print("   gone: %s" % status)
        self.serial.plug()
        status = self.wait_status(SERIAL_NAME,
                                  lambda s: "PORT:OPEN" in s and "the device came back" in s,
                                  "the serial status to show the device back")
        print("   back: %s" % status)
        self.serial.send(b"after return\r\n")
        wait_for(lambda: "after return\n" in (self.console_text(SERIAL_NAME) or "").replace("\r\n", "\n"),
                 "the line sent after the return in the serial console")

    def _set_speed(self, current, text):
        # A list reads as its chosen entry over the accessibility bus.
        box = self.desk.wait_find(lambda: self.terminal(SERIAL_NAME), role="combo box",
                                  name=current, what="the serial speed list at %s" % current)
        self.desk.click(box)
        self.desk.key("ctrl+a")
        self.desk.type_text(text)
        self.desk.key("Return")
        return self.wait_status(SERIAL_NAME,
                                lambda s: ("COM%d,%s,N,8,1" % (COM_NUMBER, text)) in s
                                and "PORT:OPEN" in s,
                                "the serial status at %s" % text)

    def fast_speed(self):
        self.click_console(SERIAL_NAME)
        print("   status: %s" % self._set_speed("9600", "921600"))
        fd = os.open(self.serial.port_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attributes = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        if attributes[4] != termios.B921600 or attributes[5] != termios.B921600:
            raise StepFailed("the pty runs at speed codes %r/%r, not B921600"
                             % (attributes[4], attributes[5]))
        self._set_speed("921600", "9600")

    def log_to_file(self):
        self.click_console(SERIAL_NAME)
        log_path = os.path.join(self.work, "serial.log")
        self.options_item("Start log...")
        self.answer_file_dialog("Log to file", log_path)
        self.wait_status(SERIAL_NAME, lambda s: "Log: serial.log" in s,
                         "the log panel in the serial status bar")
        self.serial.send(b"logged line 1\r\nlogged \xff line 2\r\n")
        wait_for(lambda: "logged" in (self.console_text(SERIAL_NAME) or "")
                 and "line 2" in (self.console_text(SERIAL_NAME) or ""),
                 "the logged lines in the serial console")
        self.options_item("Stop log")
        self.serial.send(b"not logged\r\n")
        wait_for(lambda: "not logged" in (self.console_text(SERIAL_NAME) or ""),
                 "the line after the stop in the serial console")
        time.sleep(1.5)  # longer than a log waits before it writes
        with open(log_path, "rb") as log:
            data = log.read()
        if data != b"logged line 1\r\nlogged \xff line 2\r\n":
            raise StepFailed("the log file holds %r" % data)

    def _port_entries(self, dialog):
        for box in self.desk.find_all(dialog, role="combo box"):
            entries = [item.name for item in self.desk.find_all(box, role="list item")]
            if entries and all(e.startswith("COM") or e == "NONE" for e in entries):
                return entries
        return None

    def _lines(self, caption):
        text = self.console_text(caption)
        if text is None:
            return None
        return text.replace("\r\n", "\n").split("\n")

    def create_terminal(self):
        self.click_console(TCP_NAME)
        self.desk.key("F2")
        dialog = wait_for(lambda: self.top_level(lambda w: w.name == "Open new port"),
                          "the \"Open new port\" dialog", 60)
        # A combo box is named after its current entry, so the port list is the one whose
        # entries are COM ports.
        entries = wait_for(lambda: self._port_entries(dialog), "the Port: list")
        print("   ports listed: %s" % ", ".join(entries))
        if "COM%d" % SPARE_COM_NUMBER not in entries:
            raise StepFailed("the linked port COM%d is not listed (%r)"
                             % (SPARE_COM_NUMBER, entries))
        if "COM%d" % COM_NUMBER in entries:
            raise StepFailed("COM%d is offered although the serial terminal holds it open"
                             % COM_NUMBER)
        # It is shown all the same, greyed, with who holds it.
        held = [e for e in entries if e.startswith("COM%d (in use by " % COM_NUMBER)]
        if not held or "varnel (PID %d)" % self.desk.program.pid not in held[0]:
            raise StepFailed("COM%d is not shown as in use by this Varnel (%r)"
                             % (COM_NUMBER, entries))
        name = self.desk.wait_find(lambda: dialog, name="Name:", role="text",
                                   what="the Name: box")
        self.desk.click(name)
        self.desk.type_text(NEW_NAME)
        ethernet = self.desk.wait_find(lambda: dialog, role="radio button", name="Ethernet port")
        self.desk.click(ethernet)
        address = self.desk.wait_find(lambda: dialog, role="text", name="IP address:",
                                      what="the IP address: box")
        self.desk.click(address)
        self.desk.type_text("127.0.0.1")
        port = self.desk.wait_find(lambda: dialog, role="text", name="Port number:",
                                   what="the Port number: box")
        self.desk.click(port)
        self.desk.type_text(str(self.tcp_new.port))
        self.desk.click(self.desk.wait_find(lambda: dialog, role="push button", name="OK"))
        wait_for(lambda: self.top_level(lambda w: w.name == "Open new port") is None,
                 "the dialog to close")
        wait_for(lambda: self.node(NEW_NAME), "the new node in the navigator")
        wait_for(lambda: self.terminal(NEW_NAME), "the new terminal window")
        self.wait_status(NEW_NAME, lambda s: s.endswith("Connected"),
                         "the new terminal to connect")
        wait_for(lambda: self.tcp_new.open_count() >= 1, "a connection at the second peer")
        # Local echo is on by default in the dialog; CR is the default TX line end.
        self.click_console(NEW_NAME)
        self.desk.type_text("scratch")
        self.desk.key("Return")
        wait_equal(self.tcp_new.received, b"scratch\r", "the second peer (TX mode CR)")
        wait_equal(lambda: self._lines(NEW_NAME), ["scratch", ""], "the echo in the console")

    def listen_for_connections(self):
        self.click_console(NEW_NAME)
        self.options_item("Listen for connections")
        # The second peer holds the terminal's port.
        self.wait_status(NEW_NAME, lambda s: ("TCP server,127.0.0.1,%d,Error" % self.tcp_new.port)
                         in s and "in use" in s, "the port-in-use status")
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        free = probe.getsockname()[1]
        probe.close()
        window = self.terminal(NEW_NAME)
        box = self.desk.wait_find(lambda: window, role="text", name="Port number:",
                                  what="the terminal's Port number: box")
        self.desk.click(box)
        self.desk.key("ctrl+a")
        self.desk.type_text(str(free))
        self.wait_status(NEW_NAME, lambda s: ("TCP server,127.0.0.1,%d,Listening,no clients"
                                              % free) in s, "listening on the free port")
        client = socket.create_connection(("127.0.0.1", free), timeout=10)
        try:
            mark = "[client 127.0.0.1:%d connected]" % client.getsockname()[1]
            self.wait_status(NEW_NAME, lambda s: "1 client: 127.0.0.1:%d"
                             % client.getsockname()[1] in s, "the client in the status")
            client.sendall(b"from client\r\n")
            wait_for(lambda: mark + "\nfrom client" in (self.console_text(NEW_NAME) or ""),
                     "the client's mark and line in the console")
            self.click_console(NEW_NAME)
            self.desk.type_text("ok")
            self.desk.key("Return")
            got = b""
            while not got.endswith(b"ok\r"):
                chunk = client.recv(64)
                if not chunk:
                    break
                got += chunk
            if got != b"ok\r":
                raise StepFailed("the client got %r" % got)
            # Off again: the client is let go and the terminal is a client once more.
            self.options_item("Listen for connections")
            client.settimeout(10)
            if client.recv(64) != b"":
                raise StepFailed("the client was not let go")
            self.wait_status(NEW_NAME, lambda s: s.startswith("TCP,127.0.0.1,%d," % free),
                             "the client status again")
        finally:
            client.close()

    def save_buffer(self):
        self.saved_path = os.path.join(self.work, "serial buffer.txt")
        self.click_console(SERIAL_NAME)
        self.desk.key("F3")
        self.answer_file_dialog("Save Buffer", self.saved_path)
        wait_for(lambda: os.path.exists(self.saved_path), "the saved file")

    def send_file(self):
        source = os.path.join(self.work, "to send.bin")
        with open(source, "wb") as out:
            out.write(SEND_FILE_BYTES)
        before = self.tcp.received()
        self.click_console(TCP_NAME)
        self.desk.key("F4")
        self.answer_file_dialog("Send File", source)
        wait_equal(self.tcp.received, before + SEND_FILE_BYTES, "the TCP peer after the send")
        wait_for(lambda: self.top_level(lambda w: w.name == "Send File") is None,
                 "the progress window to close")

    def delete_terminal(self):
        item = wait_for(lambda: self.node(NEW_NAME), "the node to delete")
        self.desk.click(item)
        self.desk.click(item, button=3)
        entry = self.desk.wait_find(lambda: self.app(), role="menu item",
                                    name="Delete Terminal", what="the Delete Terminal entry")
        self.desk.click(entry)
        box = wait_for(lambda: self.top_level(
            lambda w: w.name == "Varnel" and w.getRoleName() in ("alert", "dialog")),
            "the delete question titled \"Varnel\"")
        question = "Delete terminal: " + NEW_NAME
        wait_for(lambda: self.desk.find(box, name=question) is not None,
                 "the question %r (texts seen: %r)"
                 % (question, [n.name for n in self.desk.find_all(box, role="label")]))
        yes = wait_for(lambda: self.push_button(box, ("Yes", "&Yes")), "the Yes button")
        self.desk.click(yes)
        wait_for(lambda: self.node(NEW_NAME) is None, "the node to go")
        wait_for(lambda: self.terminal(NEW_NAME) is None, "the window to close")
        wait_for(lambda: self.tcp_new.open_count() == 0, "the second peer's connection to end")

    def exit_program(self):
        window = self.terminal(SERIAL_NAME)
        frame = self.main_frame()
        # Drag the serial window by its title bar, so that its stored place is not the default.
        x, y, w, h = self.desk.extents(window)
        self.desk.drag(x + w // 2, y + 8, x + w // 2 + 90, y + 8 + 45)
        wait_for(lambda: self.desk.extents(self.terminal(SERIAL_NAME))[0] != x,
                 "the serial window to move")
        self.geometry = {}
        area = self._mdi_area(frame)
        for caption in (SERIAL_NAME, TCP_NAME):
            wx, wy, ww, wh = self.desk.extents(self.terminal(caption))
            ax, ay = self.desk.extents(area)[:2] if area is not None else (None, None)
            self.geometry[caption] = (wx - ax if ax is not None else None,
                                      wy - ay if ay is not None else None, ww, wh)
        self.main_geometry = self.desk.extents(frame)
        print("   windows at exit (pixels, relative to the MDI area): %r" % self.geometry)
        menu = self.menu("Terminal")
        self.desk.click(menu)
        entry = self.desk.wait_find(lambda: menu, role="menu item", name="Exit",
                                    what="the Exit entry")
        self.desk.click(entry)
        wait_for(lambda: self.desk.program.poll() is not None, "the program to end", 30)
        if self.desk.program.returncode != 0:
            raise StepFailed("varnel ended with exit code %d" % self.desk.program.returncode)

    def menu(self, title):
        bar = self.desk.find(self.main_frame(), role="menu bar", depth=2)
        return self.desk.find(bar, role="menu item", name=title, depth=1)

    def ports_menu_and_clear(self):
        self.click_console(TCP_NAME)
        ports = self.menu("Ports")
        self.desk.click(ports)
        for caption in (SERIAL_NAME, TCP_NAME):
            self.desk.wait_find(lambda: ports, role="menu item", name=caption,
                                what="%r in the Ports menu" % caption)
        entry = self.desk.find(ports, role="menu item", name=SERIAL_NAME, showing=True)
        self.desk.click(entry)
        wait_for(lambda: self._is_active(SERIAL_NAME), "the picked window to be active")
        self.desk.key("F5")
        wait_equal(lambda: self.console_text(SERIAL_NAME), "", "the serial console after F5")
        if self.console_text(TCP_NAME) == "":
            raise StepFailed("F5 cleared the TCP console too")

    def _mdi_area(self, frame):
        # The MDI area is the pane that holds the terminal windows.
        window = self.terminal(SERIAL_NAME)
        parent = window.parent
        while parent is not None and parent != frame:
            if parent.getRoleName() != "internal frame":
                x, y, w, h = self.desk.extents(parent)
                if w > 0:
                    return parent
            parent = parent.parent
        return None

    def check_far_ends(self):
        time.sleep(0.5)
        got = self.serial.poll()
        if got != b"hello serial\r\n\x01\x03\x00\x0aroot\r":
            raise StepFailed("serial far end got %r" % got)
        if self.tcp.received() != b"hello tcp\n" + SEND_FILE_BYTES:
            raise StepFailed("TCP peer got %r" % self.tcp.received())
        if self.tcp.open_count() != 0:
            raise StepFailed("the TCP connection is still open after exit")
        if self.tcp_new.received() != b"scratch\r":
            raise StepFailed("second TCP peer got %r" % self.tcp_new.received())

    def check_saved(self):
        with open(self.saved_path, "rb") as saved:
            data = saved.read()
        # The hex line's four control bytes echo as four marks; the plot's lines follow them.
        expected = (b"hello serial\r\nfrom device\r\nsecond line\r\nHello\r\n"
                    b"\x95\x95\x95\x95temp:21.5 hum:40\r\ntemp:22 hum:41.5\r\n\r\n")
        if data != expected:
            raise StepFailed("saved file holds %r, expected %r" % (data, expected))

    def check_settings(self):
        with open(self.ini_path, "rb") as ini:
            text = ini.read().decode("latin-1")
        print("   settings file:\n" + "".join("     " + l + "\n" for l in text.split("\r\n")))
        lines = text.split("\r\n")
        if lines[-1] != "":
            raise StepFailed("the settings file does not end in CR LF")
        values = {}
        for line in lines:
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
        keys = [line.split("=", 1)[0] if "=" in line else line for line in lines[:-1]]
        expected_keys = ["[MainWindow]", "Top", "Left", "Width", "Height", "State", "",
                         "[Terminals]", "Count", "Terminal0", "Terminal1", "Terminal2"]
        if keys != expected_keys:
            raise StepFailed("settings file layout %r, expected %r" % (keys, expected_keys))
        if values["Count"] != "3" or values["State"] != "0":
            raise StepFailed("Count=%s State=%s" % (values["Count"], values["State"]))
        self._check_main(values)
        serial = values["Terminal0"].split("|")
        tcp = values["Terminal1"].split("|")
        if serial[:11] != self.serial_record.split("|")[:11]:
            raise StepFailed("Terminal0 is %r" % values["Terminal0"])
        if tcp[:8] != self.tcp_record.split("|")[:8]:
            raise StepFailed("Terminal1 is %r" % values["Terminal1"])
        if values["Terminal2"].split("|")[:11] != self.remote_record.split("|")[:11]:
            raise StepFailed("Terminal2 is %r" % values["Terminal2"])
        self._check_window(serial[11:], SERIAL_NAME)
        self._check_window(tcp[8:], TCP_NAME)

    def _check_main(self, values):
        x, y, w, h = self.main_geometry
        for key, pixels in (("Left", x), ("Top", y), ("Width", w), ("Height", h)):
            stored = float(values[key])
            if abs(stored - pixels * TWIPS_PER_PIXEL) > 2 * TWIPS_PER_PIXEL:
                raise StepFailed("main window %s=%s, the window was %d pixels"
                                 % (key, values[key], pixels))

    def _check_window(self, fields, caption):
        top, left, width, height, state = (float(f) for f in fields)
        x, y, w, h = self.geometry[caption]
        checks = [("width", width, w), ("height", height, h)]
        if x is not None:
            checks += [("left", left, x), ("top", top, y)]
        for what, stored, pixels in checks:
            if abs(stored - pixels * TWIPS_PER_PIXEL) > 2 * TWIPS_PER_PIXEL:
                raise StepFailed("%s: stored %s %s twips, the window showed %d pixels (%r)"
                                 % (caption, what, stored, pixels, fields))
        if state != 0:
            raise StepFailed("%s: window state %s" % (caption, state))
        if caption == SERIAL_NAME and (left < 80 * TWIPS_PER_PIXEL or top < 35 * TWIPS_PER_PIXEL):
            raise StepFailed("%s: the move by dragging is not stored (%r)" % (caption, fields))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2

    def give_up(signum, frame):
        raise StepFailed("stopped by signal %d (overall limit %d s)" % (signum, OVERALL_TIMEOUT))

    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(OVERALL_TIMEOUT)
    session = Session(os.path.abspath(sys.argv[1]))
    failed = False
    try:
        session.run()
    except StepFailed:
        failed = True
    finally:
        signal.alarm(0)
        session.desk.close()
        log = os.path.join(session.work, "varnel.log")
        if failed and os.path.exists(log):
            with open(log, "rb") as text:
                tail = text.read()[-4000:].decode("utf-8", "replace")
            print("--- program output ---\n" + tail)
    print("\nsummary:")
    for title, status, detail in session.results:
        print("  %-7s %s (%s)" % (status, title, detail))
    if not failed:
        import shutil
        shutil.rmtree(session.work, ignore_errors=True)
    else:
        print("work folder kept: %s" % session.work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
