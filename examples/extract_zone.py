"""Extract the cells of one cell zone of a Fluent CFF mesh.

    python examples/extract_zone.py [path [zone]]
    (default: the sample mesh next to this script and its first zone)
"""

from __future__ import annotations

import pathlib
import sys

import numpy as np
import pyvista as pv

import casgrid


def extract_zone(path: str, zone: int | None = None) -> pv.UnstructuredGrid:
    """The cells of ``zone`` (default: the lowest zone id) as a new grid."""
    mesh = casgrid.read_mesh_data(path)
    zones = mesh["cell_zones"]
    if zone is None:
        zone = int(zones.min())
    if zone not in zones:
        raise ValueError(f"{path} has no cell zone {zone}; its zones: {np.unique(zones).tolist()}")
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    return grid.extract_cells(np.flatnonzero(zones == zone).tolist())


if __name__ == "__main__":
    here = pathlib.Path(__file__).parent
    source = sys.argv[1] if len(sys.argv) > 1 else str(here / "sample.cas.h5")
    try:
        part = extract_zone(source, int(sys.argv[2]) if len(sys.argv) > 2 else None)
    except ValueError as error:
        sys.exit(str(error))
    bounds = np.round(part.bounds, 4).tolist()
    print(f"\n{part.n_cells} cells on {part.n_points} points, bounds {bounds}")
