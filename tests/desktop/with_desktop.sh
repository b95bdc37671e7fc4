#!/usr/bin/env bash
# Runs a command on a headless Linux desktop of its own: Xvfb on a free display, private session
# and system buses, mock logind (with session "c1"), NetworkManager and notification daemon (with
# the "actions" capability), an unlocked gnome-keyring, and a private PulseAudio server with a
# null source, in a throw-away HOME. Everything is stopped and removed at the end, also when the
# command fails.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/uvy-desktop.XXXXXX")
pids=()
cleanup() {
  local code=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$scratch/home" "$scratch/run"
export UVY_DESKTOP_SCRATCH="$scratch"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_SESSION_ID=c1
unset WAYLAND_DISPLAY XDG_SESSION_TYPE GNOME_KEYRING_CONTROL

wait_for() {  # what, tries of 50 ms, command...
  local what=$1 tries=$2
  shift 2
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "with_desktop: $what did not come up" >&2
  for log in "$scratch"/*.log; do [[ -s $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  return 1
}

# The X server picks a free display itself and says which.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -noreset \
  >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$display_fd" display_number
exec {display_fd}>&-
export DISPLAY=":$display_number"

# Private buses: a session bus, and a second one standing in for the system bus.
{ read -r session_address; read -r session_pid; } < <(dbus-daemon --session --fork \
  --print-address=1 --print-pid=1)
pids+=("$session_pid")
export DBUS_SESSION_BUS_ADDRESS="$session_address"
{ read -r system_address; read -r system_pid; } < <(dbus-daemon --session --fork \
  --address="unix:path=$scratch/system_bus" --print-address=1 --print-pid=1)
pids+=("$system_pid")
export DBUS_SYSTEM_BUS_ADDRESS="$system_address"

keyring_log="$scratch/keyring.log"
if ! echo -n pass | gnome-keyring-daemon --unlock --components=secrets >"$keyring_log" 2>&1; then
  cat "$keyring_log" >&2
  exit 1
fi
keyring_pid=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$keyring_log")
[[ -n "$keyring_pid" ]] && pids+=("$keyring_pid")

owned() {  # bus, name
  dbus-send "--$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" | grep -q "boolean true"
}

/usr/bin/python3 -m dbusmock --system --template logind >"$scratch/logind.log" 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --system --template networkmanager >"$scratch/nm.log" 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --session --template notification_daemon \
  --parameters '{"capabilities": "actions body"}' >"$scratch/notify.log" 2>&1 &
pids+=($!)
wait_for "the keyring" 200 owned session org.freedesktop.secrets
wait_for logind 200 owned system org.freedesktop.login1
wait_for NetworkManager 200 owned system org.freedesktop.NetworkManager
wait_for "the notification daemon" 200 owned session org.freedesktop.Notifications
dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
  org.freedesktop.DBus.Mock.AddSession string:c1 string:seat0 uint32:"$(id -u)" \
  string:tester boolean:true >/dev/null

# PulseAudio with nothing but a null sink and source, on a socket of its own.
mkdir -p "$scratch/pulse"
cat >"$scratch/pulse/default.pa" <<EOF
load-module module-native-protocol-unix socket=$scratch/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=silence
load-module module-null-source source_name=microphone
set-default-source microphone
EOF
pulseaudio -n -F "$scratch/pulse/default.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disallow-exit --log-target=stderr >"$scratch/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$scratch/pulse/native"
wait_for PulseAudio 200 test -S "$scratch/pulse/native"

"$@"
