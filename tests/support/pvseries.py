"""A small transient run written by the project's writer, for the tests of
casgrid's PyVista reader, its series and its command line.

``write_series(folder)`` writes ``run.cas.h5`` (hexahedra in two cell zones,
a wall, an inlet, an outlet) and data files beside it whose names do not
follow their flow times: three of a first run, two of a restarted run that
numbers its files anew, and one file named like the series that belongs to
another case. Each step's fields differ.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

from tests.support import meshes
from tests.support.cffdata import Field, WrittenData, write_data
from tests.support.cffwriter import WrittenMesh, write_mesh

LEFT, RIGHT, WALL, INLET, OUTLET = 10, 11, 5, 6, 7
ZONE_NAMES = {LEFT: "left", RIGHT: "right", WALL: "wall", INLET: "inlet", OUTLET: "outlet", 3: "interior"}
ZONE_TYPES = {WALL: 3, INLET: 10, OUTLET: 5}
# file name -> flow time, time step: out of name order, the restart renumbered
STEPS = {"run-0001.dat.h5": (0.3, 30), "run-0002.dat.h5": (0.1, 10), "run-0003.dat.h5": (0.2, 20),
         "run-restart-0001.dat.h5": (0.5, 50), "run-restart-0002.dat.h5": (0.4, 40)}
OTHER = "run-0004.dat.h5"   # named like the series, of another case


@dataclass
class Series:
    case: WrittenMesh
    steps: list[WrittenData]      # in flow-time order
    other: WrittenData


def _boundary(centroids):
    x = centroids[:, 0]
    return np.where(np.isclose(x, x.min()), INLET, np.where(np.isclose(x, x.max()), OUTLET, WALL))


def write_case(path: Path, **options) -> WrittenMesh:
    points, cells = meshes.hex_block(4, 2, 2, spacing=0.25)
    x = np.array([points[c, 0].mean() for _, c in cells])
    return write_mesh(path, points, cells, cell_zones=np.where(x < 0.5, LEFT, RIGHT), interior_zones=[3],
                      boundary_zones=_boundary, zone_names=ZONE_NAMES, zone_types=ZONE_TYPES, **options)


def write_step(path: Path, case: WrittenMesh, flow_time: float, time_step: int, *,
               case_file: str | None = None) -> WrittenData:
    rng = np.random.default_rng(time_step)
    n, m = case.n_cells, case.n_faces
    return write_data(path, case, case_file=case_file, flow_time=flow_time, time_step=time_step,
                      cells={"SV_T": 300 + 10 * flow_time + rng.random(n), "SV_P": rng.random(n),
                             "SV_U": rng.random(n), "SV_V": rng.random(n), "SV_W": rng.random(n)},
                      faces={"SV_P": rng.random(m), "SV_FLUX": rng.random(m),
                             "SV_WALL_SHEAR": Field(rng.random((m, 3)), zones=[WALL])})


def write_series(folder: Path) -> Series:
    folder = Path(folder)
    case = write_case(folder / "run.cas.h5")
    steps = [write_step(folder / name, case, t, k) for name, (t, k) in STEPS.items()]
    other = write_step(folder / OTHER, case, 0.15, 15, case_file="other.cas.h5")
    return Series(case, sorted(steps, key=lambda d: d.flow_time), other)
