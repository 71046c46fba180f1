"""End-to-end flows of a player looking inside an instance: its worlds,
server list (pinged over the game's own status protocol from a loopback
server this file runs), screenshots and logs, each in its tab of the
Library; and a game that runs out of memory, which the Library explains.
The game's files are written here in the game's own formats.
"""
import base64
import gzip
import json
import os
import socket
import struct
import threading
import time
import zlib

from catalogue_flows import settled_shot
from harness import check, check_eq, clear_library, library_path, shot, text_of, wait_until
from play_flows import GAME_VERSION, save_settings, start_signed_in

# --- The game's binary formats, written the way the game writes them --------


def nbt_string(text):
    data = text.encode("utf-8")
    return struct.pack(">H", len(data)) + data


def nbt_payload(kind, value):
    if kind == 1:
        return struct.pack(">b", value)
    if kind == 3:
        return struct.pack(">i", value)
    if kind == 4:
        return struct.pack(">q", value)
    if kind == 8:
        return nbt_string(value)
    if kind == 9:
        item_kind, items = value
        return struct.pack(">bi", item_kind, len(items)) + b"".join(nbt_payload(item_kind, i) for i in items)
    if kind == 10:
        return b"".join(struct.pack(">b", k) + nbt_string(name) + nbt_payload(k, v) for name, (k, v) in value.items()) + b"\0"
    raise ValueError(kind)


def nbt_file(root):
    return b"\x0a" + nbt_string("") + nbt_payload(10, root)


def level_dat(name, last_played, game_type, hardcore=0, version="1.20.1"):
    data = {"LevelName": (8, name), "LastPlayed": (4, last_played), "GameType": (3, game_type),
            "hardcore": (1, hardcore), "allowCommands": (1, 1 if game_type == 1 else 0),
            "Version": (10, {"Name": (8, version), "Id": (3, 3465)})}
    return gzip.compress(nbt_file({"Data": (10, data)}))


def png(width, height, colour):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(colour) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# --- A server answering the game's status ping --------------------------------


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def read_varint(conn):
    value, shift = 0, 0
    while True:
        byte = conn.recv(1)
        if not byte:
            raise EOFError
        value |= (byte[0] & 0x7F) << shift
        if not byte[0] & 0x80:
            return value
        shift += 7


def read_packet(conn):
    length = read_varint(conn)
    data = b""
    while len(data) < length:
        more = conn.recv(length - len(data))
        if not more:
            raise EOFError
        data += more
    return data


def packet(body):
    return varint(len(body)) + body


