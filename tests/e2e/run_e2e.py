#!/usr/bin/env python3
"""End-to-end tests: the real launcher under its own Xvfb and window manager,
driven through WebKitWebDriver, with loopback services in place of the
outside ones (the program under test is built with tests/e2e/endpoints.json)
and a stand-in for the Discord client on a private XDG_RUNTIME_DIR.

usage: run_e2e.py --app PATH --services PATH --artifacts DIR [--invoke PATH] [--only NAME ...]

The player's flows (play_flows.py, catalogue_flows.py, skin_texture_flows.py, library_flows.py,
loader_flows.py, mod_update_flows.py, pack_transfer_flows.py,
instance_content_flows.py) run the launcher with `--endpoints` at the fake services
program given by --services.
Scripted commands run through emberwick-invoke, by default the one beside --app.

Runs itself inside one dbus-run-session. A missing tool fails the run.
Screenshots are kept in the artifacts folder.
"""
import argparse
import os
import secrets
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_flows import FLOWS as CATALOGUE_FLOWS  # noqa: E402
from library_flows import FLOWS as LIBRARY_FLOWS  # noqa: E402
from loader_flows import FLOWS as LOADER_FLOWS  # noqa: E402
from mod_update_flows import FLOWS as MOD_UPDATE_FLOWS  # noqa: E402
from pack_transfer_flows import FLOWS as PACK_TRANSFER_FLOWS  # noqa: E402
from instance_content_flows import FLOWS as INSTANCE_CONTENT_FLOWS  # noqa: E402
from play_flows import FLOWS as PLAY_FLOWS, GameServices  # noqa: E402
from skin_texture_flows import FLOWS as SKIN_TEXTURE_FLOWS  # noqa: E402
from update_flows import TESTS as UPDATE_TESTS  # noqa: E402
from harness import (SCREEN, Harness, HarnessError, check, check_eq, library_path, missing_tools,  # noqa: E402
                     png_size, read_json, shot, text_of, wait_until, write_json)

SERVICES_PORT = 47311  # tests/e2e/endpoints.json
SERVICES = f"http://127.0.0.1:{SERVICES_PORT}"
WINDOW = (1100, 720)
MINIMUM = (900, 600)
LOGO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "public", "logo.png")


def size_of(value):
    return (value["width"], value["height"])


def test_window_opens_centred_at_its_size_and_keeps_its_minimum(h):
    d = h.driver
    h.open_app(after_splash=False)
    check_eq(size_of(d.call("window.inner_size")), WINDOW, "inner size at start")
    check_eq(tuple(d.execute("return [window.innerWidth, window.innerHeight];")), WINDOW, "page viewport")
    check_eq(d.call("window.title"), "Emberwick Launcher", "window title")
    check_eq(d.call("window.is_decorated"), False, "decorations")
    position = d.call("window.outer_position")
    expected = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)
    check(abs(position["x"] - expected[0]) <= 2 and abs(position["y"] - expected[1]) <= 2,
          f"window not centred: at {position}, expected about {expected}")
    shot = d.screenshot()
    h.save("window-start.png", shot)
    check_eq(png_size(shot), WINDOW, "screenshot size")

    d.call("window.set_size", {"width": 500, "height": 300})
    time.sleep(0.3)
    size = size_of(d.call("window.inner_size"))
    check(size[0] >= MINIMUM[0] and size[1] >= MINIMUM[1], f"window shrank below its minimum: {size}")
    check_eq(size, MINIMUM, "size after asking for 500x300")
    h.close_app()


def test_title_bar_maximises_and_restores(h):
    d = h.driver
    h.open_app()
    d.click("[data-testid=titlebar-maximize]")
    wait_until(lambda: d.call("window.is_maximized"), 5, what="maximised window")
    wait_until(lambda: size_of(d.call("window.inner_size")) == SCREEN, 5, what="full-screen size")
    wait_until(lambda: d.execute(
        "return document.querySelector('[data-testid=titlebar-maximize]').dataset.maximized") == "true",
        5, what="the button to show restore")
    h.save("window-maximised.png", d.screenshot())
    d.click("[data-testid=titlebar-maximize]")
    wait_until(lambda: not d.call("window.is_maximized"), 5, what="restored window")
    wait_until(lambda: size_of(d.call("window.inner_size")) == WINDOW, 5, what="restored size")
    h.close_app()


