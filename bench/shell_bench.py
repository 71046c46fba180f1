#!/usr/bin/env python3
"""Benchmarks of the window shell, on the real program under Xvfb:

- start to first paint: from asking WebKitWebDriver to start the program to
  the page's first frame after its first render (median of several starts);
- bridge round trip: median of 1000 sequential page calls, for a shell
  operation and for one of the program's own commands;
- memory: resident set of the program and every WebKit process it started,
  once the page has loaded.

usage: shell_bench.py --app PATH [--starts N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Harness, HarnessError, process_name, process_tree, rss_kib  # noqa: E402

ROUND_TRIP = """
    const [name, args, count, done] = arguments;
    const api = window.__EMBERWICK__;
    // WebKit's clock ticks in whole milliseconds, too coarse for one call:
    // the calls run in batches of 50 and each batch gives the mean of its calls.
    const batch = 50;
    const means = [];
    (async () => {
      for (let b = 0; b < count / batch; b++) {
        const t0 = performance.now();
        for (let i = 0; i < batch; i++) await api.invoke(name, args);
        means.push((performance.now() - t0) / batch);
      }
      means.sort((a, b) => a - b);
      done({ median: means[Math.floor(means.length / 2)], max: means[means.length - 1] });
    })().catch((e) => done({ error: String(e) }));
"""

FIRST_FRAME = """
    const mark = performance.getEntriesByName("emberwick-first-frame")[0];
    return mark ? performance.timeOrigin + mark.startTime : null;
"""


def process_start_ms(pid):
    """When the process started, in milliseconds since the epoch."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    # Both clocks read together: seconds since boot now, and now on the wall.
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    now = time.time()
    return (now - uptime + ticks / os.sysconf("SC_CLK_TCK")) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inside_bus:
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside-bus",
                               "--app", options.app, "--starts", str(options.starts)]).returncode

    artifacts = os.path.join(os.path.dirname(os.path.abspath(options.app)), "bench-artifacts")
    h = Harness(os.path.abspath(options.app), artifacts)
    try:
        h.start(with_window_manager=False)
        d = h.driver
        first_paint, from_request = [], []
        for _ in range(options.starts):
            t0 = time.time() * 1000
            h.open_app()
            frame = d.execute(FIRST_FRAME)
            if frame is None:
                raise HarnessError("the page recorded no first frame")
            from_request.append(frame - t0)
            first_paint.append(frame - process_start_ms(h.app_pid()))
            h.close_app()

        h.open_app()
        time.sleep(1.0)
        app = h.app_pid()
        processes = process_tree(app)
        rss = {pid: (process_name(pid), rss_kib(pid)) for pid in processes}
        shell_op = d.execute_async(ROUND_TRIP, "app.version", {}, 1000, timeout=120)
        command = d.execute_async(ROUND_TRIP, "get_data_dir", {}, 1000, timeout=120)
        h.close_app()
    finally:
        h.close()

    print("shell benchmark")
    print(f"  start to first paint, median of {len(first_paint)}: {statistics.median(first_paint):.0f} ms"
          f" from the process's start (min {min(first_paint):.0f}, max {max(first_paint):.0f});"
          f" {statistics.median(from_request):.0f} ms from the driver's request to start it")
    for label, result in (("shell operation app.version", shell_op), ("command get_data_dir", command)):
        if "error" in result:
            print(f"  bridge round trip ({label}): failed: {result['error']}")
            return 1
        print(f"  bridge round trip ({label}), 1000 calls, median of 20 batch means: {result['median']:.3f} ms"
              f" (slowest batch {result['max']:.3f} ms)")
    total = sum(kib for _, kib in rss.values())
    parts = ", ".join(f"{name} {kib / 1024:.0f} MiB" for name, kib in rss.values())
    print(f"  resident memory after load: {total / 1024:.0f} MiB ({parts})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
