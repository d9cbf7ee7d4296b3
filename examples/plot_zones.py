"""Render a Fluent CFF mesh off screen to a PNG, one colour per cell zone
======================================================================

    python examples/plot_zones.py [path [out.png]]
    (default: the sample mesh next to this script, written to zones.png)
"""

from __future__ import annotations

import os
import pathlib
import sys

import numpy as np

if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    # No screen: let VTK render through EGL straight away (it would try X first and warn).
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")

import pyvista as pv  # noqa: E402

import casgrid  # noqa: E402

COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple",
           "tab:brown", "tab:pink", "tab:gray", "tab:olive", "tab:cyan"]


def plot_zones(path: str, png: str, size: tuple[int, int] = (800, 480)) -> None:
    """Write a picture of the mesh at ``path`` to ``png``, ``size`` pixels wide and high."""
    mesh = casgrid.read_mesh_data(path)
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    grid.cell_data["zone"] = mesh["cell_zones"]

    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    zones = np.unique(mesh["cell_zones"])
    for i, zone in enumerate(zones.tolist()):
        part = grid.extract_values(zone, scalars="zone", preference="cell")
        plotter.add_mesh(part, color=COLOURS[i % len(COLOURS)], show_edges=True,
                         edge_color="black", edge_opacity=0.35, label=f"zone {zone}")
    plotter.renderer.add_legend(bcolor="white", face="rectangle", size=(0.2, 0.2),
                                loc="upper right")
    # Look down on a 2D mesh, obliquely from above on a 3D one.
    flat = np.ptp(mesh["points"][:, 2]) == 0
    plotter.camera.focal_point = grid.center
    plotter.camera.position = np.add(grid.center, (0, 0, 1) if flat else (1, -1.2, 2)).tolist()
    plotter.camera.up = (0, 1, 0) if flat else (0, 0, 1)
    plotter.renderer.reset_camera()
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    target = sys.argv[2] if len(sys.argv) > 2 else "zones.png"
    plot_zones(source, target)
    print(f"wrote {target}")
