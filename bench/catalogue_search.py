#!/usr/bin/env python3
"""Typing into the Mods page's search, in the real program under Xvfb,
against the loopback catalogue of the end-to-end suite.

Prints:
- keystroke to paint (keydown to the frame after the next one) while no
  search runs (the baseline) and while searches are running (each key
  lands while the previous text's search, held 400 ms by the catalogue, is
  still reading): median and worst;
- the time from the last keystroke of a word to its hits on screen, with
  20 ms added to every catalogue request, against its budget: the 300 ms
  typing pause plus one round trip to the catalogue (measured from the
  page) plus 50 ms.

usage: catalogue_search.py --app PATH --services PATH [--words N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Harness, HarnessError, wait_until  # noqa: E402
from play_flows import GameServices, set_storage, show  # noqa: E402

WAIT_MS = 300
BUDGET_MS = 50

# Times every keystroke in the search field until the frame after the next
# one has started, which is when what the key changed is on screen.
WATCH_KEYS = """
    window.__paints = [];
    window.__lastKey = 0;
    document.addEventListener("keydown", () => {
      const t0 = performance.now();
      window.__lastKey = t0;
      requestAnimationFrame(() => requestAnimationFrame(() => window.__paints.push(performance.now() - t0)));
    }, true);
"""

# Resolves once the hits for `word` are settled and drawn, with the time
# from the last keystroke.
HITS_SHOWN = """
    const [word, done] = arguments;
    const ready = () => {
      const list = document.querySelector("[data-testid=hit-list]");
      return list && list.dataset.query === word && list.dataset.settled === "true";
    };
    const finish = () => requestAnimationFrame(() => done(performance.now() - window.__lastKey));
    if (ready()) return finish();
    const observer = new MutationObserver(() => {
      if (ready()) { observer.disconnect(); finish(); }
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
"""

# One search read straight from the page, as the page's client makes it.
# The User-Agent header makes every new address cost a preflight request
# first; a repeated address has its preflight answer cached.
ROUND_TRIP = """
    const [base, query, done] = arguments;
    const t0 = performance.now();
    fetch(base + "/v2/search?limit=20&offset=0&index=relevance&query=" + query,
          { headers: { "User-Agent": "VarnockLauncher/0.1.0" } })
      .then((r) => r.json()).then(() => done(performance.now() - t0), (e) => done(-1));
"""

CLEAR = """
    const f = document.querySelector("[data-testid=search-input]");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "");
    f.dispatchEvent(new Event("input", { bubbles: true }));
"""

WORDS = ["chunk", "lumen", "arcana", "stack", "path", "fabric", "scout", "glow", "rune", "sort"]


def paints(d):
    return d.execute("const p = window.__paints; window.__paints = []; return p;")


def describe(values):
    return f"median {statistics.median(values):.1f} ms, worst {max(values):.1f} ms over {len(values)}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--services", required=True)
    parser.add_argument("--words", type=int, default=10)
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inside_bus:
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside-bus",
                               "--app", options.app, "--services", options.services,
                               "--words", str(options.words)]).returncode

    artifacts = os.path.join(os.path.dirname(os.path.abspath(options.app)), "bench-artifacts")
    h = Harness(os.path.abspath(options.app), artifacts)
    services = None
    try:
        h.start(with_window_manager=False)
        services = GameServices(os.path.abspath(options.services), h.home)
        d = h.driver
        h.open_app(args=services.args())
        set_storage(d, "varnock_instances", [{"id": "bench", "name": "Bench", "version": "1.20.1",
                                              "loader": "fabric", "mods": []}])
        h.close_app()
        h.open_app(args=services.args())
        d.request("POST", d.s("/timeouts"), {"script": 30000})
        show(h, "mods")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=hit-list]');"), 10,
                   what="the trending hits")
        d.execute(WATCH_KEYS)

        # Keystrokes with nothing reading; the first key into a fresh page
        # (its first layout of the field's text) is not counted.
        d.type("[data-testid=search-input]", "w")
        time.sleep(0.2)
        paints(d)
        for char in "abcdefghij":
            d.type("[data-testid=search-input]", char)
            time.sleep(0.05)
        idle = paints(d)
        d.execute(CLEAR)
        time.sleep(0.5)

        # Keystrokes while searches read: a pause long enough for the
        # previous text's search to start, short of its answer.
        services.catalogue("POST", "/e2e/latency", b"400")
        for char in "chunkscoutlumenarcanapathways":
            d.type("[data-testid=search-input]", char)
            time.sleep((WAIT_MS + 60) / 1000)
        busy = paints(d)
        d.execute(CLEAR)
        time.sleep(1)

        services.catalogue("POST", "/e2e/latency", b"20")
        base = services.endpoints["modrinth_api"]
        trips = [d.execute_async(ROUND_TRIP, base, "x") for _ in range(10)]
        fresh = [d.execute_async(ROUND_TRIP, base, f"new{i}") for i in range(10)]
        if min(trips + fresh) < 0:
            raise HarnessError("the page could not read the catalogue")
        shown = []
        for word in (WORDS * ((options.words + len(WORDS) - 1) // len(WORDS)))[:options.words]:
            d.execute(CLEAR)
            time.sleep(0.5)
            d.type("[data-testid=search-input]", word)
            shown.append(d.execute_async(HITS_SHOWN, word))
        services.catalogue("POST", "/e2e/latency", b"0")
        h.close_app()
    finally:
        if services is not None:
            services.close()
        h.close()

    trip = statistics.median(trips)
    fresh_trip = statistics.median(fresh)
    budget = WAIT_MS + trip + BUDGET_MS
    print("catalogue search benchmark (Mods page)")
    print(f"  keystroke to paint, nothing reading (baseline): {describe(idle)}")
    print(f"  keystroke to paint, searches reading:            {describe(busy)}")
    print(f"  ratio of medians: {statistics.median(busy) / statistics.median(idle):.2f} x;"
          f" worst while reading / worst idle: {max(busy) / max(idle):.2f} x")
    print(f"  catalogue round trip from the page (20 ms added): median {trip:.1f} ms;"
          f" to a new address, with its preflight: median {fresh_trip:.1f} ms")
    over = [s - WAIT_MS - trip for s in shown]
    print(f"  last keystroke to hits shown: {describe(shown)}")
    print(f"  beyond the {WAIT_MS} ms pause and one round trip: median {statistics.median(over):.1f} ms,"
          f" worst {max(over):.1f} ms; median / ({WAIT_MS} ms + round trip):"
          f" {statistics.median(shown) / (WAIT_MS + trip):.2f} x")
    met = statistics.median(shown) <= budget
    print(f"  target: under {budget:.0f} ms ({WAIT_MS} + {trip:.0f} + {BUDGET_MS}): "
          f"{'met' if met else 'NOT met'} by the median")
    print(f"  counting the preflight as part of the read: beyond {WAIT_MS} ms + {fresh_trip:.0f} ms,"
          f" median {statistics.median(shown) - WAIT_MS - fresh_trip:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
