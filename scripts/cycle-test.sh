#!/usr/bin/env bash
# Runs one copy of Quillfen with a one-minute work duration on two 1440x900
# screens under Xvfb with a compositor (xcompmgr) and a tray host (tint2), and
# goes through four cycles in a row, each entered by another road:
#   1. a fresh launch (a stored interval with 25 seconds left) and "Restart
#      Timer" before the pills ever showed; its break goes to the ready screen
#      ("Next Time"), "Finish Day" and "Back to Work";
#   2. the cycle "Back to Work" began; "Continue Working";
#   3. a pause and a resume; "Success!", "More Ready", and "Start Next" once
#      the break has run out;
#   4. the cycle "Start Next" began; "Continue Working" and "Quit Quillfen".
# From the server's pixels it checks on both screens that the countdown pills
# are 200 x 80 and lit in the last ten seconds, that every break screen's
# countdown and title are drawn (and the countdown runs), and that the
# secondary screen changes with the primary. It takes about nine minutes.
#
#   scripts/cycle-test.sh [quillfen-executable] [screenshot-dir]
#
# A failure names the check and keeps the screenshots in the given folder
# (default: a scratch folder that is removed).
set -euo pipefail
cd "$(dirname "$0")/.."
app=$(realpath "${1:-build/quillfen}")
shots_arg=${2:-}

for tool in sqlite3 convert compare import xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
. scripts/xsession.sh
shots=${shots_arg:-$work/shots}
mkdir -p "$shots"

# A one-minute interval with 25 seconds left, at the interface scale 1.0 so
# that the controls stand where their layout puts them.
left=25
start=$(awk -v now="$(date +%s.%N)" -v left=$left 'BEGIN { printf "%.3f", now - (60 - left) + 0.5 }')
sqlite3 "$XDG_CONFIG_HOME/Quillfen/defaults.sqlite3" <<SQL
CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;
INSERT OR REPLACE INTO defaults VALUES ('tallywick.workDurationMinutes', 1, 1);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.uiScale', 2, 1.0);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedRemainingSeconds', 1, $left);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIsUserPaused', 3, 0);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIntervalStart', 2, $start);
SQL

