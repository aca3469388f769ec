#include "system/UpdateSwapScript.h"

namespace UpdateSwapScript
{

namespace
{

const char script[] = R"SH(#!/bin/bash
# Finishes a Quillfen update once the application has quit: the installed tree
# goes aside as a backup, the verified staged tree takes its place and the new
# copy is started; once it is seen running the release is recorded and the
# backup removed. A failure, a new copy that does not come up, or a kill
# signal after the old tree went aside puts it back.
set -Eeuo pipefail

PID="$1"
STAGED="$2"
DEST="$3"
STATE_FILE="$4"
PENDING_STATE="$5"
WORKSPACE="$6"
# The one-copy lock, which a copy that runs holds with its pid written in it.
LOCK_FILE="${7:-}"
BACKUP="${DEST}.previous-${PID}"
RESTORE_BACKUP=0

exec >"$WORKSPACE/swap.log" 2>&1

restore_backup() {
  if [ "$RESTORE_BACKUP" -eq 1 ] && [ -d "$BACKUP" ]; then
    rm -rf -- "$DEST"
    mv -T -- "$BACKUP" "$DEST"
  fi
}
trap restore_backup ERR
# Killed half-way, the old tree comes back whole as well.
trap 'trap - ERR; restore_backup; exit 143' TERM
trap 'trap - ERR; restore_backup; exit 130' INT
trap 'trap - ERR; restore_backup; exit 129' HUP

# Alive and not a zombie: a zombie has let go of its lock already.
# Builtins only: a failing command in a subshell would run the ERR trap there.
running() {
  local stat=""
  kill -0 "$1" 2>/dev/null || return 1
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# 20 probes half a second apart, then on probing for as long as the process
# lives: it quits only when "Update Ready" is dismissed, and a new copy
# started before then would find the lock taken and exit.
for _ in {1..20}; do
  if ! running "$PID"; then
    break
  fi
  sleep 0.5
done
while running "$PID"; do
  sleep 0.5
done

if [ -e "$BACKUP" ] || [ -L "$BACKUP" ]; then
  rm -rf -- "$BACKUP"
fi

# The flag goes up first: a kill signal that arrives while mv runs is handled
# once it has ended, and the restore routine acts only on a backup that is
# there (none was left by the step above).
if [ -d "$DEST" ]; then
  RESTORE_BACKUP=1
  mv -T -- "$DEST" "$BACKUP"
fi

# A first install may find no folder to put the tree in.
mkdir -p -- "$(dirname -- "$DEST")"
mv -T -- "$STAGED" "$DEST"

# Extended attributes (quarantine marks) have no counterpart here: nothing to
# clear.

# Started in a session of its own, so that it outlives this script. It is
# this script's child until then, so its pid is known.
start_copy() {
  setsid "$1/bin/quillfen" </dev/null >/dev/null 2>&1 &
  STARTED=$!
}

# Seen running: holding the lock (up to 30 s for a slow start), or, without a
# lock to look at, still alive after 2 s.
seen_running() {
  local probes=150 i
  if [ -z "$LOCK_FILE" ]; then
    probes=10
  fi
  local holder
  for ((i = 0; i < probes; i++)); do
    holder=""
    if [ -n "$LOCK_FILE" ]; then
      { read -r holder <"$LOCK_FILE"; } 2>/dev/null || true
    fi
    if [ -n "$holder" ] && [ "$holder" = "$1" ]; then
      return 0
    fi
    running "$1" || return 1
    sleep 0.2
  done
  running "$1"
}

STARTED=""
if [ -x "$DEST/bin/quillfen" ]; then
  start_copy "$DEST"
fi
if [ -z "$STARTED" ] || ! seen_running "$STARTED"; then
  echo "the new copy did not start; putting the old one back"
  trap - ERR
  restore_backup
  if [ "$RESTORE_BACKUP" -eq 1 ] && [ -x "$DEST/bin/quillfen" ]; then
    start_copy "$DEST"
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

RESTORE_BACKUP=0
rm -rf -- "$BACKUP"
rm -rf -- "$WORKSPACE"
trap - ERR TERM INT HUP
)SH";

} // namespace

QString text()
{
    return QString::fromUtf8(script);
}

} // namespace UpdateSwapScript
