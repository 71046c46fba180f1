"""End-to-end flows of the player's library, which the native side keeps in
files under HOME/.local/share/varnock-launcher: what earlier versions kept
in page storage moving over once, instances made by a script, an instance's
own settings reaching the game, an unreadable file kept aside and reported,
desktop shortcuts and the trash, and `--launch` from the command line.
"""
import os
import re
import subprocess
import time

from harness import (check, check_eq, clear_library, instance_file, library_path, read_json, shot, text_of,
                     wait_until, write_json)
from play_flows import (GAME_VERSION, PROFILE_ID, SET_FIELD, game_command_line, play, save_settings, show,
                        start_signed_in, wait_gone)

PAGE_KEYS = ["varnock_instances", "varnock_accounts", "varnock_active_account", "varnock_settings"]

PAGE_KEYS_LEFT = """
    return arguments[0].filter((key) => localStorage.getItem(key) !== null);
"""

ROW_NAMES = """
    return [...document.querySelectorAll("[data-testid=instance-row] .instance-row-name")].map((e) => e.textContent);
"""

# Records the launch announcements the page hears from now on.
WATCH_LAUNCH_EVENTS = """
    window.__launchEvents = [];
    if (!window.__launchWatch) {
      window.__launchWatch = true;
      for (const name of ["launch-started", "launch-failed"])
        window.__EMBERWICK__.listen(name, (payload) => window.__launchEvents.push([name, payload]));
    }
"""


def row_names(d):
    return d.execute(ROW_NAMES)


def wait_for_rows(d, names, timeout=10):
    wait_until(lambda: row_names(d) == names, timeout, what=f"the Library to list {names}")


def row(instance_id):
    return f"[data-testid=instance-row][data-instance-id='{instance_id}']"


def hover(h, css):
    """Puts the real pointer over the element's middle: the row's buttons
    only show under the pointer."""
    d = h.driver
    box = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [r.left + r.width / 2, r.top + r.height / 2];", css)
    at = d.call("window.outer_position")
    h.xdotool("mousemove", int(at["x"] + box[0]), int(at["y"] + box[1]))
    wait_until(lambda: d.execute("return document.querySelector(arguments[0]).matches(':hover');", css), 3,
               what=f"the pointer over {css}")


def row_action(h, instance_id, action):
    hover(h, row(instance_id))
    h.driver.click(f"{row(instance_id)} [data-testid={action}]")


def new_instance_record(instance_id, name, version=GAME_VERSION, **more):
    return {"formatVersion": 1, "id": instance_id, "name": name, "version": version, "loader": "vanilla",
            "mods": [], **more}


def file_identity(path):
    status = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), status.st_mtime_ns, status.st_ino


# What a player of the earlier versions had in page storage.
OLD_MODS = [
    {"id": "fabric-api", "name": "Fabric API", "version": "0.92.2+1.20.1", "fileName": "fabric-api-0.92.2+1.20.1.jar",
     "source": "modrinth", "sourceId": "P7dR8mSH", "enabled": True,
     "iconUrl": "https://cdn.example.invalid/data/P7dR8mSH/icon.png"},
    {"id": "modrinth-fALzjamp", "name": "Chunk Scout", "version": "1.3.146", "fileName": "chunk-scout-1.3.146.jar",
     "source": "modrinth", "sourceId": "fALzjamp", "enabled": False},
]
OLD_INSTANCES = [
    {"id": "5a1c9e0b-2f4d-4e8a-9b7c-1d2e3f4a5b6c", "name": "Old Survival", "version": "1.20.1", "loader": "fabric",
     "loaderVersion": "0.15.11", "mods": OLD_MODS, "lastPlayed": 1765000000000, "totalPlaytime": 7260},
    {"id": "c7d8e9f0-1a2b-4c3d-8e4f-5a6b7c8d9e0f", "name": "Quick Vanilla", "version": "1.20.4", "loader": "vanilla",
     "mods": []},
]
# The first versions also kept each account's tokens beside it.
OLD_ACCOUNTS = [
    {"uuid": "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "username": "Ember_Fox", "type": "microsoft",
     "expiresAt": 4102444800000, "accessToken": "old-access-token", "refreshToken": "old-refresh-token"},
    {"uuid": "5f6e7d8c9b0a1f2e3d4c5b6a79881726", "username": "Ash_Wren", "type": "microsoft",
     "expiresAt": 4102444800000},
]
OLD_ACTIVE = "5f6e7d8c9b0a1f2e3d4c5b6a79881726"
OLD_SETTINGS = {
    "theme": "dark", "defaultJavaPath": "/opt/jdk-17/bin/java", "defaultJvmArgs": "-XX:+UseG1GC -Xss2m",
    "defaultRamMb": 6144, "closeOnLaunch": True, "showConsoleOnLaunch": False, "checkUpdatesOnStart": True,
    "language": "en", "discordRpc": False,
}

