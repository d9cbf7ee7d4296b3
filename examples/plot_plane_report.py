"""Report on a plane cut through a case's cells, and draw the cut off screen
=========================================================================

    python examples/plot_plane_report.py [case.cas.h5 [X,Y,Z NX,NY,NZ [field [out.png]]]]
    (default: the mixing elbow of casgrid.examples cut across its outlet
    pipe, the plane through 0,0.1,0 of normal 0,1,0; field SV_T; the
    picture: plane.png; the data file is the case's companion, case.dat.h5)

Cuts the cells with the plane through X,Y,Z of normal NX,NY,NZ
(casgrid.reports.cut_surface), prints its area, the mass flow through it
and the mass- and area-weighted averages of the field on it
(casgrid.reports.cut_report), and draws the cut in the field's colours
inside the outline of the mesh.
"""

from __future__ import annotations

import os
import pathlib
import sys

if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    # No screen: let VTK render through EGL straight away (it would try X first and warn).
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")

import pyvista as pv  # noqa: E402

import casgrid  # noqa: E402
import casgrid.examples  # noqa: E402
from casgrid import reports  # noqa: E402


def plane_report(case: str, origin: tuple[float, ...], normal: tuple[float, ...], field: str, png: str,
                 size: tuple[int, int] = (800, 560)) -> dict[str, float]:
    """The reports on the plane (printed and returned) and its picture in ``png``."""
    blocks = casgrid.read_pyvista_multiblock(case, data=True)
    cell_zones = blocks["cell_zones"]
    assert isinstance(cell_zones, pv.MultiBlock)
    grids = [b for b in cell_zones if b is not None and b.n_cells]
    cuts = [c for c in (reports.cut_surface(g, plane=(origin, normal)) for g in grids) if c.n_cells]
    cut = cuts[0] if len(cuts) == 1 else pv.merge(cuts)
    found = {
        "area (m^2)": reports.cut_report(cut, "area"),
        "mass-flow-rate (kg/s)": reports.cut_report(cut, "mass-flow-rate"),
        f"mass-weighted-average({field})": reports.cut_report(cut, "mass-weighted-average", field),
        f"area-weighted-average({field})": reports.cut_report(cut, "area-weighted-average", field),
    }
    for name, value in found.items():
        print(f"{name:36} {value:.6g}")

    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    for grid in grids:
        plotter.add_mesh(grid.extract_feature_edges(60), color="grey", line_width=1)
    try:
        unit = casgrid.field_info(field).unit
    except ValueError:   # a field casgrid does not know
        unit = ""
    title = f"{field} ({unit})" if unit else field
    plotter.add_mesh(cut, scalars=field, cmap="coolwarm", show_edges=True, edge_color="black", line_width=0.3,
                     scalar_bar_args={"title": title, "position_x": 0.25, "position_y": 0.04, "width": 0.5,
                                      "height": 0.08, "title_font_size": 18, "label_font_size": 16})
    plotter.camera_position = "xy"
    plotter.camera.azimuth = 20
    plotter.camera.elevation = 55
    plotter.reset_camera()
    plotter.zoom_camera(1.5)
    plotter.screenshot(png)
    plotter.close()
    return found


def _triple(text: str) -> tuple[float, ...]:
    values = tuple(float(x) for x in text.split(","))
    if len(values) != 3:
        sys.exit(f"{text!r} is not three numbers X,Y,Z")
    return values


if __name__ == "__main__":
    if len(sys.argv) == 3:
        sys.exit(__doc__)
    source = sys.argv[1] if len(sys.argv) > 1 else casgrid.examples.mixing_elbow().case
    origin, normal = (_triple(sys.argv[2]), _triple(sys.argv[3])) if len(sys.argv) > 3 else ((0, 0.1, 0), (0, 1, 0))
    name = sys.argv[4] if len(sys.argv) > 4 else "SV_T"
    target = sys.argv[5] if len(sys.argv) > 5 else "plane.png"
    plane_report(source, origin, normal, name, target)
    print(f"wrote {pathlib.Path(target)}")
