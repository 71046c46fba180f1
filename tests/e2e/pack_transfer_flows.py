"""End-to-end flows of a player moving instances in and out: an instance
folder of another launcher imported from the Library's Import menu, that
instance exported as a modpack file from its Export dialog, and the file
imported back as a new instance. The file dialogs are answered ahead
through the harness; the catalogue is the loopback fake.
"""
import json
import os
import subprocess
import time
import urllib.request
import zipfile

from catalogue_flows import settled_shot
from harness import check, check_eq, clear_library, library_path, shot, text_of, wait_until
from play_flows import GAME_VERSION, instances_of, wait_gone

PRISM_NAME = "Old Prism World"
FABRIC_LOADER = "0.16.9"


def make_prism_instance(root):
    """A Fabric instance folder as the other launchers keep one."""
    game = os.path.join(root, ".minecraft")
    for folder in ("mods", "config", "saves/Home", "logs"):
        os.makedirs(os.path.join(game, folder), exist_ok=True)
    with open(os.path.join(root, "instance.cfg"), "w") as f:
        f.write(f"[General]\nInstanceType=OneSix\nname={PRISM_NAME}\niconKey=default\n")
    with open(os.path.join(root, "mmc-pack.json"), "w") as f:
        json.dump({"formatVersion": 1, "components": [
            {"uid": "net.minecraft", "version": GAME_VERSION, "important": True},
            {"uid": "net.fabricmc.intermediary", "version": GAME_VERSION},
            {"uid": "net.fabricmc.fabric-loader", "version": FABRIC_LOADER},
        ]}, f)
    files = {
        "mods/handmade-1.0.jar": b"PK\x05\x06" + bytes(18),
        "config/handmade.toml": b"glow = true\n",
        "options.txt": b"fov:0.5\n",
        "saves/Home/level.dat": b"\x0a\x00\x00\x00",
        "logs/latest.log": b"[main] started\n",
    }
    for name, body in files.items():
        with open(os.path.join(game, name), "wb") as f:
            f.write(body)


def open_import_menu(h):
    d = h.driver
    d.click("[data-testid=library-import]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=library-import-menu]');"), 5,
               what="the Import menu")


def wait_selected(d, name):
    wait_until(lambda: text_of(d, "[data-testid=instance-header-name]") == name, 60,
               what=f"{name} selected in the Library")