def test_title_bar_drags_the_window_only_while_the_button_is_held(h):
    d = h.driver
    h.open_app()
    start = d.call("window.outer_position")
    grab = (start["x"] + 300, start["y"] + 16)  # inside the title bar, away from its buttons
    # A quick click: by the time the page asks for a drag, the button is up,
    # so the window must not follow the pointer afterwards.
    h.xdotool("mousemove", *grab)
    h.xdotool("click", "1")
    time.sleep(0.3)
    h.xdotool("mousemove", grab[0] + 150, grab[1] + 90)
    time.sleep(0.3)
    check_eq(d.call("window.outer_position"), start, "position after a click and a pointer move")

    h.xdotool("mousemove", *grab)
    h.xdotool("mousedown", "1")
    time.sleep(0.3)
    for step in range(1, 11):
        h.xdotool("mousemove", grab[0] + 12 * step, grab[1] + 8 * step)
        time.sleep(0.03)
    time.sleep(0.2)
    h.xdotool("mouseup", "1")
    moved = wait_until(lambda: (lambda p: p if p != start else None)(d.call("window.outer_position")), 5,
                       what="the window to move")
    check(abs(moved["x"] - (start["x"] + 120)) <= 4 and abs(moved["y"] - (start["y"] + 80)) <= 4,
          f"window moved from {start} to {moved}, expected by (120, 80)")
    h.save("window-dragged.png", d.screenshot())
    h.close_app()


def test_close_button_ends_the_program(h):
    d = h.driver
    h.open_app()
    pid = h.app_pid()
    check(pid is not None, "the launcher process was not found")
    try:
        d.click("[data-testid=titlebar-close]")
    except HarnessError:
        pass  # the driver may report the click as failed when its window goes away
    wait_until(lambda: h.is_zombie(pid), 10, what="the launcher to exit after close")
    d.delete_session()


def test_commands_events_and_permissions_through_the_bridge(h):
    d = h.driver
    h.open_app(after_splash=False)
    check_eq(d.call("get_data_dir"), os.path.join(h.home, ".local/share/varnock-launcher"), "get_data_dir")
    check_eq(d.invoke("no_such_command", {"instanceId": "x"}),
             {"ok": False, "value": "Command no_such_command not found"}, "unknown command")
    check_eq(d.invoke("toggle_mod_file", {"instanceId": "i", "fileName": "a.jar", "enabled": True})["ok"], False,
             "call with a missing key")

    # An event reaches every listener, and text with quotes and script
    # terminators arrives unchanged.
    payload = {"text": "quote \" back \\ </script> \u2028 done", "n": 7}
    received = d.execute_async("""
        const [payload, done] = arguments;
        const got = [];
        const stops = [1, 2].map((k) => window.__EMBERWICK__.listen("e2e-ping", (p) => {
          got.push([k, p]);
          if (got.length === 2) { stops.forEach((s) => s()); done(got); }
        }));
        window.__EMBERWICK__.invoke("event.emit", { event: "e2e-ping", payload }).catch((e) => done(String(e)));
    """, payload)
    check_eq(received, [[1, payload], [2, payload]], "event delivered to both listeners")

    check_eq(d.invoke("window.set_always_on_top", {"alwaysOnTop": True}),
             {"ok": False, "value": "window.set_always_on_top is not allowed"}, "ungranted operation")
    check_eq(d.call("window.is_always_on_top"), False, "always on top after the refusal")
    check_eq(d.call("app.version"), "1.2.2", "application version")
    check_eq(d.call("app.identifier"), "net.emberwick.launcher", "application identifier")
    check_eq(d.invoke("opener.open_url", {"url": "file:///etc/passwd"})["ok"], False, "opener with a file address")
    h.close_app()


def test_page_reads_remote_services_and_runs_only_its_own_scripts(h):
    d = h.driver
    h.open_app(after_splash=False)
    endpoints = d.execute("return window.__EMBERWICK__.endpoints;")
    check_eq(endpoints["player_heads"], SERVICES, "endpoints handed to the page")
    result = d.execute_async("""
        const done = arguments[0];
        const base = window.__EMBERWICK__.endpoints;
        const picture = new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth);
          img.onerror = () => resolve("blocked");
          img.src = base.player_heads + "/avatar/e2e/32";
        });
        const data = fetch(base.modrinth_api + "/v2/ping").then((r) => r.json()).catch((e) => String(e));
        const inline = document.createElement("script");
        inline.textContent = "window.__inlineRan = true;";
        document.body.appendChild(inline);
        Promise.all([picture, data]).then(([width, json]) =>
          done({ width, json, inlineRan: window.__inlineRan === true }));
    """)
    check_eq(result, {"width": 256, "json": {"pong": True}, "inlineRan": False}, "remote reads and inline script")
    h.close_app()


