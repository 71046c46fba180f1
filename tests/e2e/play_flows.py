"""End-to-end flows of a player: sign in, create instances, Play, read the
console, stop the game. The launcher runs with `--endpoints FILE` pointing
at loopback fakes of the sign-in services, the game's version service (a
tiny real Java game), the Fabric meta service and the mod catalogue, which
tests/e2e/services/e2e_services runs for the whole suite.
"""
import json
import os
import subprocess
import time
import urllib.request

from harness import (HarnessError, check, check_eq, clear_library, instance_file, library_path, processes_under,
                     read_json, shot, text_of, wait_until, write_json)

# The profile the fake Minecraft services sign in (tests/support/fake_auth.hpp).
PROFILE_ID = "cdb5aee80f904fdda63ba16d38cd6b3b"
PROFILE_NAME = "lukethehacker23"
SECRETS = ["mc-access-token", "ms-refresh-token", "ms-access-token"]


class GameServices:
    """The fake services program; it stops when its standard input closes."""

    def __init__(self, program, folder):
        if not os.access(program, os.X_OK):
            raise HarnessError(f"the fake services program is missing: {program}")
        self.program = program
        self.process = subprocess.Popen([program, "--lifetime", "1800"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, start_new_session=True)
        line = self.process.stdout.readline()
        if not line:
            raise HarnessError("the fake services program exited before naming its endpoints")
        self.endpoints = json.loads(line)
        self.file = os.path.join(folder, "e2e-endpoints.json")
        with open(self.file, "w") as f:
            json.dump(self.endpoints, f)

    def set_game_latency(self, milliseconds):
        """Holds each request for the game's files that long."""
        request = urllib.request.Request(self.endpoints["version_manifest"] + "/e2e/latency",
                                         data=str(milliseconds).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as response:
            response.read()

    def catalogue(self, method, path, body=b""):
        """Calls one of the fake catalogue's own /e2e operations."""
        request = urllib.request.Request(self.endpoints["modrinth_api"] + path,
                                         data=body if method == "POST" else None, method=method)
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.read()

    def catalogue_reads(self):
        """The catalogue reads the page made since the last reset, oldest first."""
        return json.loads(self.catalogue("GET", "/e2e/requests"))

    def args(self):
        return ["--endpoints", self.file]

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# Records every state the top of the Library shows, in order.
WATCH_PROGRESS = """
    window.__progress = [];
    const record = () => {
      const panel = document.querySelector("[data-testid=progress-panel]");
      const state = panel ? panel.dataset.status + "|" +
        panel.querySelector("[data-testid=progress-message]").textContent : "none";
      if (window.__progress[window.__progress.length - 1] !== state) window.__progress.push(state);
    };
    record();
    new MutationObserver(record).observe(document.body,
      { subtree: true, childList: true, attributes: true, characterData: true });
"""

CONSOLE_LINES = """
    return [...document.querySelectorAll("[data-testid=console-log] .console-line")].map((row) => [
      row.dataset.level, row.textContent, getComputedStyle(row).color]);
"""


# What the launcher saves for settings never changed.
DEFAULT_SETTINGS = {
    "theme": "dark", "defaultJavaPath": "",
    "defaultJvmArgs": "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200",
    "defaultRamMb": 4096, "closeOnLaunch": False, "showConsoleOnLaunch": False, "checkUpdatesOnStart": True,
    "language": "en", "discordRpc": True,
}

PROFILE_ACCOUNT = {"uuid": PROFILE_ID, "username": PROFILE_NAME, "type": "microsoft", "expiresAt": 4102444800000}

# Saves the settings through the page's bridge and returns once the page
# has had the time to read them back: what the page itself takes from them
# at Play (closing the window) must already be the new values. The page's
# store asks for them when it hears the change, before this listener hears
# it, so this script's own read is answered after the page's.
SAVE_SETTINGS = """
    const [settings, done] = arguments;
    const bridge = window.__EMBERWICK__;
    const stop = bridge.listen("library-changed", ({ part }) => {
      if (part !== "settings") return;
      stop();
      bridge.invoke("get_settings", {}).then(
        () => requestAnimationFrame(() => requestAnimationFrame(() => done(true))),
        (error) => done(String(error)));
    });
    bridge.invoke("save_settings", { settings }).catch((error) => { stop(); done(String(error)); });
"""


def instances_of(d):
    """The instances as the native side lists them, in creation order."""
    return d.call("list_instances")


def save_settings(d, **values):
    """Makes the launcher's settings exactly these values over the defaults,
    as the Settings page's Save does with every key."""
    result = d.execute_async(SAVE_SETTINGS, {**DEFAULT_SETTINGS, **values})
    if result is not True:
        raise HarnessError(f"save_settings failed: {result}")


def show(h, page):
    d = h.driver
    d.click(f"[data-testid=nav-{page}]")
    wait_until(lambda: d.execute("return document.querySelectorAll('[data-testid=main-area] .page').length === 1 &&"
                                 " !!document.querySelector('[data-testid=page-" + page + "]');"),
               5, what=f"the {page} page")


def wait_gone(d, css, timeout=5):
    wait_until(lambda: d.execute("return !document.querySelector(arguments[0]);", css), timeout,
               what=f"{css} to go")


SET_FIELD = """
    const [selector, value] = arguments;
    const field = document.querySelector(selector);
    const kind = field instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
    Object.getOwnPropertyDescriptor(kind.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event(kind === HTMLSelectElement ? "change" : "input", { bubbles: true }));
"""

# The fake version service lists 1.20.4 first; only 1.20.1 has Fabric
# loaders and the tiny game's own document.
GAME_VERSION = "1.20.1"


def create_instance(h, loader, name=None, version=GAME_VERSION):
    """Creates an instance through the New Instance dialog; returns its record."""
    d = h.driver
    d.click("[data-testid=library-new]")
    wait_until(lambda: d.execute("const s = document.querySelector('[data-testid=new-instance-version]');"
                                 "return s && s.value !== '';"), 10, what="the release list")
    d.execute(SET_FIELD, "[data-testid=new-instance-version]", version)
    d.click(f"[data-testid=new-instance-loader-{loader}]")
    if loader != "vanilla":
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=new-instance-loader-version]');"), 10,
                   what=f"the {loader} build list")
    if name is not None:
        d.execute(SET_FIELD, "[data-testid=new-instance-name]", name)
    before = len(instances_of(d))
    d.click("[data-testid=new-instance-create]")
    wait_gone(d, "[data-testid=new-instance-dialog]")
    instances = instances_of(d)
    check_eq(len(instances), before + 1, "instances after Create")
    return instances[-1]