SEED_PAGE_STORAGE = """
    const [instances, accounts, active, settings] = arguments;
    localStorage.setItem("varnock_instances", JSON.stringify(instances));
    localStorage.setItem("varnock_accounts", JSON.stringify(accounts));
    localStorage.setItem("varnock_active_account", active);
    localStorage.setItem("varnock_settings", JSON.stringify(settings));
"""


def library_files(h):
    """Every file of the library there is, relative to its folder."""
    found = []
    root = library_path(h)
    for name in ("settings.json", "accounts.json"):
        if os.path.exists(os.path.join(root, name)):
            found.append(name)
    for folder, _, files in os.walk(os.path.join(root, "instances")):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files if f == "instance.json"]
    return sorted(found)


def test_page_storage_moves_to_the_library_once(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    d.execute(SEED_PAGE_STORAGE, OLD_INSTANCES, OLD_ACCOUNTS, OLD_ACTIVE, OLD_SETTINGS)
    h.close_app()
    # The page moves its storage over at start only.
    check_eq(library_files(h), [], "library files before the start that moves page storage")

    h.open_app(args=services.args())
    wait_for_rows(d, ["Old Survival", "Quick Vanilla"])
    check_eq(d.execute(PAGE_KEYS_LEFT, PAGE_KEYS), [], "page storage keys after the move")
    check_eq(text_of(d, "[data-testid=instance-header-name]"), "Old Survival", "selected instance")
    check_eq(text_of(d, "[data-testid=instance-playtime]"), "2h 1m played", "play time in the header")
    check("2 mods" in text_of(d, "[data-testid=instance-header]"), "mod count in the header")
    wait_until(lambda: text_of(d, "[data-testid=nav-account] .sidebar-account-name") == "Ash_Wren", 5,
               what="the active account in the sidebar")
    shot(h, "library-imported.png")

    for old in OLD_INSTANCES:
        stored = read_json(instance_file(h, old["id"]))
        check_eq({key: stored[key] for key in ("formatVersion", "id", "name", "version", "loader", "mods")},
                 {"formatVersion": 1, **{key: old[key] for key in ("id", "name", "version", "loader", "mods")}},
                 f"instance.json of {old['name']}")
        check_eq((stored["loaderVersion"], stored["lastPlayed"], stored["totalPlaytime"]),
                 (old.get("loaderVersion"), old.get("lastPlayed"), old.get("totalPlaytime", 0)),
                 f"loader and play record of {old['name']}")
        check_eq(stored["settings"], {"javaPath": None, "ramMb": None, "jvmArgs": None, "windowWidth": None,
                                      "windowHeight": None}, f"own settings of {old['name']}")
    check_eq(read_json(library_path(h, "settings.json")), OLD_SETTINGS, "settings.json")
    with open(library_path(h, "accounts.json")) as f:
        accounts_text = f.read()
    for token in ("old-access-token", "old-refresh-token", "accessToken", "refreshToken"):
        check(token not in accounts_text, f"accounts.json holds {token}")
    accounts = read_json(library_path(h, "accounts.json"))
    check_eq([(a["uuid"], a["username"], a["type"], a["expiresAt"]) for a in accounts["accounts"]],
             [(a["uuid"], a["username"], a["type"], a["expiresAt"]) for a in OLD_ACCOUNTS], "accounts.json")
    check_eq(accounts["activeId"], OLD_ACTIVE, "active account in accounts.json")
    # The tokens went to the credential store instead.
    check_eq(d.call("load_account_tokens", {"uuid": OLD_ACCOUNTS[0]["uuid"]}),
             {"access_token": "old-access-token", "refresh_token": "old-refresh-token"}, "moved tokens")

    show(h, "settings")
    check_eq(text_of(d, "[data-testid=settings-memory]"), "6.0 GB", "memory on the Settings page")
    check_eq(d.execute("return document.querySelector('[data-testid=settings-java-path]').value"),
             "/opt/jdk-17/bin/java", "Java path on the Settings page")
    check_eq(d.execute("return [...document.querySelectorAll('[role=switch]')].map((e) => e.dataset.testid + '=' +"
                       " e.getAttribute('aria-checked'));"),
             ["toggle-closeOnLaunch=true", "toggle-showConsoleOnLaunch=false", "toggle-checkUpdatesOnStart=true",
              "toggle-discordRpc=false"], "switches on the Settings page")

    # Keys an old page writes again later are taken nowhere: the library's
    # files already exist and stay as they are.
    before = {name: file_identity(library_path(h, name)) for name in library_files(h)}
    stale = [dict(OLD_INSTANCES[0], name="Stale Name", totalPlaytime=1)]
    d.execute(SEED_PAGE_STORAGE, stale, OLD_ACCOUNTS[:1], OLD_ACCOUNTS[0]["uuid"], dict(OLD_SETTINGS, defaultRamMb=2048))
    h.close_app()
    h.open_app(args=services.args())
    wait_for_rows(d, ["Old Survival", "Quick Vanilla"])
    wait_until(lambda: d.execute(PAGE_KEYS_LEFT, PAGE_KEYS) == [], 5, what="the stale keys to be removed")
    check_eq(text_of(d, "[data-testid=nav-account] .sidebar-account-name"), "Ash_Wren", "active account")
    check_eq({name: file_identity(library_path(h, name)) for name in library_files(h)}, before,
             "library files after the second start")
    d.call("delete_account_tokens", {"uuid": OLD_ACCOUNTS[0]["uuid"]})
    h.close_app()
    clear_library(h)


def test_library_after_a_restart_with_a_scripted_instance(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    check(d.execute("return !!document.querySelector('[data-testid=library-empty]');"), "empty library at first")
    first = d.call("create_instance", {"name": "First Light", "version": GAME_VERSION, "loader": "vanilla"})
    d.call("create_instance", {"name": "Second Wind", "version": "1.20.4", "loader": "vanilla"})
    wait_for_rows(d, ["First Light", "Second Wind"])
    check_eq(text_of(d, "[data-testid=instance-count]"), "2 instances", "instance count")
    h.close_app()

    # A script makes the third while the window is closed.
    answer = h.invoke("create_instance", {"name": "Scripted World", "version": GAME_VERSION, "loader": "vanilla"})
    check("ok" in answer, f"create_instance from a script: {answer}")
    scripted = answer["ok"]
    check_eq((scripted["name"], scripted["version"], scripted["loader"]), ("Scripted World", GAME_VERSION, "vanilla"),
             "scripted record")
    check(scripted["createdAt"] > first["createdAt"], "scripted instance made before the others")
    check_eq(read_json(instance_file(h, scripted["id"]))["name"], "Scripted World", "scripted instance.json")

    h.open_app(args=services.args())
    wait_for_rows(d, ["First Light", "Second Wind", "Scripted World"])
    check_eq(text_of(d, "[data-testid=instance-count]"), "3 instances", "instance count after the restart")
    d.click(row(scripted["id"]))
    wait_until(lambda: text_of(d, "[data-testid=instance-header-name]") == "Scripted World", 5,
               what="the scripted instance in the header")
    time.sleep(0.4)  # the rows slide in one after another
    shot(h, "library-three-instances.png")
    h.close_app()
    clear_library(h)


JAVA_OPTIONS = """
    return [...document.querySelector("[data-testid=instance-settings-java]").options]
      .map((o) => [o.value, o.textContent]);
"""


def open_instance_settings(d):
    d.click("[data-testid=header-settings]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=instance-settings-save]');"), 5,
               what="the Instance Settings dialog")


def test_instance_settings_with_the_java_list(h, services):
    d = h.driver
    start_signed_in(h, services)
    # The launcher's own arguments, which an instance's replace.
    save_settings(d, defaultJvmArgs="-Demberwick.e2e=launcher", defaultRamMb=1024)
    instance = d.call("create_instance", {"name": "Tuned", "version": GAME_VERSION, "loader": "vanilla"})
    wait_until(lambda: text_of(d, "[data-testid=instance-header-name]") == "Tuned", 5, what="the new instance")

    open_instance_settings(d)
    found = d.call("list_java_installations")
    wait_until(lambda: len(d.execute(JAVA_OPTIONS)) >= len(found) + 2 and len(found) > 0, 10,
               what="the Java installations in the list")
    options = d.execute(JAVA_OPTIONS)
    check_eq(options[0], ["", "Automatic"], "first Java choice")
    for java in found:
        check([java["path"], f"Java {java['majorVersion']} — {java['path']}"] in options,
              f"{java['path']} missing from the Java list: {options}")
    java17 = next((value for value, text in options if text.startswith("Java 17 — /usr/lib/jvm/")), None)
    check(java17 is not None, f"the machine's Java 17 is not offered: {options}")
    check_eq(d.execute("return document.querySelector('[data-testid=instance-settings-ram-default]').checked;"), True,
             "memory follows the launcher at first")
    check(d.execute("return document.querySelector('[data-testid=instance-settings-ram]').disabled;"),
          "memory slider usable while it follows the launcher")
    check("1.0 GB" in d.execute("return document.querySelector('label[for=instance-settings-ram]').textContent;"),
          "launcher memory shown in the dialog")

    d.execute(SET_FIELD, "[data-testid=instance-settings-java]", java17)
    d.click("[data-testid=instance-settings-ram-default]")
    d.execute(SET_FIELD, "[data-testid=instance-settings-ram]", "1536")
    check("1.5 GB" in d.execute("return document.querySelector('label[for=instance-settings-ram]').textContent;"),
          "chosen memory shown in the dialog")
    d.type("[data-testid=instance-settings-jvm]", "-Dtiny.wait=true -Demberwick.e2e=instance")
    d.type("[data-testid=instance-settings-width]", "1280")
    d.type("[data-testid=instance-settings-height]", "720")
    shot(h, "instance-settings-java.png")
    d.click("[data-testid=instance-settings-save]")
    wait_gone(d, "[data-testid=instance-settings-dialog]")
    expected = {"javaPath": java17, "ramMb": 1536, "jvmArgs": "-Dtiny.wait=true -Demberwick.e2e=instance",
                "windowWidth": 1280, "windowHeight": 720}
    check_eq(read_json(instance_file(h, instance["id"]))["settings"], expected, "settings in instance.json")

    # The dialog opens again on what was saved.
    open_instance_settings(d)
    check_eq(d.execute("const v = (t) => document.querySelector(`[data-testid=${t}]`);"
                       "return [v('instance-settings-java').value, v('instance-settings-ram').value,"
                       " v('instance-settings-ram-default').checked, v('instance-settings-width').value];"),
             [java17, "1536", False, "1280"], "dialog after a save")
    d.click("[data-testid=instance-settings-dialog-close]")
    wait_gone(d, "[data-testid=instance-settings-dialog]")

    # The game runs with the instance's Java, memory, arguments and window.
    play(h, instance["id"])
    wait_until(lambda: "running|Game is running" in d.execute("return window.__progress;"), 90,
               what="the game to run")
    args = wait_until(lambda: game_command_line(h, instance["id"]), 10, what="the game's process")
    check_eq(args[0], java17, "Java the game runs on")
    check("-Xmx1536m" in args, f"instance memory not on the game's command line: {args}")
    check("-Dtiny.wait=true" in args and "-Demberwick.e2e=instance" in args, f"instance arguments missing: {args}")
    check("-Demberwick.e2e=launcher" not in args, f"the launcher's arguments were used too: {args}")
    at = args.index("--width")
    check_eq(args[at:at + 4], ["--width", "1280", "--height", "720"], "game window size")
    d.click("[data-testid=progress-kill]")
    wait_until(lambda: d.execute("return !document.querySelector('[data-testid=progress-panel]');"), 10,
               what="the game to stop")
    d.call("delete_account_tokens", {"uuid": PROFILE_ID})
    h.close_app()
    clear_library(h)


BROKEN_INSTANCE = '{"formatVersion": 1, "id": "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7", "name": "Half Wr'


def test_a_broken_instance_file_is_reported(h, services):
    d = h.driver
    clear_library(h)
    kept_id, broken_id = "9d8c7b6a-5f4e-4d3c-b2a1-0f9e8d7c6b5a", "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7"
    write_json(instance_file(h, kept_id), new_instance_record(kept_id, "Kept World"))
    broken = instance_file(h, broken_id)
    os.makedirs(os.path.dirname(broken))
    with open(broken, "w") as f:
        f.write(BROKEN_INSTANCE)  # as a crash in the middle of a write leaves it
    with open(library_path(h, "settings.json"), "w") as f:
        f.write("\0\0\0\0")

    h.open_app(args=services.args())
    wait_for_rows(d, ["Kept World"])
    check_eq(text_of(d, "[data-testid=instance-count]"), "1 instance", "instance count")
    wait_until(lambda: len(d.execute("return document.querySelectorAll('[data-testid=library-notice]');")) == 2, 5,
               what="the two notices")
    notices = d.execute("return [...document.querySelectorAll('[role=alert][data-testid=library-notice]')]"
                        ".map((e) => e.textContent);")
    stamp = r"\.broken-\d{8}-\d{6}(-\d+)?"
    instance_notice = next((n for n in notices if n.startswith("Your instance list")), "")
    match = re.fullmatch(r"Your instance list could not be read; a copy was kept at (.+)", instance_notice)
    check(match and re.fullmatch(re.escape(broken) + stamp, match.group(1)), f"notices: {notices}")
    with open(match.group(1)) as f:
        check_eq(f.read(), BROKEN_INSTANCE, "the kept copy")
    check(not os.path.exists(broken), "the unreadable instance.json is still in place")
    settings_notice = next((n for n in notices if n.startswith("Your settings")), "")
    match = re.fullmatch(r"Your settings could not be read; a copy was kept at (.+)", settings_notice)
    check(match and re.fullmatch(re.escape(library_path(h, "settings.json")) + stamp, match.group(1)),
          f"notices: {notices}")
    check(os.path.isfile(match.group(1)), "the settings' copy is missing")
    shot(h, "library-broken-instance.png")

    d.click("[data-testid=library-notice-dismiss]")
    d.click("[data-testid=library-notice-dismiss]")
    wait_gone(d, "[data-testid=library-notice]")
    # Each message is told once: the next change shows none again.
    d.call("update_instance", {"instanceId": kept_id, "name": "Kept World 2"})
    wait_for_rows(d, ["Kept World 2"])
    time.sleep(0.5)
    check(not d.execute("return !!document.querySelector('[data-testid=library-notice]');"), "a notice came back")
    h.close_app()
    clear_library(h)


def applications_entry(h, instance_id):
    return os.path.join(h.home, ".local/share/applications", f"emberwick-{instance_id}.desktop")


def entry_values(path):
    with open(path) as f:
        return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


def validate_entry(path):
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"desktop-file-validate: {result.returncode} {result.stdout}{result.stderr}")


