#!/usr/bin/env bash
# Shows the cycle-started notification through a real notification daemon
# (dunst) under a private Xvfb and session bus, and takes a screenshot of it.
# The application is installed into a throw-away prefix first, since it posts
# notifications only from an installed layout.
#
#   scripts/notification-screenshot.sh [output-dir] [build-dir]
#
# Defaults: build/screenshots and build.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
build=$(realpath "${2:-build}")
mkdir -p "$out"

for tool in Xvfb dbus-daemon dunst hsetroot import; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
exec 3>&-

# A session bus of our own, with nothing started on demand.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --print-address=1 --config-file="$work/bus.conf" >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")

hsetroot -solid '#3a4a5a' >/dev/null 2>&1
cat >"$work/dunstrc" <<CONF
[global]
    font = DejaVu Sans 12
    width = 360
    offset = 20x20
    origin = top-right
    frame_width = 2
    frame_color = "#88c0d0"
    padding = 12
    horizontal_padding = 14
[urgency_normal]
    background = "#2e3440"
    foreground = "#eceff4"
    timeout = 0
CONF
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  timeout 2 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q true && break
  sleep 0.05
done

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" QT_QPA_PLATFORM=offscreen \
  "$work/prefix/bin/quillfen" >"$work/app.log" 2>&1 &
pids+=($!)
# The notification follows the launch by a second.
sleep 4
import -window root "$out/cycle-started-notification.png"
echo "$out/cycle-started-notification.png"
