"""One case in parts (casgrid.partition and casgrid.read_partition): partition(path, n) plans n contiguous ranges of cells
from the zone table and the layout of the cell datasets, and where each
part's faces lie from one pass over the faces' cells and node counts;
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
import hashlib
import numbers
import operator
import os
from typing import Any

from . import _casgrid, _renamed
from . import series as _series

__all__ = ["PartitionPlan", "partition", "read_partition"]

# The shape of cells no zone covers: none.
_NO_SHAPE = (0, 0, False)
# How far (as a share of one part's work) a cut moves to a zone's end, or
# to a chunk boundary of the cell datasets.
_ZONE_SNAP = 0.1
_CHUNK_SNAP = 0.25


@dataclasses.dataclass(frozen=True)
class PartitionPlan:
    """The parts of a case, as :func:`casgrid.partition` plans them.

    ``len(plan)`` is the number of parts. :func:`casgrid.read_partition`
    refuses a plan made for another file, or for the file before it changed
    (its stamp, its number of cells or its zone tables differ).

    Parameters
    ----------
    path : str
        The absolute path of the file the plan was made for.
    stamp : casgrid.series.Stamp
        Its real path, device, inode, size, modification and change times
        when the plan was made (``plan.size`` and ``plan.mtime_ns`` give two
        of them).
    cells : int
        The number of cells of the file.
    zones : str
        A digest of its zone tables.
    ranges : tuple of (int, int)
        Each part's first and last cell (1-based ids, inclusive), in order
        and covering every cell.
    work : tuple of float
        Each part's estimated work.
    windows : tuple or None
        Where each part's faces lie: for each part, a few ranges of face
        ids (1-based, inclusive) holding every face with a cell of the part
        on a side, so that its read looks through their sides only; None
        (a plan made before plans held them, or of a file whose sides a
        read refuses): each read looks through every side.
    node_starts : tuple or None
        For each part, where the node lists of its windows' first faces
        start: (face id, the values of its section's "nodes" before it), so
        that its read sums the node counts of its windows only; None where
        `windows` is, or where the node lists hold what a read refuses.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> plan = casgrid.partition(case, 4)
    >>> len(plan), plan.cells, plan.ranges[0]
    (4, 17822, (1, 4456))
    """

    path: str
    stamp: _series.Stamp
    cells: int
    zones: str
    ranges: tuple[tuple[int, int], ...]
    work: tuple[float, ...]
    windows: tuple[tuple[tuple[int, int], ...], ...] | None = dataclasses.field(default=None, repr=False)
    node_starts: tuple[tuple[tuple[int, int], ...], ...] | None = dataclasses.field(default=None, repr=False)

    @property
    def size(self) -> int:
        return self.stamp.size

    @property
    def mtime_ns(self) -> int:
        return self.stamp.mtime_ns

    def __len__(self) -> int:
        return len(self.ranges)


def _zones_digest(tables: dict) -> str:
    """A digest of a file's zone tables: every zone's id, name, type, kind
    and range."""
    text = repr([(group, sorted(tuple(sorted(z.items())) for z in tables[group]))
                 for group in ("node_zones", "cell_zones", "face_zones")])
    return hashlib.sha256(text.encode()).hexdigest()


def _count(value: Any, what: str) -> int:
    """An integer argument: any integer (NumPy's too) but a bool."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} (int), not {type(value).__name__}.")
    return operator.index(value)


def _refused(plan: PartitionPlan, name: str, now: _series.Stamp, cells: int, zones: str) -> str | None:
    """Why ``plan`` is not a plan of the file ``name`` as it is now (None where it is)."""
    was = plan.stamp
    why = []
    if (now.path, now.device, now.inode) != (was.path, was.device, was.inode):
        why.append("another file")
    if (now.size, now.mtime_ns) != (was.size, was.mtime_ns):
        why.append(f"{now.size} bytes, modified at {now.mtime_ns} ns")
    elif now.ctime_ns != was.ctime_ns:
        why.append(f"changed at {now.ctime_ns} ns")
    if cells != plan.cells:
        why.append(f"{cells} cells")
    if zones != plan.zones:
        why.append("other zone tables")
    if not why:
        return None
    return (f"The plan was made for {plan.path} of {was.size} bytes and {plan.cells} cells, modified at "
            f"{was.mtime_ns} ns; {name} is {', '.join(why)}: make a new plan of this file with "
            "casgrid.partition.")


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


@_renamed.keyword_path("partition")
def partition(path: Any, /, n: int) -> PartitionPlan:
    """partition(path, /, n) -> PartitionPlan

    Split the cells of the case or mesh file at `path` into `n` contiguous
    ranges balanced by the estimated work of reading them, from the cell
    zone table and the layout of the cell datasets (no cell is read); then
    one pass over the faces' cells and their node counts records where each
    part's faces lie, so that a part's read passes over those faces only.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case or mesh file.
    n : int
        The number of parts.

    Returns
    -------
    PartitionPlan
        The parts' ranges of cells and their estimated work, with the file's
        path, stamp, number of cells and zone tables' digest.

    Raises
    ------
    TypeError
        `n` is not an integer (NumPy's too) or is a bool.
    ValueError
        `n` is below 1 or above the number of cells.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> plan = casgrid.partition(case, 4)
    >>> plan.ranges
    ((1, 4456), (4457, 8911), (8912, 13366), (13367, 17822))
    """
    n = _count(n, "n must be a number of parts")
    from . import case as _case

    name = os.path.abspath(os.fsdecode(os.fspath(path)))
    stamp = _series.stamp(name)
    case, owned = _case.of(path if isinstance(path, _case.Case) else name)
    try:
        zones_digest = _zones_digest(_case.zone_tables(case))
        counts = _case.mesh_counts(case)
        layout = _casgrid._partition_layout(case)
        cells = int(counts["cells"])
        if n < 1:
            raise ValueError(f"A case is split into 1 part or more, not {n}.")
        if n > cells:
            raise ValueError(f"{name} has {cells} cells: it cannot be split into {n} parts.")
        ranges, work = _cut(layout, cells, int(counts["faces"]), n)
        windows, starts = _casgrid._part_faces(case, [lo for lo, _ in ranges], cells, int(counts["faces"]))
    finally:
        if owned:
            case.close()
    return PartitionPlan(name, stamp, cells, zones_digest, ranges, work, windows, starts)


def _cut(layout: dict, cells: int, faces: int, n: int) -> tuple[tuple[tuple[int, int], ...], tuple[float, ...]]:
    """The ranges of the `n` parts of a mesh of `cells` cells and `faces`
    faces whose cell datasets are laid out as `layout`, and their work."""
    faces_per_cell = 2.0 * faces / cells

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
    return ranges, work


@_renamed.keyword_path("read_partition")
def read_partition(path: Any, /, plan: PartitionPlan, k: int, data: Any = None, fields: Any = None,
                   units: str | None = None, progress: bool = False, *, zones: Any = None, interior: bool = False,
                   cell_fields: Any = None, face_fields: Any = None, derived: Any = None, point_data: bool = False,
                   weighting: str = "inverse-distance") -> Any:
    """read_partition(path, /, plan: PartitionPlan, k: int, data=None, fields=None, units=None, progress=False, *, zones=None, interior=False, cell_fields=None, face_fields=None, derived=None, point_data=False, weighting="inverse-distance") -> pyvista.MultiBlock

    Read part `k` of `plan` from the file at `path`: a MultiBlock shaped as
    read_pyvista_multiblock's.

    Only the part's records are read: its cells, the faces on their sides
    and the nodes of those. The read prints nothing unless `progress` asks
    for it.

    Parameters
    ----------
    path : str, bytes, os.PathLike or casgrid.Case
        The case or mesh file the plan was made for.
    plan : PartitionPlan
        What :func:`casgrid.partition` planned.
    k : int
        The part to read, from 0 to ``len(plan) - 1``.
    data, fields, units
        As for :func:`casgrid.read_pyvista_multiblock`.
    progress : bool
        True shows the read's progress: a tqdm bar where tqdm is installed,
        the progress lines on sys.stdout otherwise.
    zones, interior, cell_fields, face_fields, derived, weighting
        As for :func:`casgrid.read_pyvista_multiblock`: the blocks of the
        zones named (the part's cells and faces of them), the interior face
        zones too.
    point_data : bool
        As for :func:`casgrid.read_pyvista_multiblock`, from the part's
        cells and faces: a node on the border of the part takes the values
        of the part's cells around it only.

    Returns
    -------
    pyvista.MultiBlock
        "cell_zones" and "face_zones", a block for each zone the whole read
        has, keyed as there: each cell zone's block with the part's cells of
        that zone ("cell_index", and "node_index" on its points), each face
        zone's block with the faces whose cell is in the part
        ("face_index").

    Raises
    ------
    TypeError
        `plan` is not a PartitionPlan, or `k` not an integer (NumPy's too) or a bool.
    ValueError
        A plan made for another file, or for the file as it was before it
        changed.
    IndexError
        A part the plan lacks.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> plan = casgrid.partition(case, 4)
    >>> part = casgrid.read_partition(case, plan, 0, data=True, fields=["SV_T"])
    >>> part["cell_zones"]["elbow-fluid"].n_cells
    4456
    >>> sum(casgrid.read_partition(case, plan, k)["cell_zones"]["elbow-fluid"].n_cells for k in range(4))
    17822
    """
    from . import _blocks, _progress, _zones
    from . import case as _case
    from . import derived as _derived

    wanted = _derived.check(derived)
    selection = _blocks._selection(fields, cell_fields, face_fields)
    if not isinstance(plan, PartitionPlan):
        raise TypeError(f"plan must be a PartitionPlan (casgrid.partition), not {type(plan).__name__}.")
    k = _count(k, "k must be the number of a part")
    if not 0 <= k < len(plan):
        raise IndexError(f"The plan has {len(plan)} parts (0 to {len(plan) - 1}): it has no part {k}.")
    name = os.path.abspath(os.fsdecode(os.fspath(path)))
    # One open of the case (and of its data file) for the part's reads.
    case, owned = _case.of(path if isinstance(path, _case.Case) else name)
    try:
        why = _refused(plan, name, _series.stamp(name), int(_case.mesh_counts(case)["cells"]),
                       _zones_digest(_case.zone_tables(case)))
        if why is not None:
            raise ValueError(why)
        first, last = plan.ranges[k]
        zones = _zones.for_blocks(zones, lambda: _case.zone_tables(case))
        with _progress.reported(progress, f"part {k}") as shown:
            windows, starts = (None, None) if plan.windows is None else (
                plan.windows[k], None if plan.node_starts is None else plan.node_starts[k])
            blocks = _casgrid._read_partition(case, first, last, units, shown, zones, interior, windows, starts)
        return _blocks._with_solution(blocks, case, data, selection, wanted, point_data, weighting)
    finally:
        if owned:
            case.close()