def test_delete_goes_to_the_trash_and_shortcut_validates(h, services):
    d = h.driver
    clear_library(h)
    instance_id = "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b"
    write_json(instance_file(h, instance_id), new_instance_record(instance_id, "Desk Run"))
    entry = applications_entry(h, instance_id)
    h.open_app(args=services.args())
    wait_for_rows(d, ["Desk Run"])

    row_action(h, instance_id, "instance-shortcut")
    wait_until(lambda: text_of(d, "[data-testid=library-toast]") == "Shortcut created", 5, what="the toast")
    check(os.path.isfile(entry), f"no desktop entry at {entry}")
    validate_entry(entry)
    values = entry_values(entry)
    check_eq(values["Name"], "Desk Run", "entry name")
    check(values["Exec"].endswith(f" --launch {instance_id}") and values["Exec"].startswith(h.app),
          f"entry command: {values['Exec']}")
    shot(h, "library-shortcut-created.png")

    row_action(h, instance_id, "instance-rename")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=instance-rename-input]');"), 3,
               what="the name field")
    d.execute(SET_FIELD, "[data-testid=instance-rename-input]", "Desk Run Renamed")
    d.click("[data-testid=instance-rename-save]")
    wait_for_rows(d, ["Desk Run Renamed"])
    wait_until(lambda: entry_values(entry).get("Name") == "Desk Run Renamed", 5, what="the entry to be renamed")
    validate_entry(entry)

    folder = os.path.dirname(instance_file(h, instance_id))
    row_action(h, instance_id, "instance-delete")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=library-empty]');"), 5,
               what="the empty Library")
    check(not os.path.exists(folder), "the instance folder is still in place")
    trash = os.path.join(h.home, ".local/share/Trash")
    trashed = [name for name in os.listdir(os.path.join(trash, "files")) if name.startswith(instance_id)]
    check_eq(len(trashed), 1, f"{instance_id} in the trash")
    check(os.path.isfile(os.path.join(trash, "files", trashed[0], "instance.json")), "instance.json not in the trash")
    with open(os.path.join(trash, "info", trashed[0] + ".trashinfo")) as f:
        info = f.read().splitlines()
    check_eq(info[0], "[Trash Info]", "trash record header")
    check(f"Path={folder}" in info, f"trash record: {info}")
    check(any(re.fullmatch(r"DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", line) for line in info),
          f"trash record: {info}")
    check(not os.path.exists(entry), "the shortcut outlived its instance")
    check(not d.execute("return !!document.querySelector('[data-testid=library-toast].warning');"),
          "a warning after moving to the trash")
    h.close_app()
    clear_library(h)


