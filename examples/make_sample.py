"""Write the sample meshes shipped in examples/ (run by `make sample`), from
the project's root, which holds the project's test tools (tests.support):

    PYTHONPATH=. python examples/make_sample.py [out_dir]    (default: the folder of this script)

sample.cas.h5
    A 3D case file of 240 cells in three cell zones (10, 11, 12) that hold
    hexahedra, wedges, pyramids, tetrahedra and polyhedra sharing their faces,
    with inlet, outlet and wall face zones, all named and typed.
sample-2d.cas.h5
    A 2D case file of 240 triangles and quadrilaterals in two cell zones
    (10, 11).

Both are written with the project's CFF writer (tests/support/cffwriter.py,
which needs h5py) and then read back with casgrid, which must give every
fixed-shape cell a positive volume (a positive, counter-clockwise area in 2D).
"""

from __future__ import annotations

import pathlib
import sys
from typing import Callable

import numpy as np

import casgrid
from tests.support.cffwriter import write_mesh
from tests.support.meshes import as_polyhedra, hybrid_mesh, mixed_2d

HERE = pathlib.Path(__file__).resolve().parent

INLET, OUTLET, WALL = 5, 6, 7
# The zones' names and the solver's type codes of the face zones.
NAMES = {INLET: "inlet", OUTLET: "outlet", WALL: "wall", 2: "interior", 10: "fluid-a",
         11: "fluid-b", 12: "fluid-c"}
TYPES = {INLET: 10, OUTLET: 5, WALL: 3}      # velocity-inlet, pressure-outlet, wall


def boundary_zone(axis: int) -> Callable[[np.ndarray], np.ndarray]:
    """Face zone of each boundary face from its centroid: inlet at the low
    end of ``axis``, outlet at the high end, wall elsewhere."""
    def zone(centroids: np.ndarray) -> np.ndarray:
        # The ends are jittered: a face is on one when its centroid lies
        # within 2% of the length of the mesh from it.
        c = centroids[:, axis]
        lo, hi = c.min(), c.max()
        near = 0.02 * (hi - lo)
        return np.where(c < lo + near, INLET, np.where(c > hi - near, OUTLET, WALL))
    return zone


def sample_3d(path: pathlib.Path) -> None:
    # 3 x 12 x 2 cubes along y: hexahedra, cubes of pyramids and tetrahedra,
    # cubes of six tetrahedra, cubes of two wedges (20 cells per slab).
    ny = 12
    points, cells = hybrid_mesh(ny, jitter=0.08, seed=7)
    points[:, 1] *= 0.4
    slab = np.array([int(points[c, 1].mean() / 0.4) for _, c in cells])
    cells = as_polyhedra(cells, slab >= ny - 3)          # the last three slabs: polyhedra
    zones = np.where(slab < 4, 10, np.where(slab < 8, 11, 12))
    write_mesh(path, points, cells, cell_zones=zones, interior_zones=[2],
               boundary_zones=boundary_zone(1), seed=1, zone_names=NAMES, zone_types=TYPES)


def sample_2d(path: pathlib.Path) -> None:
    points, cells = mixed_2d(16, 10, spacing=0.1, jitter=0.1, seed=3)
    x = np.array([points[c, 0].mean() for _, c in cells])
    write_mesh(path, points, cells, cell_zones=np.where(x < 0.8, 10, 11), interior_zones=[2],
               boundary_zones=boundary_zone(0), seed=1, zone_names=NAMES, zone_types=TYPES)


def fixed_cell_sizes(path: str) -> np.ndarray:
    """Volume (signed area in 2D) of every fixed-shape cell casgrid reads."""
    import pyvista as pv

    mesh = casgrid.read_mesh_data(path)
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    types = mesh["cell_types"]
    fixed = (types != 42) & (types != 0)
    if np.isin(types[fixed], (5, 9)).all():
        xy = mesh["points"][:, :2]
        areas = []
        for i in np.flatnonzero(fixed):
            x, y = xy[grid.get_cell(int(i)).point_ids].T
            areas.append(0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))
        return np.array(areas)
    return np.asarray(grid.compute_cell_sizes(length=False, area=False)["Volume"])[fixed]


def main(out_dir: pathlib.Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, make in (("sample.cas.h5", sample_3d), ("sample-2d.cas.h5", sample_2d)):
        path = out_dir / name
        make(path)
        sizes = fixed_cell_sizes(str(path))
        if not (sizes > 0).all():
            sys.exit(f"{path}: {(sizes <= 0).sum()} cells without a positive size")
        print(f"wrote {path} ({path.stat().st_size // 1024} KB, "
              f"smallest cell size {sizes.min():.3g})")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE)
