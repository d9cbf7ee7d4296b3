"""Print the zone table of a Fluent CFF file and render its walls off screen
=========================================================================

    python examples/boundary_zones.py [path [out.png [kind ...]]]
    (default: the sample mesh next to this script, its walls, to walls.png;
    the kind "boundary" draws every zone but the interior ones)

The zones are picked by name from ``casgrid.read_zones`` and read as surfaces
of their own with ``casgrid.read_pyvista_multiblock``; each is coloured by its
kind (wall, velocity-inlet, pressure-outlet, ...).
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

#: colour of each zone kind; other kinds are drawn in tab:purple
KIND_COLOURS = {"wall": "lightgray", "velocity-inlet": "tab:blue", "pressure-inlet": "tab:cyan",
                "mass-flow-inlet": "tab:cyan", "pressure-outlet": "tab:red", "outflow": "tab:orange",
                "symmetry": "tab:green"}


def zone_table(path: str) -> str:
    """The zones of a file, one line each: group, id, name, kind and id range."""
    zones = casgrid.read_zones(path)
    lines = [f"{'zone':6} {'id':>5}  {'name':24} {'kind':18} ids"]
    for group, table in (("cell", zones["cell_zones"]), ("face", zones["face_zones"]), ("node", zones["node_zones"])):
        for z in table:
            kind = z["kind"] or ("-" if z["type"] is None else f"type {z['type']}")
            lines.append(f"{group:6} {z['id']:>5}  {z['name']:24} {kind:18} {z['first']}..{z['last']}")
    if zones["units"]:
        lines.append(f"units: {zones['units']}")
    return "\n".join(lines)


def plot_boundary(path: str, png: str, kinds: tuple[str, ...] = ("wall",),
                  size: tuple[int, int] = (800, 480)) -> list[str]:
    """Render the face zones of the given kinds ("boundary": every zone but
    the interior ones) to ``png``; returns the names of the zones drawn."""
    faces = casgrid.read_zones(path)["face_zones"]
    wanted = [z["name"] for z in faces
              if (z["kind"] != "interior" if "boundary" in kinds else z["kind"] in kinds)]
    if not wanted:
        raise ValueError(f"{path} has no face zone of kind {', '.join(kinds)}")
    blocks = casgrid.read_pyvista_multiblock(path, zones=wanted)["face_zones"]
    assert isinstance(blocks, pv.MultiBlock)

    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    shown = set()
    for name in blocks.keys():
        surface = blocks[name]
        assert isinstance(surface, pv.PolyData)
        kind = str(surface.field_data["zone_kind"][0]) or "other"
        plotter.add_mesh(surface, color=KIND_COLOURS.get(kind, "tab:purple"), show_edges=True,
                         edge_color="black", edge_opacity=0.25, line_width=3,
                         label=kind if kind not in shown else None)
        shown.add(kind)
    plotter.renderer.add_legend(bcolor="white", face="rectangle", size=(0.25, 0.2), loc="upper right")
    bounds = np.array(blocks.bounds).reshape(3, 2)
    centre = bounds.mean(axis=1)
    flat = bounds[2, 1] == bounds[2, 0]
    # Look down on a 2D mesh, obliquely from above on a 3D one.
    plotter.camera.focal_point = centre.tolist()
    plotter.camera.position = np.add(centre, (0, 0, 1) if flat else (-1, 0.9, 1.4)).tolist()
    plotter.camera.up = (0, 1, 0) if flat else (0, 0, 1)
    plotter.renderer.reset_camera()
    plotter.screenshot(png)
    plotter.close()
    return list(blocks.keys())


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    target = sys.argv[2] if len(sys.argv) > 2 else "walls.png"
    print(zone_table(source))
    try:
        drawn = plot_boundary(source, target, tuple(sys.argv[3:]) or ("wall",))
    except ValueError as error:
        sys.exit(str(error))
    print(f"wrote {target}: {', '.join(drawn)}")
