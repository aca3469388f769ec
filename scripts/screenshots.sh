#!/usr/bin/env bash
# Runs Quillfen under a private Xvfb with a compositor (xcompmgr), a tray host
# (tint2) and a plain desktop background, on two 1440x900 screens, and takes
# screenshots of the last minute of an interval and of the break: the tray
# item with its tool tip and the menu a left click opens, a blink of the edge
# gradient, the countdown pills, the solid phase, the suggestion screen, the
# break screen after the display changes (it fails when a panel stands above
# it) and the ready screen at 1280 x 720 with eight done items.
#
#   scripts/screenshots.sh [output-dir] [quillfen-executable]
#
# Defaults: build/screenshots and build/quillfen. The application gets a
# throw-away home whose stored interval has 66 seconds left.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
app=$(realpath "${2:-build/quillfen}")
mkdir -p "$out"

command -v sqlite3 >/dev/null || { echo "missing: sqlite3 (scripts/install-deps.sh)" >&2; exit 1; }
. scripts/xsession.sh

# A throw-away home (scripts/xsession.sh) with an interval that has 66 seconds left.
left=66
start=$(awk -v now="$(date +%s.%N)" -v left=$left 'BEGIN { printf "%.3f", now - (25 * 60 - left) + 0.5 }')
sqlite3 "$XDG_CONFIG_HOME/Quillfen/defaults.sqlite3" <<SQL
CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;
INSERT OR REPLACE INTO defaults VALUES ('tallywick.workDurationMinutes', 1, 25);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedRemainingSeconds', 1, $left);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIsUserPaused', 3, 0);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIntervalStart', 2, $start);
SQL

QT_QPA_PLATFORM=xcb QT_NO_GLIB=1 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

overlays() { xdotool search --all --pid "$app_pid" --name '^Quillfen$' 2>/dev/null || true; }
opacity() { xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | awk -F' = ' '/=/{print $2}'; }
shoot() { import -window root "$out/$1"; echo "$out/$1"; }
# Waits until a mapped window of the application, as wide as given (1440: an
# overlay, 200: a pill), is lit and holds its opacity: the peak of its fade.
wait_lit() {
  local deadline=$(( $(date +%s) + $1 )) width=$2 o
  while [ "$(date +%s)" -lt "$deadline" ]; do
    for w in $(overlays); do
      if xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && o=$(opacity "$w") && [ -n "$o" ] && [ "$o" != 0 ] \
         && [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" = "$width" ]; then
        sleep 0.12
        [ "$(opacity "$w")" = "$o" ] && return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

# The tray item and its tool tip (the whole title).
sleep 1.2
tray=""
for w in $(xdotool search --all --pid "$app_pid" 2>/dev/null); do
  if xwininfo -id "$w" | grep -q 'IsViewable' && [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" -le 32 ]; then
    tray=$w
    break
  fi
done
if [ -n "$tray" ]; then
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + 11)) $((Y + 11))
  sleep 1.2
  import -window root "$work/tray.png"
  convert "$work/tray.png" -crop 500x140+$((X > 380 ? X - 380 : 0))+$((Y > 100 ? Y - 100 : 0)) +repage \
    -scale 200% "$out/01-tray.png"
  echo "$out/01-tray.png"
  # A left click opens the menu, as the right click does.
  xdotool click 1
  sleep 0.8
  import -window root "$work/menu.png"
  convert "$work/menu.png" -crop 420x420+$((X > 300 ? X - 300 : 0))+$((Y > 400 ? Y - 400 : 0)) +repage \
    "$out/01-menu.png"
  echo "$out/01-menu.png"
  xdotool key Escape
  xdotool mousemove 700 400
else
  echo "no tray icon found" >&2
fi

# The blink at 60 seconds left (the launch restored 66, so about 6 s in).
wait_lit 10 1440 || { echo "no blink seen" >&2; cat "$work/app.log" >&2; exit 1; }
shoot 02-blink.png
# The pills show from 10 seconds left, with a blink; once that blink is over
# (9 seconds left) the gradient is clear (unmapped or at opacity 0), and from 5
# seconds left it stays lit.
wait_lit 70 200 || { echo "no pills seen" >&2; exit 1; }
pills=$(date +%s.%N)
for _ in $(seq 60); do
  viewable=0
  for w in $(overlays); do
    xwininfo -id "$w" | grep -q 'IsViewable' && [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" = "1440" ] \
      && [ "$(opacity "$w")" != 0 ] && viewable=1
  done
  [ $viewable = 0 ] && break
  sleep 0.05
done
shoot 03-pills.png
sleep "$(awk -v t0="$pills" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + 6.2 - now; if (d < 0) d = 0; print d }')"
shoot 04-solid.png

# Whether every viewable overlay of the application stands above every
# viewable panel window of tint2 (xwininfo lists the root's children from the
# top of the stack down).
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
overlays_above_panel() {
  local i=0 lowest_overlay=-1 highest_panel=999999 panels ours
  panels=$(xdotool search --all --class tint2 2>/dev/null || true)
  ours=$(overlays)
  for id in $(xwininfo -root -children | awk '/^ +0x/{print $1}'); do
    dec=$((id))
    if grep -qx "$dec" <<<"$panels" && viewable "$dec" && [ $i -lt $highest_panel ]; then
      highest_panel=$i
    fi
    if grep -qx "$dec" <<<"$ours" && viewable "$dec" \
       && [ "$(xwininfo -id "$dec" | awk '/Width:/{print $2}')" -ge 1000 ]; then
      lowest_overlay=$i
    fi
    i=$((i + 1))
  done
  [ $lowest_overlay -ge 0 ] && [ $highest_panel -lt 999999 ] && [ $lowest_overlay -lt $highest_panel ] && return 0
  echo "stacking from the top: lowest overlay at $lowest_overlay, highest panel at $highest_panel" >&2
  xwininfo -root -children | grep -E 'Quillfen|tint2' >&2
  return 1
}

# The break: the suggestion screen in the end screens' own face.
sleep "$(awk -v t0="$pills" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + 11.5 - now; if (d < 0) d = 0; print d }')"
shoot 05-suggestion.png
overlays_above_panel || { echo "the panel stands above the break screen" >&2; exit 1; }

# Display changes during the break: the right screen goes away, and tint2
# restarts its panel, mapping it anew on top of the left screen's break
# screen; then the left screen gives way to a 1280 x 720 one, the primary.
# The rebuilt break screens must stay above the panel each time.
xrandr --delmonitor Right
sleep 3
shoot 06-display-change.png
overlays_above_panel || { echo "after the display change the panel stands above the break screen" >&2; exit 1; }
xrandr --setmonitor '*Small' 1280/338x720/190+0+0 none
xrandr --delmonitor Left
sleep 2
overlays_above_panel || { echo "after the second display change the panel stands above the break screen" >&2; exit 1; }

# The ready screen at 1280 x 720 ("Don't Suggest" on the primary screen) with
# seven done items, and an eighth that lands at the end of the list.
xdotool mousemove 846 510 click 1
sleep 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool type --delay 15 "Finished part $i of the parser"
  xdotool key Return
  sleep 0.3
done
xdotool mousemove 640 40
sleep 0.6
shoot 07-ready.png
overlays_above_panel || { echo "the panel stands above the ready screen" >&2; exit 1; }
