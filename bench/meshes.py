"""The meshes benchmark: casgrid's readers on large meshes (the files of
bench/cache.py's MESHES), its figures checked against their targets.

For every mesh, in one run, each round measures (in alternating order)

- the floor: h5py reading every numeric dataset under the node, cell and
  face groups (coordinates, zone tables, cell types, "nnodes", "nodes", c0,
  c1) into NumPy arrays, on one thread: what any reader of the file has to
  do;
- ``casgrid.read_mesh_data`` on every usable core and ``read_pyvista_mesh``;
- ``read_mesh_data`` with the calling thread held to 4 and 1 of the usable
  cores (casgrid sizes its threads by the CPU affinity);
- two Python threads calling ``read_mesh_data`` at once, one on the file,
  one on a copy of it (bench/data/*.twin.cas.h5, made once);
- ``casgrid.read_pyvista_multiblock``: every cell zone and boundary zone as
  a block of its own;
- ``pyvista.read`` of the .vtu file (the deflated meshes);

and a fresh process (bench/children/memory.py) measures the growth of its
own peak resident memory during one ``read_mesh_data`` call, against the
bytes of the arrays it returns. Then the multiblock's selections
(bench/selections.py: one boundary zone alone against every zone) are
measured on every mesh. The real files Static_Mixer_Parameters.cas.h5 and
mixing_elbow.cas.h5 (../shared/cff-samples, where they are) are read by
``read_mesh_data`` and ``read_pyvista_mesh``, alternating, 15 rounds each:
small reads, where the fixed costs of a read show. When CASGRID_ZLIB_BUILD
names the folder of a module built with zlib's inflater, the two inflaters
are compared too (bench/inflaters.py).

The targets (target_figures() below) are those of the assembly built around
locality: on the 2M hexahedra and the 6M tetrahedra (TARGET_MESHES, each
deflated, contiguous and in unfiltered chunks) read_mesh_data against the
floor on every usable core, 4 and 1 (and so hex2m-ordered, the faces in
cell order, where it is measured), the deflated ones on 4 cores and two
files read at once; on every mesh the peak memory, the grid against the
arrays and one boundary zone against the whole multiblock; the multiblock
against the grid on the contiguous meshes. The report states each figure
against its target, met or NOT met, with a column left for the measured
cause of each gap.

The files are read once before the rounds, so that every round reads them
from the page cache, and no new round of a mesh starts once its rounds
would take longer than ``--budget`` seconds. The tables show medians over
the rounds; a run at full size that measures every mesh of TARGET_MESHES
writes its report to bench/results.md (``--targets`` measures those alone),
other runs to bench/data/last-results.md (and the single times to a .json
file of the same name in bench/data/).
"""

from __future__ import annotations

import statistics
import threading
import time
from pathlib import Path

from bench import inflaters, selections
from bench.cache import DATA, MESHES, NO_VTU, ORDERED, ROOT, STORAGE, ensure_meshes, paths_of, twin_of
from bench.measure import measured_module, on_cores, read_floor, run_child, timed, usable_cores, warm
from bench.report import command, note_load, opening, publish, ratio

RESULTS = ROOT / "bench" / "results.md"
LAST = DATA / "last-results.md"

# The meshes of the targets: the 2M hexahedra and the 6M tetrahedra,
# deflated, contiguous and in unfiltered chunks.
TARGET_MESHES = ("hex2m", "hex2m-contiguous", "hex2m-chunked",
                 "tet6m", "tet6m-contiguous", "tet6m-chunked")
# The deflated meshes of the floor targets on 4 cores.
FLOOR_TARGET = ("hex2m", "tet6m")
# read_mesh_data is also measured held to this many cores (when the process
# may use more).
CORE_STEPS = (1, 4)
# read_mesh_data against the floor on the uncompressed meshes (contiguous or
# in unfiltered chunks), by the cores it may use ("all": every usable one).
UNCOMPRESSED_FLOOR = {"all": 1.0, 4: 3.0, 1: 6.0}
# read_mesh_data against the floor on 4 cores, deflated.
DEFLATED_FLOOR = 0.5
# Two threads reading two files against one read, deflated.
TWO_FILES = 1.3
# Peak memory growth against the returned arrays, by storage: records read
# where they are needed, or each dataset one deflated chunk inflated whole.
MEMORY = {"uncompressed": 1.5, "deflated": 2.0}
# read_pyvista_mesh against read_mesh_data, on every mesh and real file.
GRID = 1.10
# read_pyvista_multiblock against read_pyvista_mesh, on the contiguous meshes.
MULTIBLOCK = 1.2
# One boundary zone alone against the whole multiblock, by storage.
ONE_ZONE = selections.TARGET

