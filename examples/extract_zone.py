"""Extract the cells of one cell zone of a Fluent CFF mesh
=======================================================

    python examples/extract_zone.py [path [zone [out.png]]]
    (default: the sample mesh next to this script and its first zone; the
    zone is given by its id or its name; with a PNG, the zone drawn in the
    outline of the whole mesh)
"""

from __future__ import annotations

import pathlib
import sys

import os

import numpy as np

if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    # No screen: let VTK render through EGL straight away (it would try X first and warn).
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")

import pyvista as pv  # noqa: E402

import casgrid  # noqa: E402


def zone_id(path: str, zone: int | str) -> int:
    """The id of the cell zone ``zone`` (an id, or a name as read_zones gives it)."""
    if isinstance(zone, int):
        return zone
    if zone.lstrip("-").isdigit():
        return int(zone)
    tables = casgrid.read_zones(path)["cell_zones"]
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


def plot_zone(path: str, part: pv.UnstructuredGrid, png: str, size: tuple[int, int] = (800, 500)) -> None:
    """Draws the cells of ``part`` inside the outline of the mesh of ``path`` to ``png``."""
    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(casgrid.read_pyvista_mesh(path).outline(), color="black")
    plotter.add_mesh(part, color="tab:orange", show_edges=True)
    plotter.view_isometric()
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    try:
        part = extract_zone(source, sys.argv[2] if len(sys.argv) > 2 else None)
    except ValueError as error:
        sys.exit(str(error))
    bounds = np.round(part.bounds, 4).tolist()
    print(f"\n{part.n_cells} cells on {part.n_points} points, bounds {bounds}")
    if len(sys.argv) > 3:
        plot_zone(source, part, sys.argv[3])
        print(f"wrote {sys.argv[3]}")
