"""Benchmarks of casgrid's readers: large meshes, solution data, a series
through xarray, hostile files.

    python -m bench                         # every mesh, 3 rounds each
    python -m bench --targets               # the meshes of the targets alone
    python -m bench --quick                 # small meshes, a smoke run
    python -m bench --only hex2m --repeat 3
    python -m bench --solution              # the solution data instead
    python -m bench --series                # a series through xarray instead
    python -m bench --hostile               # hostile files instead
    python -m bench --partitions            # one case read in parts, on Dask
    python -m bench --large                 # 30 M cells in 16 parts on 4 Dask workers
    PYTHONPATH=/path/to/build python -m bench   # measure another build

Run from the project root (the benchmark files are written with the
project's writer, tests/support/). The files are written once into
bench/data/ and reused by later runs. A run at full size that measures
every mesh of the targets (the default, or --targets) writes its report to
bench/results.md, --solution and --series at full size
to bench/results-solution.md and bench/results-series.md, --large to
bench/results-large.md (its 3 GB mesh is written only when asked); other runs to
bench/data/last-*.md (or --output), with the figures behind each report in
a .json file of the same name in bench/data/.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from bench import hostile, large, meshes, partitions, series, solution
from bench.cache import MESHES, ROOT
from bench.report import machine_line


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="python -m bench", description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small meshes, for a smoke run")
    ap.add_argument("--only", action="append", metavar="NAME", choices=list(MESHES),
                    help=f"measure only this mesh (repeatable): {', '.join(MESHES)}")
    ap.add_argument("--targets", action="store_true",
                    help="measure only the meshes of the targets: "
                         f"{', '.join(meshes.TARGET_MESHES)} (and the real files)")
    ap.add_argument("--repeat", type=int, default=3, metavar="N", help="rounds per mesh (default 3)")
    ap.add_argument("--budget", type=float, default=150.0, metavar="S",
                    help="no new round of a mesh once its rounds would pass S seconds "
                         "(default 150; at least one round is run)")
    ap.add_argument("--jobs", type=int, default=None,
                    help="files written at once (default: one per core, at most 4, fewer "
                         "when memory is short)")
    ap.add_argument("--generate-only", action="store_true", help="write the files and stop")
    ap.add_argument("--solution", action="store_true",
                    help="measure the solution data (read_cell_data, the Dask example) instead of the meshes")
    ap.add_argument("--series", action="store_true",
                    help="measure a series of data files through xarray on Dask (1, 2, 4 workers) instead")
    ap.add_argument("--partitions", action="store_true",
                    help="measure one case read in parts (casgrid.read_partition), on 1 and 4 Dask workers, instead")
    ap.add_argument("--large", action="store_true",
                    help="measure a mesh of 30 M cells (written once, 3 GB) read in 16 parts on 4 Dask workers "
                         "under a memory limit, instead")
    ap.add_argument("--hostile", action="store_true",
                    help="measure what hostile files cost the reader instead (a table, printed)")
    ap.add_argument("--output", type=Path, default=None,
                    help=f"where the report goes (default {meshes.RESULTS.relative_to(ROOT)} for a run at "
                         f"full size of every mesh of the targets, else {meshes.LAST.relative_to(ROOT)})")
    args = ap.parse_args(argv)

    if args.hostile:
        return hostile.main(args)
    t0 = time.perf_counter()
    machine = machine_line()
    print(machine, flush=True)
    if args.solution:
        return solution.main(args, machine, t0, argv)
    if args.series:
        return series.main(args, machine, t0, argv)
    if args.partitions:
        return partitions.main(args, machine, t0, argv)
    if args.large:
        return large.main(args, machine, t0, argv)
    return meshes.main(args, machine, t0, argv)


if __name__ == "__main__":
    sys.exit(main())
