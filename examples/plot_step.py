"""Render one time step of a run, opened with pv.read, off screen to a PNG
=======================================================================

    python examples/plot_step.py [data.dat.h5 [field [out.png]]]
    (default: the third step of casgrid.examples' series of the mixing elbow,
    velocity, written to step.png)

pv.read opens a data file through casgrid's reader: the case that the data
file names, with that file's fields. The boundary zones that hold the face
field are drawn in its colours (a vector by its magnitude), the others in
grey, seen from the side where the mesh is flattest (the symmetry plane of
a half model), with the step's flow time in the title.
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
from plot_solution import face_flattest_side  # noqa: E402  (beside this script)


def _unit(field: str) -> str:
    """" (m/s)" for a field whose unit casgrid knows ("velocity" that of its
    components), "" otherwise."""
    try:
        unit = casgrid.field_info("SV_U" if field == "velocity" else field).unit
    except KeyError:
        return ""
    return f" ({unit})" if unit else ""


def plot_step(data: str, field: str, png: str, size: tuple[int, int] = (800, 560)) -> None:
    # .h5 files must reach casgrid's reader and no other.
    readers = [r.handler for r in pv.registered_readers() if r.extension == ".h5"]
    assert readers == [casgrid.CaseReader], readers
    blocks = pv.read(data, cls=pv.MultiBlock)
    faces = blocks["face_zones"]
    assert isinstance(faces, pv.MultiBlock)
    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    time = None
    for block in faces:
        assert isinstance(block, pv.PolyData)
        time = block.field_data["flow_time"][0]
        values = np.asarray(block.cell_data[field]) if field in block.cell_data else None
        if values is not None and values.ndim == 2:
            values = np.linalg.norm(values, axis=1)
        if values is None or np.isnan(values).all():
            plotter.add_mesh(block.copy(), color="lightgrey")
        else:
            surface = block.copy()
            surface.cell_data[f"|{field}|"] = values
            plotter.add_mesh(surface, scalars=f"|{field}|", cmap="viridis",
                             scalar_bar_args={"title": f"{field}{_unit(field)} at flow time {time:g} s",
                                              "position_x": 0.25, "position_y": 0.04, "width": 0.5, "height": 0.08})
    face_flattest_side(plotter, blocks.bounds)
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else casgrid.examples.mixing_elbow_series().data[2]
    name = sys.argv[2] if len(sys.argv) > 2 else "velocity"
    target = sys.argv[3] if len(sys.argv) > 3 else "step.png"
    plot_step(source, name, target)
    print(f"wrote {pathlib.Path(target)}")
