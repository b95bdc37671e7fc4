#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring of its own, in a
# throw-away HOME, so that keychain tests touch neither the user's keyring nor each other's.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/uvy-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export UVY_KEYRING_SCRATCH="$scratch"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

dbus-run-session -- bash -c '
  set -euo pipefail
  log="$UVY_KEYRING_SCRATCH/daemon.log"
  if ! echo -n pass | gnome-keyring-daemon --unlock --components=secrets >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  # The name must be owned before the test connects, or the bus would start a second, locked
  # daemon on demand.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
      exec "$@"
    fi
    sleep 0.05
  done
  echo "with_keyring: the keyring daemon did not take its bus name" >&2
  cat "$log" >&2
  exit 1
' keyring "$@"
