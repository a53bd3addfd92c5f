#!/usr/bin/env python3
"""Fails when an include of the program runs from a lower floor to a higher one.

The program is built floor on floor: each folder below includes only its own floor and the
floors under it. tests/, bench/ and tools/ stand outside the house and may include any floor,
but no floor includes them. A folder with sources that is not a floor fails too, so that a
new one gets its place here.

    tools/check_floors.py [ROOT]     (ROOT: the project's root, this script's parent's parent)
"""
import os
import re
import sys

# Lowest first. A file belongs to the floor whose folder is the longest prefix of its path;
# "." is main.cpp beside the folders.
FLOORS = [
    "platform",
    "frame",
    "strings",
    "input",
    "console",
    "desktop/keyboard_layouts",
    "desktop/scrollback",
    "desktop/copy_paste",
    "desktop/screen_reader",
    "display",
    "bot",
    "startup",
    ".",
]
OUTSIDE = ["tests", "bench", "tools"]
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")
SKIPPED_FOLDERS = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def floor_of(path):
    """The floor a project-relative path stands on, "outside", or None when it has no floor."""
    folder = os.path.dirname(path) or "."
    top = folder.split("/")[0]
    if top in OUTSIDE:
        return "outside"
    best = None
    for floor in FLOORS:
        if floor == "." and folder == ".":
            return floor
        if folder == floor or folder.startswith(floor + "/"):
            if best is None or len(floor) > len(best):
                best = floor
    return best


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, included):
    """The project-relative path an include names, or None for a header outside the project."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), included))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if os.path.isfile(os.path.join(root, included)):
        return os.path.normpath(included)
    return None


def problems(root):
    found = []
    for path in sources(root):
        floor = floor_of(path)
        if floor is None:
            found.append(f"{path}: its folder is no floor; give it a place in {__file__}'s FLOORS")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    continue
                target_floor = floor_of(target)
                if floor == "outside" or target_floor == floor:
                    continue
                if target_floor == "outside":
                    found.append(f"{path}:{number}: includes {target}, which is outside the house")
                elif target_floor is None:
                    continue  # reported once, as the file whose folder is no floor
                elif FLOORS.index(target_floor) > FLOORS.index(floor):
                    found.append(f"{path}:{number}: includes {target}: {floor}/ stands below "
                                 f"{target_floor}/, so this include runs back up")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = problems(os.path.abspath(root))
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print(f"{len(found)} include(s) against the floors, lowest first: {', '.join(FLOORS)}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
