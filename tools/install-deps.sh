#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need,
# and nothing when all of them are present already. This is the one list of
# system packages; the Makefile calls it before configuring.
#
#   tools/install-deps.sh        what `make build`, `make test` and the rest need
#   tools/install-deps.sh fuzz   what `make fuzz` needs besides those: clang 16
#                                and its libFuzzer and sanitizer runtimes
set -euo pipefail

if [ "${1:-}" = fuzz ]; then
  packages=(clang-16 libclang-rt-16-dev)
else
  packages=(
    # compiler and build
    g++ cmake ninja-build pkg-config make
    # libraries the launcher links
    libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev libsodium-dev
    libsecret-1-dev libwebkit2gtk-4.1-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
    openjdk-17-jdk-headless minisign gnome-keyring dbus libglib2.0-bin
    xvfb xfwm4 webkit2gtk-driver imagemagick xdg-utils xdotool x11-utils zip
    # the library's pickaxe and other emoji, in the screenshots of the suite
    fonts-noto-color-emoji
    # the interface's embedding step and the end-to-end driver
    python3 zlib1g-dev
    # the Debian package (dpkg-shlibdeps and file find its library
    # dependencies) and the checks of what it installs
    dpkg-dev file desktop-file-utils appstream lintian
    # the web interface
    nodejs
  )

  # Node may come from another source than Debian (its npm is then bundled);
  # only ask for Debian's npm when no npm is on the PATH at all.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *)
      # A package provided by another one (nodejs from another source, say)
      # counts as present when its command is there.
      if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
      missing+=("$p")
      ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
