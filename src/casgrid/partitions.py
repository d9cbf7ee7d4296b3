"""One case in parts (casgrid.partition and casgrid.read_partition): partition(path, n) plans n contiguous ranges of cells
from the zone table and the layout of the cell datasets alone, and
read_partition(path, plan, k) reads part k as a pyvista.MultiBlock shaped as
read_pyvista_multiblock's, holding only that part's cells and faces.

The plan balances the parts by an estimate of the work of their cells (the
cell, its faces and its corners, by the zone's element type), keeps a cell
zone whole where a cut near its end costs little balance, and otherwise
puts the cut on a chunk boundary of the chunked cell datasets. Each face
belongs to the part of its cell (the c0 cell, or the c1 cell where it has
no c0), so that the parts' face zones are a disjoint cover of the whole
read's. Every part has a block for each zone the whole read has, empty
where the part holds none of the zone: the parts have the same keys.

PyVista is imported when a part is read, not with casgrid.
"""

from __future__ import annotations

import bisect
import dataclasses
import os
from typing import Any

from . import _casgrid

__all__ = ["PartitionPlan", "partition", "read_partition"]

# The shape of cells no zone covers: none.
_NO_SHAPE = (0, 0, False)
# How far (as a share of one part's work) a cut moves to a zone's end, or
# to a chunk boundary of the cell datasets.
_ZONE_SNAP = 0.1
_CHUNK_SNAP = 0.25


@dataclasses.dataclass(frozen=True)
class PartitionPlan:
    """The parts of a case: `ranges` holds each part's first and last cell
    (1-based ids, inclusive, in order and covering every cell), `work` each
    part's estimated work. `path`, `size` and `mtime_ns` name the file the
    plan was made for; read_partition refuses another."""

    path: str
    size: int
    mtime_ns: int
    cells: int
    ranges: tuple[tuple[int, int], ...]
    work: tuple[float, ...]

    def __len__(self) -> int:
        return len(self.ranges)


def _identity(path: str) -> tuple[int, int]:
    status = os.stat(path)
    return status.st_size, status.st_mtime_ns


def _cell_work(shape: tuple[int, int, bool], faces_per_cell: float) -> float:
    """The estimated work of one cell of a zone whose cells have `shape`
    (corners and faces by the zone's type, as the reader gives them, and
    whether they are polyhedra): itself, its faces and its corners;
    polyhedra and mixed zones by the mesh's mean faces per cell."""
    corners, faces, polyhedra = shape
    if corners > 0:
        return 1.0 + corners + faces
    if polyhedra:
        # a polyhedron's entry lists each face's nodes
        return 1.0 + faces_per_cell * 5.0
    return 1.0 + faces_per_cell * 2.5