# The measured cause of each gap, by the start of the figure's text, as the
# profiles of the assembly built around locality found it (perf -e cpu-clock
# on hex2m-contiguous, tet6m-contiguous and the real files, on 1 core and on
# every core, and timers around the steps): written in the row of a figure
# that is not met, so that a rerun keeps them beside its figures.
CAUSES = {
    "read_mesh_data / floor on 1 core, uncompressed":
        "the whole read in waves of 131,072 cells (its peak near its arrays): the faces checked "
        "once, then each wave's rows read again (faces shuffled: every wave passes over all of "
        "c0/c1 and the node lists, 2.7× the read that holds every record), fresh records zeroed "
        "each wave; beneath it, as before the waves: each block's gather of its faces' records "
        "and nodes (a cache miss per face in random order); the floor copies 160 MB in order",
    "read_mesh_data / floor on 4 cores, uncompressed":
        "as on 1 core, shared by 4, and a dozen parallel steps a wave whose barriers a busy "
        "machine stretches",
    "read_mesh_data / floor on all":
        "the waves' passes (the check of the faces, then each wave's rows) and a dozen parallel "
        "steps a wave, bound by memory bandwidth shared by every core; the floor is one core's copy",
    "read_mesh_data / floor on 4 cores, deflated":
        "not profiled: the one-chunk datasets are inflated whole, the largest (the faces' nodes) on one thread",
    "two threads reading two files":
        "the HDF5 library's calls take turns (one lock for the library): the two reads' dataset "
        "reads and inflating do not overlap",
    "peak memory growth / returned arrays, uncompressed":
        "a mesh read whole (polyhedra, refinement trees, interfaces) holds its face records, their "
        "node lists and the cells' face lists while the corners are built; meshes of fixed shapes "
        "read in waves",
    "peak memory growth / returned arrays, deflated":
        "as uncompressed, and every record dataset is one deflated chunk, inflated whole",
    "read_pyvista_mesh / read_mesh_data":
        "VTK's 64-bit offsets and connectivity are a second pass over the stream (on every core); "
        "on the small polyhedral files the sorted unique points and face arrays of each polyhedron "
        "(7.5 ms of the static mixer's), and threads started anew for each parallel step (7.5% of "
        "the samples in cross-CPU TLB flushes)",
    "read_pyvista_multiblock / read_pyvista_mesh":
        "marking the nodes the whole-mesh zone uses is a second pass over the stream (20–40 ms), "
        "node_index and cell_index filled (~10 ms), the face zones bound by scattered reads of "
        "cells and points (10–15 ms)",
    "one boundary zone / whole multiblock, uncompressed":
        "what still scales with the whole mesh: the sum of every face's node count (8–16 ms), "
        "FillFaceLists over every cell (6–13 ms), the assembly's pass over every (empty) cell "
        "(25–28 ms), the mesh dict and the blocks over every cell (~33 ms)",
    "one boundary zone / whole multiblock, deflated":
        "every record dataset is one deflated chunk: inflated whole whatever the selection",
}


def cause(what: str) -> str:
    """The measured cause of a figure's gap, empty where none is known."""
    return next((text for start, text in CAUSES.items() if what.startswith(start)), "")
# Real files whose grid is measured against their arrays, where they are.
SAMPLES = ROOT.parent / "shared" / "cff-samples"
SAMPLE_FILES = ("Static_Mixer_Parameters.cas.h5", "mixing_elbow.cas.h5")
SAMPLE_ROUNDS = 15


def storage(name: str) -> str:
    """"uncompressed" (contiguous or in unfiltered chunks) or "deflated"."""
    return "uncompressed" if name in STORAGE else "deflated"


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
        out[name]["all"] = times
    return out


# --------------------------------------------------------------------------
# Reporting

def core_step(r: dict, cores) -> str | None:
    """The step of read_mesh_data on `cores` ("all", or a count): held to
    that many, or on every usable core when the process has no more."""
    if cores == "all" or cores >= len(usable_cores()):
        return "read_mesh_data"
    step = f"read_mesh_data on {cores}"
    return step if step in r else None


def on_cores_of(r: dict, cores) -> float | None:
    step = core_step(r, cores)
    return None if step is None else r[step]


