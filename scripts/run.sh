#!/usr/bin/env bash
# Installs what is missing, builds Quillfen, installs it for this user into
# ~/.local/opt/quillfen (the folder that "Update Local" keeps up to date),
# with its icon and menu entry in ~/.local/share, and starts that copy.
# Installed, it can start at login and post notifications, which a copy run
# from the build folder cannot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillfen

prefix="$HOME/.local/opt/quillfen"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
program="$prefix/bin/quillfen"

# A running copy keeps its program busy; the new one would only say that it
# runs already.
lock="${XDG_CONFIG_HOME:-$HOME/.config}/Quillfen/quillfen.lock"
if [ -r "$lock" ]; then
  read -r pid <"$lock" || pid=""
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
    echo "Quillfen is running (process $pid): choose \"Quit Quillfen\" in its tray menu, then run this again." >&2
    exit 1
  fi
fi

cmake --install build --prefix "$prefix" >/dev/null

# The Exec value of a desktop entry: quoted when it holds a reserved
# character (and ", `, $ and \ escaped inside), then the value's own escaping
# (backslashes doubled) and % written %%.
exec_value() {
  local v="$1"
  if [[ "$v" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    v="${v//\\/\\\\}"
    v="${v//\"/\\\"}"
    v="${v//\`/\\\`}"
    v="${v//\$/\\\$}"
    v="\"$v\""
  fi
  v="${v//\\/\\\\}"
  printf '%s' "${v//%/%%}"
}

# The icon and the menu entry where the desktop looks for them, laid out as
# under the prefix; the entry starts the installed copy by its full path.
(
  cd "$prefix/share"
  for icon in icons/hicolor/*/apps/quillfen.png; do
    mkdir -p "$data/$(dirname "$icon")"
    cp -f "$icon" "$data/$icon"
  done
)
mkdir -p "$data/applications"
exec_line="Exec=$(exec_value "$program")"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf '%s\n' "$exec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$prefix/share/applications/quillfen.desktop" >"$data/applications/quillfen.desktop.new"
mv -f "$data/applications/quillfen.desktop.new" "$data/applications/quillfen.desktop"

echo "Installed $program (menu entry $data/applications/quillfen.desktop)."
exec "$program" "$@"
