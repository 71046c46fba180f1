#!/bin/sh
# Runs one command inside a D-Bus session of its own, optionally with a GNOME
# Keyring Secret Service started and unlocked for it, so tests of the
# credential store never touch the user's real keyring or session.
#
#   auth_keyring_session.sh ROOT MODE -- COMMAND [ARGUMENT...]
#
# ROOT is an empty folder that receives HOME, the runtime folder and the
# temporary folder. MODE is "unlocked" (keyring started and unlocked),
# "locked" (started, then its login collection locked) or "none" (no Secret
# Service on the bus). The bus has no activatable services, so nothing else
# can start one behind the test's back.
#
# Exit status: the command's; 97 when a program this needs is missing; 98
# when the keyring did not come up. Every wait here is bounded.
set -u

if [ "$#" -lt 4 ] || [ "$3" != "--" ]; then
  echo "usage: $0 ROOT MODE -- COMMAND [ARGUMENT...]" >&2
  exit 2
fi
root=$1
mode=$2
shift 3

need() {
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "auth_keyring_session: $program is not installed" >&2
      exit 97
    fi
  done
}

if [ "${EMBERWICK_KEYRING_INSIDE:-}" != "1" ]; then
  need dbus-run-session dbus-daemon dbus-send timeout
  [ "$mode" = none ] || need gnome-keyring-daemon
  mkdir -p "$root/home" "$root/run" "$root/tmp" || exit 98
  chmod 700 "$root/run"
  cat > "$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config" \
         XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp" \
         EMBERWICK_KEYRING_ROOT="$root" EMBERWICK_KEYRING_INSIDE=1
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  exec timeout -k 5 120 dbus-run-session --config-file="$root/session.conf" -- sh "$0" "$root" "$mode" -- "$@"
fi

# Inside the session.
bus_query() {
  timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"
}

keyring_pid=""
if [ "$mode" != none ]; then
  # The password arrives on standard input and unlocks (or creates) the
  # login keyring; the daemon forks into the background.
  printf '%s' "emberwick-test-password" |
    timeout 10 gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 98
  tries=0
  until bus_query org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "auth_keyring_session: the keyring did not appear on the bus" >&2
      exit 98
    fi
    sleep 0.05
  done
  keyring_pid=$(bus_query org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
  if [ "$mode" = locked ]; then
    timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 98
  fi
fi

"$@"
status=$?
# The daemon would leave with the bus; ending it here, by its own id, makes
# sure it has written its files before the test looks at them.
if [ -n "$keyring_pid" ]; then
  kill "$keyring_pid" 2>/dev/null
  tries=0
  while kill -0 "$keyring_pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
fi
exit "$status"
