"""Plot one cell field over the time steps of a transient run to a PNG
===================================================================

    python examples/plot_series.py [case.cas.h5 [field [out.png]]]
    (default: casgrid.examples' series of the mixing elbow, SV_T, written to
    series.png)

The time steps are the case's data files: those beside it that name it in
their settings, in flow-time order. For each step only that field is read,
and its mean over the cells, weighted by their volumes (areas in 2D), is
printed and plotted over the flow time.
"""

from __future__ import annotations

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # no screen needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import casgrid  # noqa: E402
import casgrid.examples  # noqa: E402


def _unit(field: str) -> str:
    """" (K)" for a field whose unit casgrid knows, "" otherwise."""
    try:
        unit = casgrid.field_info(field).unit
    except KeyError:
        return ""
    return f" ({unit})" if unit else ""


def series_means(case: str, field: str) -> tuple[list[float], list[float]]:
    """The flow times of the case's data files and the mean of ``field`` at each."""
    reader = casgrid.CaseReader(case)
    reader.disable_all_cell_arrays()
    reader.disable_all_face_arrays()
    reader.enable_cell_array(field)
    sizes: dict[str, np.ndarray] = {}
    means = []
    for step in range(reader.number_time_points):
        reader.set_active_time_point(step)
        blocks = reader.read()
        total = weight = 0.0
        for name, block in zip(blocks["cell_zones"].keys(), blocks["cell_zones"]):
            if name not in sizes:  # the same cells at every step
                cell_sizes = block.compute_cell_sizes(length=False)
                volume = cell_sizes.cell_data["Volume"]
                sizes[name] = volume if volume.any() else cell_sizes.cell_data["Area"]
            values = np.asarray(block.cell_data[field])
            if values.ndim == 2:  # a vector: its magnitude
                values = np.linalg.norm(values, axis=1)
            known = ~np.isnan(values)
            total += float(np.sum(values[known] * sizes[name][known]))
            weight += float(np.sum(sizes[name][known]))
        means.append(total / weight)
    return reader.time_values, means


def plot_series(case: str, field: str, png: str) -> None:
    times, means = series_means(case, field)
    for t, m in zip(times, means):
        print(f"{t:.6g} {m:.9g}")
    figure, axes = plt.subplots(figsize=(6, 3.5))
    axes.plot(times, means, marker="o")
    axes.set_xlabel("flow time (s)")
    axes.set_ylabel(f"mean {field}{_unit(field)}")
    axes.set_title(pathlib.Path(case).name)
    figure.tight_layout()
    figure.savefig(png, dpi=100)
    plt.close(figure)


if __name__ == "__main__":
    source = sys.argv[1] if len(sys.argv) > 1 else casgrid.examples.mixing_elbow_series().case
    name = sys.argv[2] if len(sys.argv) > 2 else "SV_T"
    target = sys.argv[3] if len(sys.argv) > 3 else "series.png"
    plot_series(source, name, target)
    print(f"wrote {pathlib.Path(target)}")
