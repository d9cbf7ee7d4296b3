"""The growth of this fresh process's peak resident memory during one read:
casgrid.read_partition of part K of an N-part plan (K = -1: the whole
read_pyvista_multiblock), against the bytes of the arrays of its blocks.

    python bench/children/partition.py FILE N K

Prints one line of JSON: growth and arrays (bytes), how the peak was read
(rss.py) and the module measured.
"""

import json
import os
import sys

import numpy as np  # noqa: F401  (loaded before the peak is reset)
import pyvista  # noqa: F401
import casgrid
import rss

path, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
plan = casgrid.partition(path, n)
mark = rss.start()
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
blocks = casgrid.read_pyvista_multiblock(path) if k < 0 else casgrid.read_partition(path, plan, k)
os.dup2(saved, 1)
growth = rss.grown(mark)


def nbytes(block):
    # the points, the cells and the cell and point data of one block
    total = block.points.nbytes
    for name in ("cell_connectivity", "offset"):
        if hasattr(block, name) and block.n_cells:
            total += np.asarray(getattr(block, name)).nbytes
    if hasattr(block, "celltypes"):
        total += np.asarray(block.celltypes).nbytes
    if hasattr(block, "faces") and not hasattr(block, "celltypes"):
        total += np.asarray(block.faces).nbytes
    for data in (block.cell_data, block.point_data):
        total += sum(np.asarray(data[name]).nbytes for name in data.keys())
    return total


arrays = sum(nbytes(b) for group in ("cell_zones", "face_zones") for b in blocks[group])
print(json.dumps(dict(growth=growth, arrays=arrays, how=mark[1], module=casgrid.__file__)))
