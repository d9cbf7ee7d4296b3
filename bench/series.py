"""The series benchmark (``--series``): 32 data files over the cells of the
hex2m mesh (bench/cache.py's series_files) opened lazily through xarray with
the engine "casgrid" (seconds, and no field read), and the time mean of one
field on a local cluster of 1, 2 and 4 worker processes, with each worker's
peak memory. Its report goes to bench/results-series.md (or
bench/data/last-series.md with --quick).
"""

from __future__ import annotations

import statistics
import time

from bench.cache import DATA, ROOT, series_files, solution_mesh
from bench.measure import measured_module, warm
from bench.report import opening, publish

WORKERS = (1, 2, 4)
RESULTS = ROOT / "bench" / "results-series.md"
LAST = DATA / "last-series.md"


def _open(files: list) -> dict:
    """Opening every file lazily in this process: seconds, and how many
    fields were read meanwhile (none)."""
    import casgrid.xarray_backend as backend
    import xarray as xr

    reads = []
    real = backend.read_cell_data
    backend.read_cell_data = lambda *a, **k: reads.append(a) or real(*a, **k)
    try:
        t = time.perf_counter()
        ds = xr.open_mfdataset(files, engine="casgrid", combine="nested", concat_dim="time",
                               coords=["time_step"], compat="override")
        seconds = time.perf_counter() - t
    finally:
        backend.read_cell_data = real
    return dict(seconds=seconds, fields_read=len(reads), shape=list(ds.SV_T.shape))


def _mean(files: list, workers: int, repeat: int) -> dict:
    """The time mean of SV_T on a local cluster of `workers` processes
    (started and warmed before the clock runs): seconds per run, and every
    worker's peak resident memory against its memory before the runs."""
    import numpy as np
    import xarray as xr
    from dask.distributed import Client, LocalCluster

    def status_mb(entry: str) -> float:
        # VmRSS now, or VmHWM: the peak since the last reset (Linux)
        with open("/proc/self/status") as f:
            line = next(x for x in f if x.startswith(entry + ":"))
        return int(line.split()[1]) / 1024

    def reset_peak() -> float:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return status_mb("VmRSS")

    def peak_mb() -> float:
        return status_mb("VmHWM")

    times = []
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        # the workers' memory with the modules loaded, before any field is read
        warm_up = xr.open_mfdataset(files[:workers], engine="casgrid", combine="nested", concat_dim="time",
                                    coords=["time_step"], compat="override", parallel=True)
        warm_up.SV_P.mean("time").compute()
        # the workers' memory once warm, and their peak from here on
        before = client.run(reset_peak)
        opens = []
        for _ in range(repeat):
            t = time.perf_counter()
            ds = xr.open_mfdataset(files, engine="casgrid", combine="nested", concat_dim="time",
                                   coords=["time_step"], compat="override", parallel=True)
            opened = time.perf_counter()
            mean = ds.SV_T.mean("time").values
            times.append(time.perf_counter() - opened)
            opens.append(opened - t)
        after = client.run(peak_mb)
    if not np.isfinite(mean).all():
        raise SystemExit("the time mean of the series holds NaN")
    return dict(times=times, opens=opens, before_mb=list(before.values()), peak_mb=list(after.values()))


def main(args, machine: str, t0: float, argv) -> int:
    sol = series_files(solution_mesh(args.quick, args.jobs))
    if args.generate_only:
        return 0
    casgrid = measured_module()
    files = sol["files"]
    warm(sol["case"], *files)
    opened = [_open(files) for _ in range(args.repeat)]
    runs = {w: _mean(files, w, max(args.repeat, 3)) for w in WORKERS}
    median = {w: statistics.median(r["times"]) for w, r in runs.items()}
    field_mb = sol["cells"] * 8 / 1e6
    growth = {w: max(p - b for p, b in zip(r["peak_mb"], r["before_mb"])) for w, r in runs.items()}
    speedup = median[WORKERS[0]] / median[WORKERS[-1]]
    suffix = " (quick sizes: only a smoke run)" if args.quick else ""
    report = [
        *opening(machine, casgrid.__file__, argv, t0),
        f"Series: {len(files)} data files of {sol['cells']:,} cells ({sol['mb']:.0f} MB, fields SV_T and "
        f"SV_P, one field {field_mb:.0f} MB in memory).",
        "",
        f"- Opening all of them lazily (xr.open_mfdataset, engine \"casgrid\", in one process): "
        f"{statistics.median(o['seconds'] for o in opened):.2f} s (median of {len(opened)}), "
        f"fields read meanwhile: {max(o['fields_read'] for o in opened)}.",
        "",
        "| workers | open_mfdataset(parallel=True) s | time mean of SV_T s (compute) | runs | speed-up "
        "of the mean | worker memory MB (peak growth during the runs) |",
        "|---|---|---|---|---|---|",
        *[f"| {w} | {statistics.median(runs[w]['opens']):.2f} | {median[w]:.2f} | {len(runs[w]['times'])} "
          f"| {median[WORKERS[0]] / median[w]:.2f} "
          f"| {max(runs[w]['before_mb']):.0f} (+{growth[w]:.0f}) |" for w in WORKERS],
        "",
        "Targets:",
        "",
        f"- the time mean ≥ 3× faster on {WORKERS[-1]} workers than on {WORKERS[0]}: {speedup:.2f}×: "
        f"{'met' if speedup >= 3 else 'NOT met'}{suffix}",
        f"- a worker's peak memory growth bounded by one file's field ({field_mb:.0f} MB), not the series "
        f"({field_mb * len(files):.0f} MB): at most +{max(growth.values()):.0f} MB{suffix}",
    ]
    return publish(report, args.output or (LAST if args.quick else RESULTS),
                   dict(machine=machine, series=sol, opened=opened, runs=runs))
