#!/usr/bin/env bash
# Runs a command with a private X server (Xvfb) and a private session bus, ended afterwards,
# so window tests never touch the desktop of whoever runs them.
set -euo pipefail
tmp="$(mktemp -d)"
cleanup() {
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$tmp/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$tmp/display" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
exit $status
