#!/usr/bin/python3
"""The layer check: each file of a layer's folder includes only its own layer and those below it.

Usage: check-layers.py ROOT

The layers are ROOT/cmake/layers.txt, from the bottom up, the order the build links them in. An
include of a layer above, or of a folder beside the layers (tests/, sandbox/, tools/, ...), is a
fault. Prints every fault and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".cpp", ".in"}


def listed(path):
    """The lines of a list file, without comments and blank lines."""
    lines = (line.strip() for line in path.read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]


def faults_in(root):
    order = listed(root / "cmake/layers.txt")
    rank = {layer: position for position, layer in enumerate(order)}
    folders = {entry.name for entry in root.iterdir()
               if entry.is_dir() and not entry.name.startswith(".")}
    faults = []
    for layer in order:
        for path in sorted((root / layer).rglob("*")):
            if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
                continue
            name = path.relative_to(root).as_posix()
            lines = path.read_text(errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                top = included.split("/")[0]
                # Generated headers (velmora/...) and system headers are no folder of the tree.
                if top not in folders or rank.get(top, len(order)) <= rank[layer]:
                    continue
                what = f"a layer above {layer}/" if top in rank else "which is no layer"
                faults.append(f"{name}:{number}: includes {included}, from {top}/, {what}")
    return faults


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = pathlib.Path(arguments[1])
    faults = faults_in(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} fault(s); the order is cmake/layers.txt, bottom up")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
