"""End-to-end flows of a player on the Mods and Modpacks pages: find a mod,
install it into the selected instance, switch it off and remove it; install
a modpack built from a real published index as a new instance and play it.
The catalogue, its files and the game are the loopback fakes of
tests/e2e/services/e2e_services.
"""
import json
import os
import re
import time

from harness import check, check_eq, clear_library, shot, text_of, wait_until
from play_flows import (GAME_VERSION, PROFILE_ID, WATCH_PROGRESS, create_instance, instances_of, save_settings, show,
                        start_signed_in)

MOD_USER_AGENT = "VarnockLauncher/0.1.0"
PACK_USER_AGENT = "EmberwickLauncher/0.1.0"


def mods_folder(h, instance_id):
    return os.path.join(h.home, ".local/share/varnock-launcher/instances", instance_id, "mods")


def hit(name):
    return f"[data-testid=mod-hit][data-project-id='{name}']"


def texts(d, css):
    return d.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css)


def searches(services):
    return [r for r in services.catalogue_reads() if r["path"] == "/v2/search"]


def wait_for_hits(d, query):
    wait_until(lambda: d.execute("const l = document.querySelector('[data-testid=hit-list]');"
                                 "return !!l && l.dataset.query === arguments[0] && l.dataset.settled === 'true';",
                                 query), 10, what=f"the hits for {query!r}")


def settled_shot(h, name):
    """A screenshot once the entry and unfolding animations (a few tenths of a second) are over."""
    time.sleep(0.6)
    shot(h, name)


def search_for(d, text):
    d.execute("const f = document.querySelector('[data-testid=search-input]');"
              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
              "f.dispatchEvent(new Event('input', { bubbles: true }));")
    d.type("[data-testid=search-input]", text)
    wait_for_hits(d, text)


