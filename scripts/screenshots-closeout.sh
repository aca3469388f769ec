#!/usr/bin/env bash
# Screenshots of the open settings submenu and of the workday closeout screen
# with a day of intervals and tasks, on two 1440x900 screens under Xvfb with a
# compositor and a tray host (scripts/xsession.sh). Both are reached as a user
# does: the tray item's menu, opened and walked with the keyboard.
#
#   scripts/screenshots-closeout.sh [output-dir] [quillfen-executable]
#
# Defaults: build/screenshots and build/quillfen.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
app=$(realpath "${2:-build/quillfen}")
mkdir -p "$out"
command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 1; }
. scripts/xsession.sh

# Today's records: five intervals, open, completed and stopped tasks.
python3 - "$XDG_CONFIG_HOME/Quillfen/defaults.sqlite3" <<'PY'
import datetime, json, sqlite3, sys, uuid
ref = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
midnight = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
def at(h, m):
    return ((midnight + datetime.timedelta(hours=h, minutes=m)) - ref).total_seconds()
def uid():
    return str(uuid.uuid4()).upper()
entries = [
    {"id": uid(), "date": at(8, 5), "durationSeconds": 1500, "completed": True, "intent": "Answer the review comments"},
    {"id": uid(), "date": at(8, 40), "durationSeconds": 1500, "completed": True, "intent": "Write the release notes",
     "reflection": "Release notes; Changelog"},
    {"id": uid(), "date": at(9, 20), "durationSeconds": 840, "completed": False, "intent": "Fix the flaky sync test"},
    {"id": uid(), "date": at(10, 0), "durationSeconds": 1500, "completed": True},
    {"id": uid(), "date": at(10, 45), "durationSeconds": 1500, "completed": True, "intent": "Plan the sprint demo",
     "reflection": "Demo outline"},
]
def task(title, created, completed=None, stopped=None):
    t = {"id": uid(), "title": title, "createdAt": at(*created), "updatedAt": at(*created)}
    if completed: t["completedAt"] = at(*completed)
    if stopped: t["stoppedAt"] = at(*stopped)
    return t
tasks = [
    task("Release notes", (8, 30), completed=(9, 5)),
    task("Changelog", (8, 31), completed=(9, 6)),
    task("Demo outline", (10, 40), completed=(11, 10)),
    task("Prepare the sprint demo slides", (11, 15)),
    task("Review the board sync pull request", (11, 20)),
    task("Migrate the old build scripts", (8, 0), stopped=(9, 30)),
]
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID")
for key, value in (("tallywick.workLog", entries), ("quillfen.workdayTasks", tasks)):
    db.execute("INSERT OR REPLACE INTO defaults VALUES (?, 5, ?)",
               (key, json.dumps(value, separators=(",", ":")).encode()))
db.commit()
PY

unset DBUS_SESSION_BUS_ADDRESS
QT_QPA_PLATFORM=xcb QT_NO_GLIB=1 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

shoot() { import -window root "$out/$1"; echo "$out/$1"; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
width_of() { xwininfo -id "$1" | awk '/Width:/{print $2}'; }

tray=""
for _ in $(seq 100); do
  for w in $(xdotool search --all --pid "$app_pid" 2>/dev/null); do
    if viewable "$w" && [ "$(width_of "$w")" -le 32 ]; then tray=$w; break 2; fi
  done
  sleep 0.1
done
[ -n "$tray" ] || { echo "no tray icon found" >&2; cat "$work/app.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$tray")"

open_menu() {
  xdotool mousemove $((X + 11)) $((Y + 11)) click 3
  sleep 0.8
}

# The menu's enabled items from the top: Pause, Restart Timer, Flow Mode,
# Settings, Workday Closeout.
open_menu
xdotool key Down Down Down Down Right
sleep 0.8
shoot 05-settings-submenu.png
xdotool key Escape Escape
sleep 0.5

open_menu
xdotool key Down Down Down Down Down Return
sleep 1.5
shoot 06-closeout.png
