#!/usr/bin/env python3
"""What hostile files cost the reader: time and peak memory against the
file's own size.

    python bench/hostile.py            # writes the files into bench/data/hostile/, then reads each

Each file is a recipe of tests/cfffuzz.py (a writer file and mutations of
it), made as the families of hostile HDF5 files are made: many chunks, many
group members, many empty zones, a face with many kids, a deflate bomb,
decoy members that would back huge counts. Each is read once in a fresh
process, which reports the time of the read, the growth of its peak
resident memory, and how the read ended. The figures are printed as a
table (the README quotes them); nothing is checked here: the outcomes are
the regression corpus's (tests/test_corpus.py).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests"))

F, N, C = "meshes/1/faces/", "meshes/1/nodes/", "meshes/1/cells/"


def put(path, value, index=0, attr=None):
    return {"op": "set", "path": path, "index": index, "value": value, **({"attr": attr} if attr else {})}


CASES = {
    "80,000 chunks in one dataset": ("big", [{"op": "storage", "path": F + "nodes/1/nodes", "form": "rechunk",
                                              "rows": 5}]),
    "40,000 members in two groups": ("hex-cas", [{"op": "members", "group": F + "c0", "n": 20000},
                                                 {"op": "members", "group": N + "coords", "n": 20000}]),
    "2,000,000 empty face zones": ("hex-cas", [put(F + "zoneTopology/minId", 30), put(F + "zoneTopology/maxId", 29),
                                               {"op": "zone_rows", "table": F + "zoneTopology", "row": 0,
                                                "how": "repeat-many", "n": 2000000}]),
    "262,000 kids of one cell's faces": ("hex-cas", [{"op": "kids", "n": 262000}]),
    "a deflate bomb of 64 MB": ("hex-cas", [{"op": "storage", "path": N + "coords/4", "form": "bomb"}]),
    "decoys backing 10^6 cells": ("hex-cas", [put("meshes/1", 10**6, attr="cellCount"),
                                              {"op": "decoy", "group": F + "c0", "values": 10**7}]),
    "decoy coordinates and 10^8 nodes": ("hex-cas", [put("meshes/1", 10**8, attr="nodeCount"),
                                                     {"op": "decoy", "group": N + "coords", "values": 10**7}]),
}

CHILD = r"""
import json, resource, sys, time
import casgrid
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.perf_counter()
try:
    mesh = casgrid.read_mesh_data(sys.argv[1])
    outcome = f"{len(mesh['cell_types'])} cells"
except RuntimeError as e:
    outcome = str(e)
seconds = time.perf_counter() - started
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(json.dumps({"seconds": seconds, "mb": grown / 1024, "outcome": outcome}), file=sys.stderr)
"""


def big_base(folder: Path) -> Path:
    """A mesh of 32,000 hexahedra, its datasets in one chunk each."""
    import meshes
    from cffwriter import write_mesh
    path = folder / "base-big.cas.h5"
    if not path.exists():
        write_mesh(str(path), *meshes.hex_block(40, 40, 20))
    return path


def main():
    import cfffuzz
    folder = HERE / "data" / "hostile"
    folder.mkdir(parents=True, exist_ok=True)
    cache = {"big": big_base(folder)}
    print("| file | file KB | seconds | peak MB | outcome |")
    print("|---|---|---|---|---|")
    for name, (base, mutations) in CASES.items():
        case = folder / (name.replace(" ", "-").replace(",", "").replace("^", "") + ".cas.h5")
        if not case.exists():
            work = folder / "work"
            work.mkdir(exist_ok=True)
            made = cfffuzz.replay({"base": base, "mutations": mutations}, work, cache)
            os.replace(made, case)
        run = subprocess.run([sys.executable, "-c", CHILD, str(case)], capture_output=True, text=True,
                             timeout=600)
        result = json.loads(run.stderr.strip().splitlines()[-1])
        print(f"| {name} | {case.stat().st_size // 1024} | {result['seconds']:.2f} | {result['mb']:.0f} | "
              f"{result['outcome'][:90]} |", flush=True)


if __name__ == "__main__":
    main()
