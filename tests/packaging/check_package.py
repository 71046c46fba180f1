#!/usr/bin/env python3
"""Checks of what a player installs: the files `cmake --install` puts in
place, and the Debian package CPack builds from the same rules.

usage: check_package.py install-tree --build DIR --source DIR --version V
       check_package.py deb --build DIR --source DIR --version V --artifacts DIR

install-tree installs into a throw-away root and checks the desktop entry and
the AppStream metadata with their validators and against each other, the
icons and the programs they name. deb builds the package, checks its control
fields, that apt can install every package it depends on, lintian's verdict,
the same files unpacked from it, and starts the unpacked launcher under its
own Xvfb until the page's first frame, with the window's class matching the
desktop entry.
"""
import argparse
import configparser
import glob
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

PACKAGE = "emberwick-launcher"
PROGRAMS = ["emberwick-launcher", "emberwick-invoke"]
FIRST_FRAME = """
    const mark = performance.getEntriesByName("emberwick-first-frame")[0];
    return mark ? mark.startTime : null;
"""


class Failed(Exception):
    pass


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    return result.returncode, (result.stdout + result.stderr).strip()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failed(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def application_id(source):
    with open(os.path.join(source, "config", "shell.json")) as f:
        return json.load(f)["identifier"]


def check_installed_files(root, source, version):
    """The desktop files of an installed tree under root (its usr/ inside)."""
    app_id = application_id(source)
    share = os.path.join(root, "usr", "share")
    desktop = os.path.join(share, "applications", app_id + ".desktop")
    metainfo = os.path.join(share, "metainfo", app_id + ".metainfo.xml")
    for path in (desktop, metainfo):
        if not os.path.isfile(path):
            raise Failed(f"not installed: {os.path.relpath(path, root)}")
    for program in PROGRAMS:
        if not os.access(os.path.join(root, "usr", "bin", program), os.X_OK):
            raise Failed(f"not installed as a program: usr/bin/{program}")

    code, output = run(["desktop-file-validate", desktop])
    print(f"desktop-file-validate: exit {code}{': ' + output if output else ', no message'}")
    if code != 0 or output:
        raise Failed("desktop-file-validate did not pass the desktop entry")
    code, output = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
    print(f"appstreamcli validate --pedantic: exit {code}: {output}")
    if code != 0 or re.search(r"^[EWI]:", output, re.M):
        raise Failed("appstreamcli did not pass the metadata")

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop)
    fields = entry["Desktop Entry"]
    program = fields["Exec"].split()[0]
    if not os.access(os.path.join(root, "usr", "bin", program), os.X_OK):
        raise Failed(f"the desktop entry starts {program}, which is not installed in usr/bin")
    if fields.get("StartupWMClass") != app_id:
        raise Failed(f"StartupWMClass is {fields.get('StartupWMClass')!r}, the window's class is {app_id!r}")
    if "Game" not in fields["Categories"].split(";"):
        raise Failed(f"the entry is not in the Game category: {fields['Categories']}")
    icons = glob.glob(os.path.join(share, "icons", "hicolor", "*", "apps", fields["Icon"] + ".png"))
    if not icons:
        raise Failed(f"no icon named {fields['Icon']} in the hicolor theme")
    for icon in icons:
        folder = os.path.basename(os.path.dirname(os.path.dirname(icon)))
        width, height = png_size(icon)
        if folder != f"{width}x{height}":
            raise Failed(f"an icon of {width}x{height} pixels is filed under {folder}")

    component = ET.parse(metainfo).getroot()
    if component.findtext("id") != app_id:
        raise Failed(f"the metadata's id is {component.findtext('id')!r}, not {app_id!r}")
    launchable = component.find("launchable[@type='desktop-id']")
    if launchable is None or launchable.text != os.path.basename(desktop):
        raise Failed("the metadata does not launch the installed desktop entry")
    for binary in component.iter("binary"):
        if not os.access(os.path.join(root, "usr", "bin", binary.text), os.X_OK):
            raise Failed(f"the metadata provides {binary.text}, which is not installed")
    releases = [r.get("version") for r in component.iter("release")]
    if not releases or releases[0] != version:
        raise Failed(f"the newest release in the metadata is {releases[:1]}, the project is at {version}")
    if component.find("content_rating[@type='oars-1.1']") is None:
        raise Failed("the metadata has no content rating")
    images = [i.text for i in component.iter("image")]
    if not images:
        raise Failed("the metadata shows no screenshots")
    for image in images:
        picture = os.path.join(source, "packaging", "screenshots", image.rsplit("/", 1)[-1])
        if not os.path.isfile(picture):
            raise Failed(f"the screenshot {image} has no picture in packaging/screenshots")
        png_size(picture)
    print(f"installed files agree: {app_id}.desktop, its metadata, {len(icons)} icons, {len(images)} screenshots")


def install_tree(options):
    with tempfile.TemporaryDirectory(prefix="emberwick-install-") as root:
        env = dict(os.environ, DESTDIR=root)
        code, output = run(["cmake", "--install", options.build, "--prefix", "/usr"], env=env)
        if code != 0:
            raise Failed("cmake --install failed:\n" + output)
        check_installed_files(root, options.source, options.version)


