"""End-to-end tests of the launcher updating itself: a release server on
loopback offers releases signed by the real `minisign` with a key made for
the run, and the launcher runs from a copy of itself in a private folder,
so that the installed program it replaces is that copy.
"""
import base64
import datetime
import hashlib
import http.server
import io
import json
import os
import shutil
import subprocess
import tarfile
import threading
import time

from harness import check, check_eq, library_path, shot, text_of, wait_until

NEW_VERSION = "1.3.0"


class ReleaseServer:
    """Serves /releases/latest.json and the release archive, the archive a
    little at a time so that the download can be watched."""

    def __init__(self):
        self.latest = None  # (status, body)
        self.archive = b""
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append(self.path)
                if self.path == "/releases/latest.json" and owner.latest is not None:
                    status, body = owner.latest
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif self.path == "/download/emberwick-launcher.tar.gz":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/gzip")
                    self.send_header("Content-Length", str(len(owner.archive)))
                    self.end_headers()
                    # About three seconds in all, whatever the size.
                    step = max(64 * 1024, len(owner.archive) // 60)
                    for start in range(0, len(owner.archive), step):
                        self.wfile.write(owner.archive[start:start + step])
                        self.wfile.flush()
                        time.sleep(0.05)
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_key(folder):
    """A password-less minisign key pair; answers (secret key file, public key line)."""
    public, secret = os.path.join(folder, "release.pub"), os.path.join(folder, "release.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(public) as f:
        return secret, f.read().splitlines()[1].strip()


def release_archive(program):
    """A gzip tar holding `program` as the single member emberwick-launcher."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=1) as tar:
        member = tarfile.TarInfo("emberwick-launcher")
        member.size = len(program)
        member.mode = 0o755
        tar.addfile(member, io.BytesIO(program))
    return out.getvalue()


def sign(folder, secret, archive):
    path = os.path.join(folder, "emberwick-launcher.tar.gz")
    with open(path, "wb") as f:
        f.write(archive)
    subprocess.run(["minisign", "-S", "-s", secret, "-m", path, "-t", f"emberwick-launcher {NEW_VERSION}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def manifest(server, signature):
    return json.dumps({
        "version": NEW_VERSION,
        "notes": "Faster starts, a lighter window and complete modpacks.",
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat(),
        "platforms": {"linux-x86_64": {"url": server.base + "/download/emberwick-launcher.tar.gz",
                                       "signature": signature}},
    }).encode()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def installed_copy(h, name):
    """The launcher copied into a folder of its own, as an installation."""
    folder = os.path.join(h.home, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "emberwick-launcher")
    shutil.copy2(h.app, path)
    return path


def processes_running(path):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class UpdateSetup:
    def __init__(self, h, name):
        self.h = h
        self.folder = os.path.join(h.home, name + "-release")
        os.makedirs(self.folder, exist_ok=True)
        self.server = ReleaseServer()
        self.secret, self.public = make_key(self.folder)
        self.program = installed_copy(h, name)
        self.endpoints = os.path.join(self.folder, "endpoints.json")
        with open(self.endpoints, "w") as f:
            json.dump({"release_server": self.server.base, "updater_public_key": self.public}, f)

    def open(self):
        h = self.h
        original = h.app
        h.app = self.program
        try:
            h.open_app(args=["--endpoints", self.endpoints])
        finally:
            h.app = original

    def close(self):
        self.server.close()
        for pid in processes_running(self.program):
            try:
                os.kill(pid, 9)
            except OSError:
                pass


def banner_status(d):
    return d.execute("const b = document.querySelector('[data-testid=update-banner]'); return b ? b.dataset.status : null;")


def card_status(d):
    return d.execute("return document.querySelector('[data-testid=update-card]').dataset.status;")


def card_shot(h, name):
    """A screenshot with the Updates card in view, under the banner."""
    h.driver.execute("document.querySelector('[data-testid=update-card]').scrollIntoView({ block: 'center' });")
    time.sleep(0.2)
    shot(h, name)


def to_settings(d):
    d.click("[data-testid=nav-settings]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=update-card]');"), 5,
               what="the Settings page")


def test_update_is_downloaded_installed_and_restarted(h):
    d = h.driver
    setup = UpdateSetup(h, "update-ok")
    try:
        with open(setup.program, "rb") as f:
            new_program = f.read() + b"\0emberwick-update-" + NEW_VERSION.encode() + b"\0"
        archive = release_archive(new_program)
        setup.server.archive = archive
        setup.server.latest = (200, manifest(setup.server, sign(setup.folder, setup.secret, archive)))
        before = sha256(setup.program)

        setup.open()
        to_settings(d)
        wait_until(lambda: banner_status(d) == "available", 10, what="the update to be found")
        check_eq(text_of(d, "[data-testid=update-banner-text]"),
                 f"Update v{NEW_VERSION} found — downloading automatically…", "banner text")
        check_eq(text_of(d, "[data-testid=update-card-status]"), f"Update v{NEW_VERSION} available!", "card")
        time.sleep(0.3)
        card_shot(h, "update-available.png")
        wait_until(lambda: banner_status(d) == "downloading" and
                   d.execute("return parseFloat(document.querySelector('.update-banner-fill').style.width) > 10;"),
                   10, what="the download to progress")
        check(text_of(d, "[data-testid=update-banner-text]").startswith(f"Downloading update v{NEW_VERSION}… "),
              "downloading text")
        card_shot(h, "update-downloading.png")
        check_eq(sha256(setup.program), before, "the program changed while downloading")
        wait_until(lambda: banner_status(d) == "ready", 60, what="the update to be installed")
        check_eq(text_of(d, "[data-testid=update-banner-text]"),
                 f"Update v{NEW_VERSION} installed! Restarting in 2 seconds…", "ready text")
        check_eq(text_of(d, "[data-testid=update-card-status]"), "Update installed — restart to apply", "card")
        card_shot(h, "update-ready.png")
        check_eq(sha256(setup.program), hashlib.sha256(new_program).hexdigest(), "installed program")
        old = h.app_pid()
        wait_until(lambda: [p for p in processes_running(setup.program) if p != old], 15,
                   what="the new program to start")
        restarted = [p for p in processes_running(setup.program) if p != old][0]
        with open(f"/proc/{restarted}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
        check(b"--endpoints" in args, f"restart lost the arguments: {args}")
        check(os.stat(setup.program).st_mode & 0o777 == 0o755, "installed program is not executable")
    finally:
        h.driver.delete_session()
        setup.close()


def test_tampered_update_is_refused_and_changes_nothing(h):
    d = h.driver
    setup = UpdateSetup(h, "update-tampered")
    try:
        with open(setup.program, "rb") as f:
            program = f.read()
        signed = release_archive(program + b"\0signed\0")
        signature = sign(setup.folder, setup.secret, signed)
        # The server delivers another archive than the one signed.
        setup.server.archive = release_archive(program + b"\0tampered\0")
        setup.server.latest = (200, manifest(setup.server, signature))
        before = sha256(setup.program)
        setup.open()
        to_settings(d)
        wait_until(lambda: banner_status(d) == "error", 60, what="the refusal")
        check_eq(text_of(d, "[data-testid=update-banner-text]"), "Update signature verification failed.",
                 "banner text")
        check_eq(text_of(d, "[data-testid=update-card-status]"), "Update check failed", "card")
        check_eq(text_of(d, "[data-testid=update-card] .update-card-under"),
                 "Could not reach the update server. Check your connection.", "card detail")
        check(d.execute("return !!document.querySelector('[data-testid=update-retry]');"), "no Retry")
        time.sleep(0.3)
        card_shot(h, "update-error.png")
        check_eq(sha256(setup.program), before, "program after a refused update")
        d.click("[data-testid=update-dismiss]")
        wait_until(lambda: banner_status(d) is None, 5, what="the banner to close")
        h.close_app()
    finally:
        setup.close()


def test_no_check_when_switched_off_and_up_to_date_on_request(h):
    d = h.driver
    setup = UpdateSetup(h, "update-off")
    try:
        setup.server.latest = (204, b"")
        setup.open()
        d.call("save_settings", {"settings": {"checkUpdatesOnStart": False}})
        h.close_app()
        setup.server.requests.clear()
        setup.open()
        to_settings(d)
        check_eq(card_status(d), "idle", "card before any check")
        card_shot(h, "update-card-idle.png")
        time.sleep(3.5)
        check_eq(setup.server.requests, [], "requests with the start-up check switched off")
        d.click("[data-testid=update-check]")
        wait_until(lambda: card_status(d) == "up-to-date", 10, what="the answer")
        check_eq(setup.server.requests, ["/releases/latest.json"], "requests after Check Now")
        check_eq(text_of(d, "[data-testid=update-card-status]"), "You're on the latest version", "card")
        check(banner_status(d) is None, "a banner for no update")
        card_shot(h, "update-card-up-to-date.png")
        h.close_app()
        os.remove(library_path(h, "settings.json"))
    finally:
        setup.close()


TESTS = [
    test_no_check_when_switched_off_and_up_to_date_on_request,
    test_tampered_update_is_refused_and_changes_nothing,
    test_update_is_downloaded_installed_and_restarted,
]