def test_mods_are_found_installed_switched_and_removed(h, services):
    d = h.driver
    clear_library(h)
    h.open_app(args=services.args())
    instance = create_instance(h, "fabric", name="Modded")
    wait_until(lambda: any(m["id"] == "fabric-api" for m in instances_of(d)[-1]["mods"]), 20,
               what="the Fabric API to be added")
    services.catalogue("POST", "/e2e/reset")
    show(h, "mods")
    check_eq(text_of(d, "[data-testid=mods-instance-line]"), f"Modded · {GAME_VERSION} / fabric", "instance line")
    check_eq(text_of(d, "[data-testid=tab-installed]"), "Installed (1)", "installed tab")
    wait_for_hits(d, "")
    trending = searches(services)
    check_eq(len(trending), 1, "reads on opening the page")
    check_eq(trending[0]["params"], {"query": "", "limit": "12", "offset": "0", "index": "relevance",
                                     "facets": json.dumps([["project_type:mod"], [f"versions:{GAME_VERSION}"],
                                                           ["categories:fabric"]], separators=(",", ":"))},
             "trending read")
    check_eq(trending[0]["user_agent"], MOD_USER_AGENT, "User-Agent of a search")
    check_eq(text_of(d, hit("P7dR8mSH") + " [data-testid=hit-installed]"), "Installed", "Fabric API marked")
    check("Hearth" not in texts(d, "[data-testid=mod-hit] .hit-name"), "a Forge mod offered to a Fabric instance")
    check("Hollow Pack" not in texts(d, "[data-testid=mod-hit] .hit-name"), "a modpack offered as a mod")

    services.catalogue("POST", "/e2e/reset")
    search_for(d, "chunk")
    check_eq([s["params"]["query"] for s in searches(services)], ["chunk"], "searches while typing")
    check_eq(texts(d, "[data-testid=mod-hit] .hit-name"), ["Chunk Scout"], "hits for 'chunk'")
    check_eq(text_of(d, hit("fALzjamp") + " [data-testid=hit-downloads]").strip(), "2.5M", "download count")
    wait_until(lambda: d.execute("return [...document.querySelectorAll('.project-icon')]"
                                 ".every((i) => i.tagName !== 'IMG' || (i.complete && i.naturalWidth > 0));"),
               5, what="the icons")
    settled_shot(h, "mods-browse.png")

    d.click(hit("fALzjamp") + " [data-testid=hit-install]")
    wait_until(lambda: len(texts(d, "[data-testid=version-row]")) == 3, 10, what="the version list")
    rows = texts(d, "[data-testid=version-row] .version-number")
    check_eq(rows, ["1.3.146", "1.3.92", "1.3.38"], "versions for 1.20.1 Fabric")
    check_eq(texts(d, "[data-testid=version-row] .version-games")[0], "1.20.1, 1.20", "game versions of a row")
    read = [r for r in services.catalogue_reads() if r["path"] == "/v2/project/fALzjamp/version"][-1]
    check_eq(read["params"], {"game_versions": '["1.20.1"]', "loaders": '["fabric"]'}, "version read")
    settled_shot(h, "mods-version-panel.png")

    d.click("[data-testid=version-row]")
    wait_until(lambda: text_of(d, hit("fALzjamp") + " [data-testid=hit-installed]") == "Installed", 15,
               what="the mod to be installed")
    check(not d.execute("return !!document.querySelector('[data-testid=version-panel]');"), "panel still open")
    folder = mods_folder(h, instance["id"])
    jar = os.path.join(folder, "chunk-scout-1.3.146.jar")
    check(os.path.isfile(jar), "mod file missing")
    record = next(m for m in instances_of(d)[-1]["mods"] if m["id"] == "modrinth-fALzjamp")
    check_eq((record["name"], record["version"], record["fileName"], record["sourceId"], record["enabled"]),
             ("Chunk Scout", "1.3.146", "chunk-scout-1.3.146.jar", "fALzjamp", True), "mod record")

    # A version whose file the host does not have.
    search_for(d, "pathways")
    d.click(hit("pathw0ys") + " [data-testid=hit-install]")
    wait_until(lambda: len(texts(d, "[data-testid=version-row]")) == 1, 10, what="the Pathways versions")
    d.click("[data-testid=version-row]")
    wait_until(lambda: d.alert_text() is not None, 15, what="the failure alert")
    message = d.alert_text()
    check(message.startswith("Failed to install Pathways: "), f"alert: {message!r}")
    d.accept_alert()
    check_eq(len(instances_of(d)[-1]["mods"]), 2, "mods after a failed install")
    check(not os.path.exists(os.path.join(folder, "pathways-0.2.0.jar")), "a failed download left a file")

    d.click("[data-testid=tab-installed]")
    check_eq(text_of(d, "[data-testid=tab-installed]"), "Installed (2)", "installed tab after the install")
    check_eq(texts(d, "[data-testid=installed-row] .hit-name"), ["Fabric API", "Chunk Scout"], "installed rows")
    row = "[data-testid=installed-row][data-file-name='chunk-scout-1.3.146.jar']"
    check_eq(text_of(d, row + " .installed-detail"), "1.3.146 · chunk-scout-1.3.146.jar", "row detail")
    d.click(row + " [data-testid=installed-toggle]")
    wait_until(lambda: text_of(d, row + " [data-testid=installed-toggle]") == "Disabled", 5, what="the switch")
    check(os.path.isfile(jar + ".disabled") and not os.path.exists(jar), "file not switched off")
    check_eq(d.execute("return getComputedStyle(document.querySelector(arguments[0])).opacity;", row), "0.6",
             "dimmed row")
    settled_shot(h, "mods-installed.png")
    d.click(row + " [data-testid=installed-toggle]")
    wait_until(lambda: text_of(d, row + " [data-testid=installed-toggle]") == "Enabled", 5, what="the switch")
    check(os.path.isfile(jar), "file not switched on again")
    d.click(row + " [data-testid=installed-remove]")
    wait_until(lambda: len(texts(d, "[data-testid=installed-row]")) == 1, 5, what="the row to go")
    check(not os.path.exists(jar) and not os.path.exists(jar + ".disabled"), "removed mod's file still there")
    check_eq([m["id"] for m in instances_of(d)[-1]["mods"]], ["fabric-api"], "records after the removal")
    h.close_app()