def test_page_storage_survives_a_restart(h):
    d = h.driver
    token = secrets.token_hex(8)
    h.open_app(after_splash=False)
    d.execute("localStorage.setItem('varnock_e2e_probe', arguments[0]);", token)
    h.close_app()
    check(os.path.isdir(os.path.join(h.home, ".local/share/net.emberwick.launcher")),
          "page storage folder missing under HOME/.local/share")
    h.open_app(after_splash=False)
    check_eq(d.execute("return localStorage.getItem('varnock_e2e_probe');"), token, "stored value after restart")
    h.close_app()


def test_start_without_a_display_fails_with_the_fatal_message(h):
    env = dict(os.environ, HOME=h.home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([h.app], env=env, capture_output=True, text=True, timeout=30)
    check(result.returncode != 0, "exit status 0 without a display")
    check(result.stderr.startswith("error while running Emberwick Launcher: "),
          f"unexpected standard error: {result.stderr!r}")


PAGES = ["home", "mods", "modpacks", "skins", "textures", "settings"]

# When each step of the splash happened, in ms after it first appeared, as
# the splash itself marked them; a step still to come is left out.
SPLASH_MARKS = """
    const at = (name) => performance.getEntriesByName("emberwick-splash-" + name)[0];
    const start = at("drip");
    if (!start) return null;
    const marks = { now: performance.now() - start.startTime };
    for (const name of ["logo", "fade", "done"]) {
      if (at(name)) marks[name] = at(name).startTime - start.startTime;
    }
    return marks;
"""

# The one page in the main area once it has fully faded in.
SHOWN_PAGE = """
    const pages = document.querySelectorAll("[data-testid=main-area] .page");
    if (pages.length !== 1) return pages.length;
    const frame = pages[0].closest(".page-frame");
    return getComputedStyle(frame).opacity === "1" ? pages[0].dataset.testid : "fading";
"""

# Where the sliding highlight is against where the current row is.
HIGHLIGHT = """
    const box = document.querySelector("[data-testid=sidebar-highlight]");
    const row = document.querySelector(".sidebar-item.current");
    if (!box || !row) return null;
    return [Math.round(box.getBoundingClientRect().top), Math.round(row.getBoundingClientRect().top)];
"""

LOOK = """
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      body: style("body").backgroundColor,
      titlebar: [style(".titlebar").backgroundColor, style(".titlebar").height, style(".titlebar").borderBottomColor],
      sidebar: [style(".sidebar").backgroundColor, style(".sidebar").width, style(".sidebar").borderRightColor],
      label: style(".sidebar-item.current").color,
      muted: style(".sidebar-item:not(.current)").color,
    };
"""

# Moves a range input the way a user's drag does: the browser applies the
# slider's bounds and step, then the page hears an input event.
SET_SLIDER = """
    const [selector, value] = arguments;
    const slider = document.querySelector(selector);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, value);
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    return slider.value;
"""


def show_page(h, page):
    d = h.driver
    d.click(f"[data-testid=nav-{page}]")
    wait_until(lambda: d.execute(SHOWN_PAGE) == f"page-{page}", 5, what=f"the {page} page alone in the main area")
    check_eq(d.execute("return document.querySelector('[data-testid=main-area]').dataset.page;"), page, "current page")


def test_splash_runs_its_phases_then_shows_the_library(h):
    d = h.driver
    h.open_app(after_splash=False)
    marks = d.execute(SPLASH_MARKS)
    check(marks is not None, "the splash did not start")
    # On a busy machine the page may only be ready once the drips are done.
    if "logo" not in marks:
        time.sleep(max(0.0, (650 - marks["now"]) / 1000))
        shot(h, "splash-drips.png")
    wait_until(lambda: "logo" in d.execute(SPLASH_MARKS), 3, what="the logo phase")
    time.sleep(max(0.0, (2300 - d.execute(SPLASH_MARKS)["now"]) / 1000))
    if "fade" not in d.execute(SPLASH_MARKS):
        shot(h, "splash-logo.png")
    wait_until(lambda: d.execute("return document.querySelector('[data-testid=splash]') === null"), 6,
               what="the splash to be removed")
    marks = d.execute(SPLASH_MARKS)
    for phase, expected in (("logo", 800), ("fade", 2800), ("done", 3400)):
        check(expected - 5 <= marks[phase] <= expected + 300,
              f"splash step {phase} came {marks[phase]:.0f} ms after the start, expected {expected} ms")

    check_eq(d.execute(SHOWN_PAGE), "page-home", "page after the splash")
    check_eq(text_of(d, "[data-testid=page-home] .page-title"), "Library", "Library header")
    check_eq(d.execute(LOOK), {
        "body": "rgb(6, 4, 8)",
        "titlebar": ["rgba(6, 4, 8, 0.99)", "32px", "rgba(192, 57, 43, 0.1)"],
        "sidebar": ["rgba(13, 8, 10, 0.98)", "190px", "rgba(192, 57, 43, 0.12)"],
        "label": "rgb(240, 232, 232)",
        "muted": "rgb(107, 74, 78)",
    }, "palette of the frame")
    check_eq(text_of(d, "[data-testid=nav-account] .sidebar-account-name"), "Sign in", "account button")
    shot(h, "page-library.png")
    h.close_app()


def test_sidebar_switches_pages_and_slides_its_highlight(h):
    d = h.driver
    h.open_app()
    for page in PAGES[1:] + ["home"]:
        show_page(h, page)
        check_eq(d.execute("return [...document.querySelectorAll('[aria-current=page]')]"
                           ".map((e) => e.dataset.testid);"), [f"nav-{page}"], "highlighted buttons")
        wait_until(lambda: (lambda p: p and abs(p[0] - p[1]) <= 1)(d.execute(HIGHLIGHT)), 3,
                   what=f"the highlight to settle on {page}")
        if page != "home":
            shot(h, f"page-{page}.png")
    show_page(h, "account")
    check_eq(d.execute(HIGHLIGHT), None, "sidebar highlight while the account page is shown")
    check_eq(d.execute("return document.querySelector('[data-testid=nav-account]').getAttribute('aria-current')"),
             "page", "account button highlighted")
    shot(h, "page-account.png")
    d.click("[data-testid=sidebar-brand]")
    wait_until(lambda: d.execute(SHOWN_PAGE) == "page-home", 5, what="the brand button to go home")
    h.close_app()


def test_account_button_shows_the_active_players_head(h):
    d = h.driver
    accounts = library_path(h, "accounts.json")
    write_json(accounts, {"accounts": [{"uuid": "0f1e", "username": "Ember_Fox", "type": "microsoft",
                                        "expiresAt": 4102444800000}], "activeId": "0f1e"})
    h.open_app()
    head = d.execute_async("""
        const done = arguments[0];
        const img = document.querySelector("[data-testid=nav-account] img");
        const report = () => done({ src: img.getAttribute("src"), width: img.naturalWidth,
                                    rendering: getComputedStyle(img).imageRendering });
        img.complete ? report() : (img.onload = img.onerror = report);
    """)
    check_eq(head, {"src": SERVICES + "/avatar/Ember_Fox/32", "width": 256, "rendering": "pixelated"},
             "head image")
    check_eq(text_of(d, "[data-testid=nav-account] .sidebar-account-text"), "Ember_FoxMicrosoft", "account text")
    shot(h, "sidebar-account.png")
    h.close_app()
    os.remove(accounts)


def new_discord_connection(h, before):
    wait_until(lambda: h.discord.connection_count() > before and h.discord.handshake_time(before), 10,
               what="the launcher to connect to Discord")
    return before


def test_settings_survive_a_restart_and_drive_the_presence(h):
    d = h.driver
    discord = h.discord
    settings_file = library_path(h, "settings.json")
    if os.path.exists(settings_file):
        os.remove(settings_file)
    before = discord.connection_count()
    h.open_app()
    first = new_discord_connection(h, before)
    show_page(h, "settings")
    check_eq(text_of(d, "[data-testid=settings-memory]"), "4.0 GB", "memory with nothing stored")
    # The browser keeps the slider inside its range and on its steps.
    for value, shown in (("99999", "16.0 GB"), ("700", "1.0 GB"), ("5000", "5.0 GB"), ("8192", "8.0 GB")):
        d.execute(SET_SLIDER, "[data-testid=settings-memory-slider]", value)
        check_eq(text_of(d, "[data-testid=settings-memory]"), shown, f"memory after moving the slider to {value}")
    d.type("[data-testid=settings-java-path]", "/opt/jdk-17/bin/java")
    d.click("[data-testid=toggle-discordRpc]")
    d.click("[data-testid=toggle-closeOnLaunch]")
    saved_at = time.monotonic()
    d.click("[data-testid=settings-save]")
    wait_until(lambda: text_of(d, "[data-testid=settings-save]") == "Saved", 5, what="the button to say Saved")
    shot(h, "page-settings-saved.png")
    stored = read_json(settings_file)
    check_eq(d.call("get_settings"), stored, "settings the native side answers")
    check_eq(stored, {
        "theme": "dark", "defaultJavaPath": "/opt/jdk-17/bin/java",
        "defaultJvmArgs": "-XX:+UseG1GC -XX:+ParallelRefProcEnabled -XX:MaxGCPauseMillis=200",
        "defaultRamMb": 8192, "closeOnLaunch": True, "showConsoleOnLaunch": False, "checkUpdatesOnStart": True,
        "language": "en", "discordRpc": False,
    }, "stored settings")
    wait_until(lambda: any(at >= saved_at and activity is None for at, activity in discord.activities(first)), 5,
               what="Discord to be told to clear the presence")
    wait_until(lambda: text_of(d, "[data-testid=settings-save]") == "Save", 3, what="the Saved mark to go")
    h.close_app()

    # After a restart the page shows what was saved, and presence stays off:
    # the stored choice reaches the native side before its idle announcement.
    before = discord.connection_count()
    h.open_app()
    second = new_discord_connection(h, before)
    show_page(h, "settings")
    check_eq(text_of(d, "[data-testid=settings-memory]"), "8.0 GB", "memory after a restart")
    check_eq(d.execute("return document.querySelector('[data-testid=settings-java-path]').value"),
             "/opt/jdk-17/bin/java", "Java path after a restart")
    switches = d.execute("return [...document.querySelectorAll('[role=switch]')]"
                         ".map((e) => e.getAttribute('aria-checked'));")
    check_eq(switches, ["true", "false", "true", "false"], "switches after a restart")
    check_eq(text_of(d, "[data-testid=update-card] .update-card-status"), "Check for new versions", "Updates card")
    check_eq(text_of(d, "[data-testid=about-card] .about-title"), "Emberwick Launcher v1.2.2", "about card")
    d.execute("document.querySelector('[data-testid=main-area]').scrollTop = 100000;")
    shot(h, "page-settings-bottom.png")
    connected = discord.handshake_time(second)
    time.sleep(max(0.0, connected + 5.0 - time.monotonic()))
    check_eq([activity for _, activity in discord.activities(second)], [None],
             "presence requests in the first 5 s after a restart with presence off")

    d.click("[data-testid=toggle-discordRpc]")
    d.click("[data-testid=settings-save]")
    wait_until(lambda: len(discord.activities(second)) == 2, 5, what="the presence to be switched back on")
    check_eq(discord.activities(second)[1][1]["details"], "In the Launcher", "presence after switching it on")
    check_eq(read_json(settings_file)["discordRpc"], True, "stored presence choice")
    h.close_app()
    os.remove(settings_file)


def test_window_edges_resize_the_window(h):
    d = h.driver
    h.open_app()
    start = d.call("window.outer_position")
    width, height = size_of(d.call("window.inner_size"))

    def drag(x, y, dx, dy):
        h.xdotool("mousemove", x, y)
        h.xdotool("mousedown", "1")
        time.sleep(0.3)
        for step in range(1, 11):
            h.xdotool("mousemove", x + dx * step // 10, y + dy * step // 10)
            time.sleep(0.03)
        time.sleep(0.2)
        h.xdotool("mouseup", "1")

    drag(start["x"] + width - 2, start["y"] + height // 2, 120, 0)
    wait_until(lambda: size_of(d.call("window.inner_size"))[0] > width, 5, what="the right edge to widen the window")
    grown = size_of(d.call("window.inner_size"))
    check(abs(grown[0] - (width + 120)) <= 4 and grown[1] == height, f"size after the right edge: {grown}")

    drag(start["x"] + grown[0] - 2, start["y"] + grown[1] - 2, 60, 40)
    wait_until(lambda: size_of(d.call("window.inner_size"))[1] > height, 5, what="the corner to resize the window")
    final = size_of(d.call("window.inner_size"))
    check(abs(final[0] - (grown[0] + 60)) <= 4 and abs(final[1] - (height + 40)) <= 4,
          f"size after the bottom-right corner: {final}")
    check_eq(d.call("window.outer_position"), start, "position while resizing from the right and bottom")
    shot(h, "window-resized.png")
    h.close_app()


TESTS = [
    test_window_opens_centred_at_its_size_and_keeps_its_minimum,
    test_title_bar_maximises_and_restores,
    test_title_bar_drags_the_window_only_while_the_button_is_held,
    test_close_button_ends_the_program,
    test_commands_events_and_permissions_through_the_bridge,
    test_page_reads_remote_services_and_runs_only_its_own_scripts,
    test_page_storage_survives_a_restart,
    test_start_without_a_display_fails_with_the_fatal_message,
    test_splash_runs_its_phases_then_shows_the_library,
    test_sidebar_switches_pages_and_slides_its_highlight,
    test_account_button_shows_the_active_players_head,
    test_settings_survive_a_restart_and_drive_the_presence,
    test_window_edges_resize_the_window,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--invoke", default=None)
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()

    missing = missing_tools()
    if missing:
        print("FAILED: missing tools for the end-to-end suite: " + ", ".join(missing))
        return 1
    if not options.inside_bus:
        # One private session bus for everything the run starts.
        argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside-bus",
                "--app", options.app, "--services", options.services, "--artifacts", options.artifacts]
        if options.invoke:
            argv += ["--invoke", options.invoke]
        for name in options.only:
            argv += ["--only", name]
        return subprocess.run(argv, stderr=subprocess.STDOUT if False else None).returncode

    selected = lambda test: not options.only or any(o in test.__name__ for o in options.only)  # noqa: E731
    tests = [t for t in TESTS + UPDATE_TESTS if selected(t)]
    flows = [t for t in PLAY_FLOWS + CATALOGUE_FLOWS + SKIN_TEXTURE_FLOWS + LIBRARY_FLOWS + LOADER_FLOWS + MOD_UPDATE_FLOWS
             + PACK_TRANSFER_FLOWS + INSTANCE_CONTENT_FLOWS
             if selected(t)]
    with open(LOGO, "rb") as f:
        picture = f.read()
    passed, failed = 0, 0
    started = time.monotonic()
    h = Harness(os.path.abspath(options.app), options.artifacts,
                os.path.abspath(options.invoke) if options.invoke else None)
    services = None

    def run(test, *args):
        nonlocal passed, failed
        t0 = time.monotonic()
        try:
            test(h, *args)
            passed += 1
            print(f"PASS {test.__name__} ({time.monotonic() - t0:.1f}s)", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported and counted
            failed += 1
            print(f"FAIL {test.__name__}: {e}", flush=True)
            if not isinstance(e, (AssertionError, HarnessError)):
                traceback.print_exc()
            try:
                if h.driver.session:
                    h.save(f"failure-{test.__name__}.png", h.driver.screenshot())
            except Exception:  # noqa: BLE001 - the screenshot is only a help
                pass
            h.driver.delete_session()

    try:
        h.start(services_port=SERVICES_PORT, picture=picture, with_discord=True)
        # Before any launcher runs: its first use of the credential store
        # would otherwise start a keyring of the bus's own, with no login
        # keyring to save into.
        h.start_keyring()
        for test in tests:
            run(test)
        if flows:
            services = GameServices(os.path.abspath(options.services), h.home)
            for test in flows:
                run(test, services)
    except HarnessError as e:
        print(f"FAIL harness: {e}", flush=True)
        failed += 1
    finally:
        if services is not None:
            services.close()
        h.close()
    print(f"{passed} passed, {failed} failed ({time.monotonic() - started:.1f}s)")
    return 0 if failed == 0 and passed == len(tests) + len(flows) else 1


if __name__ == "__main__":
    sys.exit(main())
