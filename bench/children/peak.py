"""The growth of this fresh process's peak resident memory during one read,
against the bytes of the arrays it returns, and the read's seconds.

    python bench/children/peak.py WHAT FILE [N K]

WHAT: "mesh_data" (casgrid.read_mesh_data), "grid" (read_pyvista_mesh),
"multiblock" (read_pyvista_multiblock) or "part" (casgrid.read_partition of
part K of an N-part plan, the plan made before the peak is reset). Prints
one line of JSON: growth, arrays (bytes), seconds, how the peak was read
(rss.py) and the module measured. For "grid" and "multiblock" also what
comes after the read's last progress line ("Getting ..."), the mesh dict
then made: "made", the resident growth at that line, and "after", the
peak growth from it on (the conversion's own extra beside the dict).
"""

import json
import os
import sys
import time

import numpy as np
import pyvista  # noqa: F401  (loaded before the peak is reset)
import casgrid
import rss

what, path = sys.argv[1], sys.argv[2]
plan = casgrid.partition(path, int(sys.argv[3])) if what == "part" else None
stages = {}


def on_line(line):
    # At the read's last line: the peak so far, then the mark anew.
    if line.startswith("Getting ") and "mark" not in stages:
        stages.update(peak=rss.grown(mark), mark=rss.start())


class Lines:
    def write(self, text):
        on_line(text)

    def flush(self):
        pass


reads = {"mesh_data": casgrid.read_mesh_data, "grid": casgrid.read_pyvista_mesh,
         "multiblock": lambda p: casgrid.read_pyvista_multiblock(p, progress=on_line),
         "part": lambda p: casgrid.read_partition(p, plan, int(sys.argv[4]))}
mark = rss.start()
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
stdout, sys.stdout = sys.stdout, Lines()
t = time.perf_counter()
result = reads[what](path)
seconds = time.perf_counter() - t
sys.stdout = stdout
os.dup2(saved, 1)
extra = {}
if "mark" in stages:
    after = rss.grown(stages["mark"])
    made = stages["mark"][0] - mark[0]
    growth = max(stages["peak"], made + after)
    extra = dict(made=made, after=after)
else:
    growth = rss.grown(mark)


def nbytes(block):
    # the points, the cells and the cell and point data of one block
    total = block.points.nbytes
    for name in ("cell_connectivity", "cell_offsets", "polyhedron_faces", "polyhedron_face_locations"):
        if hasattr(block, name) and block.n_cells:
            try:
                total += np.asarray(getattr(block, name)).nbytes
            except (TypeError, ValueError):  # no polyhedra
                pass
    if hasattr(block, "celltypes"):
        total += np.asarray(block.celltypes).nbytes
    if hasattr(block, "faces") and not hasattr(block, "celltypes"):
        total += np.asarray(block.faces).nbytes
    if hasattr(block, "lines") and not hasattr(block, "celltypes"):
        total += np.asarray(block.lines).nbytes
    for data in (block.cell_data, block.point_data):
        total += sum(np.asarray(data[name]).nbytes for name in data.keys())
    return total


if what == "mesh_data":
    arrays = sum(a.nbytes for a in result.values())
elif what == "grid":
    arrays = nbytes(result)
else:
    arrays = sum(nbytes(b) for group in ("cell_zones", "face_zones") for b in result[group])
print(json.dumps(dict(growth=growth, arrays=arrays, seconds=seconds, how=mark[1], module=casgrid.__file__, **extra)))
