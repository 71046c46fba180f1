"""The pieces an end-to-end run needs: its own X display and window manager,
WebKitWebDriver, a small WebDriver client, and a loopback HTTP service.

Everything started here is ended by Harness.close(), by process id; nothing
else on the machine is touched.
"""
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

from fake_discord import FakeDiscord

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
REQUIRED_TOOLS = ["Xvfb", "xfwm4", "WebKitWebDriver", "xdotool", "xprop", "dbus-run-session", "dbus-send",
                  "gnome-keyring-daemon", "minisign"]
SCREEN = (1600, 1000)


class HarnessError(Exception):
    pass


def missing_tools():
    return [tool for tool in REQUIRED_TOOLS if shutil.which(tool) is None]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def shot(h, name):
    """Saves a screenshot of the window once what was drawn is on screen."""
    h.driver.next_frames()
    h.save(name, h.driver.screenshot())


# The launcher's own files under HOME: the instances, the settings and the
# account list (tokens live in the credential store, never here).
LIBRARY = os.path.join(".local", "share", "varnock-launcher")


def library_path(h, *names):
    return os.path.join(h.home, LIBRARY, *names)


def instance_file(h, instance_id):
    return library_path(h, "instances", instance_id, "instance.json")


def read_json(path):
    with open(path) as f:
        return json.load(f)


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f, indent=2)


def clear_library(h):
    """Leaves the launcher with no instances, settings or accounts, as on a
    first start. Meant for while it is closed: its page reads the library
    at start and would go on showing what it read."""
    shutil.rmtree(library_path(h, "instances"), ignore_errors=True)
    for name in ("settings.json", "accounts.json"):
        try:
            os.remove(library_path(h, name))
        except FileNotFoundError:
            pass


def text_of(d, css):
    return d.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise HarnessError(f"timed out after {timeout}s waiting for {what} (last value: {last!r})")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise HarnessError("screenshot is not a PNG")
    return struct.unpack(">II", data[16:24])


