#!/bin/sh
# Runs a command on two 1440x900 screens of the current X server (which must
# run with -noreset and a 2880x900 screen, as /work/shared/bench/measure.sh
# starts it with MEASURE_SCREEN=2880x900x24). With QUILLFEN_LEFT set, Quillfen
# restores an interval with that many seconds left, to measure the last minute.
#
#   MEASURE_SCREEN=2880x900x24 measure.sh -n quillfen -- bench/two-screens.sh build/quillfen
#   MEASURE_SCREEN=2880x900x24 measure.sh -n pulse -e QUILLFEN_LEFT=92 -- bench/two-screens.sh build/quillfen
xrandr --setmonitor Left 1440/381x900/238+0+0 none
xrandr --setmonitor Right 1440/381x900/238+1440+0 none
xrandr --output screen --off >/dev/null 2>&1
if [ -n "${QUILLFEN_LEFT:-}" ]; then
  mkdir -p "$XDG_CONFIG_HOME/Quillfen"
  now=$(date +%s)
  sqlite3 "$XDG_CONFIG_HOME/Quillfen/defaults.sqlite3" <<SQL
CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedRemainingSeconds', 1, $QUILLFEN_LEFT);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIsUserPaused', 3, 0);
INSERT OR REPLACE INTO defaults VALUES ('tallywick.persistedIntervalStart', 2, $((now - 1500 + QUILLFEN_LEFT)).5);
SQL
  unset QUILLFEN_LEFT
fi
exec "$@"