def launcher_windows(h):
    result = subprocess.run(["xdotool", "search", "--name", "^Emberwick Launcher$"], env=h.base_env(),
                            capture_output=True, text=True)
    return result.stdout.split()


def run_launch(h, what):
    started = time.monotonic()
    result = subprocess.run([h.app, "--launch", what], env=h.base_env(), capture_output=True, text=True, timeout=30)
    return result, time.monotonic() - started


def test_launch_from_the_command_line(h, services):
    d = h.driver
    clear_library(h)
    instance_id = "a9b8c7d6-e5f4-4a3b-9c2d-1e0f9a8b7c6d"
    write_json(instance_file(h, instance_id), new_instance_record(instance_id, "Shortcut World"))

    # Without a window: a name no instance has ends at once.
    result, took = run_launch(h, "No such")
    check_eq(result.returncode, 2, "exit status for an unknown instance")
    check("No instance named No such" in result.stderr, f"standard error: {result.stderr!r}")
    check(took < 10, f"an unknown instance took {took:.1f}s")
    check_eq(launcher_windows(h), [], "windows after an unknown instance")

    # With a window: the request is handed to it, and it shows the launch.
    h.open_app(args=services.args())
    windows = launcher_windows(h)
    check_eq(len(windows), 1, "launcher windows")
    d.execute(WATCH_LAUNCH_EVENTS)
    result, took = run_launch(h, instance_id)
    check_eq(result.returncode, 0, f"exit status handing over a launch (stderr {result.stderr!r})")
    check(took < 5, f"handing over took {took:.1f}s")
    started = ["launch-started", {"instanceId": instance_id}]
    wait_until(lambda: started in d.execute("return window.__launchEvents;"), 5, what="the launch to start")
    check_eq(launcher_windows(h), windows, "windows after handing over")
    # Nobody is signed in: the page says why the game did not start.
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=launch-failure]');"), 10,
               what=f"the failure to be shown (the page shows {text_of(d, '[data-testid=progress-panel]')!r})")
    check_eq(text_of(d, "[data-testid=launch-failure-message]"), "No account is signed in", "failure message")
    check("Shortcut World" in text_of(d, "[data-testid=launch-failure]"), "failure names the instance")
    check_eq(d.execute("return window.__launchEvents;"),
             [started, ["launch-failed", {"instanceId": instance_id, "message": "No account is signed in"}]],
             "launch events")
    shot(h, "launch-from-command-line.png")

    # The exact name works as well as the id.
    d.click("[data-testid=launch-failure-dismiss]")
    d.execute(WATCH_LAUNCH_EVENTS)
    result, _ = run_launch(h, "Shortcut World")
    check_eq(result.returncode, 0, f"exit status for a launch by name (stderr {result.stderr!r})")
    wait_until(lambda: started in d.execute("return window.__launchEvents;"), 5, what="the launch by name")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_page_storage_moves_to_the_library_once,
    test_library_after_a_restart_with_a_scripted_instance,
    test_instance_settings_with_the_java_list,
    test_a_broken_instance_file_is_reported,
    test_delete_goes_to_the_trash_and_shortcut_validates,
    test_launch_from_the_command_line,
]
