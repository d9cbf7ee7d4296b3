"""The meshes benchmark: casgrid's readers on large meshes (the files of
bench/cache.py's MESHES).

For every mesh, in one run, each round measures (in alternating order)

- the floor: h5py reading every numeric dataset under the node, cell and
  face groups (coordinates, zone tables, cell types, "nnodes", "nodes", c0,
  c1) into NumPy arrays: what any reader of the file has to do;
- ``casgrid.read_mesh_data`` and ``casgrid.read_pyvista_mesh``;
- ``read_mesh_data`` with the calling thread held to 1, 2 and 4 of the
  usable cores (casgrid sizes its threads by the CPU affinity);
- two Python threads calling ``read_mesh_data`` at once, one on the file,
  one on a copy of it (bench/data/*.twin.cas.h5, made once);
- ``casgrid.read_pyvista_multiblock``: every cell zone and boundary zone as
  a block of its own, against read_pyvista_mesh (target ≤ 1.3×);
- ``pyvista.read`` of the .vtu file;

and a fresh process (bench/children/memory.py) measures the growth of its
peak resident memory during one ``read_mesh_data`` call. Then the
multiblock's selections (bench/selections.py) are measured on every mesh.
The real files Static_Mixer_Parameters.cas.h5 and mixing_elbow.cas.h5
(../shared/cff-samples, where they are) are read by ``read_mesh_data`` and
``read_pyvista_mesh``, alternating, 15 rounds each: small reads, where the
fixed costs of a read show. When CASGRID_ZLIB_BUILD names the folder of a
module built with zlib's inflater, the two inflaters are compared too
(bench/inflaters.py).

The files are read once before the rounds, so that every round reads them
from the page cache, and no new round of a mesh starts once its rounds
would take longer than ``--budget`` seconds. The table shows medians over
the rounds; a run of every mesh at full size writes it to bench/results.md,
other runs to bench/data/last-results.md (and the single times to a .json
file of the same name in bench/data/).
"""

from __future__ import annotations

import statistics
import threading
import time
from pathlib import Path

from bench import inflaters, selections
from bench.cache import DATA, MESHES, NO_VTU, ROOT, STORAGE, ensure_meshes, paths_of, twin_of
from bench.measure import measured_module, on_cores, read_floor, run_child, timed, usable_cores, warm
from bench.report import command, opening, publish, ratio

RESULTS = ROOT / "bench" / "results.md"
LAST = DATA / "last-results.md"

# The meshes whose time per cell shows the scaling.
SCALING = ("hex0.5m", "hex2m", "hex8m")
# Target checks: read_mesh_data against the floor on these meshes.
FLOOR_TARGET = ("hex2m", "tet6m")
# read_mesh_data is also measured held to this many cores (when the process
# may use more).
CORE_STEPS = (1, 2, 4)
# read_pyvista_multiblock against read_pyvista_mesh, on every mesh.
MULTIBLOCK_TARGET = 1.3
# Peak memory growth against the returned arrays, on every mesh.
MEMORY_TARGET = 1.5
# read_mesh_data against the floor on the meshes stored without a filter,
# by the number of cores it may use.
UNFILTERED_TARGET = {16: 1.5, 4: 3.0, 1: 6.0}
# Real files whose grid is measured against their arrays, where they are.
SAMPLES = ROOT.parent / "shared" / "cff-samples"
SAMPLE_FILES = ("Static_Mixer_Parameters.cas.h5", "mixing_elbow.cas.h5")
SAMPLE_ROUNDS = 15


# --------------------------------------------------------------------------
# Measuring

def measure_memory(path) -> dict:
    return run_child("memory", path)


