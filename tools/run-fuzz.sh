#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each and
# prints one line per target: executions, coverage (edges and features),
# corpus size and crashes. Corpora are kept in BUILD/fuzz-corpus between
# runs and seeded from tests/fixtures; crash inputs go to BUILD/fuzz-crashes.
#
#   tools/run-fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# Exits 1 when any target found a crash.
set -euo pipefail

build=${1:?usage: tools/run-fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures="$root/tests/fixtures"
corpora="$build/fuzz-corpus"
crashes="$build/fuzz-crashes"
mkdir -p "$corpora" "$crashes"
# The targets that read files write their input into a scratch folder below
# TMPDIR; one of the build's own keeps them out of the system's.
export TMPDIR="$build/fuzz-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

# Seeds: the real documents for the readers of documents, and small
# archives, frames and argument objects made from them for the others.
python3 - "$fixtures" "$corpora" <<'PY'
import gzip, json, os, struct, sys, zipfile, io, zlib
fixtures, corpora = sys.argv[1], sys.argv[2]
def seed(target, name, data):
    folder = os.path.join(corpora, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
def fixture(path):
    with open(os.path.join(fixtures, path), "rb") as f:
        return f.read()
def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()
for v in ("1.20.1", "1.12.2", "1.8.9"):
    seed("fuzz_version_document", v, fixture(f"mojang/versions/{v}.json"))
seed("fuzz_asset_index", "5", fixture("mojang/assets/indexes/5.json"))
seed("fuzz_catalogue", "manifest", fixture("mojang/version_manifest_v2.json"))
seed("fuzz_catalogue", "loaders", fixture("fabric/loader-list/1.19.3.trimmed.json"))
profile = fixture("fabric/profile/fabric-loader-0.14.21-1.20.1.json")
seed("fuzz_fabric_profile", "profile", b"\x00" + profile)
seed("fuzz_fabric_profile", "sha1", b"\x00" + b"0123456789abcdef0123456789abcdef01234567  x.jar\n")
for name in ("128mbpack-0.0.1a", "vanilla-pudding-1.0.0-beta5"):
    index = fixture(f"modrinth/{name}.modrinth.index.json")
    seed("fuzz_mrpack", name, zipped([("modrinth.index.json", index), ("overrides/config/a.json", b"{}")]))
seed("fuzz_natives_jar", "lwjgl", zipped([("META-INF/MANIFEST.MF", b"x"), ("liblwjgl.so", b"\x7fELF" + b"\0" * 64),
                                           ("windows/lwjgl.dll", b"MZ" + b"\0" * 64)]))
metadata = (b'<?xml version="1.0" encoding="UTF-8"?>\n<metadata><groupId>net.neoforged</groupId>'
            b'<versioning><versions><version>21.1.77</version><version>1.20.1-47.1.0</version></versions>'
            b'</versioning></metadata>\n')
seed("fuzz_loader_documents", "metadata", b"\x00" + metadata)
seed("fuzz_loader_documents", "profile", b"\x03" + json.dumps({"spec": 1, "minecraft": "1.20.1", "json": "/version.json",
     "data": {"P": {"client": "[a:b:1:c@txt]", "server": "'x'"}},
     "processors": [{"jar": "a:b:1", "args": ["{P}", "[a:b:1]"], "outputs": {"{P}": "'0'"}}],
     "libraries": []}).encode())
seed("fuzz_loader_documents", "manifest", b"\x05" + b"Manifest-Version: 1.0\r\nMain-Class: a.very.long.Na\r\n me\r\n")
def nbt_text(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data
def nbt_named(tag, name, payload):
    return bytes([tag]) + nbt_text(name) + payload
version = nbt_named(10, "Version", nbt_named(8, "Name", nbt_text("1.20.1")) + b"\x00")
data = (nbt_named(8, "LevelName", nbt_text("New World")) + nbt_named(4, "LastPlayed", struct.pack(">q", 1700000000000))
        + nbt_named(3, "GameType", struct.pack(">i", 1)) + nbt_named(1, "hardcore", b"\x00")
        + nbt_named(2, "s", struct.pack(">h", 3)) + nbt_named(5, "f", struct.pack(">f", 1.5))
        + nbt_named(6, "d", struct.pack(">d", 2.5)) + nbt_named(7, "b", struct.pack(">i", 2) + b"\x01\x02")
        + nbt_named(9, "ServerBrands", b"\x08" + struct.pack(">i", 1) + nbt_text("vanilla"))
        + nbt_named(11, "i", struct.pack(">iii", 2, 1, -1)) + nbt_named(12, "l", struct.pack(">iq", 1, -1)) + version)
level = nbt_named(10, "", nbt_named(10, "Data", data + b"\x00") + b"\x00")
seed("fuzz_nbt", "level-gzip", gzip.compress(level))
seed("fuzz_nbt", "level-zlib", zlib.compress(level))
server = nbt_named(8, "name", nbt_text("Home")) + nbt_named(8, "ip", nbt_text("home.example")) + b"\x00"
seed("fuzz_nbt", "servers", nbt_named(10, "", nbt_named(9, "servers", b"\x0a" + struct.pack(">i", 1) + server) + b"\x00"))
ready = json.dumps({"cmd": "DISPATCH", "data": {"v": 1}, "evt": "READY"}).encode()
seed("fuzz_discord_frame", "ready", struct.pack("<II", 1, len(ready)) + ready)
seed("fuzz_command_args", "launch", json.dumps({"instanceId": "survival", "version": "1.20.1", "loader": "fabric",
     "loaderVersion": None, "username": "Steve", "accessToken": "t", "uuid": "u", "ramMb": 2048}))
seed("fuzz_command_args", "mod", json.dumps({"instanceId": "i", "fileName": "a.jar", "enable": True}))
seed("fuzz_answer_text", "token", json.dumps({"access_token": "eyJ.a.b", "refresh_token": "M.R3", "Token": 1,
     "DisplayClaims": {"xui": [{"uhs": "1"}]}}))
PY

printf '%-24s %12s %8s %8s %8s %s\n' target executions cov ft corpus crashes
failed=0
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  mkdir -p "$corpora/$name"
  log="$build/$name.log"
  status=0
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$name-" "$corpora/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(find "$corpora/$name" -type f | wc -l)
  found=$(find "$crashes" -name "$name-*" -type f | wc -l)
  printf '%-24s %12s %8s %8s %8s %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$found"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then failed=1; fi
done
rm -rf "$TMPDIR"
exit "$failed"
