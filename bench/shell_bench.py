#!/usr/bin/env python3
"""Benchmarks of the window shell, on the real program under Xvfb:

- start to first paint: from the process's start to the page's first frame
  after its first render (median of several starts);
- frames drawn while the splash runs (from the driver taking over the page
  to the splash's end);
- bridge round trip: median of 1000 sequential page calls, for a shell
  operation and for one of the program's own commands;
- memory: proportional set size (PSS, so shared pages count once) of the
  program and every WebKit process it started, 12 s after the start, and
  their resident sets.

Each measure is taken for the program as it chooses its rendering, and in
the same run for the program told to composite on the GPU
(EMBERWICK_COMPOSITING=gpu), which is what it did on every machine before;
with --baseline-app, also for another build of the program.

usage: shell_bench.py --app PATH [--baseline-app PATH] [--starts N]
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

# The first frame and, to show where the time went, the page's navigation
# start (when the web process began loading it), both on the wall clock.
FIRST_FRAME = """
    const mark = performance.getEntriesByName("emberwick-first-frame")[0];
    return mark ? [performance.timeOrigin, performance.timeOrigin + mark.startTime] : null;
"""

# Counts the frames drawn from now until the splash has left the page.
SPLASH_FRAMES = """
    const done = arguments[0];
    let frames = 0;
    const tick = () => {
      if (!document.querySelector("[data-testid=splash]")) return done(frames);
      frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
"""

SETTLE_S = 12.0


def process_start_ms(pid):
    """When the process started, in milliseconds since the epoch."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    # Both clocks read together: seconds since boot now, and now on the wall.
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    now = time.time()
    return (now - uptime + ticks / os.sysconf("SC_CLK_TCK")) * 1000


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(app, env, starts):
    """Every measure for one program under one environment."""
    saved = {key: os.environ.get(key) for key in env}
    os.environ.update(env)
    artifacts = os.path.join(os.path.dirname(os.path.abspath(app)), "bench-artifacts")
    h = Harness(os.path.abspath(app), artifacts)
    try:
        h.start(with_window_manager=False)
        d = h.driver
        first_paint, navigation, splash_frames = [], [], []
        for _ in range(starts):
            h.open_app(after_splash=False)
            times = d.execute(FIRST_FRAME)
            if times is None:
                raise HarnessError("the page recorded no first frame")
            started = process_start_ms(h.app_pid())
            navigation.append(times[0] - started)
            first_paint.append(times[1] - started)
            splash_frames.append(d.execute_async(SPLASH_FRAMES, timeout=10))
            h.close_app()

        h.open_app(after_splash=False)
        app_pid = h.app_pid()
        time.sleep(max(0.0, process_start_ms(app_pid) / 1000 + SETTLE_S - time.time()))
        memory = {pid: (process_name(pid), pss_kib(pid), rss_kib(pid)) for pid in process_tree(app_pid)}
        shell_op = d.execute_async(ROUND_TRIP, "app.version", {}, 1000, timeout=120)
        command = d.execute_async(ROUND_TRIP, "get_data_dir", {}, 1000, timeout=120)
        h.close_app()
    finally:
        h.close()
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
    return {"first_paint": first_paint, "navigation": navigation, "splash_frames": splash_frames, "memory": memory,
            "shell_op": shell_op, "command": command}


def report(label, m):
    print(f"  {label}:")
    fp = m["first_paint"]
    print(f"    start to first paint, median of {len(fp)}: {statistics.median(fp):.0f} ms"
          f" (min {min(fp):.0f}, max {max(fp):.0f});"
          f" of it, start to the page's navigation {statistics.median(m['navigation']):.0f} ms")
    print(f"    frames drawn during the splash, median: {statistics.median(m['splash_frames']):.0f}")
    for name, result in (("shell operation app.version", m["shell_op"]), ("command get_data_dir", m["command"])):
        if "error" in result:
            raise HarnessError(f"bridge round trip ({name}) failed: {result['error']}")
        print(f"    bridge round trip ({name}), median of 20 batch means: {result['median']:.3f} ms")
    pss = sum(p for _, p, _ in m["memory"].values())
    parts = ", ".join(f"{name} {p / 1024:.0f}" for name, p, _ in m["memory"].values())
    rss = sum(r for _, _, r in m["memory"].values())
    print(f"    memory {SETTLE_S:.0f} s after start: PSS {pss / 1024:.0f} MiB ({parts}); RSS summed {rss / 1024:.0f} MiB")
    return pss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--baseline-app")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inside_bus:
        argv = [sys.executable, os.path.abspath(__file__), "--inside-bus", "--app", options.app,
                "--starts", str(options.starts)]
        if options.baseline_app:
            argv += ["--baseline-app", options.baseline_app]
        return subprocess.run(["dbus-run-session", "--"] + argv).returncode

    runs = [("as it chooses", options.app, {}), ("told to composite on the GPU", options.app,
                                                {"EMBERWICK_COMPOSITING": "gpu"})]
    if options.baseline_app:
        runs.append(("baseline build", options.baseline_app, {}))
    results = [(label, measure(app, env, options.starts)) for label, app, env in runs]

    print("shell benchmark")
    pss = {label: report(label, m) for label, m in results}
    chosen = results[0][1]
    paint = statistics.median(chosen["first_paint"])
    total = pss["as it chooses"]
    print(f"  targets: PSS {total / 1024:.0f} MiB (target <= 250: {'met' if total <= 250 * 1024 else 'NOT met'});"
          f" first paint {paint:.0f} ms (target <= 500: {'met' if paint <= 500 else 'NOT met'})")
    for label, m in results[1:]:
        print(f"  against {label}: PSS {total / pss[label]:.2f} x (target <= 0.45),"
              f" first paint {paint / statistics.median(m['first_paint']):.2f} x (target <= 0.8),"
              f" splash frames {statistics.median(chosen['splash_frames'])} vs"
              f" {statistics.median(m['splash_frames'])} (target: not fewer)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
