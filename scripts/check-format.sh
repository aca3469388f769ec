#!/usr/bin/env bash
# Fails when a C++ file of src/, tests/, bench/ or fuzz/ strays from
# .clang-format, and names the files. The layout depends on the tool's
# version: the one Debian 12 ships (clang-format-14, scripts/install-deps.sh).
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || true)
[ -n "$tool" ] || { echo "missing: clang-format-14 (scripts/install-deps.sh)" >&2; exit 77; }
mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi
strays=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || strays+=("$f")
done
[ ${#strays[@]} -eq 0 ] && exit 0
printf 'not formatted (scripts/check-format.sh --fix):\n' >&2
printf '  %s\n' "${strays[@]}" >&2
exit 1
