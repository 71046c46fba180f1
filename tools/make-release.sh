#!/usr/bin/env bash
# Builds a signed release of the launcher for the self-updater.
#
#   tools/make-release.sh --key SECRET_KEY_FILE --base-url URL --out DIR
#                         [--notes TEXT] [--binary FILE]
#
# Builds the Release executable from the committed tree (HEAD, exported to a
# scratch folder, so uncommitted edits never ship), packs it as a gzip tar
# holding the single member `emberwick-launcher` (mode 0755), signs the
# archive with minisign in its prehashed form, and writes DIR/latest.json:
# the version from config/shell.json, pub_date now (RFC 3339, UTC) and
# platforms["linux-x86_64"] with url = URL/ + the archive's name and
# signature = base64 of the .minisig file. Publish DIR's files so that
# URL/<archive> and <release_server>/releases/latest.json serve them.
#
# The secret key stays with the caller; a password-less key
# (minisign -G -W) signs without asking. --binary packs an already built
# executable instead of building one (tests, or a build made elsewhere).
set -euo pipefail

usage() {
  sed -n '4,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

key="" base_url="" out="" notes="" binary=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="${2:-}"; shift 2 ;;
    --base-url) base_url="${2:-}"; shift 2 ;;
    --out) out="${2:-}"; shift 2 ;;
    --notes) notes="${2:-}"; shift 2 ;;
    --binary) binary="${2:-}"; shift 2 ;;
    -h|--help) usage ;;
    *) echo "unknown option: $1" >&2; usage ;;
  esac
done
[ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage
[ -f "$key" ] || { echo "no secret key file at $key" >&2; exit 1; }
case "$base_url" in
  http://*|https://*) ;;
  *) echo "--base-url must be an http or https address" >&2; exit 1 ;;
esac
for tool in minisign tar gzip python3 git; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed (tools/install-deps.sh installs it)" >&2; exit 1; }
done

repo="$(cd "$(dirname "$0")/.." && pwd)"
platform="linux-x86_64"
version="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$repo/config/shell.json")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -z "$binary" ]; then
  echo "Building Emberwick Launcher $version (Release) from $(git -C "$repo" rev-parse --short HEAD)"
  mkdir "$work/src"
  git -C "$repo" archive HEAD | tar -x -C "$work/src"
  # The interface's packages are not part of the tree: reuse the checkout's
  # when it has them, else install them from the lock file.
  if [ -d "$repo/ui/node_modules" ]; then
    ln -s "$repo/ui/node_modules" "$work/src/ui/node_modules"
  else
    (cd "$work/src/ui" && npm ci --no-audit --no-fund)
  fi
  cmake --preset release -S "$work/src" -DEMBERWICK_BENCH=OFF >/dev/null
  cmake --build "$work/src/build/release" --target emberwick-launcher
  binary="$work/src/build/release/emberwick-launcher"
fi
[ -f "$binary" ] || { echo "no executable at $binary" >&2; exit 1; }

mkdir -p "$out" "$work/stage"
install -m 0755 "$binary" "$work/stage/emberwick-launcher"
name="emberwick-launcher-$version-$platform.tar.gz"
tar -C "$work/stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name" emberwick-launcher

rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "emberwick-launcher $version $platform"
# The self-updater accepts only the prehashed form ("ED"); an older
# minisign that signs the raw file would produce releases nobody can install.
algorithm="$(sed -n 2p "$out/$name.minisig" | base64 -d 2>/dev/null | head -c 2)"
if [ "$algorithm" != "ED" ]; then
  echo "minisign did not make a prehashed signature; use minisign 0.10 or newer" >&2
  exit 1
fi

python3 - "$out/latest.json" "$version" "$notes" "${base_url%/}/$name" "$out/$name.minisig" "$platform" <<'PY'
import base64, datetime, json, sys
path, version, notes, url, sig_file, platform = sys.argv[1:]
with open(sig_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "Wrote $out/$name, $out/$name.minisig and $out/latest.json (version $version)"
