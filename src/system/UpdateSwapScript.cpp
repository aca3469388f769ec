#include "system/UpdateSwapScript.h"

namespace UpdateSwapScript
{

namespace
{

const char script[] = R"SH(#!/bin/bash
# Finishes a Quillfen update once the application has quit: the installed tree
# goes aside as a backup, the verified staged tree takes its place, the
# release is recorded and the new copy started. A failure or a kill signal
# after the old tree went aside puts it back.
set -Eeuo pipefail

PID="$1"
STAGED="$2"
DEST="$3"
STATE_FILE="$4"
PENDING_STATE="$5"
WORKSPACE="$6"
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

# At most 20 probes, half a second apart, then on regardless.
for _ in {1..20}; do
  if ! kill -0 "$PID" 2>/dev/null; then
    break
  fi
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

mkdir -p -- "$(dirname -- "$STATE_FILE")"
cp -f -- "$PENDING_STATE" "$STATE_FILE"

# Started in a session of its own, so that it outlives this script.
test -x "$DEST/bin/quillfen"
setsid -f "$DEST/bin/quillfen" </dev/null >/dev/null 2>&1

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
