"""Render a cell field of a Fluent case and its data file off screen to a PNG
==========================================================================

    python examples/plot_solution.py [case.cas.h5 [field [out.png]]]
    (default: the mixing elbow of casgrid.examples, SV_T, the temperature,
    written to solution.png; the data file is the case's companion,
    case.dat.h5)

The field is drawn on the boundary of the mesh, each face in the colour of
its cell, seen from the side where the mesh is flattest (the symmetry plane
of a half model).
"""

from __future__ import annotations

import os
import pathlib
import sys
from collections.abc import Sequence

import numpy as np

if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    # No screen: let VTK render through EGL straight away (it would try X first and warn).
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")

import pyvista as pv  # noqa: E402

import casgrid  # noqa: E402
import casgrid.examples  # noqa: E402

TITLES = {"SV_T": "temperature (K)", "SV_P": "static pressure (Pa)", "SV_DENSITY": "density (kg/m3)"}


def plot_solution(case: str, field: str, png: str, size: tuple[int, int] = (800, 560)) -> None:
    """Write a picture of the cell field ``field`` of ``case`` to ``png``."""
    grid = casgrid.read_pyvista_mesh(case)
    values = casgrid.read_cell_data(case, fields=[field])[field]
    if values.ndim == 2:  # a vector: its magnitude
        values = np.linalg.norm(values, axis=1)
    grid.cell_data[field] = values
    try:
        surface = grid.extract_surface(algorithm="dataset_surface")
    except TypeError:  # a PyVista before the choice of algorithm
        surface = grid.extract_surface()

    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(surface, scalars=field, cmap="coolwarm", show_edges=False,
                     scalar_bar_args={"title": TITLES.get(field, field), "position_x": 0.25,
                                      "position_y": 0.04, "width": 0.5, "height": 0.08})
    face_flattest_side(plotter, grid.bounds)
    plotter.screenshot(png)
    plotter.close()


def face_flattest_side(plotter: pv.Plotter, bounds: Sequence[float]) -> None:
    """Look along the axis on which the bounds are thinnest, at the side with its smallest values."""
    box = np.reshape(np.asarray(bounds, dtype=float), (3, 2))
    centre = box.mean(axis=1)
    axis = int(np.argmin(box[:, 1] - box[:, 0]))
    direction = np.zeros(3)
    direction[axis] = -1.0
    plotter.camera.focal_point = centre.tolist()
    plotter.camera.position = (centre + direction).tolist()
    plotter.camera.up = (0, 1, 0) if axis == 2 else (0, 0, 1)
    plotter.renderer.reset_camera()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else casgrid.examples.mixing_elbow().case
    name = sys.argv[2] if len(sys.argv) > 2 else "SV_T"
    target = sys.argv[3] if len(sys.argv) > 3 else "solution.png"
    plot_solution(source, name, target)
    print(f"wrote {pathlib.Path(target)}")
