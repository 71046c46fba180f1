#!/usr/bin/env python3
"""Checks that the includes between the folders of src/ only point down.

    tools/check_layers.py [SRC]       check SRC (default: the src/ beside tools/)
    tools/check_layers.py --self-test check the checker on small trees

Each folder may include itself and the folders listed for it below; anything
else is an upward (or sideways) include and fails the check. GTK, GDK and
WebKit headers may only be included under shell/gtk. Exit status 0 when
everything points down, 1 with one line per offending include otherwise.
"""

import re
import sys
import tempfile
from pathlib import Path

BOTTOM = {"support", "platform"}
# Folder -> the folders its files may include besides their own.
ALLOWED = {
    "support": set(),
    "platform": set(),
    "core": BOTTOM,
    "net": BOTTOM | {"core"},
    "minecraft": BOTTOM | {"core", "net"},
    "auth": BOTTOM | {"core", "net", "minecraft"},
    "launcher": BOTTOM | {"core", "net", "minecraft"},
    "discord": BOTTOM | {"core", "net", "minecraft"},
    "library": BOTTOM | {"core", "minecraft"},
    "content": BOTTOM | {"core", "net", "minecraft", "launcher", "library"},
    "instance": BOTTOM | {"core", "net", "minecraft", "launcher", "library"},
    "commands": BOTTOM | {"core", "net", "minecraft", "auth", "launcher", "library", "content", "instance", "discord"},
    "update": BOTTOM | {"core", "net"},
    "shell": BOTTOM | {"core"},
    "shell/gtk": BOTTOM | {"core", "shell"},
    "app": BOTTOM | {"core", "net", "minecraft", "auth", "launcher", "library", "content", "instance", "discord", "commands",
                     "update", "shell", "shell/gtk"},
}
# The order the report lists the folders in, bottom first.
ORDER = ["support", "platform", "core", "net", "minecraft", "auth", "launcher", "library", "content", "instance", "discord",
         "commands", "update", "shell", "shell/gtk", "app"]

TOOLKIT = re.compile(r"#\s*include\s*<(gtk|gdk|webkit2|webkit|JavaScriptCore|jsc|libsoup|glib|gio)[/.-]")
LOCAL = re.compile(r'#\s*include\s*"([^"]+)"')


def folder_of(relative: Path) -> str:
    parts = relative.parts
    if len(parts) >= 3 and parts[0] == "shell" and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0]


def check(src: Path):
    """Returns (problems, edges): offending includes as text, and the set of
    (from folder, to folder) pairs that were seen."""
    problems = []
    edges = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".hpp", ".cpp", ".h"} or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) < 2:
            problems.append(f"{relative}: a source file must sit in one of the folders")
            continue
        here = folder_of(relative)
        if here not in ALLOWED:
            problems.append(f"{relative}: folder {here!r} has no place in the layers")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if TOOLKIT.search(line) and here != "shell/gtk":
                problems.append(f"{relative}:{number}: toolkit header outside shell/gtk: {line.strip()}")
            match = LOCAL.search(line)
            if not match:
                continue
            target = Path(match.group(1))
            if len(target.parts) < 2:
                problems.append(f"{relative}:{number}: include {target} without its folder")
                continue
            there = folder_of(target)
            if there == here:
                continue
            edges.add((here, there))
            if there not in ALLOWED.get(here, set()):
                problems.append(f"{relative}:{number}: {here} may not include {there} ({target})")
    return problems, edges


def report(src: Path) -> int:
    problems, edges = check(src)
    for folder in ORDER:
        below = sorted({there for here, there in edges if here == folder}, key=ORDER.index)
        print(f"  {folder:<10} -> {', '.join(below) if below else '(nothing)'}")
    if problems:
        for problem in problems:
            print(f"layers: {problem}")
        print(f"layers: FAILED, {len(problems)} include(s) against the layers")
        return 1
    print("layers: ok, every include points down; toolkit headers only under shell/gtk")
    return 0


def self_test() -> int:
    # (file, included line, whether the check must refuse it)
    cases = [
        ("core/a.cpp", '#include "support/result.hpp"', False),
        ("core/a.cpp", '#include "app/app.hpp"', True),
        ("launcher/a.cpp", '#include "minecraft/paths.hpp"', False),
        ("minecraft/a.cpp", '#include "launcher/json.hpp"', True),
        ("launcher/a.cpp", '#include "discord/presence.hpp"', True),
        ("commands/a.cpp", '#include "launcher/launch.hpp"', False),
        ("shell/a.cpp", '#include "core/dispatcher.hpp"', False),
        ("shell/a.cpp", '#include "commands/game.hpp"', True),
        ("shell/a.cpp", "#include <gtk/gtk.h>", True),
        ("shell/gtk/a.cpp", "#include <webkit2/webkit2.h>", False),
        ("net/a.cpp", "#include <glib.h>", True),
        ("app/a.cpp", '#include "shell/gtk/native_shell.hpp"', False),
        ("elsewhere/a.cpp", '#include "support/result.hpp"', True),
    ]
    failures = 0
    for file, line, refused in cases:
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / file
            path.parent.mkdir(parents=True)
            path.write_text(line + "\n")
            problems, _ = check(Path(tmp))
            if bool(problems) != refused:
                failures += 1
                print(f"self-test: {file} with {line}: expected {'refusal' if refused else 'no refusal'}, "
                      f"got {problems}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} cases as expected")
    return 1 if failures else 0


def main(argv) -> int:
    if argv[1:] == ["--self-test"]:
        return self_test()
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    return report(src)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
