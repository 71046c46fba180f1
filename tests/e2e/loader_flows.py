"""End-to-end flows of the mod loaders: the New Instance dialog reading each
loader's builds for a game version, a NeoForge instance installed from its
installer and played, and an instance from a NeoForge modpack as the
Library shows it.

The fake services (tests/e2e/services/e2e_services) list Quilt builds for
1.20.1 and serve a NeoForge and a Forge installer in the real format; the
loader's main class there is a stand-in that prints its arguments and
exits, so the console shows what the launcher started it with.
"""
from harness import check, check_eq, clear_library, library_path, shot, text_of, wait_until
from play_flows import CONSOLE_LINES, GAME_VERSION, SET_FIELD, instances_of, play, start_signed_in, wait_gone

NEOFORGE_BUILD = "1.20.1-47.1.106"
# The version the NeoForge installer's merged document is named by.
NEOFORGE_VERSION_NAME = "1.20.1-forge-47.1.106"
NEOFORGE_ORANGE = "rgb(230, 126, 34)"

# What the dialog shows once a loader is chosen: the build list as
# [value, text] pairs, the chosen build, the list's label, the highlighted
# loader buttons, the support link and the proposed name.
DIALOG_STATE = """
    const one = (id) => document.querySelector(`[data-testid=${id}]`);
    const list = one("new-instance-loader-version");
    const label = document.querySelector("label[for=new-instance-loader-version]");
    const link = one("forge-support-link");
    return {
      options: list ? [...list.options].map((o) => [o.value, o.textContent]) : null,
      chosen: list ? list.value : null,
      label: label ? label.textContent : null,
      highlighted: [...document.querySelectorAll("[data-testid^='new-instance-loader-'][aria-checked=true]")]
        .map((b) => b.dataset.testid),
      link: link ? link.textContent : null,
      name: one("new-instance-name").value,
    };
"""

# Whether anything in the dialog reaches past its panel's edges or is cut
# inside its own box: a long build name or the support link's text must
# still fit.
DIALOG_OVERFLOW = """
    const panel = document.querySelector(".new-instance-panel");
    const box = panel.getBoundingClientRect();
    const out = [];
    for (const e of panel.querySelectorAll("*")) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < box.left - 1 || r.right > box.right + 1) out.push(e.className || e.tagName);
      if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === "hidden")
        out.push("cut:" + (e.className || e.tagName));
    }
    return out;
"""


# Buttons fade between their looks; a picture taken during the fade shows
# the loader chosen before as half highlighted.
TRANSITIONS_RUNNING = """
    return document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState === "running").length;
"""


def settled_shot(h, name):
    wait_until(lambda: h.driver.execute(TRANSITIONS_RUNNING) == 0, 3, what="the buttons' fades to end")
    shot(h, name)


def open_new_instance(h, version=GAME_VERSION):
    d = h.driver
    d.click("[data-testid=library-new]")
    wait_until(lambda: d.execute("const s = document.querySelector('[data-testid=new-instance-version]');"
                                 "return s && s.value !== '';"), 10, what="the release list")
    d.execute(SET_FIELD, "[data-testid=new-instance-version]", version)


def choose_loader(h, loader, options=None):
    """Presses a loader's button and, for a modded one, waits until its
    build list has been read (exactly `options` when given)."""
    d = h.driver
    d.click(f"[data-testid=new-instance-loader-{loader}]")
    if loader == "vanilla":
        return d.execute(DIALOG_STATE)
    return wait_until(lambda: (lambda s: s if s["options"] and (options is None or s["options"] == options) else None)
                      (d.execute(DIALOG_STATE)), 15, what=f"the {loader} build list")


