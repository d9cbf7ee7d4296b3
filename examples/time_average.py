"""Time average of a cell field over a series of data files of one case, with Dask
===============================================================================

    python examples/time_average.py [case.cas.h5 [run-0100.dat.h5 run-0200.dat.h5 ...]] \\
        [--field SV_T] [--out mean.vtu] [--png mean.png] [--workers 4] [--address tcp://scheduler:8786]

(default: casgrid.examples' series of the mixing elbow; without data files,
the case's series)

The files open as one lazy xarray dataset on the engine "casgrid" (each
file opened, and its field read, on a worker; only the field asked for),
and the weighted sum over time runs on the cluster, so only the mean comes
back. The mean is weighted by the flow time each file stands for
(the trapezoid rule over the files' flow times), or equal for all files when
their flow times do not tell a time span (a steady run, a sweep), as
casgrid.reports.time_weights gives them (casgrid.open_series and
``ds.casgrid.time_mean()`` do all this for a case's series). It is
written as a .vtu with the case's mesh, the field as cell data
"<field>_mean" (cells that a file gives no value stay NaN).

By default the script starts a local cluster of worker processes; with
--address it runs on any Dask cluster whose workers can read the files.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from typing import Sequence

import numpy as np
import numpy.typing as npt
import xarray as xr
from dask.distributed import Client, LocalCluster

if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    # No screen: let VTK render through EGL straight away (it would try X first and warn).
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")

import pyvista as pv  # noqa: E402

import casgrid  # noqa: E402
import casgrid.examples  # noqa: E402
import casgrid.series  # noqa: E402
from casgrid.reports import time_weights  # noqa: E402


def time_average(client: Client, case: str, files: Sequence[str], field: str) -> npt.NDArray[np.float64]:
    """The weighted mean over the files, computed on the client's cluster."""
    series = xr.open_mfdataset(files, engine="casgrid", case=case, combine="nested",
                               concat_dim="time", coords=["time_step"], compat="override",
                               parallel=True)
    times = [None if math.isnan(t) else float(t) for t in series.time.values]
    w = xr.DataArray(time_weights(times), dims="time")
    mean = (series[field] * w).sum("time", skipna=False) / w.sum()
    result: npt.NDArray[np.float64] = client.compute(mean.data).result()
    return result


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", nargs="?", help="the case (default: casgrid.examples' series of the mixing elbow)")
    parser.add_argument("data", nargs="*", help="the data files of the series (default: the case's series)")
    parser.add_argument("--field", default="SV_T")
    parser.add_argument("--out", default="mean.vtu")
    parser.add_argument("--png", help="a picture of the mean on the boundary of the mesh")
    parser.add_argument("--workers", type=int, default=4, help="workers of the local cluster")
    parser.add_argument("--address", help="the scheduler of a running Dask cluster")
    args = parser.parse_args(argv)
    if args.case is None:
        args.case, args.data = casgrid.examples.mixing_elbow_series()
    elif not args.data:
        args.data = [str(step.path) for step in casgrid.series.find_series(args.case)]

    if args.address:
        with Client(args.address) as client:
            mean = time_average(client, args.case, args.data, args.field)
    else:
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            mean = time_average(client, args.case, args.data, args.field)
    grid = casgrid.read_pyvista_mesh(args.case)
    grid.cell_data[f"{args.field}_mean"] = mean
    grid.save(args.out)
    print(f"wrote {args.out}: the mean of {args.field} over {len(args.data)} files")
    if args.png:
        plot_mean(grid, f"{args.field}_mean", args.png)
        print(f"wrote {args.png}")


def plot_mean(grid: pv.UnstructuredGrid, name: str, png: str, size: tuple[int, int] = (800, 560)) -> None:
    """Draws the cell field ``name`` on the boundary of ``grid`` to ``png``."""
    try:
        unit = casgrid.field_info(name.removesuffix("_mean")).unit
    except KeyError:
        unit = None
    plotter = pv.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(grid.extract_surface(), scalars=name, cmap="coolwarm",
                     scalar_bar_args={"title": f"time mean of {name.removesuffix('_mean')}" + (f" ({unit})" if unit else ""),
                                      "position_x": 0.25, "position_y": 0.04, "width": 0.5, "height": 0.08})
    plotter.view_xy(negative=True)   # the symmetry plane of a half model at the lowest z
    plotter.screenshot(png)
    plotter.close()


if __name__ == "__main__":
    main()
