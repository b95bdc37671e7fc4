#!/usr/bin/env bash
# Runs a command on a private session bus whose Secret Service is mock_secret_service.py, for the
# keychain's prompt paths.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export UVY_MOCK_SECRETS="$here/mock_secret_service.py"
dbus-run-session -- bash -c '
  set -euo pipefail
  /usr/bin/python3 "$UVY_MOCK_SECRETS" &
  mock=$!
  trap "kill $mock 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
      "$@"
      exit $?
    fi
    sleep 0.05
  done
  echo "with_mock_secrets: the mock did not take its bus name" >&2
  exit 1
' mock "$@"