def test_new_instance_dialog_lists_each_loaders_builds(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    open_new_instance(h)
    expected = [
        # Quilt's newest build is a beta: the first stable one is proposed.
        ("quilt", [["0.27.0-beta.1", "0.27.0-beta.1"], ["0.26.4", "0.26.4 (stable)"],
                   ["0.26.3", "0.26.3 (stable)"]], "0.26.4", "Quilt Loader"),
        # Forge's recommended build is older than two newer ones.
        ("forge", [["1.20.1-47.3.0", "1.20.1-47.3.0"], ["1.20.1-47.2.0", "1.20.1-47.2.0"],
                   ["1.20.1-47.1.0", "1.20.1-47.1.0 (recommended)"]], "1.20.1-47.1.0", "Forge Version"),
        ("neoforge", [[NEOFORGE_BUILD, NEOFORGE_BUILD + " (stable)"], ["1.20.1-47.1.99-beta", "1.20.1-47.1.99-beta"],
                      ["1.20.1-47.1.3", "1.20.1-47.1.3 (stable)"]], NEOFORGE_BUILD, "NeoForge Version"),
    ]
    for loader, options, chosen, label in expected:
        state = choose_loader(h, loader, options)
        check_eq((state["chosen"], state["label"], state["highlighted"], state["name"]),
                 (chosen, label, [f"new-instance-loader-{loader}"], f"Minecraft {GAME_VERSION} {loader}"),
                 f"dialog with {loader}")
        check_eq(state["link"], "Forge is made by volunteers — support them" if loader == "forge" else None,
                 f"support link with {loader}")
        check_eq(d.execute(DIALOG_OVERFLOW), [], f"parts of the dialog out of place with {loader}")
        settled_shot(h, f"loader-dialog-{loader}.png")

    # A build the player picks stays chosen until the loader changes.
    d.execute(SET_FIELD, "[data-testid=new-instance-loader-version]", "1.20.1-47.1.3")
    check_eq(d.execute(DIALOG_STATE)["chosen"], "1.20.1-47.1.3", "NeoForge build after picking one")

    state = choose_loader(h, "fabric")
    stable = [value for value, text in state["options"] if text == value + " (stable)"]
    check(stable, f"no stable Fabric loader among {state['options']}")
    check_eq((state["chosen"], state["label"], state["link"]), (stable[0], "Fabric Loader", None), "dialog with Fabric")
    settled_shot(h, "loader-dialog-fabric.png")

    state = choose_loader(h, "vanilla")
    check_eq(state, {"options": None, "chosen": None, "label": None, "highlighted": ["new-instance-loader-vanilla"],
                     "link": None, "name": f"Minecraft {GAME_VERSION}"}, "dialog with Vanilla")
    check(not d.execute("return !!document.querySelector('[data-testid=new-instance-loader-loading],"
                        " [data-testid=new-instance-loader-error], [data-testid=new-instance-loader-none]');"),
          "a loader build field for a vanilla instance")
    check(d.execute("return !document.querySelector('[data-testid=new-instance-create]').disabled;"),
          "Create disabled for a vanilla instance")
    d.execute("document.querySelector('[data-testid=new-instance-dialog]').click();")
    wait_gone(d, "[data-testid=new-instance-dialog]")
    h.close_app()


def console_texts(d):
    return [text for _, text, _ in d.execute(CONSOLE_LINES)]


def followed_by(lines, first, second):
    return any(a == first and b == second for a, b in zip(lines, lines[1:]))


def play_to_the_end(h, instance_id):
    """Presses Play and returns the launch's states and the console once
    the stand-in loader has printed its arguments and ended."""
    d = h.driver
    play(h, instance_id)
    wait_until(lambda: (lambda seen: len(seen) > 2 and seen[-1] == "none")(d.execute("return window.__progress;")),
               180, what="the game to start and end")
    seen = d.execute("return window.__progress;")
    check("running|Game is running" in seen, f"the launch never ran the game: {seen}")
    check(not d.execute("return !!document.querySelector('[data-testid=launch-failure]');"),
          f"launch failed: {text_of(d, '[data-testid=launch-failure-message]')}")
    lines = wait_until(lambda: (lambda t: t if "loader-main:fake.loader.Bootstrap" in t else None)(console_texts(d)),
                       10, what="the loader's output in the console")
    return seen, lines


def test_neoforge_instance_installs_its_loader_and_plays(h, services):
    d = h.driver
    start_signed_in(h, services)
    open_new_instance(h)
    choose_loader(h, "neoforge")
    d.execute(SET_FIELD, "[data-testid=new-instance-name]", "Neo World")
    d.click("[data-testid=new-instance-create]")
    wait_gone(d, "[data-testid=new-instance-dialog]")
    instance = instances_of(d)[-1]
    check_eq((instance["name"], instance["version"], instance["loader"], instance.get("loaderVersion")),
             ("Neo World", GAME_VERSION, "neoforge", NEOFORGE_BUILD), "created instance")

    seen, lines = play_to_the_end(h, instance["id"])
    step = f"Installing NeoForge {NEOFORGE_BUILD} ("
    installing = [i for i, s in enumerate(seen) if s.partition("|")[2].startswith(step)]
    check(installing, f"no installer step shown: {seen}")
    check(installing[-1] < seen.index("running|Game is running"), f"installer steps after the game ran: {seen}")
    # The merged version's main class and arguments, not the plain game's.
    for first, second in (("arg:--launchTarget", "arg:forgeclient"), ("arg:--fml.version", f"arg:{NEOFORGE_BUILD}"),
                          ("arg:--version", f"arg:{NEOFORGE_VERSION_NAME}")):
        check(followed_by(lines, first, second), f"{first} {second} missing from the loader's output: {lines}")
    # The loader finds its own libraries through these two properties; the
    # merged game jar replaces the plain client on the class path.
    props = {line.split("=", 1)[0]: line.split("=", 1)[1] for line in lines if line.startswith("prop:")}
    check_eq(props.get("prop:libraryDirectory"), library_path(h, "libraries"), "the loader's library folder")
    class_path = props.get("prop:java.class.path", "").split(":")
    check(any(entry.endswith(f"/{NEOFORGE_VERSION_NAME}.jar") for entry in class_path) and
          not any("/versions/1.20.1/" in entry for entry in class_path), f"class path: {class_path}")
    # The output ends with a long class path and two short lines: the view
    # follows to the very last one, however tall the lines turned out.
    wait_until(lambda: d.execute(LAST_LINE_IN_VIEW), 5, what="the console's last line in view")
    d.execute("[...document.querySelectorAll('[data-testid=console-log] .console-line')]"
              ".find((row) => row.textContent === 'arg:--version').scrollIntoView({ block: 'start' });")
    shot(h, "loader-neoforge-console.png")

    # The installation is recorded once it succeeded: the next launch starts
    # the loader without running its installer again.
    seen, lines = play_to_the_end(h, instance["id"])
    check(not any("|Installing NeoForge" in s for s in seen), f"the installer ran again: {seen}")
    check(followed_by(lines, "arg:--version", f"arg:{NEOFORGE_VERSION_NAME}"), f"second launch's output: {lines}")
    h.close_app()
    clear_library(h)


LAST_LINE_IN_VIEW = """
    const log = document.querySelector("[data-testid=console-log]");
    const rows = log.querySelectorAll(".console-line");
    const last = rows[rows.length - 1].getBoundingClientRect();
    const view = log.getBoundingClientRect();
    return last.bottom <= view.bottom + 1 && last.top >= view.top - 1;
"""


BADGE = """
    const badge = document.querySelector("[data-testid=instance-header] .loader-badge");
    const row = document.querySelector(`[data-testid=instance-row][data-instance-id='${arguments[0]}']`);
    const fact = row && [...row.querySelectorAll(".facts span")].find((e) => e.textContent === "NeoForge");
    return badge && {
      text: badge.textContent,
      colour: getComputedStyle(badge).color,
      header: document.querySelector("[data-testid=instance-header-name]").textContent,
      rowColour: fact ? getComputedStyle(fact).color : null,
    };
"""


def test_neoforge_modpack_instance_shows_its_loader_in_the_library(h, services):
    d = h.driver
    clear_library(h)
    # The record of a pack whose index asks for NeoForge, made by a script.
    pack = {"projectId": "neo-pack-project", "versionId": "neo-pack-v3", "name": "Neo Adventures"}
    made = h.invoke("create_instance", {"name": "Neo Adventures", "version": GAME_VERSION, "loader": "neoforge",
                                        "loaderVersion": "47.1.106", "pack": pack})
    check("ok" in made, f"create_instance failed: {made}")
    instance = made["ok"]
    check_eq((instance["loader"], instance.get("loaderVersion"), instance.get("pack")),
             ("neoforge", "47.1.106", pack), "recorded pack instance")

    h.open_app(args=services.args())
    d.click(f"[data-testid=instance-row][data-instance-id='{instance['id']}']")
    badge = wait_until(lambda: (lambda b: b if b and b["header"] == "Neo Adventures" else None)(
        d.execute(BADGE, instance["id"])), 5, what="the pack instance's header card")
    check_eq(badge, {"text": "NeoForge", "colour": NEOFORGE_ORANGE, "header": "Neo Adventures",
                     "rowColour": NEOFORGE_ORANGE}, "NeoForge badge and row")
    shot(h, "loader-library-neoforge-pack.png")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_new_instance_dialog_lists_each_loaders_builds,
    test_neoforge_instance_installs_its_loader_and_plays,
    test_neoforge_modpack_instance_shows_its_loader_in_the_library,
]
