"""Convert a Fluent CFF mesh to a VTK .vtu file, with the cell zones as cell data
==============================================================================

    python examples/save_vtu.py [path [out.vtu]]
    (default: the sample mesh next to this script, written to sample.vtu)
"""

from __future__ import annotations

import pathlib
import sys

import pyvista as pv

import casgrid


def save_vtu(path: str, vtu: str) -> None:
    # casgrid.read_pyvista_mesh(path).save(vtu) does the same without the zones.
    mesh = casgrid.read_mesh_data(path)
    grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
    grid.cell_data["zone"] = mesh["cell_zones"]
    grid.save(vtu)


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    target = sys.argv[2] if len(sys.argv) > 2 else "sample.vtu"
    save_vtu(source, target)
    print(f"wrote {target}")