def two_threads(fn, other: str):
    """Two Python threads, one reading the file given, one `other`."""
    def run(path):
        results = [None, None]

        def read(i, p):
            results[i] = fn(p)
        threads = [threading.Thread(target=read, args=(i, p)) for i, p in enumerate((path, other))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if any(r is None for r in results):
            raise SystemExit("a read of the two-threads case failed")
        return results
    return run


def measure(name: str, facts: dict, repeat: int, budget: float) -> dict:
    import casgrid
    import pyvista

    paths = paths_of(name, facts["params"])
    cas, vtu = str(paths["cas"]), str(paths["vtu"])
    twin = str(twin_of(paths["cas"]))
    warm(cas, twin, *(() if name in NO_VTU else (vtu,)))

    def check(n_cells, n_points, what):
        # What is read must be the mesh that was written.
        if (n_cells, n_points) != (facts["cells"], facts["points"]):
            raise SystemExit(f"{name}: {what} gave {n_cells} cells and {n_points} points, "
                             f"the file has {facts['cells']} and {facts['points']}")

    checks = {
        "read_mesh_data": lambda m: check(len(m["cell_types"]), len(m["points"]), "read_mesh_data"),
        "read_pyvista_mesh": lambda g: check(g.n_cells, g.n_points, "read_pyvista_mesh"),
        "vtu": lambda g: check(g.n_cells, g.n_points, "the .vtu file"),
        "read_pyvista_multiblock": lambda mb: check(
            sum(b.n_cells for b in mb["cell_zones"]), facts["points"], "read_pyvista_multiblock"),
    }
    steps = [("floor", read_floor), ("read_mesh_data", casgrid.read_mesh_data),
             ("read_pyvista_mesh", casgrid.read_pyvista_mesh), *(() if name in NO_VTU else (("vtu", pyvista.read),)),
             ("two files", two_threads(casgrid.read_mesh_data, twin)),
             ("read_pyvista_multiblock", casgrid.read_pyvista_multiblock)]
    # read_mesh_data held to fewer cores, to show what each core adds.
    steps += [(f"read_mesh_data on {k}", on_cores(casgrid.read_mesh_data, k))
              for k in CORE_STEPS if k < len(usable_cores())]
    times: dict = {s: [] for s, _ in steps}
    t_start = time.perf_counter()
    for r in range(repeat):
        t_round = time.perf_counter()
        for step, fn in (steps if r % 2 == 0 else steps[::-1]):
            times[step].append(timed(fn, vtu if step == "vtu" else cas,
                                     checks.get(step) if r == 0 else None))
        spent = time.perf_counter() - t_start
        if r + 1 < repeat and spent + (time.perf_counter() - t_round) > budget:
            break
    result = {s: statistics.median(v) for s, v in times.items()}
    result["runs"] = len(times["floor"])
    result["all"] = times
    result["memory"] = m = measure_memory(cas)
    if Path(m["module"]).resolve() != Path(casgrid.__file__).resolve():
        raise SystemExit(f"the memory was measured on {m['module']}, not {casgrid.__file__}")
    return result


def measure_samples(repeat: int) -> dict:
    """read_mesh_data and read_pyvista_mesh, alternating, on the real files
    that are there: small reads, where fixed costs show."""
    import casgrid

    out = {}
    for name in SAMPLE_FILES:
        path = SAMPLES / name
        if not path.exists():
            continue
        try:
            timed(casgrid.read_pyvista_mesh, str(path))
        except RuntimeError as e:
            out[name] = {"error": str(e)}
            continue
        times = {"read_mesh_data": [], "read_pyvista_mesh": []}
        steps = [("read_mesh_data", casgrid.read_mesh_data), ("read_pyvista_mesh", casgrid.read_pyvista_mesh)]
        for r in range(repeat):
            for step, fn in (steps if r % 2 == 0 else steps[::-1]):
                times[step].append(timed(fn, str(path)))
        out[name] = {s: statistics.median(v) for s, v in times.items()}
        out[name]["runs"] = repeat
    return out


# --------------------------------------------------------------------------
# Reporting

def table(names, facts, results) -> list[str]:
    cores = [k for k in CORE_STEPS if any(f"read_mesh_data on {k}" in results[n] for n in names)]
    head = ["mesh", "cells", "file MB", "runs", "floor s", "read_mesh_data s (× floor)",
            *(f"× floor on {k} core{'s' if k > 1 else ''}" for k in cores),
            "read_pyvista_mesh s (× read_mesh_data)", "µs/cell", "peak MB (× arrays)",
            "two threads, two files s (× one read)", "vtu read s (ours ÷ vtu)",
            "multiblock s (× read_pyvista_mesh)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for name in names:
        f, r = facts[name], results[name]
        m = r["memory"]
        row = [name, f"{f['cells']:,}", f"{f['cas_mb']:.0f}", str(r["runs"]), f"{r['floor']:.2f}",
               f"{r['read_mesh_data']:.2f} ({ratio(r['read_mesh_data'], r['floor'])})",
               *(ratio(r[f"read_mesh_data on {k}"], r["floor"]) if f"read_mesh_data on {k}" in r
                 else "-" for k in cores),
               f"{r['read_pyvista_mesh']:.2f} ({ratio(r['read_pyvista_mesh'], r['read_mesh_data'])})",
               f"{r['read_mesh_data'] / f['cells'] * 1e6:.2f}",
               f"{m['growth'] / 1e6:.0f} ({ratio(m['growth'], m['arrays'])})",
               f"{r['two files']:.2f} ({ratio(r['two files'], r['read_mesh_data'])})",
               f"{r['vtu']:.2f} ({ratio(r['read_pyvista_mesh'], r['vtu'])})" if "vtu" in r else "-",
               f"{r['read_pyvista_multiblock']:.2f} "
               f"({ratio(r['read_pyvista_multiblock'], r['read_pyvista_mesh'])})"]
        lines.append("| " + " | ".join(row) + " |")
    return lines


def targets(names, facts, results, quick: bool) -> list[str]:
    out = []
    suffix = " (quick sizes: only a smoke run)" if quick else ""
    out += unfiltered_targets(names, results, suffix)
    # On 4 cores where it was measured so, else on every core the process has.
    def on_four(n):
        r = results[n]
        return r.get("read_mesh_data on 4", r["read_mesh_data"]) / r["floor"]
    got = [(n, on_four(n)) for n in FLOOR_TARGET if n in results]
    if got:
        worst = max(r for _, r in got)
        cores = "4 cores" if all("read_mesh_data on 4" in results[n] for n, _ in got) else \
            f"{len(usable_cores())} cores"
        out.append(f"- read_mesh_data ≤ 0.5× the floor on {cores}, deflated: "
                   + ", ".join(f"{n} {r:.2f}×" for n, r in got)
                   + f": {'met' if worst <= 0.5 else 'NOT met'}{suffix}")
    grid = [(n, results[n]["read_pyvista_mesh"] / results[n]["read_mesh_data"]) for n in names]
    if grid:
        worst = max(grid, key=lambda x: x[1])
        out.append("- read_pyvista_mesh ≤ 1.15× read_mesh_data on every mesh: worst "
                   f"{worst[0]} {worst[1]:.2f}×: {'met' if worst[1] <= 1.15 else 'NOT met'}{suffix}")
    two = [(n, results[n]["two files"] / results[n]["read_mesh_data"]) for n in names]
    if two:
        worst = max(two, key=lambda x: x[1])
        out.append("- two threads reading two files ≤ 1.3× one read: worst "
                   f"{worst[0]} {worst[1]:.2f}×: {'met' if worst[1] <= 1.3 else 'NOT met'}{suffix}")
    mem = [(n, results[n]["memory"]["growth"] / results[n]["memory"]["arrays"]) for n in names]
    if mem:
        worst = max(r for _, r in mem)
        out.append(f"- peak memory growth ≤ {MEMORY_TARGET}× the returned arrays: worst "
                   f"{max(mem, key=lambda x: x[1])[0]} {worst:.2f}×: "
                   f"{'met' if worst <= MEMORY_TARGET else 'NOT met'}{suffix}")
    blocks = [(n, results[n]["read_pyvista_multiblock"] / results[n]["read_pyvista_mesh"]) for n in names]
    if blocks:
        worst = max(r for _, r in blocks)
        out.append(f"- read_pyvista_multiblock ≤ {MULTIBLOCK_TARGET}× read_pyvista_mesh: "
                   + ", ".join(f"{n} {r:.2f}×" for n, r in blocks)
                   + f": {'met' if worst <= MULTIBLOCK_TARGET else 'NOT met'}{suffix}")
    per = [(n, results[n]["read_mesh_data"] / facts[n]["cells"] * 1e6) for n in SCALING if n in results]
    if len(per) >= 2:
        lo, hi = min(v for _, v in per), max(v for _, v in per)
        spread = hi / lo - 1
        floor = ", ".join(f"{results[n]['floor'] / facts[n]['cells'] * 1e6:.2f}"
                          for n, _ in per)
        out.append("- time per cell within 20% from 0.5M to 8M cells: "
                   + ", ".join(f"{n} {v:.2f} µs" for n, v in per)
                   + f" (spread {spread * 100:.0f}%; the floor's: {floor} µs): "
                   f"{'met' if spread <= 0.2 else 'NOT met'}{suffix}")
    return out


def unfiltered_targets(names, results, suffix) -> list[str]:
    """read_mesh_data against the floor on the meshes stored without a
    filter, on all usable cores (when there are 16) and held to 4 and 1."""
    out = []
    every = len(usable_cores())
    for cores, limit in UNFILTERED_TARGET.items():
        step = "read_mesh_data" if cores == every else f"read_mesh_data on {cores}"
        got = [(n, results[n][step] / results[n]["floor"]) for n in names if n in STORAGE and step in results[n]]
        if not got:
            continue
        worst = max(r for _, r in got)
        out.append(f"- read_mesh_data ≤ {limit}× the floor on {cores} core{'s' if cores > 1 else ''}, "
                   "stored without a filter: " + ", ".join(f"{n} {r:.2f}×" for n, r in got)
                   + f": {'met' if worst <= limit else 'NOT met'}{suffix}")
    return out


def samples_report(samples: dict) -> list[str]:
    if not samples:
        return []
    lines = ["Real files (medians of the rounds):", "",
             "| file | read_mesh_data ms | read_pyvista_mesh ms (× read_mesh_data) |", "|---|---|---|"]
    worst = 0.0
    for name, r in samples.items():
        if "error" in r:
            lines.append(f"| {name} | not read: {r['error']} | - |")
            continue
        over = r["read_pyvista_mesh"] / r["read_mesh_data"]
        worst = max(worst, over)
        lines.append(f"| {name} | {r['read_mesh_data'] * 1e3:.1f} | "
                     f"{r['read_pyvista_mesh'] * 1e3:.1f} ({over:.2f}) |")
    lines += ["", f"- read_pyvista_mesh ≤ 1.15× read_mesh_data on the real files: worst {worst:.2f}×: "
              f"{'met' if worst <= 1.15 else 'NOT met'}", ""]
    return lines


def _mb(value) -> str:
    return "-" if value is None else f"{value:.0f}"


def _seconds(value) -> str:
    return "-" if value is None else f"{value:.1f}"


def files_table(names, facts) -> list[str]:
    lines = ["| mesh | cells | shapes | nodes | faces | .cas.h5 MB | .vtu MB | "
             ".cas.h5 written in s (faces + writing) | .vtu written in s |",
             "|---|---|---|---|---|---|---|---|---|"]
    shape = {"10": "tet", "12": "hex", "13": "wedge", "14": "pyramid", "42": "polyhedron"}
    for name in names:
        f = facts[name]
        s = f["seconds"]
        shapes = ", ".join(f"{shape.get(t, t)} {c:,}" for t, c in f["shapes"].items())
        lines.append(f"| {name} | {f['cells']:,} | {shapes} | {f['points']:,} | {f['faces']:,} | "
                     f"{f['cas_mb']:.0f} | {_mb(f['vtu_mb'])} | "
                     f"{s['mesh'] + s['faces'] + s['write']:.1f} ({s['faces']:.1f} + {s['write']:.1f}) | "
                     f"{_seconds(s['vtu'])} |")
    return lines


# --------------------------------------------------------------------------
# The run

def main(args, machine: str, t0: float, argv) -> int:
    names = args.only or list(MESHES)
    facts = ensure_meshes(names, args.quick, args.jobs)
    if args.generate_only:
        return 0
    casgrid = measured_module()
    results = {}
    for name in names:
        t = time.perf_counter()
        results[name] = r = measure(name, facts[name], args.repeat, args.budget)
        r["selections"] = selections.measure(name, facts[name], args.repeat)
        print(f"  {name}: floor {r['floor']:.2f} s, read_mesh_data {r['read_mesh_data']:.2f} s, "
              f"read_pyvista_mesh {r['read_pyvista_mesh']:.2f} s, vtu {r.get('vtu', float('nan')):.2f} s, "
              f"multiblock {r['read_pyvista_multiblock']:.2f} s "
              f"({r['runs']} runs, {time.perf_counter() - t:.0f} s)", flush=True)

    samples = measure_samples(SAMPLE_ROUNDS)
    compared = {}
    if inflaters.ZLIB_BUILD:
        for name in (n for n in names if n in inflaters.MESHES):
            t = time.perf_counter()
            compared[name] = r = inflaters.measure(name, facts[name], args.repeat)
            print(f"  {name}, the two inflaters: floor {r['floor']:.2f} s, libdeflate {r['installed']:.2f} s, "
                  f"zlib {r['zlib']:.2f} s ({time.perf_counter() - t:.0f} s)", flush=True)

    report = [
        *opening(machine, casgrid.__file__, argv, t0,
                 "Medians of the runs; the floor is h5py reading "
                 "the same datasets into NumPy arrays; peak is the growth of a fresh process's peak "
                 "resident memory during read_mesh_data, against the bytes of the four arrays it returns; "
                 "µs/cell is read_mesh_data's time per cell; the vtu column is pyvista.read of the "
                 "same mesh saved as a binary zlib-compressed .vtu, and read_pyvista_mesh's time over it; "
                 "the last column is read_pyvista_multiblock (every cell zone and boundary zone a block), "
                 "and its time over read_pyvista_mesh's."),
        *table(names, facts, results),
        "",
        "Targets:",
        "",
        *targets(names, facts, results, args.quick),
        "",
        *selections.report(names, facts, results),
        "",
        *samples_report(samples),
        "Files:",
        "",
        *files_table(names, facts),
    ]
    if compared:
        report += ["", *inflaters.report(compared)]
    output = args.output or (RESULTS if not args.quick and set(names) == set(MESHES) else LAST)
    return publish(report, output, dict(machine=machine, module=casgrid.__file__, command=command(argv),
                                        facts=facts, results=results, samples=samples, inflaters=compared))
