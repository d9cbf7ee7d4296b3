"""The solution benchmark (``--solution``): a data file of many fields
over the cells of the hex2m mesh (bench/cache.py's solution_files), read by
``casgrid.read_cell_data`` (every field, and one field alone) against the
floor of h5py reading the same datasets; the real elbow's multiblock with
its data, derived quantities and node values (its opens and mesh reads
where the build counts them); and the Dask example
(examples/time_average.py) over a series of data files on a local cluster
of 1 and of 4 worker processes. Its report goes to
bench/results-solution.md (a run at full size) or
bench/data/last-solution.md.
"""

from __future__ import annotations

import os
import statistics
import sys
import time
from pathlib import Path

from bench.cache import DATA, ROOT, solution_files, solution_mesh
from bench.measure import measured_module, timed, warm
from bench.report import opening, publish

DASK_WORKERS = (1, 4)
RESULTS = ROOT / "bench" / "results-solution.md"
LAST = DATA / "last-solution.md"


def read_data_floor(path) -> list:
    """h5py reading every section of every cell field into NumPy arrays."""
    import h5py

    out = []
    with h5py.File(path, "r") as f:
        for g in f["results/1/phase-1/cells"].values():
            if isinstance(g, h5py.Group):
                out.extend(d[()] for d in g.values())
    return out


def _dask_time(files: list, case: str, workers: int, repeat: int) -> list:
    """Seconds the example's time average takes on a local cluster of
    `workers` processes (started before the clock runs, warmed by one run)."""
    from dask.distributed import Client, LocalCluster

    # The workers import the example as the client does.
    examples = str(ROOT / "examples")
    if examples not in sys.path:
        sys.path.insert(0, examples)
    paths = os.environ.get("PYTHONPATH", "").split(os.pathsep)
    if examples not in paths:
        os.environ["PYTHONPATH"] = os.pathsep.join([examples] + [p for p in paths if p])
    import time_average as example

    times = []
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        example.time_average(client, case, files, "SV_T")
        for _ in range(repeat):
            t = time.perf_counter()
            example.time_average(client, case, files, "SV_T")
            times.append(time.perf_counter() - t)
    return times