class StatusServer:
    """Answers status pings on 127.0.0.1 until the flow ends (or 10 minutes)."""

    STATUS = {"version": {"name": "1.20.1", "protocol": 763}, "players": {"max": 20, "online": 3},
              "description": {"text": "Ember ", "extra": [{"text": "Valley", "color": "gold"}, {"text": "\n§aAll welcome"}]}}

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.socket.settimeout(600)
        self.port = self.socket.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            with conn:
                try:
                    conn.settimeout(5)
                    read_packet(conn)  # handshake
                    read_packet(conn)  # status request
                    answer = json.dumps(self.STATUS).encode()
                    conn.sendall(packet(b"\x00" + varint(len(answer)) + answer))
                    ping = read_packet(conn)
                    conn.sendall(packet(ping))
                except (EOFError, OSError):
                    pass

    def close(self):
        self.socket.close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fill_instance(folder, server_port):
    def write(relative, data):
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    now = int(time.time() * 1000)
    write("saves/Home Valley/level.dat", level_dat("Home Valley", now - 3_600_000, 0))
    write("saves/Home Valley/icon.png", png(64, 64, (60, 140, 60)))
    write("saves/Sky Lab/level.dat", level_dat("Sky Lab", now - 86_400_000 * 3, 1))
    write("saves/Hard Road/level.dat", level_dat("Hard Road", now - 86_400_000 * 9, 0, hardcore=1))
    write("saves/Broken/level.dat", b"not a level")
    servers = {"servers": (9, (10, [
        {"name": (8, "Ember Valley"), "ip": (8, f"127.0.0.1:{server_port}"), "hidden": (1, 0),
         "icon": (8, base64.b64encode(png(64, 64, (220, 120, 30))).decode())},
        {"name": (8, "Gone Server"), "ip": (8, f"127.0.0.1:{closed_port()}")},
    ]))}
    write("servers.dat", nbt_file(servers))
    for i, colour in enumerate([(200, 90, 40), (40, 90, 200), (90, 200, 120)]):
        write(f"screenshots/2024-06-0{i + 1}_18.00.0{i}.png", png(320, 180, colour))
    write("logs/latest.log", b"[18:00:00] [main/INFO]: Loading Minecraft 1.20.1\n"
                             b"[18:00:01] [Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn\n"
                             b"[18:00:02] [Render thread/ERROR]: Failed to load texture\n"
                             b"[18:00:03] [main/INFO]: Stopping!\n")
    write("logs/2024-06-01-1.log.gz", gzip.compress(b"[17:00:00] [main/INFO]: An older day\n"))
    write("crash-reports/crash-2024-06-01_17.30.00-client.txt",
          b"---- Minecraft Crash Report ----\nDescription: Rendering overlay\n\njava.lang.NullPointerException\n")


def open_tab(d, tab):
    d.click(f"[data-testid=instance-tab-{tab}]")
    wait_until(lambda: d.execute(f"return !!document.querySelector('[data-testid=instance-panel-{tab}]');"), 5,
               what=f"the {tab} tab")


def texts(d, css):
    return d.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css)


