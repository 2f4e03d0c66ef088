#!/usr/bin/python3
"""The layer check on small trees, one case a row: what it passes and every fault it must find."""
import importlib.util
import pathlib
import sys
import tempfile

here = pathlib.Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("check_layers", here / "check-layers.py")
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

LAYERS = "# bottom up\nplatform:\nfiles: platform\nupdater: files platform\nwine: platform\n"

# (name, {file: text}, expected faults)
CASES = [
    ("own, lower, generated and system includes pass",
     {"updater/Run.cpp": '#include "updater/Run.h"\n#include "files/Place.h"\n'
                         '#include "platform/Error.h"\n#include "velmora/Build.h"\n'
                         '#include <vector>\n'},
     []),
    ("a layer above is refused",
     {"files/A.h": '#pragma once\n\n#include "updater/U.h"\n'},
     ["files/A.h:3: includes updater/U.h, from updater/, a layer files/ does not stand on"]),
    ("a layer below that the layer does not name is refused: the layers are a tree",
     {"wine/W.cpp": '#include "platform/P.h"\n#include "files/F.h"\n'},
     ["wine/W.cpp:2: includes files/F.h, from files/, a layer wine/ does not stand on"]),
    ("a file in a layer's subfolder belongs to that layer",
     {"platform/x11/W.cpp": '  #  include "files/F.h"\n'},
     ["platform/x11/W.cpp:1: includes files/F.h, from files/, a layer platform/ does not stand on"]),
    ("a folder beside the layers is refused",
     {"files/A.cpp": '#include "tests/support/T.h"\n'},
     ["files/A.cpp:1: includes tests/support/T.h, from tests/, which is no layer"]),
]


def run(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "cmake").mkdir()
        (root / "cmake/layers.txt").write_text(layers)
        for name in ("platform", "files", "updater", "wine", "tests"):
            (root / name).mkdir()
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return check.faults_in(root)


# A layer may stand only on layers listed above it, so that the list stays a tree from the bottom up.
CASES.append(("a layer that names one not listed above it is refused", {}, [
    "cmake/layers.txt: files stands on updater, which is not listed above it"]))
LIST_FOR = {CASES[-1][0]: "platform:\nfiles: platform updater\nupdater: files platform\n"}

failures = 0
for name, files, expected in CASES:
    found = run(files, LIST_FOR.get(name, LAYERS))
    if found != expected:
        failures += 1
        print(f"FAIL {name}:\n  expected {expected}\n  found    {found}")
print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
sys.exit(1 if failures else 0)