def over(r: dict, a: str, b: str) -> tuple:
    """The median of step `a` over the median of step `b`, and the lowest
    and the highest of their ratios round by round (each round measures
    both, one soon after the other: the spread shows the machine's noise)."""
    rounds = [x / y for x, y in zip(r["all"][a], r["all"][b])] if "all" in r else []
    return r[a] / r[b], (min(rounds), max(rounds)) if rounds else None


def cores_name(cores) -> str:
    """How many cores read_mesh_data had for the step core_step() gives."""
    every = len(usable_cores())
    if cores == "all":
        return f"all {every} cores"
    if cores >= every:   # the process has no more: measured on all of them
        return f"all {every} cores (for {cores})"
    return f"{cores} core{'s' if cores > 1 else ''}"


def table(names, facts, results) -> list[str]:
    head = ["mesh", "cells", "file MB", "runs", "floor s",
            f"read_mesh_data on {cores_name('all')} s (× floor)",
            *(f"× floor on {cores_name(k)}" for k in sorted(CORE_STEPS, reverse=True)),
            "read_pyvista_mesh s (× read_mesh_data)", "µs/cell", "peak growth MB (× arrays)",
            "two threads, two files s (× one read)", "vtu read s (ours ÷ vtu)",
            "multiblock s (× read_pyvista_mesh)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for name in names:
        f, r = facts[name], results[name]
        m = r["memory"]
        held = [on_cores_of(r, k) for k in sorted(CORE_STEPS, reverse=True)]
        row = [name, f"{f['cells']:,}", f"{f['cas_mb']:.0f}", str(r["runs"]), f"{r['floor']:.2f}",
               f"{r['read_mesh_data']:.2f} ({ratio(r['read_mesh_data'], r['floor'])})",
               *("-" if t is None else ratio(t, r["floor"]) for t in held),
               f"{r['read_pyvista_mesh']:.2f} ({ratio(r['read_pyvista_mesh'], r['read_mesh_data'])})",
               f"{r['read_mesh_data'] / f['cells'] * 1e6:.2f}",
               f"{m['growth'] / 1e6:.0f} ({ratio(m['growth'], m['arrays'])})",
               f"{r['two files']:.2f} ({ratio(r['two files'], r['read_mesh_data'])})",
               f"{r['vtu']:.2f} ({ratio(r['read_pyvista_mesh'], r['vtu'])})" if "vtu" in r else "-",
               f"{r['read_pyvista_multiblock']:.2f} "
               f"({ratio(r['read_pyvista_multiblock'], r['read_pyvista_mesh'])})"]
        lines.append("| " + " | ".join(row) + " |")
    return lines


def target_figures(names, results, samples) -> list[tuple]:
    """Every figure of the targets measured: (target, mesh or file, figure,
    its spread over the rounds or None, limit), in the order of the
    targets."""
    out = []
    # both face orders: the meshes of the targets and their renumbered twins
    uncompressed = [n for n in names if (n in TARGET_MESHES or n in ORDERED) and storage(n) == "uncompressed"]
    for cores, limit in UNCOMPRESSED_FLOOR.items():
        for n in uncompressed:
            step = core_step(results[n], cores)
            if step:
                out.append((f"read_mesh_data / floor on {cores_name(cores)}, uncompressed", n,
                            *over(results[n], step, "floor"), limit))
    for n in (n for n in FLOOR_TARGET if n in names):
        step = core_step(results[n], 4)
        if step:
            out.append((f"read_mesh_data / floor on {cores_name(4)}, deflated", n,
                        *over(results[n], step, "floor"), DEFLATED_FLOOR))
    for n in (n for n in names if storage(n) == "deflated"):
        out.append(("two threads reading two files / one read, deflated", n,
                    *over(results[n], "two files", "read_mesh_data"), TWO_FILES))
    for n in names:
        m = results[n]["memory"]
        # ru_maxrss (no /proc) counts the parent's peak too: the growth is a lower bound
        how = "" if m["how"].startswith("VmHWM") else f" (read from {m['how']}: a lower bound)"
        out.append((f"peak memory growth / returned arrays, {storage(n)}{how}", n,
                    m["growth"] / m["arrays"], None, MEMORY[storage(n)]))
    for n in names:
        out.append(("read_pyvista_mesh / read_mesh_data", n,
                    *over(results[n], "read_pyvista_mesh", "read_mesh_data"), GRID))
    for name, r in samples.items():
        out.append(("read_pyvista_mesh / read_mesh_data", name,
                    *((None, None) if "error" in r else over(r, "read_pyvista_mesh", "read_mesh_data")),
                    GRID))
    for n in (n for n in names if STORAGE.get(n) == "contiguous"):
        out.append(("read_pyvista_multiblock / read_pyvista_mesh, contiguous", n,
                    *over(results[n], "read_pyvista_multiblock", "read_pyvista_mesh"), MULTIBLOCK))
    for n in names:
        s = results[n].get("selections")
        if s:
            # bench/selections.py keeps the medians alone
            out.append((f"one boundary zone / whole multiblock, {storage(n)}", n,
                        s["one boundary zone"] / s["whole"], None, ONE_ZONE[storage(n)]))
    return out


def targets(names, results, samples, quick: bool) -> list[str]:
    """The targets table: each figure against its target, met or NOT met,
    and a column for the measured cause of each gap."""
    rows = target_figures(names, results, samples)
    met = sum(1 for _, _, v, _, limit in rows if v is not None and v <= limit)
    lines = [f"Targets ({met} of {len(rows)} figures met"
             + ("; quick sizes: only a smoke run" if quick else "")
             + "; the figure is the ratio of the medians, \"per round\" the lowest and the highest "
             "ratio of a round; the cause of each gap is measured from the profiles and written in "
             "its row):", "",
             "| figure | mesh or file | measured | per round | target | met | cause of the gap |",
             "|---|---|---|---|---|---|---|"]
    for what, name, value, spread, limit in rows:
        shown = "not read" if value is None else f"{value:.2f}"
        rounds = f"{spread[0]:.2f}–{spread[1]:.2f}" if spread else "-"
        ok = value is not None and value <= limit
        lines.append(f"| {what} | {name} | {shown} | {rounds} | ≤ {limit:g} | "
                     f"{'met' if ok else 'NOT met'} | {'-' if ok else cause(what)} |")
    return lines


def samples_report(samples: dict) -> list[str]:
    if not samples:
        return []
    lines = ["Real files (medians of the rounds):", "",
             "| file | read_mesh_data ms | read_pyvista_mesh ms (× read_mesh_data) |", "|---|---|---|"]
    for name, r in samples.items():
        if "error" in r:
            lines.append(f"| {name} | not read: {r['error']} | - |")
            continue
        lines.append(f"| {name} | {r['read_mesh_data'] * 1e3:.1f} | "
                     f"{r['read_pyvista_mesh'] * 1e3:.1f} ({ratio(r['read_pyvista_mesh'], r['read_mesh_data'])}) |")
    return lines + [""]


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
    names = args.only or list(TARGET_MESHES if args.targets else MESHES)
    facts = ensure_meshes(names, args.quick, args.jobs)
    if args.generate_only:
        return 0
    casgrid = measured_module()
    results = {}
    for name in names:
        note_load()
        t = time.perf_counter()
        results[name] = r = measure(name, facts[name], args.repeat, args.budget)
        r["selections"] = selections.measure(name, facts[name], args.repeat)
        print(f"  {name}: floor {r['floor']:.2f} s, read_mesh_data {r['read_mesh_data']:.2f} s, "
              f"read_pyvista_mesh {r['read_pyvista_mesh']:.2f} s, vtu {r.get('vtu', float('nan')):.2f} s, "
              f"multiblock {r['read_pyvista_multiblock']:.2f} s "
              f"({r['runs']} runs, {time.perf_counter() - t:.0f} s)", flush=True)

    note_load()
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
                 "Medians of the runs. The floor is h5py reading every dataset the read needs into "
                 "NumPy arrays, on one thread; read_mesh_data runs on every usable core unless held "
                 "to fewer; the peak is the growth of a fresh process's own peak resident memory "
                 "during read_mesh_data, against the bytes of the four arrays it returns; "
                 "\"uncompressed\" is a mesh whose datasets are contiguous or in chunks without a "
                 "filter, \"deflated\" one whose datasets are each one deflated chunk."),
        *targets(names, results, samples, args.quick),
        "",
        "The figures behind the targets: µs/cell is read_mesh_data's time per cell; the vtu column "
        "is pyvista.read of the same mesh saved as a binary zlib-compressed .vtu, and "
        "read_pyvista_mesh's time over it; the last column is read_pyvista_multiblock (every cell "
        "zone and boundary zone a block), and its time over read_pyvista_mesh's.",
        "",
        *table(names, facts, results),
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
    full = not args.quick and set(TARGET_MESHES) <= set(names)
    output = args.output or (RESULTS if full else LAST)
    return publish(report, output, dict(machine=machine, module=casgrid.__file__, command=command(argv),
                                        facts=facts, results=results, samples=samples, inflaters=compared))