def start_signed_in(h, services):
    """Opens the launcher on an empty library, signed in as the fake profile
    the way a sign-in leaves it: the account listed and active in the
    account list, its tokens in the credential store."""
    clear_library(h)
    write_json(library_path(h, "accounts.json"), {"accounts": [PROFILE_ACCOUNT], "activeId": PROFILE_ID})
    saved = h.invoke("save_account_tokens", {"uuid": PROFILE_ID, "accessToken": "mc-access-token",
                                             "refreshToken": "ms-refresh-token"})
    check("ok" in saved, f"tokens not saved: {saved}")
    h.open_app(args=services.args())


def sign_in(h):
    d = h.driver
    d.click("[data-testid=signin-start], [data-testid=signin-add]")
    wait_until(lambda: text_of(d, "[data-testid=signin-code] .signin-code-text"), 10, what="the device code")
    return d


def test_play_without_an_account_opens_the_accounts_page(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    check(d.execute("return !!document.querySelector('[data-testid=library-empty]');"), "empty library at first")
    shot(h, "library-empty.png")
    d.click("[data-testid=library-create]")
    wait_until(lambda: d.execute("const s = document.querySelector('[data-testid=new-instance-version]');"
                                 "return s && s.value !== '';"), 10, what="the release list")
    versions = d.execute("return [...document.querySelector('[data-testid=new-instance-version]').options]"
                         ".map((o) => o.value);")
    check_eq(versions, ["1.20.4", "1.20.2", "1.20.1"], "release versions, newest first")
    check_eq(d.execute("return document.querySelector('[data-testid=new-instance-name]').value;"),
             "Minecraft 1.20.4 fabric", "proposed name")
    check(not d.execute("return !!document.querySelector('[data-testid=new-instance-loader-version]');"),
          "a loader choice for a version without loaders")
    d.execute(SET_FIELD, "[data-testid=new-instance-name]", "typed name")
    d.execute(SET_FIELD, "[data-testid=new-instance-version]", GAME_VERSION)
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=new-instance-loader-version]');"), 10,
               what="the Fabric loader list")
    check_eq(d.execute("return document.querySelector('[data-testid=new-instance-name]').value;"),
             f"Minecraft {GAME_VERSION} fabric", "name after choosing a version")
    loaders = d.execute("return [...document.querySelector('[data-testid=new-instance-loader-version]').options]"
                        ".map((o) => [o.value, o.textContent]);")
    chosen = d.execute("return document.querySelector('[data-testid=new-instance-loader-version]').value;")
    first_stable = next(value for value, text in loaders if text.endswith(" (stable)"))
    check_eq(chosen, first_stable, "loader chosen at first")
    shot(h, "new-instance-dialog.png")
    d.click("[data-testid=new-instance-loader-quilt]")
    # The fake services serve no Quilt builds: once read, the list shows, or
    # the native side's reason why not, or that there is no build.
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=new-instance-loader-version],"
                                 " [data-testid=new-instance-loader-error], [data-testid=new-instance-loader-none]');"),
               10, what="the Quilt version list")
    d.click("[data-testid=new-instance-loader-vanilla]")
    check_eq(d.execute("return document.querySelector('[data-testid=new-instance-name]').value;"),
             f"Minecraft {GAME_VERSION}", "name for a vanilla instance")
    d.execute("document.querySelector('[data-testid=new-instance-dialog]').click();")
    wait_gone(d, "[data-testid=new-instance-dialog]")

    create_instance(h, "vanilla")
    # The native side announces every launch it is asked for.
    d.execute("window.__launches = [];"
              "window.__EMBERWICK__.listen('launch-started', (p) => window.__launches.push(p.instanceId));")
    d.click("[data-testid=header-play]")
    wait_until(lambda: d.execute("return document.querySelector('[data-testid=main-area]').dataset.page;")
               == "account", 5, what="the Accounts page")
    time.sleep(0.3)
    check_eq(d.execute("return window.__launches;"), [], "launches asked for without an account")
    h.close_app()


