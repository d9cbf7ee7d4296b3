"""Draw a field's node values on the symmetry plane of a Fluent case off screen
==============================================================================

A smooth contour of the node values.

    python examples/plot_node_values.py [case.cas.h5 [field [out.png]]]
    (default: the mixing elbow of casgrid.examples, SV_T, the temperature,
    written to node_values.png; the data file is the case's companion,
    case.dat.h5)

The case is read with ``point_data=True``: each node takes the average of the
cells around it, weighted by inverse distance to their centroids, and a node
on a boundary takes the mean of its boundary faces' values (casgrid.nodes).
The picture shows the symmetry zone (the first face zone of kind
"symmetry") with the node values interpolated across each face, and
isolines over them.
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
import casgrid.examples  # noqa: E402

TITLES = {"SV_T": "temperature (K)", "SV_P": "static pressure (Pa)"}


def plot_node_values(case: str, field: str, png: str, size: tuple[int, int] = (800, 600)) -> None:
    """Write a contour of the node values of ``field`` on the symmetry plane to ``png``."""
    blocks = casgrid.read_pyvista_multiblock(case, data=True, fields=[field], point_data=True)
    faces = blocks["face_zones"]
    assert isinstance(faces, pv.MultiBlock)
    plane = next(b for b in faces if isinstance(b, pv.PolyData) and b.field_data["zone_kind"][0] == "symmetry")
    values = plane.point_data[field]
    if values.ndim == 2:  # a vector: its magnitude
        plane.point_data[field] = np.linalg.norm(values, axis=1)
    plane.set_active_scalars(field, preference="point")
    lines = plane.contour(isosurfaces=12, scalars=field)

    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(plane, scalars=field, preference="point", cmap="coolwarm", show_edges=False,
                     scalar_bar_args={"title": TITLES.get(field, field) + ", node values", "position_x": 0.2,
                                      "position_y": 0.04, "width": 0.6, "height": 0.08})
    plotter.add_mesh(lines, color="black", line_width=1)
    plotter.camera_position = "xy"
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else casgrid.examples.mixing_elbow().case
    name = sys.argv[2] if len(sys.argv) > 2 else "SV_T"
    target = sys.argv[3] if len(sys.argv) > 3 else "node_values.png"
    plot_node_values(source, name, target)
    print(f"wrote {pathlib.Path(target)}")
