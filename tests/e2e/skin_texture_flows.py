"""End-to-end flows of a player on the Skins and Texture Packs pages: upload
a PNG through the file chooser and by dropping it, apply a preset, copy
another player's skin, and install resource packs into the selected
instance. The skin service, the player services, the catalogue and its
files are the loopback fakes of tests/e2e/services/e2e_services.
"""
import base64
import hashlib
import json
import os
import shutil
import time
import urllib.request

from harness import check, check_eq, clear_library, instance_file, shot, text_of, wait_until, write_json
from play_flows import PROFILE_ID, PROFILE_NAME, instances_of, show, start_signed_in

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "skins")

# Drops the bytes given (base64) on the drop zone as one PNG file, the way
# the web view delivers a file dragged onto it.
DROP = """
    const [data, name, type] = arguments;
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name, { type }));
    const zone = document.querySelector("[data-testid=skin-drop-zone]");
    for (const kind of ["dragenter", "dragover", "drop"])
      zone.dispatchEvent(new DragEvent(kind, { dataTransfer: transfer, bubbles: true, cancelable: true }));
"""


def sha1_of(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def skin_uploads(services):
    with urllib.request.urlopen(services.endpoints["minecraft_services"] + "/e2e/skin-uploads", timeout=10) as r:
        return json.loads(r.read())


def apply_state(d):
    return d.execute("return document.querySelector('[data-testid=skin-preview]').dataset.state;")


def wait_applied(d):
    wait_until(lambda: apply_state(d) == "success", 15, what="the skin to be applied")


def wait_idle(d):
    wait_until(lambda: apply_state(d) == "idle", 5, what="the Apply button to return")


def preview_src(d):
    return d.execute("return document.querySelector('[data-testid=skin-preview-image]').getAttribute('src');")


def images_loaded(d, css):
    return d.execute("return [...document.querySelectorAll(arguments[0])].every((i) => i.complete && "
                     "i.naturalWidth > 0);", css)


def test_skins_are_uploaded_chosen_and_copied(h, services):
    d = h.driver
    start_signed_in(h, services)
    show(h, "skins")
    wait_until(lambda: images_loaded(d, "[data-testid=skin-preset] img, [data-testid=skin-preview-image]"), 10,
               what="the preset pictures")
    check_eq(preview_src(d), services.endpoints["player_bodies"] + f"/body/{PROFILE_NAME}/160", "first preview")
    check(not d.execute("return !!document.querySelector('[data-testid=skin-sign-in-note]');"), "sign-in note")
    check_eq(d.execute("return [...document.querySelectorAll('[data-testid=skin-preset]')].map((b) => b.dataset.name);"),
             ["Steve", "Alex", "Ari", "Zuri", "Noor", "Sunny"], "presets")
    shot(h, "skins-page.png")
    uploaded = len(skin_uploads(services))

    # Through the file chooser, as the slim model.
    chosen = os.path.join(h.home, "my-skin.png")
    shutil.copy(os.path.join(FIXTURES, "upload.png"), chosen)
    d.type("[data-testid=skin-file-input]", chosen)
    wait_until(lambda: (preview_src(d) or "").startswith("blob:"), 5, what="the chosen file in the preview")
    d.click("[data-testid=skin-model-slim]")
    d.click("[data-testid=skin-apply]")
    wait_applied(d)
    check_eq(text_of(d, "[data-testid=skin-apply]"), " Skin Applied!", "Apply after the upload")
    check(d.execute("return !!document.querySelector('[data-testid=skin-success-badge]');"), "success badge")
    shot(h, "skins-file-applied.png")
    last = skin_uploads(services)[-1]
    check_eq((last["variant"], last["sha1"], last["content_type"], last["bearer"]),
             ("slim", sha1_of(chosen), "image/png", True), "upload of the chosen file")
    wait_idle(d)

    # A JPEG is refused and the preview stays.
    before = preview_src(d)
    jpeg = os.path.join(h.home, "photo.jpg")
    shutil.copy(os.path.join(FIXTURES, "not-a-png.jpg"), jpeg)
    d.type("[data-testid=skin-file-input]", jpeg)
    wait_until(lambda: text_of(d, "[data-testid=skin-error]") == "Skin must be a PNG file.", 5, what="the refusal")
    check_eq(preview_src(d), before, "preview after a refused file")

    # By dropping it, as the classic model.
    with open(os.path.join(FIXTURES, "ash-wren.png"), "rb") as f:
        dropped = f.read()
    d.execute(DROP, base64.b64encode(dropped).decode(), "dropped.png", "image/png")
    wait_until(lambda: preview_src(d) != before, 5, what="the dropped file in the preview")
    check(text_of(d, "[data-testid=skin-error]") is None, "error after an accepted file")
    d.click("[data-testid=skin-model-classic]")
    d.click("[data-testid=skin-apply]")
    wait_applied(d)
    last = skin_uploads(services)[-1]
    check_eq((last["variant"], last["sha1"]), ("classic", hashlib.sha1(dropped).hexdigest()), "upload of the drop")
    wait_idle(d)

    # A preset: its template comes from the template host and goes up as slim.
    d.click("[data-testid=skin-preset][data-name=Alex]")
    wait_applied(d)
    last = skin_uploads(services)[-1]
    check_eq((last["variant"], last["sha1"]), ("slim", sha1_of(os.path.join(FIXTURES, "template-alex.png"))),
             "upload of the Alex preset")
    check_eq(preview_src(d), services.endpoints["player_bodies"] + "/body/Alex/120", "preview of the preset")
    shot(h, "skins-preset-applied.png")
    wait_idle(d)
    count = len(skin_uploads(services))
    d.click("[data-testid=skin-apply]")
    wait_applied(d)
    check_eq(len(skin_uploads(services)), count, "uploads after Apply on the applied preset")
    wait_idle(d)

    # Another player's skin.
    d.execute("const f = document.querySelector('[data-testid=skin-player-input]');"
              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
              "f.dispatchEvent(new Event('input', { bubbles: true }));")
    d.type("[data-testid=skin-player-input]", "Ash_Wren")
    d.click("[data-testid=skin-look-up]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=skin-found]');"), 10,
               what="the found player")
    wait_until(lambda: images_loaded(d, "[data-testid=skin-found] img"), 5, what="the found player's picture")
    check_eq(text_of(d, "[data-testid=skin-found] .found-skin-model"), "slim model", "found model")
    shot(h, "skins-copy-found.png")
    d.click("[data-testid=skin-use-found]")
    wait_applied(d)
    last = skin_uploads(services)[-1]
    check_eq((last["variant"], last["sha1"]), ("slim", sha1_of(os.path.join(FIXTURES, "ash-wren.png"))),
             "upload of the copied skin")
    wait_idle(d)

    # A player without a body picture: the card falls back to the default one.
    d.execute("const f = document.querySelector('[data-testid=skin-player-input]');"
              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'Quiet_Fox');"
              "f.dispatchEvent(new Event('input', { bubbles: true }));")
    d.click("[data-testid=skin-look-up]")
    wait_until(lambda: (d.execute("const i = document.querySelector('[data-testid=skin-found] img');"
                                  "return i && i.complete && i.naturalWidth > 0 ? i.src : null;") or "")
               .endswith("/body/Steve/48"), 10, what="the default picture on the card")
    check_eq(text_of(d, "[data-testid=skin-found] .found-skin-model"), "classic model", "found model")

    # A player who does not exist.
    d.execute("const f = document.querySelector('[data-testid=skin-player-input]');"
              "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'Nobody_Here');"
              "f.dispatchEvent(new Event('input', { bubbles: true }));")
    d.click("[data-testid=skin-look-up]")
    wait_until(lambda: text_of(d, "[data-testid=skin-error]") == 'Error: Player "Nobody_Here" not found', 10,
               what="the not-found error")
    check(not d.execute("return !!document.querySelector('[data-testid=skin-found]');"), "a card for nobody")
    shot(h, "skins-copy-not-found.png")
    check_eq(len(skin_uploads(services)) - uploaded, 4, "uploads in this flow")
    d.call("delete_account_tokens", {"uuid": PROFILE_ID})
    h.close_app()
    clear_library(h)


