"""Read a Fluent CFF file and print a one-screen summary of its mesh
=================================================================

    python examples/demo.py [path [shapes.png]]
    (default: the sample mesh next to this script; with a PNG, a bar chart
    of its cells per shape and zone too)
"""

import pathlib
import sys

import numpy as np

import casgrid

SHAPES = {0: "empty", 5: "triangle", 9: "quadrilateral", 10: "tetrahedron",
          12: "hexahedron", 13: "wedge", 14: "pyramid", 42: "polyhedron"}


def summary(path: str) -> str:
    mesh = casgrid.read_mesh_data(path)
    points, types, zones = mesh["points"], mesh["cell_types"], mesh["cell_zones"]
    lines = [f"File:   {path}",
             f"Points: {len(points)}",
             f"Cells:  {len(types)}"]
    for code, count in zip(*np.unique(types, return_counts=True)):
        lines.append(f"  {SHAPES.get(int(code), str(code)):<14} {count}")
    ids, counts = np.unique(zones, return_counts=True)
    lines.append("Zones:  " + ", ".join(f"{z} ({n} cells)" for z, n in zip(ids, counts)))
    if len(points):
        lo, hi = points.min(axis=0), points.max(axis=0)
        lines.append("Bounds: " + "  ".join(f"{a} {l:.4g} .. {h:.4g}" for a, l, h in zip("xyz", lo, hi)))
    # The divergence theorem over each cell's faces (areas in 2D), over the
    # active cells: a refined cell is the sum of its kids.
    geometry = casgrid.read_geometry(path)
    total = geometry["cell_volume"][geometry["cell_active"]].sum()
    lines.append(f"Total size (volume, or area in 2D): {total:.6g}")
    return "\n".join(lines)


def plot_shapes(path: str, png: str) -> None:
    """A bar chart of the cells of each shape in each cell zone, to ``png``."""
    import matplotlib

    matplotlib.use("Agg")  # no screen needed
    import matplotlib.pyplot as plt

    mesh = casgrid.read_mesh_data(path)
    types, zones = mesh["cell_types"], mesh["cell_zones"]
    codes = np.unique(types)
    figure, axes = plt.subplots(figsize=(6.4, 3.6), layout="constrained")
    bottom = np.zeros(len(codes))
    for zone in np.unique(zones):
        counts = np.array([np.count_nonzero((types == code) & (zones == zone)) for code in codes])
        axes.bar([SHAPES.get(int(c), str(c)) for c in codes], counts, bottom=bottom, label=f"zone {zone}")
        bottom += counts
    axes.set_ylabel("cells")
    axes.set_title(pathlib.Path(path).name)
    axes.legend(fontsize="small")
    figure.savefig(png, dpi=120)
    plt.close(figure)


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("sample.cas.h5"))
    print("\n" + summary(source))
    if len(sys.argv) > 2:
        plot_shapes(source, sys.argv[2])
        print(f"wrote {sys.argv[2]}")