def test_each_tab_shows_what_the_instance_holds(h, services):
    d = h.driver
    clear_library(h)
    made = h.invoke("create_instance", {"name": "Ember Valley", "version": GAME_VERSION, "loader": "vanilla"})
    check("ok" in made, f"create_instance failed: {made}")
    instance = made["ok"]
    server = StatusServer()
    try:
        fill_instance(library_path(h, "instances", instance["id"]), server.port)
        h.open_app(args=services.args())
        d.click(f"[data-testid=instance-row][data-instance-id='{instance['id']}']")

        open_tab(d, "worlds")
        wait_until(lambda: len(texts(d, "[data-testid=world-card]")) == 4, 10, what="the worlds")
        check_eq(texts(d, "[data-testid=world-card] .world-name"), ["Home Valley", "Sky Lab", "Hard Road", "Broken"],
                 "worlds newest first, the unreadable one last")
        facts = texts(d, "[data-testid=world-card] .world-facts")
        check(facts[0].startswith("Survival · 1h ago · 1.20.1"), f"facts of Home Valley: {facts[0]}")
        check(facts[1].startswith("Creative, cheats"), f"facts of Sky Lab: {facts[1]}")
        check(facts[2].startswith("Hardcore"), f"facts of Hard Road: {facts[2]}")
        wait_until(lambda: d.execute("const i = document.querySelector('[data-testid=world-card] img.world-icon');"
                                     "return !!i && i.complete && i.naturalWidth === 64;"), 5, what="the world's icon")
        d.click("[data-testid=world-card][data-folder='Home Valley'] [data-testid=world-backup]")
        toast = wait_until(lambda: text_of(d, "[data-testid=library-toast]"), 10, what="the backup's message")
        check(toast.startswith("Backed up Home Valley to "), f"backup message: {toast}")
        backups = os.listdir(library_path(h, "instances", instance["id"], "backups"))
        check(len(backups) == 1 and backups[0].startswith("Home Valley-") and backups[0].endswith(".zip"),
              f"backups: {backups}")
        settled_shot(h, "instance-tab-worlds.png")

        open_tab(d, "servers")
        wait_until(lambda: texts(d, "[data-testid=server-players]") == ["3/20"], 10, what="the server's status")
        check_eq(texts(d, "[data-testid=server-row] .world-name"), ["Ember Valley", "Gone Server"], "servers")
        check_eq(texts(d, "[data-testid=server-motd]")[0], "Ember Valley · All welcome", "plain MOTD")
        wait_until(lambda: d.execute("const i = document.querySelector('[data-testid=server-row] img.world-icon');"
                                     "return !!i && i.complete && i.naturalWidth === 64;"), 5, what="the server's icon")
        wait_until(lambda: texts(d, "[data-testid=server-ping]")[1] == "offline", 10, what="the gone server offline")
        settled_shot(h, "instance-tab-servers.png")

        open_tab(d, "screenshots")
        wait_until(lambda: d.execute("const s = [...document.querySelectorAll('[data-testid=screenshot-thumb] img')];"
                                     "return s.length === 3 && s.every((i) => i.complete && i.naturalWidth === 320);"),
                   10, what="the thumbnails")
        settled_shot(h, "instance-tab-screenshots.png")
        d.click("[data-testid=screenshot-thumb]")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=screenshot-viewer]');"), 5,
                   what="the screenshot opened large")
        shot(h, "instance-screenshot-open.png")
        d.click("[data-testid=screenshot-close]")

        open_tab(d, "logs")
        wait_until(lambda: len(texts(d, "[data-testid=log-row]")) == 3, 10, what="the logs")
        d.click("[data-testid=log-row][data-name='logs/latest.log']")
        wait_until(lambda: len(texts(d, "[data-testid=log-lines] .log-line")) == 4, 10, what="the log's lines")
        levels = d.execute("return [...document.querySelectorAll('[data-testid=log-lines] .log-line')]"
                           ".map((l) => l.dataset.level);")
        check_eq(levels, ["info", "warn", "error", "info"], "log levels")
        settled_shot(h, "instance-tab-logs.png")
        d.execute("const f = document.querySelector('[data-testid=log-search]');"
                  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'texture');"
                  "f.dispatchEvent(new Event('input', { bubbles: true }));")
        wait_until(lambda: len(texts(d, "[data-testid=log-lines] .log-line")) == 1, 5, what="the search")
    finally:
        server.close()
    h.close_app()


def test_a_game_out_of_memory_is_explained_in_the_library(h, services):
    d = h.driver
    start_signed_in(h, services)
    # The tiny game fills its memory when told so on its command line.
    save_settings(d, defaultJvmArgs="-Dtiny.outOfMemory=true", defaultRamMb=1024)
    made = h.invoke("create_instance", {"name": "Heavy Pack", "version": GAME_VERSION, "loader": "vanilla"})
    check("ok" in made, f"create_instance failed: {made}")
    h.close_app()
    h.open_app(args=services.args())
    d.click("[data-testid=header-play]")
    title = wait_until(lambda: text_of(d, "[data-testid=crash-title]"), 120, what="the crash message")
    check_eq((title, text_of(d, "[data-testid=crash-detail]")),
             ("The game ran out of memory", "The game ran out of memory (1024 MB). Give it more in Instance Settings."),
             "crash message")
    check(d.execute("return !!document.querySelector('[data-testid=crash-settings]');"), "Instance Settings button")
    settled_shot(h, "crash-out-of-memory.png")
    # The tiny game writes no log of its own, so the Logs tab shows its list.
    d.click("[data-testid=crash-view-log]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=instance-panel-logs]');"), 10,
               what="the Logs tab opened from the crash message")
    d.click("[data-testid=crash-settings]")
    wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=instance-settings-dialog]');"), 5,
               what="Instance Settings opened from the crash message")
    h.close_app()
    clear_library(h)


FLOWS = [
    test_each_tab_shows_what_the_instance_holds,
    test_a_game_out_of_memory_is_explained_in_the_library,
]