def test_resource_packs_install_into_the_selected_instance(h, services):
    d = h.driver
    clear_library(h)
    instance = {"formatVersion": 1, "id": "b3c1f0e2-5d4a-4f6b-9a8e-7c2d1e0f3a4b", "name": "New Look",
                "version": "1.21.1", "loader": "vanilla", "mods": []}
    write_json(instance_file(h, instance["id"]), instance)
    h.open_app(args=services.args())
    services.catalogue("POST", "/e2e/reset")
    show(h, "textures")
    wait_until(lambda: d.execute("const l = document.querySelector('[data-testid=hit-list]');"
                                 "return !!l && l.dataset.settled === 'true' && "
                                 "l.querySelectorAll('[data-testid=pack-row]').length > 0;"), 10,
               what="the resource packs")
    check_eq(text_of(d, "[data-testid=textures-instance-version]"), "1.21.1", "header version")
    reads = [r for r in services.catalogue_reads() if r["path"] == "/v2/search"]
    check_eq(reads[-1]["params"], {"query": "", "limit": "20", "index": "downloads",
                                   "facets": '[["project_type:resourcepack"],["versions:1.21.1"]]'},
             "resource pack read")
    check_eq(reads[-1]["user_agent"], "VarnockLauncher/0.1.0", "User-Agent")
    names = d.execute("return [...document.querySelectorAll('[data-testid=pack-row] .hit-name')]"
                      ".map((e) => e.textContent);")
    check_eq(names, ["Crisp Textures", "Ember Glow"], "packs for 1.21.1")

    crisp = "[data-testid=pack-row][data-project-id=crispRP1]"
    d.click(crisp + " [data-testid=pack-install]")
    wait_until(lambda: d.execute("return document.querySelectorAll(arguments[0]).length;",
                                 crisp + " [data-testid=version-row]") == 2, 10, what="the versions")
    rows = d.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);",
                     crisp + " [data-testid=version-row]")
    check(rows[0].startswith("2.1.1") and rows[0].endswith("1.21.1, 1.21 · 53 KB"), f"first row: {rows[0]!r}")
    check(rows[1].endswith("1.21.1 · 2.4 MB"), f"second row: {rows[1]!r}")
    time.sleep(0.4)
    shot(h, "textures-version-panel.png")
    d.click(crisp + " [data-testid=version-row]")
    wait_until(lambda: d.execute("return !!document.querySelector(arguments[0]);", crisp + " [data-testid=pack-done]"),
               15, what="the install")
    check(not d.execute("return !!document.querySelector('[data-testid=version-panel]');"), "panel still open")
    folder = os.path.join(h.home, ".local/share/varnock-launcher/instances", instance["id"], "resourcepacks")
    check_eq(os.listdir(folder), ["Crisp-Textures-2.1.1.zip"], "resource pack folder")
    shot(h, "textures-installed.png")
    wait_until(lambda: not d.execute("return !!document.querySelector(arguments[0]);",
                                     crisp + " [data-testid=pack-done]"), 4, what="the done mark to clear")

    ember = "[data-testid=pack-row][data-project-id=emberRP1]"
    d.click(ember + " [data-testid=pack-install]")
    wait_until(lambda: d.execute("return document.querySelectorAll(arguments[0]).length;",
                                 ember + " [data-testid=version-row]") == 1, 10, what="the Ember Glow version")
    d.click(ember + " [data-testid=version-row]")
    row = ember + " [data-testid=version-row]"
    wait_until(lambda: d.execute("return document.querySelector(arguments[0]).dataset.state;", row) == "error", 15,
               what="the failed install")
    failed_at = time.monotonic()
    check(d.execute("return document.querySelector(arguments[0]).disabled;", row), "button free after a failure")
    check_eq(os.listdir(folder), ["Crisp-Textures-2.1.1.zip"], "resource pack folder after a failure")
    wait_until(lambda: d.execute("return document.querySelector(arguments[0]).dataset.state;", row) == "idle", 6,
               what="the failed version to be free again")
    check(time.monotonic() - failed_at >= 3.4, "failed version freed early")

    # Clearing the filters still reads for the instance's version.
    d.click("[data-testid=filters-button]")
    time.sleep(0.5)  # the panel unfolds
    d.click("[data-testid=filters-clear]")
    wait_until(lambda: d.execute("return document.querySelector('[data-testid=filter-version]').value;") == "", 5,
               what="the cleared filter")
    time.sleep(0.5)
    reads = [r for r in services.catalogue_reads() if r["path"] == "/v2/search"]
    check(all("versions:1.21.1" in r["params"]["facets"] for r in reads), f"reads: {reads}")
    check_eq(instances_of(d)[0]["id"], instance["id"], "instance kept")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_skins_are_uploaded_chosen_and_copied,
    test_resource_packs_install_into_the_selected_instance,
]
