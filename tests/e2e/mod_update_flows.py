"""End-to-end flows of a player whose mods need other mods and grow old:
a mod installed from the Mods page brings the libraries it requires, and
the Library's mod panel finds newer versions of what an instance holds and
replaces them all at once. The catalogue and its files are the loopback
fakes of tests/e2e/services/e2e_services.
"""
import os

from catalogue_flows import hit, mods_folder, search_for, settled_shot, texts, wait_for_hits
from harness import check, check_eq, clear_library, shot, text_of, wait_until
from play_flows import GAME_VERSION, create_instance, instances_of, show

# Every text the "Also installing" note shows, in order; the note lives
# only while an install runs, so it is recorded as it changes.
WATCH_ALSO_INSTALLING = """
    window.__alsoInstalling = [];
    const record = () => {
      const note = document.querySelector("[data-testid=mod-also-installing]");
      const text = note ? note.textContent : null;
      const seen = window.__alsoInstalling;
      if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
    };
    new MutationObserver(record).observe(document.body,
      { subtree: true, childList: true, characterData: true });
"""


def records_of(d, instance_id):
    """The instance's mod records as the native side keeps them, by id."""
    instance = next(i for i in instances_of(d) if i["id"] == instance_id)
    return {m["id"]: (m["version"], m["fileName"], m["enabled"]) for m in instance["mods"]}