def candidate_version(name):
    code, output = run(["apt-cache", "policy", name])
    match = re.search(r"^\s*Candidate:\s*(\S+)", output, re.M)
    if code != 0 or not match or match.group(1) == "(none)":
        return None
    return match.group(1)


def check_relations(field, text):
    """Every alternative named in a Depends-like field is a package apt can
    install, at a version the field accepts."""
    for clause in text.split(","):
        alternatives = []
        for alternative in clause.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?::\w+)?\s*(?:\((<<|<=|=|>=|>>)\s*([^)\s]+)\))?\s*",
                                 alternative)
            if not match:
                raise Failed(f"{field}: not a package relation: {alternative!r}")
            name, relation, wanted = match.groups()
            candidate = candidate_version(name)
            satisfied = candidate is not None and (
                relation is None or
                subprocess.run(["dpkg", "--compare-versions", candidate,
                                {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}[relation],
                                wanted]).returncode == 0)
            alternatives.append((alternative.strip(), candidate, satisfied))
        if not any(ok for _, _, ok in alternatives):
            shown = "; ".join(f"{a} (apt offers {c or 'nothing'})" for a, c, _ in alternatives)
            raise Failed(f"{field}: apt cannot install {shown} (is the package list current? apt-get update)")
    print(f"{field}: apt can install every package named ({text})")


def first_paint(program, app_id, artifacts):
    from harness import Harness, wait_until
    h = Harness(program, artifacts)
    try:
        h.start(with_window_manager=False)
        h.open_app(after_splash=False)
        frame = wait_until(lambda: h.driver.execute(FIRST_FRAME), 20, what="the page's first frame")
        h.save("installed-first-paint.png", h.driver.screenshot())
        env = h.base_env()
        code, windows = run(["xdotool", "search", "--onlyvisible", "--name", "^Emberwick Launcher$"], env=env)
        if code != 0 or not windows:
            raise Failed("no visible window titled Emberwick Launcher")
        for window in windows.split():
            code, output = run(["xprop", "-id", window, "WM_CLASS"], env=env)
            expected = f'WM_CLASS(STRING) = "{app_id}", "{app_id}"'
            if output != expected:
                raise Failed(f"window {window}: {output!r}, expected {expected!r}")
        print(f"{program} painted its first frame {frame:.0f} ms after the page's start;"
              f" its window's class is {app_id}")
        h.close_app()
    finally:
        h.close()


def deb(options):
    app_id = application_id(options.source)
    with tempfile.TemporaryDirectory(prefix="emberwick-deb-") as folder:
        code, output = run(["cpack", "--config", os.path.join(options.build, "CPackConfig.cmake"), "-B", folder])
        if code != 0:
            raise Failed("cpack failed:\n" + output)
        built = glob.glob(os.path.join(folder, "*.deb"))
        arch = run(["dpkg", "--print-architecture"])[1]
        expected = f"{PACKAGE}_{options.version}_{arch}.deb"
        if [os.path.basename(p) for p in built] != [expected]:
            raise Failed(f"cpack built {[os.path.basename(p) for p in built]}, expected {expected}")
        package = built[0]

        def field(name):
            return run(["dpkg-deb", "--field", package, name])[1]
        for name, wanted in (("Package", PACKAGE), ("Version", options.version), ("Architecture", arch)):
            if field(name) != wanted:
                raise Failed(f"{name} is {field(name)!r}, expected {wanted!r}")
        depends, recommends = field("Depends"), field("Recommends")
        names = {re.match(r"\s*([^\s(|]+)", c).group(1) for c in depends.split(",")}
        for needed in ("xdg-utils", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libc6"):
            if needed not in names:
                raise Failed(f"Depends lacks {needed}: {depends}")
        if "gnome-keyring" not in recommends:
            raise Failed(f"no Secret Service is recommended: {recommends!r}")
        check_relations("Depends", depends)
        check_relations("Recommends", recommends)
        maintainer_scripts = [n for n in ("preinst", "postinst", "prerm", "postrm")
                              if run(["dpkg-deb", "--info", package, n])[0] == 0]
        if maintainer_scripts:
            raise Failed(f"the package runs maintainer scripts: {maintainer_scripts}")

        code, output = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning", package])
        output = "\n".join(line for line in output.splitlines()
                           if "running with root privileges" not in line)
        print(f"lintian: exit {code}{': ' + output if output else ', no tags'}")
        if code != 0 or output:
            raise Failed("lintian reports the package")

        root = os.path.join(folder, "root")
        code, output = run(["dpkg", "-x", package, root])
        if code != 0:
            raise Failed("dpkg -x failed:\n" + output)
        check_installed_files(root, options.source, options.version)
        first_paint(os.path.join(root, "usr", "bin", "emberwick-launcher"), app_id, options.artifacts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install-tree", "deb"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("--inside-bus", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.mode == "deb" and not options.inside_bus:
        # One private session bus for the launcher and everything it starts.
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                               *sys.argv[1:], "--inside-bus"]).returncode
    try:
        install_tree(options) if options.mode == "install-tree" else deb(options)
    except Exception as e:  # noqa: BLE001 - every failure ends the check with its reason
        print(f"FAILED: {e}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
