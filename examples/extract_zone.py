"""Extract the cells of one cell zone of a Fluent CFF mesh
=======================================================

    python examples/extract_zone.py [path [zone]]
    (default: the sample mesh next to this script and its first zone; the
    zone is given by its id or its name)
"""

from __future__ import annotations

import pathlib
import sys

import numpy as np
import pyvista as pv

import casgrid


def zone_id(path: str, zone: int | str) -> int:
    """The id of the cell zone ``zone`` (an id, or a name as read_zones gives it)."""
    if isinstance(zone, int):
        return zone
    if zone.lstrip("-").isdigit():
        return int(zone)
    tables = casgrid.read_zones(path)["cells"]
    for table in tables:
        if table["name"] == zone:
            return table["id"]
    names = [f"{t['name']} ({t['id']})" for t in tables]
    raise ValueError(f"{path} has no cell zone named {zone!r}; its zones: {', '.join(names)}")


def extract_zone(path: str, zone: int | str | None = None) -> pv.UnstructuredGrid:
    """The cells of ``zone`` (its id or name; default: the lowest zone id) as a new grid."""
    mesh = casgrid.read_mesh_data(path)
    zones = mesh["cell_zones"]
    wanted = int(zones.min()) if zone is None else zone_id(path, zone)
    if wanted not in zones:
        raise ValueError(f"{path} has no cell zone {wanted}; its zones: {np.unique(zones).tolist()}")
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    return grid.extract_cells(np.flatnonzero(zones == wanted).tolist())


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    try:
        part = extract_zone(source, sys.argv[2] if len(sys.argv) > 2 else None)
    except ValueError as error:
        sys.exit(str(error))
    bounds = np.round(part.bounds, 4).tolist()
    print(f"\n{part.n_cells} cells on {part.n_points} points, bounds {bounds}")
