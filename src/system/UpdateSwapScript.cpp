/*
 * Holds the bash script that finishes an update after the application quits, and returns it as
 * text. The script takes the old process id, staged tree, install folder, state file, pending
 * state and workspace, in that order. It waits for the old process to end, moves the install
 * folder aside to a backup named after that id, moves the staged tree in and starts it. Only once
 * the new copy writes the mark does it record the release and remove the backup and workspace.
 */
#include "system/UpdateSwapScript.h"

namespace UpdateSwapScript
{

namespace
{

// Any failing command, or TERM, INT or HUP, runs roll_back, which clears those traps first so it
// acts once. While still waiting, it gives the old process five more seconds and starts the old
// tree only if that process has ended. After the swap, it stops the new copy (TERM, then KILL
// after 25 checks 0.2 s apart) and restores the backup. Whenever it starts the old tree, the
// reason goes into the note first. The new copy gets CAME_UP_SECONDS × 5 checks 0.2 s apart, 60 s
// in all, and inherits no descriptor 8.
const char script[] = R"SH(#!/bin/bash
# Finishes a Quillfen update once the application has quit: the installed tree
# goes aside as a backup, the verified staged tree takes its place and the new
# copy is started; once that copy says it came up, the release is recorded and
# the backup removed. A failure, a new copy that does not come up, or a kill
# signal puts the old tree back and starts it, with a note of why for it to
# show.
set -Eeuo pipefail

PID="$1"
STAGED="$2"
DEST="$3"
STATE_FILE="$4"
PENDING_STATE="$5"
WORKSPACE="$6"
BACKUP="${DEST}.previous-${PID}"
RESTORE_BACKUP=0
# The new copy writes it once its tray item has shown and it has lived a few
# seconds.
MARK="$WORKSPACE/came-up"
CAME_UP_SECONDS=60
NOTE="$(dirname -- "$STATE_FILE")/update-rolled-back.txt"
# waiting (nothing touched), swapping (the old tree may be aside), done.
PHASE=waiting
HAD_OLD=0
STARTED=""

exec >"$WORKSPACE/swap.log" 2>&1
# Held while the script runs: a later update run leaves this workspace alone.
exec 8<"$WORKSPACE"
flock -n 8 || true

# Alive and not a zombie: a zombie has let go of its lock already.
# Builtins only: a failing command in a subshell would run the ERR trap there.
running() {
  local stat=""
  kill -0 "$1" 2>/dev/null || return 1
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

restore_backup() {
  if [ "$RESTORE_BACKUP" -eq 1 ] && [ -d "$BACKUP" ]; then
    rm -rf -- "$DEST"
    mv -T -- "$BACKUP" "$DEST"
  fi
}

# Started in a session of its own, so that it outlives this script. It is
# this script's child until then, so its pid is known. The second argument is
# the mark it is to write, empty for none.
start_copy() {
  QUILLFEN_UPDATE_MARK="$2" setsid "$1/bin/quillfen" </dev/null >/dev/null 2>&1 8<&- &
  STARTED=$!
}

stop_new_copy() {
  local i
  if [ -z "$STARTED" ] || ! running "$STARTED"; then
    return 0
  fi
  kill -TERM "$STARTED" 2>/dev/null || true
  for ((i = 0; i < 25; i++)); do
    running "$STARTED" || return 0
    sleep 0.2
  done
  kill -KILL "$STARTED" 2>/dev/null || true
}

# Puts the old tree back and starts it, once the application has gone, with
# the reason in the note it shows.
roll_back() {
  trap - ERR TERM INT HUP
  echo "rolling back: $1"
  if [ "$PHASE" = done ]; then
    return 0
  fi
  stop_new_copy
  restore_backup
  if [ "$PHASE" = waiting ]; then
    HAD_OLD=1
    for ((i = 0; i < 10; i++)); do
      running "$PID" || break
      sleep 0.5
    done
    # Still running: the application is the old copy, and it learns of this
    # itself.
    if running "$PID"; then
      return 0
    fi
  fi
  if [ "$HAD_OLD" -eq 1 ] && [ -x "$DEST/bin/quillfen" ]; then
    (umask 077 && mkdir -p -- "$(dirname -- "$NOTE")" && printf '%s\n' "$1" >"$NOTE") || true
    start_copy "$DEST" ""
  fi
}
trap 'roll_back "a step of the installation failed: $BASH_COMMAND"; exit 1' ERR
trap 'roll_back "the installer was stopped (SIGTERM)"; exit 143' TERM
trap 'roll_back "the installer was stopped (SIGINT)"; exit 130' INT
trap 'roll_back "the installer was stopped (SIGHUP)"; exit 129' HUP

# 20 probes half a second apart, then on probing for as long as the process
# lives: it quits only when "Update Ready" is dismissed, and a new copy
# started before then would find the lock taken and exit.
echo "waiting for process $PID to end"
for _ in {1..20}; do
  if ! running "$PID"; then
    break
  fi
  sleep 0.5
done
while running "$PID"; do
  sleep 0.5
done

PHASE=swapping
if [ -e "$BACKUP" ] || [ -L "$BACKUP" ]; then
  rm -rf -- "$BACKUP"
fi

# The flag goes up first: a kill signal that arrives while mv runs is handled
# once it has ended, and the restore routine acts only on a backup that is
# there (none was left by the step above).
if [ -d "$DEST" ]; then
  HAD_OLD=1
  RESTORE_BACKUP=1
  mv -T -- "$DEST" "$BACKUP"
fi

# A first install may find no folder to put the tree in.
mkdir -p -- "$(dirname -- "$DEST")"
mv -T -- "$STAGED" "$DEST"

# Extended attributes (quarantine marks) have no counterpart here: nothing to
# clear.

rm -f -- "$MARK"
if [ ! -x "$DEST/bin/quillfen" ]; then
  roll_back "the new version has no program to start"
  exit 1
fi
start_copy "$DEST" "$MARK"
SECONDS=0
came_up=0
for ((i = 0; i < CAME_UP_SECONDS * 5; i++)); do
  if [ -e "$MARK" ]; then
    came_up=1
    break
  fi
  if ! running "$STARTED"; then
    break
  fi
  sleep 0.2
done
if [ "$came_up" -eq 0 ]; then
  if running "$STARTED"; then
    roll_back "the new version did not come up within $CAME_UP_SECONDS seconds"
  else
    roll_back "the new version stopped $SECONDS seconds after it started, before it came up"
  fi
  exit 1
fi

# Recorded only now that the release is installed and runs; for the user
# alone, like everything else we store.
(
  umask 077
  mkdir -p -- "$(dirname -- "$STATE_FILE")"
  cp -f -- "$PENDING_STATE" "$STATE_FILE.new"
  chmod 600 -- "$STATE_FILE.new"
  mv -f -T -- "$STATE_FILE.new" "$STATE_FILE"
)

PHASE=done
RESTORE_BACKUP=0
rm -rf -- "$BACKUP"
rm -rf -- "$WORKSPACE"
trap - ERR TERM INT HUP
)SH";

} // namespace

QString text()
{
    // Decoded anew on each call from the UTF-8 raw literal, whose SH delimiter lets the script
    // hold quotes and backslashes unescaped.
    return QString::fromUtf8(script);
}

} // namespace UpdateSwapScript
