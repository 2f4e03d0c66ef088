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

LAYERS = "# bottom up\nplatform\nfiles\nupdater\n"

# (name, {file: text}, expected faults)
CASES = [
    ("own, lower, generated and system includes pass",
     {"updater/Run.cpp": '#include "updater/Run.h"\n#include "files/Place.h"\n'
                         '#include "platform/Error.h"\n#include "velmora/Build.h"\n'
                         '#include <vector>\n'},
     []),
    ("a layer above is refused",
     {"files/A.h": '#pragma once\n\n#include "updater/U.h"\n'},
     ["files/A.h:3: includes updater/U.h, from updater/, a layer above files/"]),
    ("a file in a layer's subfolder belongs to that layer",
     {"platform/x11/W.cpp": '  #  include "files/F.h"\n'},
     ["platform/x11/W.cpp:1: includes files/F.h, from files/, a layer above platform/"]),
    ("a folder beside the layers is refused",
     {"files/A.cpp": '#include "tests/support/T.h"\n'},
     ["files/A.cpp:1: includes tests/support/T.h, from tests/, which is no layer"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "cmake").mkdir()
        (root / "cmake/layers.txt").write_text(LAYERS)
        for name in ("platform", "files", "updater", "tests"):
            (root / name).mkdir()
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return check.faults_in(root)


failures = 0
for name, files, expected in CASES:
    found = run(files)
    if found != expected:
        failures += 1
        print(f"FAIL {name}:\n  expected {expected}\n  found    {found}")
print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
sys.exit(1 if failures else 0)