def test_instance_imported_exported_and_imported_back(h, services):
    d = h.driver
    clear_library(h)
    prism = os.path.join(h.home, "prism", "instances", "Old Prism World")
    make_prism_instance(prism)
    h.open_app(args=services.args())

    # Another launcher's instance folder, from the Import menu.
    open_import_menu(h)
    shot(h, "library-import-menu.png")
    h.answer_dialog(prism)
    d.click("[data-testid=import-instance]")
    wait_selected(d, PRISM_NAME)
    imported = next(i for i in instances_of(d) if i["name"] == PRISM_NAME)
    check_eq((imported["version"], imported["loader"], imported["loaderVersion"]),
             (GAME_VERSION, "fabric", FABRIC_LOADER), "the imported instance's game and loader")
    folder = library_path(h, "instances", imported["id"])
    for name in ("mods/handmade-1.0.jar", "config/handmade.toml", "options.txt", "saves/Home/level.dat"):
        check(os.path.isfile(os.path.join(folder, name)), f"{name} copied in")
    check(not os.path.exists(os.path.join(folder, "logs")), "logs are not imported")
    shot(h, "library-imported-instance.png")

    # Exported as a modpack with its configuration and its hand-made mod.
    d.click("[data-testid=header-export]")
    wait_until(lambda: d.execute("return document.querySelectorAll('[data-testid=export-entry]').length > 0;"), 10,
               what="the export candidates")
    entries = d.execute("return [...document.querySelectorAll('[data-testid=export-entry]')]"
                        ".map((e) => e.dataset.name);")
    check("config" in entries and "logs" not in entries, f"export candidates {entries}")
    d.execute("document.querySelector('[data-testid=export-entry][data-name=mods] input').click();")
    shot(h, "export-dialog.png")
    exported = os.path.join(h.home, "Exported Pack.mrpack")
    h.answer_dialog(exported)
    d.click("[data-testid=export-save]")
    wait_until(lambda: os.path.isfile(exported), 30, what="the exported pack")
    wait_until(lambda: (text_of(d, "[data-testid=library-toast]") or "").startswith("Exported to"), 10,
               what="the export's message")
    wait_gone(d, "[data-testid=export-dialog]")
    with zipfile.ZipFile(exported) as pack:
        names = pack.namelist()
        index = json.loads(pack.read("modrinth.index.json"))
    check_eq((index["formatVersion"], index["name"], index["dependencies"]),
             (1, PRISM_NAME, {"minecraft": GAME_VERSION, "fabric-loader": FABRIC_LOADER}), "the pack's index")
    for name in ("overrides/config/handmade.toml", "overrides/options.txt", "overrides/mods/handmade-1.0.jar"):
        check(name in names, f"{name} in the pack ({names})")
    check(not any(n.startswith("overrides/saves/") or n.endswith("instance.json") for n in names),
          f"no worlds or launcher files in the pack ({names})")

    # The pack comes back as a new instance of its own.
    open_import_menu(h)
    h.answer_dialog(exported)
    d.click("[data-testid=import-mrpack]")
    wait_until(lambda: sum(1 for i in instances_of(d) if i["name"] == PRISM_NAME) == 2, 60,
               what="the pack imported as a second instance")
    second = [i for i in instances_of(d) if i["name"] == PRISM_NAME][1]
    check_eq((second["version"], second["loader"], second["loaderVersion"]), (GAME_VERSION, "fabric", FABRIC_LOADER),
             "the instance made from the pack")
    with open(library_path(h, "instances", second["id"], "config", "handmade.toml"), "rb") as f:
        check_eq(f.read(), b"glow = true\n", "the pack's configuration in the new instance")
    wait_selected(d, PRISM_NAME)
    settled_shot(h, "library-imported-pack.png")
    h.close_app()
    clear_library(h)