def test_mod_brings_the_mods_it_requires(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    instance = create_instance(h, "fabric", name="Beacon Trail")
    wait_until(lambda: any(m["id"] == "fabric-api" for m in instances_of(d)[-1]["mods"]), 20,
               what="the Fabric API to be added")
    show(h, "mods")
    wait_for_hits(d, "")
    search_for(d, "skyward")
    check_eq(texts(d, "[data-testid=mod-hit] .hit-name"), ["Skyward Beacons"], "hits for 'skyward'")
    d.click(hit("skyBcn01") + " [data-testid=hit-install]")
    wait_until(lambda: texts(d, "[data-testid=version-row] .version-number") == ["2.1.0"], 10,
               what="the version list")

    d.execute(WATCH_ALSO_INSTALLING)
    # Slow files leave the note on screen while the second library still
    # downloads after the first has landed.
    services.catalogue("POST", "/e2e/files-latency", b"2500")
    try:
        d.click("[data-testid=version-row]")
        note = hit("skyBcn01") + " [data-testid=mod-also-installing]"
        wait_until(lambda: text_of(d, note) == "Also installing: Glowcore", 15, what="the note naming Glowcore")
        shot(h, "mod-also-installing.png")
    finally:
        services.catalogue("POST", "/e2e/files-latency", b"0")
    wait_until(lambda: text_of(d, hit("skyBcn01") + " [data-testid=hit-installed]") == "Installed", 20,
               what="the mod to be installed")
    # The mark follows the records, which are written just before the call answers.
    wait_until(lambda: d.execute("return !document.querySelector('[data-testid=mod-also-installing]');"), 2,
               what="the note to go once the install ended")
    # Neither the asked mod nor the one it merely works with is announced.
    seen = d.execute("return window.__alsoInstalling;")
    check(seen and seen[0] == "Also installing: Glowcore" and
          set(seen) <= {"Also installing: Glowcore", "Also installing: Glowcore, Threadwork"},
          f"texts of the note: {seen}")
    missing = text_of(d, hit("skyBcn01") + " [data-testid=mod-missing]") or ""
    check(missing.startswith("Missing: Bearings — "), f"missing note: {missing!r}")

    # The library's build for this game, not its newest one, with the
    # library that build requires in turn.
    check_eq(records_of(d, instance["id"]), {
        "fabric-api": ("0.92.2+1.20.1", "fabric-api-0.92.2+1.20.1.jar", True),
        "modrinth-skyBcn01": ("2.1.0", "skyward-beacons-2.1.0.jar", True),
        "modrinth-glwCore1": ("3.1.0", "glowcore-3.1.0.jar", True),
        "modrinth-thrdWrk1": ("1.2.0", "threadwork-1.2.0.jar", True),
    }, "mod records")
    check_eq(sorted(os.listdir(mods_folder(h, instance["id"]))),
             ["fabric-api-0.92.2+1.20.1.jar", "glowcore-3.1.0.jar", "skyward-beacons-2.1.0.jar",
              "threadwork-1.2.0.jar"], "files in the mods folder")
    d.click("[data-testid=tab-installed]")
    check_eq(text_of(d, "[data-testid=tab-installed]"), "Installed (4)", "installed tab")
    check_eq(sorted(texts(d, "[data-testid=installed-row] .hit-name")),
             ["Fabric API", "Glowcore", "Skyward Beacons", "Threadwork"], "installed rows")
    h.close_app()
    clear_library(h)


def test_library_updates_every_outdated_mod(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    instance = d.call("create_instance", {"name": "Old Roads", "version": GAME_VERSION, "loader": "fabric"})
    instance_id = instance["id"]
    wait_until(lambda: "fabric-api" in records_of(d, instance_id), 20, what="the Fabric API to be added")
    for version_id in ("cS3b0920", "glc0302a"):
        d.call("install_mod", {"instanceId": instance_id, "versionId": version_id})
    # Switched off the way the mod lists do it: the file, then the record.
    d.call("toggle_mod_file", {"instanceId": instance_id, "fileName": "chunk-scout-1.3.92.jar", "enable": False})
    d.call("set_instance_mod_enabled", {"instanceId": instance_id, "modId": "modrinth-fALzjamp", "enabled": False})
    folder = mods_folder(h, instance_id)
    check_eq(sorted(os.listdir(folder)),
             ["chunk-scout-1.3.92.jar.disabled", "fabric-api-0.92.2+1.20.1.jar", "glowcore-3.0.2.jar"],
             "files before the update")

    wait_until(lambda: text_of(d, "[data-testid=instance-header-name]") == "Old Roads", 5,
               what="the instance on the Library")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=header-mods]');"), 5,
               what="the Mods button")
    d.click("[data-testid=header-mods]")
    # The panel unfolds; its buttons cannot be pressed before it has.
    wait_until(lambda: d.execute("const p = document.querySelector('[data-testid=mod-panel]');"
                                 "return !!p && p.style.height === 'auto' && getComputedStyle(p).opacity === '1';"),
               5, what="the mod panel to unfold")
    check_eq(len(texts(d, "[data-testid=mod-row]")), 3, "rows of the mod panel")
    chunk_row = "[data-testid=mod-row][data-file-name='chunk-scout-1.3.92.jar']"
    check_eq(text_of(d, chunk_row + " [data-testid=mod-toggle]"), "Off", "switch of the disabled mod")

    d.click("[data-testid=mods-check-updates]")
    chunk_update = "[data-testid='mod-update-chunk-scout-1.3.92.jar']"
    glow_update = "[data-testid='mod-update-glowcore-3.0.2.jar']"
    wait_until(lambda: text_of(d, chunk_update) and text_of(d, glow_update), 15, what="the update marks")
    check_eq((text_of(d, chunk_update), text_of(d, glow_update)), ("Update to 1.3.146", "Update to 3.1.0"),
             "update marks")
    check_eq(text_of(d, "[data-testid=mods-update-all]"), "Update all (2)", "Update all button")
    settled_shot(h, "library-mod-updates.png")

    d.click("[data-testid=mods-update-all]")
    wait_until(lambda: d.execute("return !document.querySelector('[data-testid^=mod-update-],"
                                 " [data-testid=mods-update-all]');"), 20, what="the marks to go")
    check(not d.execute("return !!document.querySelector('[data-testid=mod-update-error]');"), "an update failed")
    # The disabled mod stays disabled; the library's new build brings the
    # library it now requires.
    check_eq(sorted(os.listdir(folder)),
             ["chunk-scout-1.3.146.jar.disabled", "fabric-api-0.92.2+1.20.1.jar", "glowcore-3.1.0.jar",
              "threadwork-1.2.0.jar"],
             "files after the update")
    check_eq(records_of(d, instance_id), {
        "fabric-api": ("0.92.2+1.20.1", "fabric-api-0.92.2+1.20.1.jar", True),
        "modrinth-fALzjamp": ("1.3.146", "chunk-scout-1.3.146.jar", False),
        "modrinth-glwCore1": ("3.1.0", "glowcore-3.1.0.jar", True),
        "modrinth-thrdWrk1": ("1.2.0", "threadwork-1.2.0.jar", True),
    }, "mod records after the update")
    wait_until(lambda: len(texts(d, "[data-testid=mod-row]")) == 4, 5, what="the new library's row")
    check_eq(text_of(d, "[data-testid=mod-row][data-file-name='chunk-scout-1.3.146.jar'] [data-testid=mod-toggle]"),
             "Off", "switch after the update")
    settled_shot(h, "library-mod-updates-done.png")

    check_eq(text_of(d, "[data-testid=mods-updates-note]"), "All mods are up to date", "note after the update")
    # What was put in is what the catalogue calls newest, the disabled file too.
    check_eq(d.call("check_mod_updates", {"instanceId": instance_id}), {"updates": [], "unknown": []},
             "a check after the update")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_mod_brings_the_mods_it_requires,
    test_library_updates_every_outdated_mod,
]
