#!/usr/bin/env python3
"""The game console under a burst: a game that prints 20,000 lines as fast
as it can, shown by the real program under Xvfb against the loopback game
service of the end-to-end suite.

Prints, for one launch with the burst and, as the baseline, the same
measures while the game prints nothing:
- bridge round trips (one shell operation each, back to back) while the
  lines arrive: median and worst;
- the time from the game running to the last line shown in the console;
- the web process's CPU time over that span;
and checks that the console then holds exactly the last 2000 lines.

usage: console_burst.py --app PATH --services PATH [--lines N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Harness, HarnessError, process_name, process_tree, wait_until  # noqa: E402
from play_flows import GameServices, set_storage  # noqa: E402

# Plays the selected instance; from the moment it runs, calls the bridge
# back to back until the console shows `lastLine` (or, without one, for
# `idleMs`), timing each call.
MEASURE = """
    const [lastLine, idleMs, done] = arguments;
    const api = window.__EMBERWICK__;
    const status = () => document.querySelector("[data-testid=progress-panel]")?.dataset.status;
    const shown = () => {
      const rows = document.querySelectorAll("[data-testid=console-log] .console-line");
      for (let i = rows.length - 1; i >= Math.max(0, rows.length - 3); i--)
        if (rows[i].textContent === lastLine) return true;
      return false;
    };
    document.querySelector("[data-testid=header-play]").click();
    (async () => {
      while (status() !== "running") {
        const failure = document.querySelector("[data-testid=launch-failure-message]");
        if (failure) return done({ error: "the launch failed: " + failure.textContent });
        await new Promise((r) => setTimeout(r, 1));
      }
      const start = performance.now();
      const trips = [];
      while (lastLine ? !shown() : performance.now() - start < idleMs) {
        const t0 = performance.now();
        await api.invoke("app.version", {});
        trips.push(performance.now() - t0);
        if (performance.now() - start > 60000) return done({ error: "the last line never appeared" });
      }
      done({ trips, elapsed: performance.now() - start });
    })().catch((e) => done({ error: String(e) }));
"""

CONSOLE = """
    return [...document.querySelectorAll("[data-testid=console-log] .console-line")].map((e) => e.textContent);
"""


def web_process_cpu_s(h):
    """CPU time (user + system) of the WebKit web process the program started."""
    total = 0.0
    for pid in process_tree(h.app_pid()):
        if process_name(pid).startswith("WebKitWebProces"):
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def run_once(h, lines, idle_ms):
    d = h.driver
    args = "-Dtiny.wait=true" + (f" -Dtiny.lines={lines}" if lines else "")
    set_storage(d, "varnock_settings", {"defaultJvmArgs": args, "defaultRamMb": 1024})
    cpu0 = web_process_cpu_s(h)
    result = d.execute_async(MEASURE, f"burst line {lines}" if lines else None, idle_ms, timeout=120)
    cpu = web_process_cpu_s(h) - cpu0
    if "error" in result:
        raise HarnessError(result["error"])
    shown = d.execute(CONSOLE)
    d.click("[data-testid=progress-kill]")
    wait_until(lambda: d.execute("return !document.querySelector('[data-testid=progress-panel]');"), 10,
               what="the game to stop")
    return result, cpu, shown


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inside_bus:
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside-bus",
                               "--app", options.app, "--services", options.services,
                               "--lines", str(options.lines)]).returncode

    artifacts = os.path.join(os.path.dirname(os.path.abspath(options.app)), "bench-artifacts")
    h = Harness(os.path.abspath(options.app), artifacts)
    services = None
    try:
        h.start(with_window_manager=False)
        h.start_keyring()
        services = GameServices(os.path.abspath(options.services), h.home)
        d = h.driver
        h.open_app(args=services.args())
        uuid = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
        set_storage(d, "varnock_accounts", [{"uuid": uuid, "username": "Bench", "type": "microsoft",
                                             "expiresAt": 4102444800000}])
        d.execute("localStorage.setItem('varnock_active_account', arguments[0]);", uuid)
        set_storage(d, "varnock_instances", [{"id": "bench", "name": "Bench", "version": "1.20.1",
                                              "loader": "vanilla", "mods": []}])
        d.call("save_account_tokens", {"uuid": uuid, "accessToken": "a", "refreshToken": "r"})
        h.close_app()
        h.open_app(args=services.args())
        d.request("POST", d.s("/timeouts"), {"script": 120000})
        # The first launch installs the game; it is not measured.
        run_once(h, 0, 200)
        idle, idle_cpu, _ = run_once(h, 0, 2000)
        burst, burst_cpu, shown = run_once(h, options.lines, 0)
        h.close_app()
    finally:
        if services is not None:
            services.close()
        h.close()

    printed = [line for line in shown if line.startswith("burst line ")]
    expected_tail = [f"burst line {i}" for i in range(options.lines - len(printed) + 1, options.lines + 1)]
    correct = len(shown) == 2000 and printed == expected_tail and len(printed) >= 1998

    def describe(result, cpu):
        trips = result["trips"]
        return (f"{len(trips)} round trips, median {statistics.median(trips):.1f} ms,"
                f" mean {statistics.mean(trips):.2f} ms, worst {max(trips):.1f} ms;"
                f" web process CPU {cpu:.2f} s over {result['elapsed'] / 1000:.2f} s")

    print("console burst benchmark")
    print(f"  idle game (baseline):   {describe(idle, idle_cpu)}")
    print(f"  {options.lines} lines:         {describe(burst, burst_cpu)}")
    print(f"  last line shown {burst['elapsed']:.0f} ms after the game was running")
    # The page's clock ticks in whole milliseconds, so the means compare
    # better than the medians.
    print(f"  mean round trip during the burst / idle: "
          f"{statistics.mean(burst['trips']) / statistics.mean(idle['trips']):.1f} x;"
          f" target: median under 50 ms ({'met' if statistics.median(burst['trips']) < 50 else 'NOT met'})")
    print(f"  console holds {len(shown)} lines, the last {len(printed)} burst lines in order: "
          f"{'yes' if correct else 'NO'}")
    return 0 if correct else 1


if __name__ == "__main__":
    sys.exit(main())