def drag_file_onto_window(h, services, path):
    """Drags `path` from a file-offering window beside the launcher's and
    drops it in the middle of the launcher's window, as from a file manager."""
    d = h.driver
    at = d.call("window.outer_position")
    size = d.call("window.outer_size")
    source = (at["x"] + size["width"] + 20, at["y"] + 40)
    program = os.path.join(os.path.dirname(services.program), "e2e_drag_source")
    dragger = subprocess.Popen([program, path, str(source[0]), str(source[1])], env=h.base_env())
    try:
        wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "^e2e_drag_source$"], env=h.base_env(),
                                          capture_output=True).returncode == 0, 10, what="the file window")
        time.sleep(0.3)
        h.xdotool("mousemove", source[0] + 60, source[1] + 40)
        h.xdotool("mousedown", "1")
        # The drag starts once the pointer has moved a few pixels with the
        # button held, then crosses to the launcher in steps.
        target = (at["x"] + size["width"] // 2, at["y"] + size["height"] // 2)
        for step in range(1, 21):
            x = source[0] + 60 + (target[0] - source[0] - 60) * step // 20
            y = source[1] + 40 + (target[1] - source[1] - 40) * step // 20
            h.xdotool("mousemove", x, y)
            time.sleep(0.03)
        # A few more moves over the window let the web view settle on
        # accepting the drag before the button goes up.
        for wiggle in range(6):
            h.xdotool("mousemove", target[0] + (wiggle % 2) * 4, target[1])
            time.sleep(0.15)
        h.xdotool("mouseup", "1")
        dragger.wait(timeout=15)
    finally:
        if dragger.poll() is None:
            dragger.kill()


def test_modpack_dropped_on_the_window_is_imported(h, services):
    d = h.driver
    clear_library(h)
    pack = os.path.join(h.home, "Dropped Pack.mrpack")
    with zipfile.ZipFile(pack, "w") as archive:
        archive.writestr("modrinth.index.json", json.dumps({
            "formatVersion": 1, "game": "minecraft", "versionId": "3.1", "name": "Dropped Pack", "files": [],
            "dependencies": {"minecraft": GAME_VERSION, "fabric-loader": FABRIC_LOADER}}))
        archive.writestr("overrides/config/dropped.toml", "from = \"a drop\"\n")
    h.open_app(args=services.args())
    d.click("[data-testid=nav-mods]")
    drag_file_onto_window(h, services, pack)
    wait_until(lambda: any(i["name"] == "Dropped Pack" for i in instances_of(d)), 30,
               what="the dropped pack imported as an instance")
    wait_selected(d, "Dropped Pack")
    dropped = next(i for i in instances_of(d) if i["name"] == "Dropped Pack")
    check(os.path.isfile(library_path(h, "instances", dropped["id"], "config", "dropped.toml")),
          "the pack's configuration in the new instance")
    settled_shot(h, "library-dropped-pack.png")
    h.close_app()
    clear_library(h)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def test_pack_instance_updates_to_the_newer_release_keeping_the_players_changes(h, services):
    d = h.driver
    clear_library(h)
    # An instance of the pack's older release, made by a script.
    with urllib.request.urlopen(services.endpoints["modrinth_api"] + "/v2/version/trl10aaa", timeout=10) as r:
        older = json.load(r)
    pack = {"projectId": "emTrail1", "versionId": "trl10aaa", "name": "Ember Trail"}
    instance_id = "ember-trail-e2e"
    installed = h.invoke("install_modpack", {"instanceId": instance_id, "mrpackUrl": older["files"][0]["url"]})
    check("ok" in installed, f"install_modpack failed: {installed}")
    # Recorded as the Modpacks page records a pack it installed.
    mods = [{"id": "mrpack-" + m["file_name"], "name": m["name"], "version": "mrpack", "fileName": m["file_name"],
             "source": "modrinth", "enabled": True} for m in installed["ok"]]
    made = h.invoke("create_instance", {"name": "Ember Trail", "version": GAME_VERSION, "loader": "fabric",
                                        "id": instance_id, "pack": pack, "mods": mods})
    check("ok" in made, f"create_instance failed: {made}")
    instance = made["ok"]
    folder = library_path(h, "instances", instance["id"])
    # The player turns up the lanterns and adds a mod of their own.
    with open(os.path.join(folder, "config", "trail.toml"), "wb") as f:
        f.write(b"lanterns = 9\n")
    with open(os.path.join(folder, "mods", "my-own-1.0.jar"), "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))

    h.open_app(args=services.args())
    d.click(f"[data-testid=instance-row][data-instance-id='{instance['id']}']")
    wait_selected(d, "Ember Trail")
    d.click("[data-testid=pack-check]")
    wait_until(lambda: text_of(d, "[data-testid=pack-update]") == " Update pack to 1.1.0", 10,
               what="the newer release offered")
    shot(h, "pack-update-found.png")
    d.click("[data-testid=pack-update]")
    toast = wait_until(lambda: text_of(d, "[data-testid=library-toast]"), 30, what="the update's message")
    check_eq(toast, "Modpack updated to 1.1.0: 2 added, 1 updated, 1 removed; kept your changes to config/trail.toml",
             "the update's message")
    shot(h, "pack-updated.png")

    mods = sorted(os.listdir(os.path.join(folder, "mods")))
    check_eq(mods, ["my-own-1.0.jar", "trail-core-1.0.jar", "trail-extras-1.1.jar", "trail-maps-1.0.jar"],
             "mods after the update")
    check_eq(read_file(os.path.join(folder, "config", "trail.toml")), b"lanterns = 9\n", "the player's lanterns")
    check_eq(read_file(os.path.join(folder, "config", "trail-colours.toml")), b"ember\nash\n", "the pack's colours")
    record = next(i for i in instances_of(d) if i["id"] == instance["id"])
    check_eq((record["pack"]["versionId"], record["loaderVersion"]), ("trl11aaa", "0.16.0"), "the record")
    check_eq(sorted(m["fileName"] for m in record["mods"]),
             ["trail-core-1.0.jar", "trail-extras-1.1.jar", "trail-maps-1.0.jar"], "the pack's mod records")
    check_eq(text_of(d, "[data-testid=pack-check]"), " Pack up to date", "the check after the update")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_instance_imported_exported_and_imported_back,
    test_modpack_dropped_on_the_window_is_imported,
    test_pack_instance_updates_to_the_newer_release_keeping_the_players_changes,
]
