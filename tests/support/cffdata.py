"""Writer of Fluent CFF data files (``.dat.h5``, the solution beside a case
file) for the tests of casgrid.

A data file belongs to a case written by :mod:`cffwriter` (or
:mod:`cffadapt`): the zones of that case decide its sections, as the solver
writes them, and the values come from arrays given over every cell or face
in file order (entry ``i`` is file id ``i + 1``).  The result is a
:class:`WrittenData` whose ``cells`` and ``faces`` hold what a reader must
return: the values written, NaN where no section covers a record, and, for
an adapted mesh, every parent the mean of its leaf children.

Quick use::

    from tests.support.cffwriter import write_mesh
    from tests.support.cffdata import Field, write_data
    truth = write_mesh(tmp_path / "box.cas.h5", points, cells, cell_zones=zones)
    data = write_data(tmp_path / "box.dat.h5", truth,
                      cells={"SV_P": p, "SV_U": Field(u, zones=[2])},
                      faces={"SV_WALL_SHEAR": Field(shear, zones=[5])},
                      flow_time=0.25, time_step=10)
    data.cells["SV_U"]      # NaN outside zone 2

Layout written (as in the solver's files)
-----------------------------------------
``/results/1/phase-<n>`` (attribute "phaseId", int16) with the groups
``cells`` and ``faces``; in each one group per field with "nSections"
(uint64) and the datasets "1" ... "nSections", each with "minId", "maxId"
(uint64, 1-based, inclusive) and "chunkDim", holding float64 rows: shape
(rows,) for a scalar, (rows, k) for a vector; a dataset "fields" lists the
names, each followed by ';'.  ``/results/residuals`` holds the residual
histories as the solver writes them (``RESIDUALS``, or those given).  ``/settings`` holds "Case File" (the
case's name) and "Data Variables", the solver's settings as parenthesised
text with the entries ``(flow-time <t>)`` and ``(time-step <n>)`` among
look-alikes (``(dpm/flow-time 0.)``, ``(flow-time . 0)`` in another entry),
which are written before the real entries.

A :class:`Field` chooses where a field goes
-------------------------------------------
zones
    The zone ids written (default: all zones of the kind); the records of
    other zones read as NaN.
split
    Sections per zone: 1 (default, one section per zone) or more pieces.
order
    "file" (sections in id order), "reverse" or "shuffle" (the section
    numbers do not follow the ids).
leaves_only
    For an adapted mesh: the sections skip the parent cells (the solver
    holds values for the active cells only).  Otherwise the parents get the
    ``parent_value`` in the file, which a reader must replace by the means.
dtype
    The type of the stored values (float64 by default; others for tests of
    bad input).
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

import h5py
import numpy as np

from tests.support.cffwriter import WrittenMesh, _Writer


@dataclass
class Field:
    values: np.ndarray                 # (n,) or (n, k) over every record
    zones: list[int] | None = None
    split: int = 1
    order: str = "file"
    leaves_only: bool = False
    parent_value: float = -1.0e30
    dtype: object = np.float64


@dataclass
class WrittenData:
    """What a data file holds and what a reader must return from it."""
    path: Path
    case: WrittenMesh
    cells: dict[str, np.ndarray]           # by the names the reader returns, in its order
    faces: dict[str, np.ndarray]
    components: dict[str, dict[str, dict[str, int]]]   # phase -> cell_fields/face_fields -> name -> k
    sections: dict[str, list[tuple[int, int]]]         # field group -> ranges in section order
    case_file: str
    flow_time: float | None
    time_step: int | None


def residual_history(residual, scale, columns: int = 4):
    """The iterations 1.. and the rows the solver writes for them: the
    residual, the value it is scaled by, zeros after."""
    residual = np.asarray(residual, np.float64)
    data = np.zeros((residual.size, columns))
    data[:, 0] = residual
    data[:, 1] = scale
    return np.arange(1.0, residual.size + 1), data


# The residual histories a data file holds unless told otherwise: the
# continuity scaled by the largest of its first iterations (the solver's
# layout), the energy by a value of each iteration.
RESIDUALS = {
    "continuity": residual_history(np.geomspace(0.5, 1e-4, 20) * np.r_[0.5, np.ones(19)], 0.5),
    "energy": residual_history(np.geomspace(2.0, 1e-6, 20), np.linspace(4.0, 2.0, 20)),
}


def data_variables(flow_time, time_step) -> str:
    """The solver's "Data Variables" text with the two entries (left out
    when None) after look-alikes of them."""
    lines = [
        "(dpm/flow-time 0.)",
        "(dpm/time-step 0)",
        "(autosave/solution-points ((294 (unsteady? . #f) (flow-time . 7) (time-step . 7)"
        " (case-file . \"C:/run/case\") (data-file . \"C:/run/case.dat.h5\"))))",
        "(physical-time-step 1.)",
    ]
    if flow_time is not None:
        lines.append(f"(flow-time {flow_time!r})")
    lines.append("(solvertime 0.)")
    if time_step is not None:
        lines.append(f"(time-step {time_step})")
    lines += ["(time/total-timesteps 0)", "(operating-pressure 101325)"]
    return f"({len(lines)} (\n" + "\n".join(lines) + "))"


def _zone_ranges(mesh: WrittenMesh, kind: str) -> dict[int, tuple[int, int]]:
    zones = mesh.model.cell_zones if kind == "cells" else mesh.model.face_zones
    return {z.id: (z.min_id, z.max_id) for z in zones if z.min_id <= z.max_id}


def _runs(ids: np.ndarray) -> list[tuple[int, int]]:
    """Consecutive runs of sorted 1-based ids as (first, last)."""
    if len(ids) == 0:
        return []
    breaks = np.flatnonzero(np.diff(ids) != 1)
    starts = np.concatenate([[0], breaks + 1])
    ends = np.concatenate([breaks, [len(ids) - 1]])
    return [(int(ids[a]), int(ids[b])) for a, b in zip(starts, ends)]


def _sections(mesh, kind, f: Field, rng) -> list[tuple[int, int]]:
    ranges = _zone_ranges(mesh, kind)
    zones = list(ranges) if f.zones is None else list(f.zones)
    parents = set(getattr(mesh, "parents", ())) if kind == "cells" and f.leaves_only else set()
    out = []
    for z in zones:
        lo, hi = ranges[z]
        ids = np.array([i for i in range(lo, hi + 1) if i - 1 not in parents], np.int64)
        for a, b in _runs(ids):
            for piece in np.array_split(np.arange(a, b + 1), max(1, f.split)):
                if len(piece):
                    out.append((int(piece[0]), int(piece[-1])))
    out.sort()
    if f.order == "reverse":
        out.reverse()
    elif f.order == "shuffle":
        rng.shuffle(out)
    return out


def _parent_means(mesh, values: np.ndarray) -> np.ndarray:
    """Every parent of the cell tree gets the mean of its children that are
    leaves (NaN without any)."""
    tree = getattr(mesh, "cell_tree", None)
    if tree is None:
        return values
    out = values.copy()
    for parent in range(tree.min_id, tree.max_id + 1):
        leaves = [k - 1 for k in tree.kids_of(parent) if k - 1 not in mesh.parents]
        out[parent - 1] = values[leaves].mean(axis=0) if leaves else np.nan
    return out


def _listed(fields: dict) -> dict:
    """The fields in the order a reader lists them: phase by phase, by
    name within a phase (the order of the links in the file)."""
    def key(name):
        phase, _, field = name.rpartition("/")
        return (int(phase[6:]) if phase else 1, field.encode())
    return {name: fields[name] for name in sorted(fields, key=key)}


def write_data(path, mesh: WrittenMesh, cells=None, faces=None, *, phases=None,
               flow_time: float | None = 0.0, time_step: int | None = 0,
               case_file: str | None = None, seed: int = 0,
               settings: bool = True, residuals: bool = True) -> WrittenData:
    """Write the data file of ``mesh`` at ``path``.

    ``cells`` and ``faces`` map field names to arrays over all records (or
    :class:`Field`); ``phases`` adds phases after the first, a list of
    ``(cells, faces)`` pairs written as "phase-2", "phase-3", ...
    """
    path = Path(path)
    rng = np.random.default_rng(seed)
    all_phases = [(cells or {}, faces or {})] + list(phases or [])
    truth_cells: dict[str, np.ndarray] = {}
    truth_faces: dict[str, np.ndarray] = {}
    components: dict[str, dict[str, dict[str, int]]] = {}
    sections: dict[str, list[tuple[int, int]]] = {}
    if case_file is None:
        case_file = mesh.path.name if mesh.path is not None else "case.cas.h5"
    with h5py.File(path, "w") as h5:
        w = _Writer(mesh.model, h5)
        results = h5.create_group("results")
        w.attr(results, "version", 1, np.int32)
        one = results.create_group("1")
        w.attr(one, "version", 2, np.int32)
        for number, (cell_fields, face_fields) in enumerate(all_phases, start=1):
            phase = f"phase-{number}"
            g = one.create_group(phase)
            w.attr(g, "phaseId", number, np.int16)
            components[phase] = {"cell_fields": {}, "face_fields": {}}
            for kind, given, truth, count in (("cells", cell_fields, truth_cells, mesh.n_cells),
                                              ("faces", face_fields, truth_faces, mesh.n_faces)):
                kg = g.create_group(kind)
                w.attr(kg, "version", 1, np.int32)
                for name, spec in given.items():
                    f = spec if isinstance(spec, Field) else Field(np.asarray(spec))
                    values = np.asarray(f.values, np.float64)
                    assert values.shape[0] == count, (name, values.shape, count)
                    ranges = _sections(mesh, kind, f, rng)
                    stored = values.copy()
                    if kind == "cells" and not f.leaves_only:
                        for p in getattr(mesh, "parents", ()):
                            stored[p] = f.parent_value
                    fg = kg.create_group(name)
                    w.attr(fg, "nSections", len(ranges), np.uint64)
                    expected = np.full(values.shape, np.nan)
                    for k, (lo, hi) in enumerate(ranges, start=1):
                        ds = w.dataset(fg, str(k), stored[lo - 1:hi], f.dtype)
                        if not w.chunk_dim:   # data files carry it always
                            w.attr(ds, "chunkDim", hi - lo + 1, np.uint64)
                        w.attr(ds, "minId", lo, np.uint64)
                        w.attr(ds, "maxId", hi, np.uint64)
                        expected[lo - 1:hi] = values[lo - 1:hi]
                    if kind == "cells":
                        expected = _parent_means(mesh, expected)
                    key = name if number == 1 else f"{phase}/{name}"
                    truth[key] = expected
                    components[phase][f"{kind[:-1]}_fields"][key] = \
                        1 if values.ndim == 1 else values.shape[1]
                    sections[fg.name] = ranges
                w.text(kg, "fields", "".join(f"{n};" for n in given))
        if residuals:
            histories = RESIDUALS if residuals is True else residuals
            r = results.create_group("residuals")
            w.attr(r, "version", 3, np.int32)
            p1 = r.create_group("phase-1")
            w.attr(p1, "phaseId", 1, np.int16)
            for equation, (iterations, data) in histories.items():
                eq = p1.create_group(equation)
                w.attr(eq, "isActive", 0, np.int32)
                w.attr(eq, "length", len(iterations), np.uint64)
                w.dataset(eq, "iterations", np.asarray(iterations), np.float64)
                w.dataset(eq, "data", np.asarray(data), np.float64)
        if settings:
            s = h5.create_group("settings")
            w.text(s, "Case File", case_file, storage="contiguous")
            w.text(s, "Data Variables", data_variables(flow_time, time_step), storage="contiguous")
            w.text(s, "Solver", "casgrid test writer", storage="contiguous")
    return WrittenData(path, mesh, _listed(truth_cells), _listed(truth_faces), components, sections, case_file,
                       None if flow_time is None else float(flow_time), time_step)
