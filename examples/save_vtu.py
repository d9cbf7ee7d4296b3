"""Convert a Fluent CFF mesh to a VTK .vtu file, with the cell zones as cell data
==============================================================================

    python examples/save_vtu.py [path [out.vtu [out.png]]]
    (default: the sample mesh next to this script, written to sample.vtu;
    with a PNG, the written file read back and drawn by its zones)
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


def save_vtu(path: str, vtu: str) -> None:
    # casgrid.read_pyvista_mesh(path).save(vtu) does the same without the zones.
    mesh = casgrid.read_mesh_data(path)
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    grid.cell_data["zone"] = mesh["cell_zones"]
    grid.save(vtu)


def plot_vtu(vtu: str, png: str, size: tuple[int, int] = (800, 500)) -> None:
    """Draws the .vtu file (VTK's own format, read by VTK) coloured by its "zone" to ``png``."""
    grid = pv.read(vtu)
    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(grid, scalars="zone", categories=True, cmap="tab10", show_edges=True,
                     scalar_bar_args={"title": "cell zone", "n_labels": len(set(grid.cell_data["zone"])),
                                       "fmt": "%.0f"})
    plotter.view_isometric()
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    target = sys.argv[2] if len(sys.argv) > 2 else "sample.vtu"
    save_vtu(source, target)
    print(f"wrote {target}")
    if len(sys.argv) > 3:
        plot_vtu(target, sys.argv[3])
        print(f"wrote {sys.argv[3]}")
