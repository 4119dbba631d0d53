#!/usr/bin/env bash
# The application under Xvfb with its accessibility bridge on a private session bus, driven
# by series_row.py. Usage: run.sh LUMORA_BINARY RESOURCES_DIR
set -euo pipefail
app=$1 resources=$2
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export LUMORA_HOME="$home" LUMORA_RESOURCES="$resources" LUMORA_KEYCHAIN=off
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
unset WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  "$0" >"$LUMORA_HOME/app.log" 2>&1 &
  pid=$!
  status=0
  timeout 90 /usr/bin/python3 "$1" || status=$?
  kill "$pid" "$launcher" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$status" -eq 0 ] || tail -20 "$LUMORA_HOME/app.log" >&2
  exit "$status"' "$app" "$here/series_row.py"
