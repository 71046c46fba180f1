#!/usr/bin/env python3
"""How long the Library takes to show its instances, for a small and a large
library, on the real program under Xvfb: from the process's start to the
frame that first shows the instance list (the page's
"emberwick-library-painted" mark), median of several starts each. The large
library must paint within 1.2 x the small one's time.

usage: library_paint.py --app PATH [--starts N]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Harness, HarnessError  # noqa: E402
from shell_bench import process_start_ms  # noqa: E402

SIZES = (5, 500)
MODS_EACH = 20
BOUND = 1.2

PAINTED = """
    const done = arguments[0];
    const check = () => {
      const mark = performance.getEntriesByName("emberwick-library-painted")[0];
      if (mark) return done(performance.timeOrigin + mark.startTime);
      setTimeout(check, 10);
    };
    check();
"""


def write_library(home, count):
    """`count` instance records as the launcher writes them, under `home`."""
    instances = os.path.join(home, ".local", "share", "varnock-launcher", "instances")
    shutil.rmtree(instances, ignore_errors=True)
    for i in range(count):
        folder = os.path.join(instances, f"bench-{i:04d}")
        os.makedirs(folder)
        mods = [{"id": f"mod-{m}", "name": f"Mod {m}", "version": "1.0.0", "fileName": f"mod-{m}.jar",
                 "source": "modrinth", "sourceId": f"P{m:07d}", "enabled": True} for m in range(MODS_EACH)]
        record = {"formatVersion": 1, "id": f"bench-{i:04d}", "name": f"Instance {i}", "version": "1.21.4",
                  "loader": "fabric", "loaderVersion": "0.16.9", "createdAt": 1_700_000_000_000 + i,
                  "lastPlayed": None, "totalPlaytime": 0,
                  "settings": {"javaPath": None, "ramMb": None, "jvmArgs": None, "windowWidth": None,
                               "windowHeight": None},
                  "mods": mods, "pack": None}
        with open(os.path.join(folder, "instance.json"), "w") as f:
            json.dump(record, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--starts", type=int, default=5)
    options = parser.parse_args()
    artifacts = os.path.join(os.path.dirname(os.path.abspath(options.app)), "bench-artifacts")
    h = Harness(os.path.abspath(options.app), artifacts)
    results = {}
    try:
        h.start(with_window_manager=False)
        for size in SIZES:
            write_library(h.home, size)
            times = []
            for _ in range(options.starts):
                h.open_app(after_splash=False)
                painted = h.driver.execute_async(PAINTED, timeout=30)
                times.append(painted - process_start_ms(h.app_pid()))
                rows = h.driver.execute("return document.querySelector('[data-testid=instance-count]').textContent")
                if rows != f"{size} instances":
                    raise HarnessError(f"the Library shows {rows!r}, not {size} instances")
                h.close_app()
                time.sleep(0.5)
            results[size] = times
    finally:
        h.close()
    print("library paint (start to the first frame showing the instance list):")
    for size in SIZES:
        t = results[size]
        print(f"  {size} instances: median of {len(t)} {statistics.median(t):.0f} ms (min {min(t):.0f}, max {max(t):.0f})")
    ratio = statistics.median(results[SIZES[1]]) / statistics.median(results[SIZES[0]])
    print(f"  {SIZES[1]} / {SIZES[0]} instances: {ratio:.2f} x (bound {BOUND} x)")
    return 0 if ratio <= BOUND else 1


if __name__ == "__main__":
    sys.exit(main())
