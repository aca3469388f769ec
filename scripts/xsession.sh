# Sourced by the screenshot scripts: a private Xvfb of two 1440x900 monitors
# side by side, with a compositor (xcompmgr), a tray host (tint2) and a plain
# desktop background. Sets DISPLAY, $work (a scratch directory removed on
# exit) and a throw-away HOME and XDG folders inside it, before it starts
# anything, and adds every process it starts to $pids.

for tool in Xvfb xcompmgr tint2 hsetroot import xprop xdotool xrandr; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
# Every program started here gets the throw-away home, never the real one
# (tint2 writes its tint2rc and icon cache into it).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME/Quillfen" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
# A runtime folder of its own, so a copy of Quillfen that the user runs does
# not make this one the second copy.
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside, it still stops what it started.
trap 'exit 1' INT TERM HUP

# A free display, chosen by the server.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 2880x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
exec 3>&-

# Two monitors side by side give the application two screens (-noreset keeps
# them when the xrandr client leaves).
xrandr --setmonitor Left 1440/381x900/238+0+0 none
xrandr --setmonitor Right 1440/381x900/238+1440+0 none
xrandr --output screen --off >/dev/null 2>&1 || true

# tint2 waits for a window manager unless the desktop properties are set.
xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
pids+=($!)
sleep 0.3
hsetroot -add "#2b4c6f" -add "#6d8fa8" -gradient 0 >/dev/null
tint2 >"$work/tint2.log" 2>&1 &
pids+=($!)
sleep 1