def measure(sol: dict, repeat: int) -> dict:
    import casgrid

    case, data = sol["case"], sol["data"]
    warm(case, data, *sol["series"])
    fields = lambda d: sum(a.size for a in d.values())  # noqa: E731
    times: dict = {"floor": [], "read_cell_data": [], "one field": [], "a 16th": [], "16 chunks": []}
    sixteenth = [[0, sol["cells"] // 16]]

    opened: dict = {}

    def by_chunks(p):
        # the engine's lazy field (opened once, before the clock) summed over
        # 16 Dask chunks, each read by itself
        import dask

        with dask.config.set(scheduler="synchronous"):
            return opened[p].SV_S00.sum().compute()

    import xarray as xr

    opened[data] = xr.open_dataset(data, engine="casgrid", group="cells", case=case,
                                   chunks={"cell": -(-sol["cells"] // 16)})
    steps = [("floor", read_data_floor), ("read_cell_data", lambda p: casgrid.read_cell_data(case, p)),
             ("one field", lambda p: casgrid.read_cell_data(case, p, fields=["SV_S00"])),
             ("a 16th", lambda p: casgrid.read_cell_data(case, p, fields=["SV_S00"], ranges=sixteenth)),
             ("16 chunks", by_chunks)]
    for r in range(repeat):
        for step, fn in (steps if r % 2 == 0 else steps[::-1]):
            times[step].append(timed(fn, data))
    values = fields(casgrid.read_cell_data(case, data))
    if values != sol["values"]:
        raise SystemExit(f"read_cell_data gave {values} values, the file has {sol['values']}")
    result = {s: statistics.median(v) for s, v in times.items()}
    result["runs"] = repeat
    result["all"] = times
    # Dask on a shared machine varies more from run to run: at least 5 rounds.
    result["dask"] = {w: _dask_time(sol["series"], case, w, max(repeat, 5)) for w in DASK_WORKERS}
    result["elbow"] = measure_elbow(repeat)
    return result


ELBOW = ROOT.parent / "shared" / "cff-samples" / "mixing_elbow.cas.h5"
DERIVED = ["wall_shear_stress", "heat_flux_density", "normal_velocity"]


def measure_elbow(repeat: int) -> dict | None:
    """The real elbow's multiblock with its data, every derived quantity and
    the node values, whole and with one zone: seconds (median of at least 5
    rounds), and, where the build counts them, the library's opens of the
    case file and of the data file and the reads of the mesh in one call."""
    import casgrid

    if not ELBOW.exists():
        return None
    data = ELBOW.with_name("mixing_elbow.dat.h5")
    warm(ELBOW, data)
    counted = hasattr(casgrid._casgrid, "_file_opens")
    out = {}
    for label, zones in (("whole", None), ("outlet", ["outlet"])):
        def read(_path):
            return casgrid.read_pyvista_multiblock(ELBOW, zones=zones, data=True, derived=DERIVED, point_data=True)

        times = [timed(read, ELBOW) for _ in range(max(repeat, 5) + 1)][1:]
        entry: dict = {"s": statistics.median(times)}
        if counted:
            before, reads = casgrid._casgrid._file_opens(), casgrid._casgrid._mesh_reads()
            timed(read, ELBOW)
            after = casgrid._casgrid._file_opens()
            entry["opens"] = [after.get(bytes(p), 0) - before.get(bytes(p), 0) for p in (ELBOW, data)]
            entry["mesh reads"] = casgrid._casgrid._mesh_reads() - reads
        out[label] = entry
    return out


def elbow_lines(e: dict | None) -> list[str]:
    if e is None:
        return ["", f"(The real elbow's multiblock was not measured: {ELBOW} is not here.)"]
    lines = ["", "The real elbow's multiblock with its data, every derived quantity and the node values "
             "(read_pyvista_multiblock(case, data=True, derived=[...], point_data=True), median s; opens of "
             "the case file / the data file and reads of the mesh in one call):", "",
             "| zones | s | opens | mesh reads |", "|---|---|---|---|"]
    for label, entry in e.items():
        opens = "/".join(str(n) for n in entry["opens"]) if "opens" in entry else "not counted"
        lines.append(f"| {label} | {entry['s']:.3f} | {opens} | {entry.get('mesh reads', 'not counted')} |")
    return lines


def report(sol: dict, r: dict, quick: bool) -> list[str]:
    suffix = " (quick sizes: only a smoke run)" if quick else ""
    over = r["read_cell_data"] / r["floor"]
    dask = {w: statistics.median(t) for w, t in r["dask"].items()}
    one, four = dask[DASK_WORKERS[0]], dask[DASK_WORKERS[-1]]
    return [
        "| data file | cells | fields (values) | file MB | runs | floor s | read_cell_data s (× floor) "
        "| one field s | its first 16th (ranges=) s | its 16 Dask chunks through the engine s |",
        "|---|---|---|---|---|---|---|---|---|---|",
        f"| {Path(sol['data']).name} | {sol['cells']:,} | {sol['fields']} ({sol['values']:,}) | "
        f"{sol['data_mb']:.0f} | {r['runs']} | {r['floor']:.3f} | {r['read_cell_data']:.3f} ({over:.2f}) "
        f"| {r['one field']:.3f} | {r['a 16th']:.3f} | {r['16 chunks']:.3f} |",
        "",
        f"Dask: the time average of SV_T over {len(sol['series'])} data files ({sol['series_mb']:.0f} MB, "
        "3 fields each, one read), examples/time_average.py on a local cluster started beforehand: "
        + ", ".join(f"{w} worker{'s' if w > 1 else ''} {t:.2f} s" for w, t in dask.items())
        + f"; speed-up of {DASK_WORKERS[-1]} over {DASK_WORKERS[0]}: {one / four:.2f}×.",
        "",
        "Targets:",
        "",
        f"- read_cell_data of every field ≤ 1.0× the floor: {over:.2f}×: "
        f"{'met' if over <= 1.0 else 'NOT met'}{suffix}",
        *elbow_target(r.get("elbow")),
        *elbow_lines(r.get("elbow")),
    ]


def elbow_target(e: dict | None) -> list[str]:
    if not e or "opens" not in e["whole"]:
        return []
    met = all(x["opens"] == [1, 1] and x["mesh reads"] == 1 for x in e.values())
    return [f"- the elbow's multiblock with data, derived quantities and node values opens each file once and "
            f"reads the mesh once (whole and one zone): {'met' if met else 'NOT met'}"]


def main(args, machine: str, t0: float, argv) -> int:
    sol = solution_files(solution_mesh(args.quick, args.jobs))
    if args.generate_only:
        return 0
    casgrid = measured_module()
    r = measure(sol, args.repeat)
    lines = [
        *opening(machine, casgrid.__file__, argv, t0,
                 "Medians of the runs; the floor is h5py reading every section of every cell field of the "
                 "data file into NumPy arrays; read_cell_data reads the same fields (with the case file's cell "
                 "count) into arrays in cell order; one field is read_cell_data of one scalar field alone, its first "
                 "16th the same with ranges= of its first 16th of the cells, and its 16 Dask chunks the sum of "
                 "that field through the xarray engine in 16 chunks (each reads its own rows; the dataset opened "
                 "before the clock runs)."),
        *report(sol, r, args.quick),
    ]
    return publish(lines, args.output or (LAST if args.quick else RESULTS),
                   dict(machine=machine, solution=sol, results=r))