def test_sign_in_keeps_tokens_in_the_keyring_and_survives_a_restart(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    show(h, "account")
    check_eq(text_of(d, "[data-testid=accounts-empty] .accounts-empty-title"), "No accounts added yet", "empty page")
    sign_in(h)
    code = text_of(d, "[data-testid=signin-code] .signin-code-text")
    check(code, "no code shown")
    d.click("[data-testid=signin-code]")
    check(text_of(d, "[data-testid=signin-code]").endswith("Copied!"), "copy mark")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=signin-waiting]');"), 5,
               what="the waiting line")
    shot(h, "signin-dialog-code.png")
    # One pending poll, then the approval: two polls 5 s apart.
    wait_gone(d, "[data-testid=signin-dialog]", timeout=30)
    check_eq(text_of(d, "[data-testid=active-account-name]"), PROFILE_NAME, "active account")
    check_eq(text_of(d, "[data-testid=nav-account] .sidebar-account-name"), PROFILE_NAME, "sidebar")
    accounts_file = library_path(h, "accounts.json")
    wait_until(lambda: os.path.isfile(accounts_file), 5, what="the account list to be saved")
    with open(accounts_file) as f:
        listed = f.read()
    stored = json.loads(listed)
    check_eq([(a["uuid"], a["username"], a["type"]) for a in stored["accounts"]],
             [(PROFILE_ID, PROFILE_NAME, "microsoft")], "account list on disk")
    check_eq(stored["activeId"], PROFILE_ID, "active account on disk")
    page_storage = d.execute("const all = {}; for (let i = 0; i < localStorage.length; i++) "
                             "{ const k = localStorage.key(i); all[k] = localStorage.getItem(k); } "
                             "return JSON.stringify(all);")
    for secret in SECRETS:
        check(secret not in listed, f"the account list holds a token ({secret})")
        check(secret not in page_storage, f"page storage holds a token ({secret})")
    check_eq(d.call("load_account_tokens", {"uuid": PROFILE_ID}),
             {"access_token": "mc-access-token", "refresh_token": "ms-refresh-token"}, "keyring entry")

    # A second account, as if signed in on another day, for the list.
    second = {"uuid": "5f6e7d8c9b0a1f2e3d4c5b6a79881726", "username": "Ash_Wren", "type": "microsoft",
              "expiresAt": 4102444800000}
    d.call("save_account_tokens", {"uuid": second["uuid"], "accessToken": "a2", "refreshToken": "r2"})
    h.close_app()
    accounts = read_json(accounts_file)
    accounts["accounts"].insert(0, second)
    write_json(accounts_file, accounts)

    h.open_app(args=services.args())
    check_eq(text_of(d, "[data-testid=nav-account] .sidebar-account-name"), PROFILE_NAME, "sidebar after a restart")
    show(h, "account")
    rows = d.execute("return [...document.querySelectorAll('[data-testid=account-row]')].map((r) => r.textContent);")
    check_eq(len(rows), 2, "account rows")
    check("ACTIVE" in rows[1] and "Set Active" in rows[0], f"rows: {rows}")
    check(not d.execute("return !!document.querySelector('[data-testid=account-signin-again]');"),
          "an account with saved tokens asks to sign in again")
    wait_until(lambda: d.execute("return [...document.querySelectorAll('[data-testid=account-row] img')]"
                                 ".every((i) => i.complete && i.naturalWidth > 0);"), 5, what="head images")
    shot(h, "accounts-two.png")
    h.close_app()


