"""``casgrid residuals PATH [--plot OUT.png] [--csv]``: a data file's residual
histories against the case's convergence criteria."""

from __future__ import annotations

import argparse
import csv
from pathlib import Path
from typing import Any

from ._common import Failure


def add_parser(commands: Any) -> None:
    p = commands.add_parser("residuals", help="the residual histories of a data file",
                            description="Of a data file: each equation's scaled residual at the last "
                            "iteration, its convergence criterion (from the case the data file names) and "
                            "the first iteration below it, and the iteration at which all were below.")
    p.add_argument("path", metavar="PATH", help="a .dat.h5 file")
    p.add_argument("--case", metavar="CASE", help="the case whose criteria apply (default: the case the "
                   "data file names, beside it)")
    p.add_argument("--plot", metavar="OUT", help="draw the scaled residuals (log scale) with the criteria into "
                   "OUT (a .png, .svg or .pdf; needs matplotlib)")
    p.add_argument("--csv", action="store_true", help="write the scaled and raw residuals by iteration as CSV")


def run(args: argparse.Namespace, out: Any) -> None:
    from ..residuals import read_residuals

    try:
        ds = read_residuals(args.path, case=args.case)
    except ImportError as missing:
        raise Failure(f"casgrid residuals needs xarray ({missing})") from None
    if ds.sizes["iteration"] == 0:
        raise Failure(f"{args.path} holds no residual histories")
    if args.csv:
        names = list(ds.data_vars)
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["iteration", *names])
        for i, iteration in enumerate(ds["iteration"].values):
            writer.writerow([int(iteration), *(f"{ds[n].values[i]:.10g}" for n in names)])
    else:
        summary(ds, args.path, out)
    if args.plot:
        plot(ds, Path(args.plot))
        if not args.csv:
            print(f"  plot: {args.plot}", file=out)


def _scaled(ds: Any) -> list[str]:
    return [n for n in ds.data_vars if not n.endswith("_raw")]


def summary(ds: Any, path: str, out: Any) -> None:
    iterations = ds["iteration"].values
    print(f"{path}: {iterations.size} iterations, {int(iterations[0])} to {int(iterations[-1])}", file=out)
    print(f"  {'equation':16} {'last scaled':>12} {'criterion':>10}  first below", file=out)
    for name in _scaled(ds):
        values = ds[name].values
        criterion = ds[name].attrs.get("convergence_criterion")
        first = "-"
        if criterion is not None:
            below = (values < criterion).nonzero()[0]
            first = str(int(iterations[below[0]])) if below.size else "never"
        shown = "-" if criterion is None else f"{criterion:g}"
        print(f"  {name:16} {values[-1]:12.4e} {shown:>10}  {first}", file=out)
    at = ds.attrs.get("converged_at")
    if any("convergence_criterion" in ds[n].attrs for n in _scaled(ds)):
        print(f"  all below their criteria: {'from iteration ' + str(at) if at is not None else 'never'}",
              file=out)
    else:
        print("  criteria: none (the case is not beside the data file; give --case)", file=out)


def plot(ds: Any, target: Path) -> None:
    """The scaled residuals on a log scale, each criterion a dashed line in its colour."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError as missing:
        raise Failure(f"--plot needs matplotlib ({missing})") from None
    figure, axes = plt.subplots(figsize=(7, 4.2), dpi=110)
    iterations = ds["iteration"].values
    for name in _scaled(ds):
        (line,) = axes.semilogy(iterations, ds[name].values, label=name, linewidth=1.2)
        criterion = ds[name].attrs.get("convergence_criterion")
        if criterion is not None:
            axes.axhline(criterion, color=line.get_color(), linestyle="--", linewidth=0.8)
    at = ds.attrs.get("converged_at")
    if at is not None:
        axes.axvline(at, color="0.4", linestyle=":", linewidth=0.8)
    axes.set_xlabel("iteration")
    axes.set_ylabel("scaled residual")
    axes.set_title(f"{Path(ds.attrs.get('source', '')).name}: residuals (dashed: criteria)")
    axes.legend(fontsize=8, ncol=2)
    axes.grid(True, which="both", alpha=0.25)
    figure.tight_layout()
    figure.savefig(target)
    plt.close(figure)