def partition(path: Any, n: int) -> PartitionPlan:
    """partition(path, n) -> PartitionPlan

    Split the cells of the case or mesh file at `path` into `n` contiguous
    ranges balanced by the estimated work of reading them, reading the cell
    zone table and the layout of the cell datasets only (no cell). Raises
    ValueError when `n` is below 1 or above the number of cells."""
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError(f"n must be a number of parts (int), not {type(n).__name__}.")
    name = os.path.abspath(os.fsdecode(os.fspath(path)))
    size, mtime_ns = _identity(name)
    counts = _casgrid._mesh_info(name)
    layout = _casgrid._partition_layout(name)
    cells = int(counts["cells"])
    if n < 1:
        raise ValueError(f"A case is split into 1 part or more, not {n}.")
    if n > cells:
        raise ValueError(f"{name} has {cells} cells: it cannot be split into {n} parts.")
    faces_per_cell = 2.0 * counts["faces"] / cells

    # The runs of cells of one work per cell, in order and covering 1..cells.
    zones = sorted((max(int(lo), 1), min(int(hi), cells), int(t), (int(corners), int(faces), bool(polyhedra)))
                   for lo, hi, t, corners, faces, polyhedra in layout["zones"] if lo <= hi)
    runs: list[tuple[int, int, float]] = []
    at = 1
    for lo, hi, _, shape in zones:
        if hi < at:
            continue
        if lo > at:
            runs.append((at, lo - 1, _cell_work(_NO_SHAPE, faces_per_cell)))
        runs.append((max(lo, at), hi, _cell_work(shape, faces_per_cell)))
        at = hi + 1
    if at <= cells:
        runs.append((at, cells, _cell_work(_NO_SHAPE, faces_per_cell)))
    # The work of cells 1..id, at the end of every run.
    ends = [hi for _, hi, _ in runs]
    totals: list[float] = []
    total = 0.0
    for lo, hi, w in runs:
        total += (hi - lo + 1) * w
        totals.append(total)

    def work_to(cell: int) -> float:
        if cell <= 0:
            return 0.0
        r = bisect.bisect_left(ends, cell)
        lo, hi, w = runs[r]
        return totals[r] - (hi - cell) * w

    def cell_at(target: float) -> int:
        r = min(bisect.bisect_left(totals, target), len(runs) - 1)
        lo, hi, w = runs[r]
        before = totals[r] - (hi - lo + 1) * w
        return min(hi, max(lo - 1, lo - 1 + round((target - before) / w)))

    share = total / n
    chunks = [(int(lo), int(hi), int(c)) for lo, hi, c in layout["chunks"]]
    cuts = [0]
    for k in range(1, n):
        target = k * share
        cut = cell_at(target)
        # a zone's end nearby, or else a chunk boundary nearby
        near = [hi for hi in ends if abs(work_to(hi) - target) <= _ZONE_SNAP * share]
        if near:
            cut = min(near, key=lambda hi: abs(work_to(hi) - target))
        else:
            for lo, hi, chunk in chunks:
                if lo <= cut < hi:
                    aligned = lo - 1 + round((cut - lo + 1) / chunk) * chunk
                    if abs(work_to(aligned) - target) <= _CHUNK_SNAP * share:
                        cut = aligned
                    break
        # every part keeps a cell at least
        cuts.append(min(max(cut, cuts[-1] + 1), cells - (n - k)))
    cuts.append(cells)
    ranges = tuple((cuts[k] + 1, cuts[k + 1]) for k in range(n))
    work = tuple(work_to(hi) - work_to(lo - 1) for lo, hi in ranges)
    return PartitionPlan(name, size, mtime_ns, cells, ranges, work)


def read_partition(path: Any, plan: PartitionPlan, k: int, data: Any = None, fields: Any = None,
                   units: str | None = None) -> Any:
    """read_partition(path, plan: PartitionPlan, k: int, data=None, fields=None, units=None) -> pyvista.MultiBlock

    Read part `k` of `plan` from the file at `path`: a MultiBlock shaped as
    read_pyvista_multiblock's ("cell_zones", "face_zones", a block for each
    zone the whole read has, keyed as there), each cell zone's block with the
    part's cells of that zone ("cell_index", and "node_index" on its
    points), each face zone's block with the faces whose cell is in the part
    ("face_index"). `data`, `fields` and `units` are read_pyvista_multiblock's.
    Raises ValueError for a plan made for another file, or for the file as
    it was before it changed, and IndexError for a part the plan lacks."""
    from . import _blocks

    if not isinstance(plan, PartitionPlan):
        raise TypeError(f"plan must be a PartitionPlan (casgrid.partition), not {type(plan).__name__}.")
    if isinstance(k, bool) or not isinstance(k, int):
        raise TypeError(f"k must be the number of a part (int), not {type(k).__name__}.")
    if not 0 <= k < len(plan):
        raise IndexError(f"The plan has {len(plan)} parts (0 to {len(plan) - 1}): it has no part {k}.")
    name = os.path.abspath(os.fsdecode(os.fspath(path)))
    size, mtime_ns = _identity(name)
    if (size, mtime_ns) != (plan.size, plan.mtime_ns):
        raise ValueError(f"The plan was made for {plan.path} of {plan.size} bytes, modified at "
                         f"{plan.mtime_ns} ns; {name} is {size} bytes, modified at {mtime_ns} ns: "
                         "make a new plan of this file with casgrid.partition.")
    first, last = plan.ranges[k]
    blocks = _casgrid._read_partition(name, first, last, units)
    return _blocks._with_solution(blocks, name, data, fields)