# libxkbcommon-x11 hands strndup() a keymap name without its NUL, which the
# sanitizer's strict string checks take for an overflow.
[ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
QT_QPA_PLATFORM=xcb "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

fail() {
  echo "FAIL: $*" >&2
  shoot "failure" >/dev/null || true
  echo "screenshots: $shots" >&2
  echo "--- application log" >&2
  cat "$work/app.log" >&2
  # Kept for the caller when it named the folder.
  [ -n "$shots_arg" ] || cp -r "$shots" "${TMPDIR:-/tmp}/quillfen-cycle-failure-$$" 2>/dev/null \
    && echo "kept in ${TMPDIR:-/tmp}/quillfen-cycle-failure-$$" >&2
  exit 1
}
say() { echo "[$(date +%T)] $*"; }
shoot() {
  local file
  file="$shots/$(date +%H%M%S.%N | cut -c1-10)-$1.png"
  import -window root "$file"
  echo "$file"
}
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the application ended"; }

# Pixel measures of a region "WxH+X+Y" of a screenshot.
white_fraction() { convert "$1" -crop "$2" +repage -colorspace Gray -threshold 72% -format '%[fx:mean]' info:; }
luminance() { convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:mean]' info:; }
# Pixels that differ between the same region of two screenshots (or of two
# regions of one).
differing() {
  convert "$1" -crop "$2" +repage "$work/a.png"
  convert "$3" -crop "$4" +repage "$work/b.png"
  compare -metric AE -fuzz 12% "$work/a.png" "$work/b.png" null: 2>&1 || true
}
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

# The screens: left (primary) at x 0, right at x 1440.
screen_x=(0 1440)
region() { # region W H X Y SCREEN
  echo "$1x$2+$(($3 + screen_x[$5]))+$4"
}

# Waits until the command succeeds, for at most the given seconds.
wait_for() {
  local deadline=$(( $(date +%s) + $1 ))
  shift
  while [ "$(date +%s)" -lt "$deadline" ]; do
    alive
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

overlays() { xdotool search --all --pid "$app_pid" --name '^Quillfen$' 2>/dev/null || true; }
opacity() { xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | awk -F' = ' '/=/{print $2}'; }
# The viewable windows of the application that are lit (opacity above 0), as
# "WIDTHxHEIGHT+X+Y" lines.
lit_windows() {
  local w o
  for w in $(overlays); do
    [[ "$(xwininfo -id "$w" 2>/dev/null)" == *IsViewable* ]] || continue
    o=$(opacity "$w")
    [ -n "$o" ] && [ "$o" != 0 ] || continue
    xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4}/Absolute upper-left Y/{y=$4}/Width:/{w=$2}/Height:/{h=$2}
      END{print w "x" h "+" x "+" y}'
  done
}
lit_pills() { local lit; lit=$(lit_windows); [ "$(grep -c '^200x80+' <<<"$lit")" -ge 2 ]; }

# In the last ten seconds both pills are 200 x 80, centred 40 above the bottom
# of their screen, and drawn: their dark face stands out from the gradient.
check_pills() {
  local cycle=$1
  wait_for 80 lit_pills || {
    lit_windows >&2
    fail "cycle $cycle: no two lit pills in the last ten seconds"
  }
  sleep 0.4
  local shot
  shot=$(shoot "cycle$cycle-pills")
  local lit
  lit=$(lit_windows)
  for s in 0 1; do
    grep -qx "200x80+$((620 + screen_x[s]))+780" <<<"$lit" \
      || { echo "$lit" >&2; fail "cycle $cycle: screen $s has no 200 x 80 pill at its place"; }
    local face beside
    face=$(luminance "$shot" "$(region 120 30 660 805 $s)")
    beside=$(luminance "$shot" "$(region 60 30 540 805 $s)")
    ge "$beside" "$(awk -v f="$face" 'BEGIN { print f + 0.08 }')" \
      || fail "cycle $cycle: screen $s's pill is not drawn (face $face, beside $beside)"
  done
  say "cycle $cycle: pills 200 x 80 and lit on both screens"
}

# A break screen is drawn on both screens: white text in the countdown and
# title areas of each, and the same picture at the top of both.
# Areas: COUNTDOWN and TITLE as "W H X Y" within a screen.
screen_drawn() { # screen_drawn SHOT COUNTDOWN TITLE
  local shot=$1 s
  for s in 0 1; do
    ge "$(white_fraction "$shot" "$(region $2 $s)")" 0.01 || return 1
    ge "$(white_fraction "$shot" "$(region $3 $s)")" 0.01 || return 1
  done
}
last_top=""
check_screen() { # check_screen NAME COUNTDOWN TITLE [counts]
  local name=$1 countdown=$2 title=$3 counts=${4:-counts} shot
  local deadline=$(( $(date +%s) + 20 ))
  while :; do
    alive
    shot=$(shoot "$name")
    screen_drawn "$shot" "$countdown" "$title" && break
    [ "$(date +%s)" -lt "$deadline" ] || fail "$name: not drawn on both screens ($shot)"
    rm -f "$shot"
    sleep 0.5
  done
  # The secondary screen shows what the primary shows at the top (the
  # countdown and the headline), and that changed with the screen.
  local top_right="1440x420+1440+0" apart
  apart=$(differing "$shot" "$(region $title 0)" "$shot" "$(region $title 1)")
  [ "${apart%% *}" -lt 3000 ] || fail "$name: the secondary screen's title differs from the primary's ($apart pixels)"
  if [ -n "$last_top" ]; then
    apart=$(differing "$last_top" "$top_right" "$shot" "$top_right")
    [ "${apart%% *}" -gt 1000 ] || fail "$name: the secondary screen did not change ($apart pixels)"
  fi
  last_top=$shot
  if [ "$counts" = counts ]; then
    # The countdown runs: its digits change within two seconds, on both screens.
    sleep 1.3
    local later
    later=$(shoot "$name-later")
    for s in 0 1; do
      set -- $countdown
      apart=$(differing "$shot" "$(region $1 $2 $3 $4 $s)" "$later" "$(region $1 $2 $3 $4 $s)")
      [ "${apart%% *}" -gt 50 ] || fail "$name: screen $s's countdown does not run"
    done
  fi
  say "$name: drawn on both screens"
}

# Areas of the screens at the scale 1.0, in a screen's own coordinates.
suggestion_countdown="240 80 600 240"
suggestion_title="1040 120 200 380"
reflection_countdown="100 36 670 42"
reflection_title="1000 74 220 250"
ready_countdown="100 36 670 42"
ready_title="920 62 260 93"
closeout_title="600 50 420 60"
closeout_summary="900 18 270 128"

click() { xdotool mousemove "$1" "$2" click 1; sleep 0.6; }
tray_window() {
  local w
  for w in $(xdotool search --all --pid "$app_pid" 2>/dev/null); do
    if [[ "$(xwininfo -id "$w")" == *IsViewable* ]] && [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" -le 32 ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# Opens the tray item's menu and presses the given key.
open_menu() {
  local tray X Y
  tray=$(wait_for 10 tray_window && tray_window) || fail "no tray item"
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + 11)) $((Y + 11)) click 1
  sleep 0.8
}
menu_key() {
  open_menu
  xdotool key "$1"
  sleep 0.4
  xdotool mousemove 700 400
}

# 1. A fresh launch, 25 seconds left, and a restart before the pills showed.
say "cycle 1: a fresh launch, then Restart Timer"
sleep 3
menu_key ctrl+r
check_pills 1
check_screen "cycle1-suggestion" "$suggestion_countdown" "$suggestion_title"
click 720 600 # "Next Time"
check_screen "cycle1-ready" "$ready_countdown" "$ready_title"
click 720 830 # "Finish Day"
check_screen "cycle1-closeout" "$closeout_title" "$closeout_summary" still
click 936 843 # "Back to Work"

# 2. The cycle "Back to Work" began.
say "cycle 2: Back to Work"
check_pills 2
# Each break sequence is compared within itself.
last_top=""
check_screen "cycle2-suggestion" "$suggestion_countdown" "$suggestion_title"
click 720 525 # "Continue Working"

# 3. A pause and a resume.
say "cycle 3: Continue Working, then a pause and a resume"
sleep 5
menu_key ctrl+p
sleep 3
menu_key ctrl+p
check_pills 3
last_top=""
check_screen "cycle3-suggestion" "$suggestion_countdown" "$suggestion_title"
click 514 600 # "Success!"
check_screen "cycle3-reflection" "$reflection_countdown" "$reflection_title"
click 462 513 # "More Ready"
check_screen "cycle3-ready" "$ready_countdown" "$ready_title"
# The keyboard is in "Completed work"; Tab leads to "Next focus", where the
# typed task is entered and gets its row.
xdotool key Tab
xdotool type --delay 20 "Review the parser"
xdotool key Return
planned_row() {
  local shot fraction
  shot=$(shoot "cycle3-planned")
  fraction=$(white_fraction "$shot" "440x30+760+488")
  ge "$fraction" 0.3 || { rm -f "$shot"; return 1; }
}
wait_for 5 planned_row || fail "cycle 3: Tab and typing gave the next-focus list no row"
say "cycle 3: waiting for the break to run out"
# "Start Next" is enabled at 00:00; the countdown is then still.
sleep 290
start_next_enabled() {
  local shot
  shot=$(shoot "cycle3-start-next")
  # The enabled button's red is full: accentRed (230, 57, 70) without alpha.
  local red
  red=$(convert "$shot" -crop 160x6+840+808 +repage -format '%[fx:mean.r - mean.g]' info:)
  rm -f "$shot"
  ge "$red" 0.45
}
wait_for 30 start_next_enabled || fail "cycle 3: Start Next was not enabled when the break ran out"
click 920 830 # "Start Next"

# 4. The cycle "Start Next" began.
say "cycle 4: Start Next"
check_pills 4
last_top=""
check_screen "cycle4-suggestion" "$suggestion_countdown" "$suggestion_title"
click 720 525 # "Continue Working"
sleep 2
open_menu
quit_at=$(date +%s.%N)
xdotool key ctrl+q
status=0
wait "$app_pid" || status=$?
say "Quit took $(awk -v a="$quit_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
[ "$status" = 0 ] || fail "the application exited with status $status"
say "four cycles drawn on both screens"