def children_of(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def process_tree(pid):
    result = [pid]
    for child in children_of(pid):
        result += process_tree(child)
    return result


def processes_under(folder):
    """Process ids whose working folder lies inside folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder.rstrip("/") + "/"):
            found.append(int(entry))
    return found


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class FakeServices:
    """The loopback stand-in for every outside service the page reads."""

    def __init__(self, port, picture):
        picture_bytes = picture

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/v2/ping"):
                    body, kind = json.dumps({"pong": True}).encode(), "application/json"
                elif self.path.startswith("/avatar/") or self.path.startswith("/body/"):
                    body, kind = picture_bytes, "image/png"
                elif self.path == "/releases/latest.json":
                    # The release server has nothing newer: every start's
                    # update check ends quietly.
                    self.send_response(204)
                    self.end_headers()
                    return
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        try:
            self.server = Server(("127.0.0.1", port), Handler)
        except OSError as e:
            raise HarnessError(f"cannot listen on 127.0.0.1:{port} for the fake services: {e}")
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


NUDGE_START = """
    if (!window.__nudge) {
      const mark = document.createElement("div");
      mark.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;" +
        "z-index:2147483647;background:#060408;opacity:0.01";
      document.documentElement.appendChild(mark);
      let odd = false;
      window.__nudge = { mark, timer: setInterval(() => { mark.style.opacity = (odd = !odd) ? "0.02" : "0.01"; }, 16) };
    }
"""

NUDGE_STOP = """
    if (window.__nudge) {
      clearInterval(window.__nudge.timer);
      window.__nudge.mark.remove();
      window.__nudge = null;
    }
"""


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise HarnessError(f"WebDriver {method} {path} failed: {e.code} {detail}")

    def s(self, path):
        return f"/session/{self.session}{path}"

    def new_session(self, app, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app, "args": args}}}}
        value = self.request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]

    def delete_session(self):
        if self.session is None:
            return
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=20)
        except (HarnessError, OSError):
            pass
        self.session = None

    def execute(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=20):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)},
                            timeout=timeout + 5)

    def find(self, css):
        value = self.request("POST", self.s("/element"), {"using": "css selector", "value": css})
        if not isinstance(value, dict) or not value:
            raise HarnessError(f"no element for {css}: {value!r}")
        return value.get(ELEMENT_KEY) or next(iter(value.values()))

    def click(self, css):
        self.request("POST", self.s(f"/element/{self.find(css)}/click"), {})

    def type(self, css, text):
        """Types text into the element as keystrokes."""
        self.request("POST", self.s(f"/element/{self.find(css)}/value"), {"text": text})

    def next_frames(self):
        """Returns after two animation frames, so what was drawn is on screen."""
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def alert_text(self):
        """The text of the page's open alert, or None when none is open."""
        try:
            return self.request("GET", self.s("/alert/text"))
        except HarnessError:
            return None

    def accept_alert(self):
        self.request("POST", self.s("/alert/accept"), {})

    def screenshot(self):
        # Without GPU compositing the web view answers a screenshot after its
        # next drawn frame, and a page at rest draws none: a mark of one
        # nearly transparent pixel changes every frame while the request runs.
        self.execute(NUDGE_START)
        try:
            return base64.b64decode(self.request("GET", self.s("/screenshot")))
        finally:
            try:
                self.execute(NUDGE_STOP)
            except HarnessError:
                pass

    # Calls through the page's own bridge, exactly as the interface does.
    def invoke(self, name, args=None):
        script = """
            const [name, args, done] = arguments;
            window.__EMBERWICK__.invoke(name, args).then(
              (value) => done({ ok: true, value }),
              (error) => done({ ok: false, value: String(error) }));
        """
        return self.execute_async(script, name, args or {})

    def call(self, name, args=None):
        reply = self.invoke(name, args)
        if not reply["ok"]:
            raise HarnessError(f"{name} failed: {reply['value']}")
        return reply["value"]


class Harness:
    def __init__(self, app, artifacts, invoke_program=None):
        self.app = app
        # The launcher's commands without a window, as scripts run them.
        self.invoke_program = invoke_program or os.path.join(os.path.dirname(app), "emberwick-invoke")
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        for name in os.listdir(artifacts):  # screenshots of an earlier run
            if name.endswith(".png"):
                os.remove(os.path.join(artifacts, name))
        self.started = []  # Popen objects, ended in reverse order
        self.home = tempfile.mkdtemp(prefix="emberwick-e2e-home-")
        # The launcher looks for Discord's socket here first; the folder is
        # private to this run (mkdtemp makes it 0700).
        self.runtime_dir = tempfile.mkdtemp(prefix="emberwick-e2e-run-")
        self.discord = None
        self.display = None
        self.driver = None
        self.driver_process = None
        self.services = None
        self.log = None
        self.keyring_pid = None

    def spawn(self, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def invoke(self, name, args):
        """Runs one command through emberwick-invoke under the run's HOME and
        answers its parsed reply, {"ok": ...} or {"error": ...}."""
        if not os.access(self.invoke_program, os.X_OK):
            raise HarnessError(f"the command program is missing: {self.invoke_program}")
        result = subprocess.run([self.invoke_program, name, json.dumps(args)], env=self.base_env(),
                                capture_output=True, text=True, timeout=60)
        lines = result.stdout.strip().splitlines()
        if not lines:
            raise HarnessError(f"emberwick-invoke {name} answered nothing (status {result.returncode}): "
                               f"{result.stderr.strip()}")
        return json.loads(lines[-1])

    def base_env(self):
        env = dict(os.environ)
        env["HOME"] = self.home
        env["DISPLAY"] = self.display
        env["NO_AT_BRIDGE"] = "1"
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # Under automation the launcher's file dialogs take their answer
        # from this file (see answer_dialog).
        env["EMBERWICK_DIALOG_ANSWER"] = self.dialog_answer_file()
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def dialog_answer_file(self):
        return os.path.join(self.runtime_dir, "dialog-answer")

    def answer_dialog(self, path):
        """Chooses `path` in the next file dialog the launcher shows (an
        empty path cancels it)."""
        with open(self.dialog_answer_file(), "w") as f:
            f.write(path + "\n")

    def start(self, with_window_manager=True, services_port=None, picture=b"", with_discord=False):
        missing = missing_tools()
        if missing:
            raise HarnessError("missing tools for the end-to-end suite: " + ", ".join(missing))
        if not os.access(self.app, os.X_OK):
            raise HarnessError(f"the program under test is missing: {self.app}")
        # Our own display, whatever DISPLAY says.
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise HarnessError("Xvfb did not report its display")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise HarnessError("Xvfb exited before reporting its display")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        env = self.base_env()
        if with_window_manager:
            self.spawn(["xfwm4", "--compositor=off"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: self.window_manager_ready(env), 15, 0.1, "the window manager")
        if services_port is not None:
            self.services = FakeServices(services_port, picture)
        if with_discord:
            self.discord = FakeDiscord(self.runtime_dir)
        port = free_port()
        # The driver's output and the launcher's (it inherits the driver's)
        # are kept with the screenshots.
        self.log = open(os.path.join(self.artifacts, "launcher.log"), "wb")
        self.driver_process = self.spawn(["WebKitWebDriver", f"--port={port}"], env=env,
                                         stdout=self.log, stderr=subprocess.STDOUT)
        self.driver = WebDriver(port)
        wait_until(lambda: self.driver_status(), 15, 0.1, "WebKitWebDriver")

    def start_keyring(self):
        """A Secret Service for the launcher's credential store: GNOME
        Keyring on the run's own session bus, its login keyring unlocked
        with a throw-away password and kept under the run's HOME."""
        env = self.base_env()
        result = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], env=env,
                                input=b"emberwick-e2e-password", capture_output=True, timeout=15)
        if result.returncode != 0:
            raise HarnessError("gnome-keyring-daemon did not start: " + result.stderr.decode(errors="replace"))

        def on_bus():
            check = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
            return "boolean true" in check.stdout
        wait_until(on_bus, 10, 0.05, "the keyring on the session bus")
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
        words = owner.stdout.split()
        if "uint32" in words:
            self.keyring_pid = int(words[words.index("uint32") + 1])

    def window_manager_ready(self, env):
        # A window manager announces itself on the root window.
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                capture_output=True, text=True)
        return "window id" in result.stdout

    def driver_status(self):
        try:
            return self.driver.request("GET", "/status", timeout=2) is not None
        except (HarnessError, OSError):
            return False

    def app_pid(self):
        """The launcher process the driver started, if it runs."""
        for pid in children_of(self.driver_process.pid):
            if process_name(pid).startswith("emberwick"):
                return pid
        return None

    def open_app(self, after_splash=True, args=()):
        """Starts the launcher with its own arguments after "--automation";
        with after_splash, returns once the start-up splash has gone and the
        interface beneath it can be clicked."""
        self.driver.new_session(self.app, ["--automation", *args])
        self.wait_for_page(after_splash)

    def wait_for_page(self, after_splash=True):
        script = """
            const [afterSplash, done] = arguments;
            const check = () => {
              if (window.__EMBERWICK__ && document.readyState === "complete" &&
                  document.querySelector("[data-testid=titlebar-close]") &&
                  !(afterSplash && document.querySelector("[data-testid=splash]"))) {
                requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
              } else {
                setTimeout(check, 20);
              }
            };
            check();
        """
        self.driver.execute_async(script, after_splash, timeout=20)

    def close_app(self):
        pid = self.app_pid()
        self.driver.delete_session()
        if pid is not None:
            wait_until(lambda: not os.path.exists(f"/proc/{pid}") or process_name(pid) == "?" or
                       self.is_zombie(pid), 15, 0.05, "the launcher to exit")

    @staticmethod
    def is_zombie(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def save(self, name, data):
        path = os.path.join(self.artifacts, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.base_env(), check=True, capture_output=True)

    def close(self):
        if self.driver is not None:
            self.driver.delete_session()
        if self.services is not None:
            self.services.close()
        if self.discord is not None:
            self.discord.close()
        # Whatever the driver started (the launcher and WebKit's processes).
        if self.driver_process is not None:
            for pid in reversed(process_tree(self.driver_process.pid)[1:]):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    pass
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        # Games the launcher started run in process groups of their own and
        # outlive it; every process working under this run's HOME is ours.
        for pid in processes_under(self.home):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.keyring_pid is not None:
            try:
                os.kill(self.keyring_pid, signal.SIGTERM)
            except OSError:
                pass
        if self.log is not None:
            self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
