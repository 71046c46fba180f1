#!/usr/bin/env python3
"""End-to-end tests: the real launcher under its own Xvfb and window manager,
driven through WebKitWebDriver, with loopback services in place of the
outside ones (the program under test is built with tests/e2e/endpoints.json).

usage: run_e2e.py --app PATH --artifacts DIR [--only NAME ...]

Runs itself inside one dbus-run-session. A missing tool fails the run.
Screenshots are kept in the artifacts folder.
"""
import argparse
import json
import os
import secrets
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SCREEN, Harness, HarnessError, missing_tools, png_size, wait_until  # noqa: E402

SERVICES_PORT = 47311  # tests/e2e/endpoints.json
SERVICES = f"http://127.0.0.1:{SERVICES_PORT}"
WINDOW = (1100, 720)
MINIMUM = (900, 600)
LOGO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "public", "logo.png")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def size_of(value):
    return (value["width"], value["height"])


def test_window_opens_centred_at_its_size_and_keeps_its_minimum(h):
    d = h.driver
    h.open_app()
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
    h.open_app()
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
    h.open_app()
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
    h.open_app()
    d.execute("localStorage.setItem('varnock_e2e_probe', arguments[0]);", token)
    h.close_app()
    check(os.path.isdir(os.path.join(h.home, ".local/share/net.emberwick.launcher")),
          "page storage folder missing under HOME/.local/share")
    h.open_app()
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


TESTS = [
    test_window_opens_centred_at_its_size_and_keeps_its_minimum,
    test_title_bar_maximises_and_restores,
    test_title_bar_drags_the_window_only_while_the_button_is_held,
    test_close_button_ends_the_program,
    test_commands_events_and_permissions_through_the_bridge,
    test_page_reads_remote_services_and_runs_only_its_own_scripts,
    test_page_storage_survives_a_restart,
    test_start_without_a_display_fails_with_the_fatal_message,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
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
                "--app", options.app, "--artifacts", options.artifacts]
        for name in options.only:
            argv += ["--only", name]
        return subprocess.run(argv, stderr=subprocess.STDOUT if False else None).returncode

    tests = [t for t in TESTS if not options.only or any(o in t.__name__ for o in options.only)]
    with open(LOGO, "rb") as f:
        picture = f.read()
    passed, failed = 0, 0
    started = time.monotonic()
    h = Harness(os.path.abspath(options.app), options.artifacts)
    try:
        h.start(services_port=SERVICES_PORT, picture=picture)
        for test in tests:
            t0 = time.monotonic()
            try:
                test(h)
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
    except HarnessError as e:
        print(f"FAIL harness: {e}", flush=True)
        failed += 1
    finally:
        h.close()
    print(f"{passed} passed, {failed} failed ({time.monotonic() - started:.1f}s)")
    return 0 if failed == 0 and passed == len(tests) else 1


if __name__ == "__main__":
    sys.exit(main())
