#!/usr/bin/env python3
"""Fails when a folder of src/ includes from a folder above it.

The folders are in layer order, lowest first; a folder may include only its own
headers and those of the folders before it.
"""
import pathlib
import re
import sys

LAYERS = ["core", "platform", "platform/gui", "settings", "kanban", "records", "sync", "cycle", "system", "app"]
# The desktop adapters sit beside the QtCore libraries, not below them: only
# the application includes them.
GUI_ONLY_FOR = {"app"}


def may_include(here: str, there: str) -> bool:
    if there == "platform/gui":
        return here in GUI_ONLY_FOR or here == there
    if here == "platform/gui":
        return there in {"core", "platform"}
    return LAYERS.index(there) < LAYERS.index(here)


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str) -> str | None:
    # The longest layer name that the path starts with.
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in {".h", ".cpp"}:
            continue
        rel = file.relative_to(src).as_posix()
        here = folder_of(rel)
        if here is None:
            faults.append(f"{rel}: not in a known folder")
            continue
        for included in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
            there = folder_of(included)
            if there is None or there == here:
                continue  # a header beside the file, or a generated one
            if not may_include(here, there):
                faults.append(f"{rel}: includes {included} ({here} may not include {there})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