def test_fabric_instance_gets_the_fabric_api(h, services):
    d = h.driver
    h.open_app(args=services.args())
    instance = create_instance(h, "fabric", name="Fabric World")
    check_eq((instance["loader"], instance["name"]), ("fabric", "Fabric World"), "created instance")
    check(instance.get("loaderVersion"), "no loader version stored")
    wait_until(lambda: any(m["id"] == "fabric-api" for m in instances_of(d)[-1]["mods"]), 20,
               what="the Fabric API to be added")
    mod = instances_of(d)[-1]["mods"][0]
    check_eq((mod["name"], mod["source"], mod["sourceId"], mod["enabled"]),
             ("Fabric API", "modrinth", "P7dR8mSH", True), "Fabric API record")
    folder = os.path.join(h.home, ".local/share/varnock-launcher/instances", instance["id"], "mods")
    check(os.path.isfile(os.path.join(folder, mod["fileName"])), "Fabric API file missing")
    wait_until(lambda: "1 mods" in (text_of(d, "[data-testid=instance-header]") or ""), 5, what="the mod count")
    h.close_app()


def game_command_line(h, instance_id):
    """The running game's arguments: the game works in its instance's folder."""
    folder = library_path(h, "instances", instance_id)
    for pid in processes_under(folder):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = [a.decode() for a in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        if "net.minecraft.client.main.Main" in args:
            return args
    return None


def play(h, instance_id):
    d = h.driver
    d.execute(WATCH_PROGRESS)
    d.click(f"[data-testid=instance-row][data-instance-id='{instance_id}']")
    d.click("[data-testid=header-play]")
    return time.monotonic()


def test_play_follows_progress_runs_logs_and_stops(h, services):
    d = h.driver
    h.open_app(args=services.args())
    show(h, "home")
    instance = create_instance(h, "vanilla", name="Play Test")
    # The tiny game waits until it is stopped when told so on its command line.
    save_settings(d, defaultJvmArgs="-Dtiny.wait=true", defaultRamMb=1024)
    # Slow files keep the launch in its download stage long enough to look at.
    services.set_game_latency(150)
    try:
        started = play(h, instance["id"])
        wait_until(lambda: d.execute("const p = document.querySelector('[data-testid=progress-panel]');"
                                     "return p && p.dataset.status === 'downloading';"), 30,
                   what="the download stage")
        shot(h, "progress-downloading.png")
    finally:
        services.set_game_latency(0)
    wait_until(lambda: "running|Game is running" in d.execute("return window.__progress;"), 60,
               what="the game to run")
    seen = d.execute("return window.__progress;")
    check(seen[0] == "none" and seen[1] == "preparing|Preparing to launch...", f"first states: {seen}")
    check(any(s.startswith("downloading|") for s in seen), f"no download stage: {seen}")
    check(seen.index("running|Game is running") > max(i for i, s in enumerate(seen) if s.startswith("downloading|")),
          f"order: {seen}")
    check_eq(text_of(d, "[data-testid=console-running]"), " Running", "console header")
    wait_until(lambda: any("waiting" == line for _, line, _ in d.execute(CONSOLE_LINES)), 20,
               what="the game's output in the console")
    lines = d.execute(CONSOLE_LINES)
    check_eq(lines[-1], ["INFO", "waiting", "rgb(176, 168, 168)"], "the waiting game's line")
    check_eq(text_of(d, "[data-testid=instance-play], [data-testid=instance-kill]"), " Kill", "row button")
    # The launcher's saved memory and arguments reach the game.
    args = game_command_line(h, instance["id"])
    check(args is not None, "the game's process was not found")
    check("-Xmx1024m" in args and "-Dtiny.wait=true" in args, f"game command line: {args}")
    shot(h, "game-running-console.png")
    time.sleep(max(0.0, started + 6.5 - time.monotonic()))
    d.click("[data-testid=progress-kill]")
    wait_until(lambda: d.execute("return !document.querySelector('[data-testid=progress-panel]');"), 10,
               what="the progress panel to go")
    # The native side books the play time once the game has ended.
    stored = wait_until(lambda: next((i for i in instances_of(d) if i["id"] == instance["id"] and
                                      i["totalPlaytime"] > 0), None), 10, what="the play time to be booked")
    check(6 <= stored["totalPlaytime"] <= 60, f"play time booked: {stored['totalPlaytime']}")
    check(isinstance(stored.get("lastPlayed"), (int, float)), "last played not recorded")
    check_eq(read_json(instance_file(h, instance["id"]))["totalPlaytime"], stored["totalPlaytime"],
             "play time in instance.json")
    wait_until(lambda: (text_of(d, "[data-testid=instance-playtime]") or "").endswith("s played"), 5,
               what="the play time in the header")

    # A game that ends by itself (stderr closed) returns the page to idle and
    # brings back the window that the launch hid.
    save_settings(d, defaultRamMb=1024, closeOnLaunch=True)
    play(h, instance["id"])
    wait_until(lambda: d.execute("return window.__progress;")[-1] == "none" and
               len(d.execute("return window.__progress;")) > 2, 60, what="the game to end by itself")
    check("running|Game is running" in d.execute("return window.__progress;"), "never shown as running")
    wait_until(lambda: d.call("window.is_visible"), 5, what="the window to come back")
    lines = d.execute(CONSOLE_LINES)
    colours = {level: colour for level, _, colour in lines}
    check_eq((colours.get("WARN"), colours.get("ERROR")), ("rgb(230, 126, 34)", "rgb(231, 76, 60)"),
             "level colours")
    check(any(text == "[Render thread/ERROR]: Failed to load texture" or text.endswith("Failed to load texture")
              for _, text, _ in lines), "stderr line missing")
    h.close_app()


def test_failed_launch_shows_its_message(h, services):
    d = h.driver
    h.open_app(args=services.args())
    instances = instances_of(d)
    save_settings(d, defaultJavaPath="/nonexistent/java")
    play(h, instances[0]["id"])
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=launch-failure]');"), 60,
               what="the failure message")
    message = text_of(d, "[data-testid=launch-failure-message]")
    check_eq(message, "Java not found at /nonexistent/java (set in Settings)", "failure message")
    check(not d.execute("return !!document.querySelector('[data-testid=progress-panel]');"), "progress still shown")
    shot(h, "launch-failure.png")
    d.click("[data-testid=launch-failure-dismiss]")
    wait_gone(d, "[data-testid=launch-failure]")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_play_without_an_account_opens_the_accounts_page,
    test_sign_in_keeps_tokens_in_the_keyring_and_survives_a_restart,
    test_fabric_instance_gets_the_fabric_api,
    test_play_follows_progress_runs_logs_and_stops,
    test_failed_launch_shows_its_message,
]