def test_modpack_becomes_an_instance_that_plays(h, services):
    d = h.driver
    start_signed_in(h, services)
    save_settings(d, defaultRamMb=1024)
    services.catalogue("POST", "/e2e/reset")
    show(h, "modpacks")
    wait_until(lambda: len(texts(d, "[data-testid=pack-card]")) > 0, 10, what="the modpacks")
    first = searches(services)[0]
    check_eq(first["params"], {"query": "", "limit": "20", "index": "downloads",
                               "facets": '[["project_type:modpack"]]'}, "modpack read")
    check_eq(texts(d, "[data-testid=pack-card] .hit-name"), ["Vanilla Pudding", "128MB Pack", "Hollow Pack", "Ember Trail"],
             "packs by downloads")

    d.click("[data-testid=filters-button]")
    versions = d.execute("return [...document.querySelector('[data-testid=filter-version]').options]"
                         ".map((o) => o.textContent);")
    check_eq(versions[:3], ["Any Version", "1.21.4", "1.21.3"], "version filter")
    d.execute("const s = document.querySelector('[data-testid=filter-loader]');"
              "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'fabric');"
              "s.dispatchEvent(new Event('change', { bubbles: true }));")
    wait_until(lambda: texts(d, "[data-testid=pack-card] .hit-name") == ["128MB Pack", "Hollow Pack", "Ember Trail"] and
               d.execute("return document.querySelector('[data-testid=pack-grid]').dataset.settled;") == "true",
               10, what="the Fabric packs")
    check_eq(text_of(d, "[data-testid=filters-badge]"), "1", "filter badge")
    settled_shot(h, "modpacks-filters.png")

    # A pack that was never released fails on its card and comes back.
    hollow = "[data-testid=pack-card][data-project-id=brok3npk]"
    d.click(hollow + " [data-testid=pack-install]")
    wait_until(lambda: text_of(d, hollow + " [data-testid=pack-error]") == "No versions found for this modpack", 10,
               what="the error on the card")
    failed_at = time.monotonic()
    # The colour changes in a short transition.
    wait_until(lambda: d.execute("return getComputedStyle(document.querySelector(arguments[0])).backgroundColor;",
                                 hollow + " [data-testid=pack-install]") == "rgb(231, 76, 60)", 2,
               what="the red error button")
    shot(h, "modpack-error.png")
    wait_until(lambda: d.execute("return document.querySelector(arguments[0]).dataset.state;", hollow) == "idle", 8,
               what="the card to return")
    check(time.monotonic() - failed_at >= 3.4, "error state ended early")
    check_eq(len(instances_of(d)), 0, "an instance for a failed pack")

    pack = "[data-testid=pack-card][data-project-id=pk128mbA]"
    services.catalogue("POST", "/e2e/latency", b"1500")
    try:
        d.click(pack + " [data-testid=pack-install]")
        wait_until(lambda: text_of(d, pack + " [data-testid=pack-install]") == " Installing...", 5,
                   what="the installing state")
        shot(h, "modpack-installing.png")
        # The pack's files then count up on the card as they land.
        services.catalogue("POST", "/e2e/files-latency", b"1500")
        wait_until(lambda: re.fullmatch(r" Installing \d+/8", text_of(d, pack + " [data-testid=pack-install]") or ""),
                   10, what="the file count on the card")
        shot(h, "modpack-installing-files.png")
    finally:
        services.catalogue("POST", "/e2e/latency", b"0")
        services.catalogue("POST", "/e2e/files-latency", b"0")
    wait_until(lambda: d.execute("const c = document.querySelector(arguments[0]);"
                                 "return !c || c.dataset.state === 'done';", pack), 30, what="the install")
    if d.execute("return !!document.querySelector(arguments[0]);", pack):
        h.save("modpack-installed.png", d.screenshot())
    wait_until(lambda: d.execute("return document.querySelector('[data-testid=main-area]').dataset.page;") == "home",
               5, what="the Library")
    created = instances_of(d)
    check_eq(len(created), 1, "instances after the install")
    made = created[0]
    # The loader version is the one the pack's own index names.
    check_eq((made["name"], made["version"], made["loader"], made.get("loaderVersion")),
             ("128MB Pack", "1.20.2", "fabric", "0.14.24"), "modpack instance")
    check_eq((made["pack"]["projectId"], made["pack"]["name"]), ("pk128mbA", "128MB Pack"), "pack the instance came from")
    expected = ["NoChatReports-FABRIC-1.20.2-v2.3.1.jar", "architectury-10.0.16-fabric.jar",
                "fabric-1.20.2-optionsprofiles-v1.1.jar", "fabric-api-0.90.7+1.20.2.jar"]
    check_eq([m["fileName"] for m in made["mods"]][:4], expected, "pack mods in index order")
    check_eq(len(made["mods"]), 8, "pack mods")
    check(all(m["id"] == "mrpack-" + m["fileName"] and m["version"] == "mrpack" for m in made["mods"]),
          "pack mod records")
    check_eq(sorted(os.listdir(mods_folder(h, made["id"]))), sorted(m["fileName"] for m in made["mods"]),
             "files in the pack's mods folder")
    wait_until(lambda: text_of(d, "[data-testid=instance-header-name]") == "128MB Pack", 5,
               what="the new instance selected on the Library")
    pack_reads = [r for r in services.catalogue_reads() if r["path"] == "/v2/project/pk128mbA/version"]
    check_eq([(r["params"], r["user_agent"]) for r in pack_reads], [({}, PACK_USER_AGENT)], "release read")
    settled_shot(h, "modpack-library.png")

    d.execute(WATCH_PROGRESS)
    d.click("[data-testid=header-play]")
    wait_until(lambda: "running|Game is running" in d.execute("return window.__progress;"), 90,
               what="the pack to run")
    wait_until(lambda: d.execute("return window.__progress;")[-1] == "none", 60, what="the game to end")
    check(instances_of(d)[0].get("lastPlayed"), "launch not recorded")
    d.call("delete_account_tokens", {"uuid": PROFILE_ID})
    h.close_app()
    clear_library(h)


FLOWS = [
    test_mods_are_found_installed_switched_and_removed,
    test_modpack_becomes_an_instance_that_plays,
]
