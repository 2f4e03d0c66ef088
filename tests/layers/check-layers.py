#!/usr/bin/python3
"""The layer check: each file of a layer's folder includes only its own layer and those it names.

Usage: check-layers.py ROOT

The layers are ROOT/cmake/layers.txt, from the bottom up, each line a layer and the layers it
stands on, which must be listed above it. An include of a layer it does not name, or of a folder
beside the layers (tests/, sandbox/, tools/, ...), is a fault, and so is a layer that names one not
listed above it. Prints every fault and exits 1 when there is one.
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


def layers_of(path):
    """Each layer with the layers it stands on, in the file's order, and the faults of the list."""
    stands_on, faults = {}, []
    for line in listed(path):
        layer, _, below = line.partition(":")
        layer = layer.strip()
        named = below.split()
        for other in named:
            if other not in stands_on:
                faults.append(f"cmake/layers.txt: {layer} stands on {other}, which is not listed above it")
        stands_on[layer] = set(named)
    return stands_on, faults


def faults_in(root):
    stands_on, faults = layers_of(root / "cmake/layers.txt")
    folders = {entry.name for entry in root.iterdir()
               if entry.is_dir() and not entry.name.startswith(".")}
    for layer in stands_on:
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
                if top not in folders or top == layer or top in stands_on[layer]:
                    continue
                what = f"a layer {layer}/ does not stand on" if top in stands_on else "which is no layer"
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
        print(f"layer check: {len(faults)} fault(s); the layers are cmake/layers.txt, bottom up")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
