#!/usr/bin/env python3
"""Benchmark of casgrid's two readers on large meshes.

    python bench/run.py                      # every mesh, 3 rounds each
    python bench/run.py --quick              # small meshes, a smoke run
    python bench/run.py --only hex2m --repeat 3
    PYTHONPATH=/path/to/build python bench/run.py   # measure another build

The files are written once with the project's writer (tests/cffwriter.py)
into bench/data/, named by a hash of their parameters, and reused by later
runs (bump RECIPE below, or empty bench/data/, when the writer or the
generators change what they write).  They are laid out as the solver writes
its case files (every dataset one chunk, deflate level 1, faces grouped in
zones, one section for all faces), with jittered coordinates and nodes
numbered at random; hex2m and tet6m also as the solver writes them in
parallel, every dataset contiguous and nothing compressed ("-contiguous"),
and in one chunk each without a filter ("-chunked").  These have no .vtu
file of their own (their deflated twin's is the same mesh).  Beside each one the same mesh, built from the same
cells (never read back through casgrid), is saved with pyvista as a binary,
zlib-compressed .vtu file: a user's alternative.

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

and a fresh process measures the growth of its peak resident memory during
one ``read_mesh_data`` call.  The real files Static_Mixer_Parameters.cas.h5
and mixing_elbow.cas.h5 (../shared/cff-samples, where they are) are read by
``read_mesh_data`` and ``read_pyvista_mesh``, alternating, 15 rounds each:
small reads, where the fixed costs of a read show.  The files are read once before the rounds, so
one ``read_mesh_data`` call.  When CASGRID_ZLIB_BUILD names the folder of a
module built with zlib's inflater (``make bench`` builds it into build/zlib),
the 2M hexahedra are also read by it and by the installed module side by
side, each in fresh processes on 4 cores (the faster of two reads after a
first one), with the time Ctrl-C takes to end a read.  The files are read once before the rounds, so
that every round reads them from the page cache, and no new round of a mesh
starts once its rounds would take longer than ``--budget`` seconds.  The
table shows medians over the rounds; a run of every mesh at full size writes
it to bench/results.md, other runs to bench/data/last-results.md (and the
single times to a .json file of the same name in bench/data/).

With ``--solution`` the run measures the solution data instead: a data
file of many fields (tests/cffdata.py) over the cells of the hex2m mesh,
read by ``casgrid.read_cell_data`` (every field) against the floor of h5py
reading the same datasets; and the Dask example (examples/time_average.py)
over a series of data files on a local cluster of 1 and of 4 worker
processes.  Its report goes to bench/results-solution.md (a run at full
size) or bench/data/last-solution.md.

With ``--series`` the run measures a series through xarray instead: 32
data files over the cells of the hex2m mesh opened lazily with the engine
"casgrid" (seconds, and no field read), and the time mean of one field on
a local cluster of 1, 2 and 4 worker processes, with each worker's peak
memory. Its report goes to bench/results-series.md (or
bench/data/last-series.md with --quick).

Whatever ``import casgrid`` finds is measured (the installed module, or
another build through PYTHONPATH); the progress lines of casgrid are sent to
/dev/null while it is timed.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import gc
import hashlib
import json
import multiprocessing
import os
import platform
import statistics
import shutil
import subprocess
import sys
import threading
import time
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BENCH = ROOT / "bench"
DATA = BENCH / "data"
RESULTS = BENCH / "results.md"
LAST = DATA / "last-results.md"
sys.path.insert(0, str(ROOT / "tests"))

# Bumped whenever the recipe of the files changes in a way the parameters
# below do not show.
RECIPE = 1

# name -> (generator, n, n with --quick); n cubes along each axis.
MESHES = {
    "hex0.5m": ("hex", 80, 20),
    "hex2m": ("hex", 126, 32),
    "hex8m": ("hex", 200, 50),
    "tet6m": ("tet", 100, 30),
    "hybrid1m": ("hybrid", 70, 30),
    "poly1m": ("poly", 100, 30),
    # The same meshes as the solver writes them in parallel (contiguous
    # datasets, nothing compressed) and in chunks without a filter.
    "hex2m-contiguous": ("hex", 126, 32),
    "hex2m-chunked": ("hex", 126, 32),
    "tet6m-contiguous": ("tet", 100, 30),
    "tet6m-chunked": ("tet", 100, 30),
}
# The storage of each mesh's datasets (tests/cffwriter.py's layouts); every
# other mesh is one deflated chunk per dataset.
STORAGE = {"hex2m-contiguous": "contiguous", "hex2m-chunked": "chunked",
           "tet6m-contiguous": "contiguous", "tet6m-chunked": "chunked"}
# Meshes without a .vtu file of their own: the vtu column of their deflated
# twin is the same mesh.
NO_VTU = set(STORAGE)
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

JITTER = 0.1            # of the spacing: coordinates as irregular as a real mesh's
SEED = 1


# --------------------------------------------------------------------------
# The files

def _params(name: str, quick: bool) -> dict:
    kind, n, n_quick = MESHES[name]
    return dict(recipe=RECIPE, kind=kind, n=n_quick if quick else n, jitter=JITTER, seed=SEED,
                sides="higher", storage=STORAGE.get(name, "gzip1"), node_order="random",
                boundary="box-sides", vtu="zlib")


def _key(params: dict) -> str:
    return hashlib.sha256(json.dumps(params, sort_keys=True).encode()).hexdigest()[:12]


def paths_of(name: str, params: dict) -> dict:
    stem = f"{name}-{params['n']}-{_key(params)}"
    return {k: DATA / (stem + suffix) for k, suffix in
            (("cas", ".cas.h5"), ("vtu", ".vtu"), ("cas_facts", ".cas.json"),
             ("vtu_facts", ".vtu.json"))}


def _generate_mesh(kind: str, n: int, jitter: float, seed: int):
    """Points and cell blocks [(vtk_type, array)] of a mesh, and the cell
    zone of every cell (or one zone for all)."""
    import numpy as np
    import meshes as M

    if kind == "hex":
        points, blocks = M.hex_block(n, n, n, jitter=jitter, seed=seed, blocks=True)
    elif kind == "tet":
        points, blocks = M.tet_block(n, n, n, jitter=jitter, seed=seed, blocks=True)
    elif kind == "poly":
        points, blocks = M.polyhedral_hex_block(n, n, n, jitter=jitter, seed=seed, blocks=True)
    elif kind == "hybrid":
        points, blocks = M.hybrid_block(n, n, n, jitter=jitter, seed=seed)
    else:
        raise ValueError(kind)
    if kind != "hybrid":
        return points, blocks, 2
    # Two cell zones, each holding several shapes: below and above mid-height.
    mid = (n // 2) * 1.0
    zones = np.concatenate([np.where(points[a].mean(axis=1)[:, 2] < mid, 2, 6)
                            for _, a in blocks]).astype(np.int32)
    return points, blocks, zones


def _box_sides(points):
    """Boundary zone ids 11..16 by the side of the box a face lies on."""
    import numpy as np

    lo, hi = points.min(axis=0), points.max(axis=0)

    def zone(centroids):
        dist = np.concatenate([centroids - lo, hi - centroids], axis=1)
        return 11 + dist.argmin(axis=1)
    return zone


def _vtu_grid(points, blocks):
    """The mesh as a pyvista.UnstructuredGrid, built from the blocks."""
    import numpy as np
    import pyvista as pv

    streams, types = [], []
    for t, a in blocks:
        m = len(a)
        if a.ndim == 2:
            parts = [np.full((m, 1), a.shape[1]), a]
        else:   # polyhedra: [words, faces, (nodes, ids...) per face]
            f, k = a.shape[1:]
            head = np.full((m, 1), k)
            parts = [np.full((m, 1), 1 + f * (k + 1)), np.full((m, 1), f)]
            for j in range(f):
                parts += [head, a[:, j]]
        streams.append(np.concatenate(parts, axis=1).astype(np.int64).ravel())
        types.append(np.full(m, t, np.uint8))
    return pv.UnstructuredGrid(np.concatenate(streams), np.concatenate(types), points)


def _mesh(params: dict):
    """The mesh of a file, its nodes numbered at random."""
    import numpy as np

    points, blocks, zones = _generate_mesh(params["kind"], params["n"], params["jitter"],
                                           params["seed"])
    perm = np.random.default_rng(params["seed"]).permutation(len(points))
    shuffled = np.empty_like(points)
    shuffled[perm] = points
    return shuffled, [(t, perm[a].astype(np.int32)) for t, a in blocks], zones


def generate(name: str, params: dict, what: str) -> dict:
    """Write the .cas.h5 (what="cas") or the .vtu file (what="vtu") of a
    mesh and return its facts; runs in a worker process of its own."""
    import numpy as np

    paths = paths_of(name, params)
    t0 = time.perf_counter()
    points, blocks, zones = _mesh(params)
    t1 = time.perf_counter()
    facts: dict = dict(name=name, params=params)
    part = paths[what].with_name(".part-" + paths[what].name)
    if what == "cas":
        from cffwriter import build_mesh

        truth = build_mesh(points, blocks, kind="cas", cell_zones=zones,
                           boundary_zones=_box_sides(points), sides=params["sides"],
                           storage=params["storage"], seed=params["seed"])
        del blocks
        t2 = time.perf_counter()
        truth.model.write(part)
        t3 = time.perf_counter()
        types, counts = np.unique(truth.cell_types, return_counts=True)
        facts.update(cells=int(truth.n_cells), points=len(points), faces=int(truth.n_faces),
                     shapes={str(t): int(c) for t, c in zip(types, counts)},
                     seconds=dict(mesh=t1 - t0, faces=t2 - t1, write=t3 - t2))
    else:
        grid = _vtu_grid(points, blocks)
        del blocks
        grid.save(part, binary=True, compression=params["vtu"])
        facts.update(seconds=dict(mesh=t1 - t0, write=time.perf_counter() - t1))
    os.replace(part, paths[what])
    facts["mb"] = paths[what].stat().st_size / 1e6
    paths[what + "_facts"].write_text(json.dumps(facts, indent=1))
    return facts


def _worker_init():
    # One thread per worker for whatever NumPy links; the pool runs one
    # file per core.
    for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(var, "1")


# Rough cost of a file per cube of its mesh, for writing the costly ones first.
_COST = {("hex", "cas"): 1.0, ("hex", "vtu"): 0.4, ("tet", "cas"): 3.0, ("tet", "vtu"): 0.7,
         ("hybrid", "cas"): 1.8, ("hybrid", "vtu"): 0.5, ("poly", "cas"): 1.0,
         ("poly", "vtu"): 1.6}


def _default_jobs() -> int:
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    avail = 16 << 30
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemAvailable:"):
                avail = int(line.split()[1]) << 10
    except OSError:
        pass
    # The largest file needs about 7 GB while it is written.
    return max(1, min(cores or 1, 4, int(avail // (7 << 30)) or 1))


def ensure_files(names: list[str], quick: bool, jobs: int) -> dict:
    """The facts of every mesh, writing the files that are missing (the
    costly ones first, ``jobs`` at a time)."""
    DATA.mkdir(parents=True, exist_ok=True)
    facts: dict = {name: {} for name in names}
    missing = []
    for name in names:
        params = _params(name, quick)
        paths = paths_of(name, params)
        for what in ("cas",) if name in NO_VTU else ("cas", "vtu"):
            known = paths[what + "_facts"]
            if paths[what].exists() and known.exists():
                f = json.loads(known.read_text())
                if f.get("params") == params:
                    facts[name][what] = f
                    continue
            missing.append((name, params, what))
    if missing:
        missing.sort(key=lambda m: -m[1]["n"] ** 3 * _COST[m[1]["kind"], m[2]])
        print(f"writing {len(missing)} benchmark file(s) into {DATA.relative_to(ROOT)}/, "
              f"{min(jobs, len(missing))} at a time", flush=True)
        t0 = time.perf_counter()
        ctx = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=ctx,
                                                    initializer=_worker_init,
                                                    max_tasks_per_child=1) as pool:
            futures = [pool.submit(generate, *m) for m in missing]
            for fut in concurrent.futures.as_completed(futures):
                f = fut.result()
                what = "cas" if "cells" in f else "vtu"
                facts[f["name"]][what] = f
                s = f["seconds"]
                detail = (f"{f['cells']:,} cells, faces {s['faces']:.1f} s, writing {s['write']:.1f} s"
                          if what == "cas" else f"writing {s['write']:.1f} s")
                print(f"  {f['name']}.{what}: {f['mb']:.0f} MB ({detail})", flush=True)
        print(f"  written in {time.perf_counter() - t0:.1f} s", flush=True)
    for name in names:
        cas, vtu = facts[name]["cas"], facts[name].get("vtu")
        facts[name] = dict(cas, cas_mb=cas["mb"], vtu_mb=vtu["mb"] if vtu else None,
                           seconds=dict(cas["seconds"], vtu=vtu["seconds"]["write"] if vtu else None))
    return facts


# --------------------------------------------------------------------------
# Measuring

@contextmanager
def quiet_stdout():
    """casgrid prints its progress from C++ to file descriptor 1."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def read_floor(path) -> list:
    import h5py

    out = []

    def take(_, obj):
        if isinstance(obj, h5py.Dataset) and obj.dtype.kind in "iuf":
            out.append(obj[()])
    with h5py.File(path, "r") as f:
        for group in ("nodes", "cells", "faces"):
            f["meshes/1"][group].visititems(take)
    return out


def _timed(fn, path, check=None) -> float:
    gc.collect()
    with quiet_stdout():
        t = time.perf_counter()
        result = fn(path)
        dt = time.perf_counter() - t
    if check:
        check(result)
    del result
    gc.collect()
    return dt


_MEMORY_CHILD = r"""
import gc, json, os, resource, sys
import numpy as np
import casgrid

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return None

gc.collect()
try:
    # reset the high-water mark to the current resident size
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    how = "VmHWM"
except OSError:
    how = "ru_maxrss"
before = status("VmRSS") if how == "VmHWM" else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
sys.stdout.flush()
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
mesh = casgrid.read_mesh_data(sys.argv[1])
os.dup2(saved, 1)
peak = status("VmHWM") if how == "VmHWM" else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(dict(growth=peak - before, arrays=sum(a.nbytes for a in mesh.values()),
                      how=how, module=casgrid.__file__)))
"""


def measure_memory(path) -> dict:
    out = subprocess.run([sys.executable, "-c", _MEMORY_CHILD, str(path)], check=True,
                         capture_output=True, text=True, env=os.environ.copy())
    return json.loads(out.stdout.strip().splitlines()[-1])


def _warm(*paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(1 << 24):
                pass


def usable_cores() -> list[int]:
    return sorted(os.sched_getaffinity(0))


def on_cores(fn, count: int):
    """fn run with the calling thread (and the threads it starts) held to
    the first `count` usable CPUs: casgrid sizes its threads by that mask."""
    def run(path):
        saved = os.sched_getaffinity(0)
        os.sched_setaffinity(0, sorted(saved)[:count])
        try:
            return fn(path)
        finally:
            os.sched_setaffinity(0, saved)
    return run


def twin_of(cas: Path) -> Path:
    """A copy of a benchmark file under another name, for reading two
    different files at once (HDF5 would share one file opened twice)."""
    twin = cas.with_name(cas.name.replace(".cas.h5", ".twin.cas.h5"))
    if not twin.exists() or twin.stat().st_size != cas.stat().st_size:
        part = twin.with_name(".part-" + twin.name)
        shutil.copyfile(cas, part)
        os.replace(part, twin)
    return twin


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
    _warm(cas, twin, *(() if name in NO_VTU else (vtu,)))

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
            times[step].append(_timed(fn, vtu if step == "vtu" else cas,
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


# --------------------------------------------------------------------------
# The multiblock and its selections

# One zone alone against the whole multiblock (target ≤ 0.25×).
SELECTION_TARGET = 0.25


def read_selection_floor(path) -> list:
    """h5py reading what one boundary zone needs of a file whose datasets
    are one deflated chunk each: the coordinates, the faces' node counts and
    nodes, and the cells on their sides, each whole."""
    import h5py

    out = []
    with h5py.File(path, "r") as f:
        m = f["meshes/1"]
        for group in ("nodes/coords", "faces/nodes", "faces/c0", "faces/c1"):
            def take(_, obj):
                if isinstance(obj, h5py.Dataset) and obj.dtype.kind in "iuf":
                    out.append(obj[()])
            m[group].visititems(take)
    return out


def measure_selections(name: str, facts: dict, repeat: int) -> dict:
    """read_pyvista_multiblock of every zone, of one boundary zone alone and
    (where the mesh has several) of one cell zone alone, beside
    read_pyvista_mesh, in alternating order; the medians in seconds."""
    import functools
    import casgrid

    cas = str(paths_of(name, facts["params"])["cas"])
    zones = casgrid.read_zones(cas)
    boundary = [z for z in zones["faces"] if z["kind"] != "interior"]
    steps = [("read_pyvista_mesh", casgrid.read_pyvista_mesh),
             ("whole", casgrid.read_pyvista_multiblock),
             ("selection floor", read_selection_floor),
             ("one boundary zone", functools.partial(casgrid.read_pyvista_multiblock,
                                                     zones=[boundary[0]["name"]]))]
    if len(zones["cells"]) > 1:
        steps.append(("one cell zone", functools.partial(casgrid.read_pyvista_multiblock,
                                                         zones=[zones["cells"][0]["name"]])))
    times: dict = {s: [] for s, _ in steps}
    for r in range(repeat):
        for step, fn in (steps if r % 2 == 0 else steps[::-1]):
            times[step].append(_timed(fn, cas))
    result = {s: statistics.median(v) for s, v in times.items()}
    result["cells"] = {z["name"]: z["last"] - z["first"] + 1 for z in zones["cells"]}
    result["boundary"] = boundary[0]["last"] - boundary[0]["first"] + 1
    return result


def selections_report(names, facts, results) -> list[str]:
    out = ["| mesh | read_pyvista_mesh s | whole multiblock s (× read_pyvista_mesh) "
           "| one boundary zone s (× whole) | its floor s (× whole) | one cell zone s (× whole) |",
           "|---|---|---|---|---|---|"]
    for n in names:
        s = results[n].get("selections")
        if not s:
            continue
        cell = (f"{s['one cell zone']:.2f} ({_ratio(s['one cell zone'], s['whole'])}, "
                f"{next(iter(s['cells'].values())) / facts[n]['cells'] * 100:.0f}% of the cells)"
                if "one cell zone" in s else "one zone only")
        out.append(f"| {n} | {s['read_pyvista_mesh']:.2f} | {s['whole']:.2f} "
                   f"({_ratio(s['whole'], s['read_pyvista_mesh'])}) | {s['one boundary zone']:.2f} "
                   f"({_ratio(s['one boundary zone'], s['whole'])}, {s['boundary']} faces) | "
                   f"{s['selection floor']:.2f} ({_ratio(s['selection floor'], s['whole'])}) | {cell} |")
    return out
# The two inflaters: the installed module beside the one built with zlib

# Where the zlib build is (make bench builds it into build/zlib); without it
# the comparison is left out.
ZLIB_BUILD = os.environ.get("CASGRID_ZLIB_BUILD", "")
INFLATER_MESHES = ("hex2m",)
INFLATER_CORES = 4

# One module in a process of its own (both are named casgrid): a first
# read_mesh_data on the given cores, then two timed ones (the time is the
# faster), then Ctrl-C sent at several moments of a read and how long the
# read took to end after each.
_INFLATER_CHILD = r"""
import json, os, signal, sys, threading, time
import casgrid
# A process started in the background may have inherited SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
path, cores = sys.argv[1], int(sys.argv[2])
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
n = len(casgrid.read_mesh_data(path)["cell_types"])
times = []
for _ in range(2):
    t = time.perf_counter()
    casgrid.read_mesh_data(path)
    times.append(time.perf_counter() - t)
read = min(times)
stops = []
for fraction in (0.1, 0.3, 0.5, 0.7):
    sent = []
    def interrupt():
        time.sleep(fraction * read)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        casgrid.read_mesh_data(path)
        try:
            sender.join()  # the read ended first: the signal lands here
        except KeyboardInterrupt:
            pass
        stops.append(None)
    except KeyboardInterrupt:
        stops.append(time.perf_counter() - sent[0])
        sender.join()
os.dup2(saved, 1)
print(json.dumps({"read": read, "cells": n, "stops": stops, "info": casgrid.build_info()}))
"""


def _inflater_child(build_dir: str, path: str) -> dict:
    env = os.environ.copy()
    env["PYTHONPATH"] = os.pathsep.join(p for p in (build_dir, env.get("PYTHONPATH", "")) if p)
    out = subprocess.run([sys.executable, "-c", _INFLATER_CHILD, path, str(INFLATER_CORES)], check=True,
                         capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def measure_inflaters(name: str, facts: dict, repeat: int) -> dict:
    """The floor (held to the same cores), the installed module and the zlib
    build, in alternating order over `repeat` rounds."""
    cas = str(paths_of(name, facts["params"])["cas"])
    _warm(cas)
    builds = {"installed": "", "zlib": ZLIB_BUILD}
    times: dict = {"floor": [], **{b: [] for b in builds}}
    stops: dict = {b: [] for b in builds}
    info = {}
    floor = on_cores(read_floor, INFLATER_CORES)
    for r in range(repeat):
        order = ["floor", *builds] if r % 2 == 0 else ["floor", *builds][::-1]
        for step in order:
            if step == "floor":
                times["floor"].append(_timed(floor, cas))
                continue
            got = _inflater_child(builds[step], cas)
            if got["cells"] != facts["cells"]:
                raise SystemExit(f"{name}: the {step} module read {got['cells']} cells of {facts['cells']}")
            times[step].append(got["read"])
            stops[step] += got["stops"]
            info[step] = got["info"]
    return {"runs": repeat, "times": times, "stops": stops, "info": info,
            **{k: statistics.median(v) for k, v in times.items()}}


def inflaters_report(results: dict) -> list[str]:
    head = ["mesh", "runs", f"floor s ({INFLATER_CORES} cores)", "libdeflate build s (× floor)",
            "zlib build s (× floor)", "Ctrl-C to the end of the read, worst s (libdeflate, zlib)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    verdicts = []
    for name, r in results.items():
        worst = {b: max((s for s in r["stops"][b] if s is not None), default=float("nan")) for b in r["stops"]}
        lines.append("| " + " | ".join([
            name, str(r["runs"]), f"{r['floor']:.2f}",
            f"{r['installed']:.2f} ({_ratio(r['installed'], r['floor'])})",
            f"{r['zlib']:.2f} ({_ratio(r['zlib'], r['floor'])})",
            f"{worst['installed']:.2f}, {worst['zlib']:.2f}"]) + " |")
        ratio = r["zlib"] / r["floor"]
        verdicts.append(f"- the zlib build ≤ 1.0× the floor on {INFLATER_CORES} cores: {name} {ratio:.2f}×: "
                        f"{'met' if ratio <= 1.0 else 'NOT met'}")
        late = max(worst.values())
        verdicts.append(f"- Ctrl-C ends a read within 0.5 s in both builds: worst {late:.2f} s of "
                        f"{sum(len(v) for v in r['stops'].values())} interrupts: "
                        f"{'met' if late <= 0.5 else 'NOT met'}")
        if r["info"]["installed"]["inflater"] != "libdeflate":
            verdicts.append("- (the installed module inflates with zlib too: it was built without libdeflate)")
    return lines + ["", *verdicts]


# --------------------------------------------------------------------------
# Reporting

def machine_line() -> str:
    import h5py
    import numpy as np
    import pyvista
    import vtk

    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return (f"{model}, {cores} cores usable ({os.cpu_count()} online), {mem:.0f} GiB; "
            f"Linux {platform.release()}; Python {platform.python_version()}, NumPy {np.__version__}, "
            f"h5py {h5py.__version__} (HDF5 {h5py.version.hdf5_version}), PyVista {pyvista.__version__} "
            f"(VTK {vtk.vtkVersion.GetVTKVersion()})")


def _ratio(a, b) -> str:
    return f"{a / b:.2f}" if b else "-"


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
               f"{r['read_mesh_data']:.2f} ({_ratio(r['read_mesh_data'], r['floor'])})",
               *(_ratio(r[f"read_mesh_data on {k}"], r["floor"]) if f"read_mesh_data on {k}" in r
                 else "-" for k in cores),
               f"{r['read_pyvista_mesh']:.2f} ({_ratio(r['read_pyvista_mesh'], r['read_mesh_data'])})",
               f"{r['read_mesh_data'] / f['cells'] * 1e6:.2f}",
               f"{m['growth'] / 1e6:.0f} ({_ratio(m['growth'], m['arrays'])})",
               f"{r['two files']:.2f} ({_ratio(r['two files'], r['read_mesh_data'])})",
               f"{r['vtu']:.2f} ({_ratio(r['read_pyvista_mesh'], r['vtu'])})" if "vtu" in r else "-",
               f"{r['read_pyvista_multiblock']:.2f} "
               f"({_ratio(r['read_pyvista_multiblock'], r['read_pyvista_mesh'])})"]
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


def _mb(value) -> str:
    return "-" if value is None else f"{value:.0f}"


def _seconds(value) -> str:
    return "-" if value is None else f"{value:.1f}"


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
            _timed(casgrid.read_pyvista_mesh, str(path))
        except RuntimeError as e:
            out[name] = {"error": str(e)}
            continue
        times = {"read_mesh_data": [], "read_pyvista_mesh": []}
        steps = [("read_mesh_data", casgrid.read_mesh_data), ("read_pyvista_mesh", casgrid.read_pyvista_mesh)]
        for r in range(repeat):
            for step, fn in (steps if r % 2 == 0 else steps[::-1]):
                times[step].append(_timed(fn, str(path)))
        out[name] = {s: statistics.median(v) for s, v in times.items()}
        out[name]["runs"] = repeat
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
        ratio = r["read_pyvista_mesh"] / r["read_mesh_data"]
        worst = max(worst, ratio)
        lines.append(f"| {name} | {r['read_mesh_data'] * 1e3:.1f} | "
                     f"{r['read_pyvista_mesh'] * 1e3:.1f} ({ratio:.2f}) |")
    lines += ["", f"- read_pyvista_mesh ≤ 1.15× read_mesh_data on the real files: worst {worst:.2f}×: "
              f"{'met' if worst <= 1.15 else 'NOT met'}", ""]
    return lines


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
# Solution data

SOLUTION_MESH = "hex2m"
# Fields of the data file read whole: scalars and 3-vectors, as a solver
# writes them (SV_P, SV_T, ... and SV_BF_V).
SOLUTION_SCALARS, SOLUTION_VECTORS = 12, 2
SERIES = 16                # data files of the Dask series
DASK_WORKERS = (1, 4)
SOLUTION_RESULTS = BENCH / "results-solution.md"
SOLUTION_LAST = DATA / "last-solution.md"


def _written_case(path: Path):
    """The zones of a written case file, in the form the data writer takes."""
    import types

    import h5py
    from cffwriter import CellZone, CffModel, FaceZone

    with h5py.File(path, "r") as f:
        zones = {}
        for kind in ("cells", "faces"):
            t = f[f"meshes/1/{kind}/zoneTopology"]
            zones[kind] = list(zip(t["id"][()].tolist(), t["minId"][()].tolist(), t["maxId"][()].tolist()))
        counts = {k: int(f["meshes/1"].attrs[k + "Count"][0]) for k in ("cell", "face")}
    model = CffModel(kind="cas",
                     cell_zones=[CellZone(i, lo, hi, 4) for i, lo, hi in zones["cells"]],
                     face_zones=[FaceZone(i, lo, hi, 3, 4) for i, lo, hi in zones["faces"]])
    return types.SimpleNamespace(model=model, path=path, n_cells=counts["cell"], n_faces=counts["face"])


def _smooth_fields(n: int, seed: int, names) -> dict:
    """Fields that vary smoothly from cell to cell, with a little noise: as
    compressible as a solution's."""
    import numpy as np

    rng = np.random.default_rng(seed)
    x = np.linspace(0.0, 40.0, n)
    out = {}
    for k, (name, width) in enumerate(names):
        shape = (n,) if width == 1 else (n, width)
        base = np.sin(x * (k + 1) / 7.0)
        out[name] = (base if width == 1 else base[:, None] * np.arange(1, width + 1)) \
            + 1e-4 * rng.standard_normal(shape)
    return out


def solution_files(facts: dict, quick: bool) -> dict:
    """The data file of many fields and the series of the Dask example over
    the solution mesh, written once into bench/data/."""
    import cffdata

    params = dict(recipe=RECIPE, mesh=facts["params"], scalars=SOLUTION_SCALARS,
                  vectors=SOLUTION_VECTORS, series=SERIES, seed=SEED)
    stem = f"solution-{facts['params']['n']}-{_key(params)}"
    case_path = paths_of(SOLUTION_MESH, facts["params"])["cas"]
    data = DATA / f"{stem}.dat.h5"
    series = [DATA / f"{stem}-series-{k:02d}.dat.h5" for k in range(SERIES)]
    known = DATA / f"{stem}.json"
    if known.exists() and data.exists() and all(p.exists() for p in series):
        return json.loads(known.read_text())
    case = _written_case(case_path)
    names = [(f"SV_S{k:02d}", 1) for k in range(SOLUTION_SCALARS)] + \
        [(f"SV_V{k}", 3) for k in range(SOLUTION_VECTORS)]
    t0 = time.perf_counter()
    fields = _smooth_fields(case.n_cells, SEED, names)
    cffdata.write_data(data, case, cells=fields, residuals=False)
    print(f"  {data.name}: {data.stat().st_size / 1e6:.0f} MB ({time.perf_counter() - t0:.1f} s)", flush=True)
    for k, p in enumerate(series):
        step = _smooth_fields(case.n_cells, SEED + k, [("SV_T", 1), ("SV_P", 1), ("SV_U", 1)])
        cffdata.write_data(p, case, cells=step, flow_time=0.01 * k, time_step=10 * k, residuals=False)
    out = dict(params=params, case=str(case_path), data=str(data), series=[str(p) for p in series],
               cells=case.n_cells, fields=len(names),
               values=case.n_cells * (SOLUTION_SCALARS + 3 * SOLUTION_VECTORS),
               data_mb=data.stat().st_size / 1e6, series_mb=sum(p.stat().st_size for p in series) / 1e6)
    known.write_text(json.dumps(out, indent=1))
    return out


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


def measure_solution(sol: dict, repeat: int) -> dict:
    import casgrid

    case, data = sol["case"], sol["data"]
    _warm(case, data, *sol["series"])
    fields = lambda d: sum(a.size for a in d.values())  # noqa: E731
    times: dict = {"floor": [], "read_cell_data": [], "one field": []}
    steps = [("floor", read_data_floor), ("read_cell_data", lambda p: casgrid.read_cell_data(case, p)),
             ("one field", lambda p: casgrid.read_cell_data(case, p, fields=["SV_S00"]))]
    for r in range(repeat):
        for step, fn in (steps if r % 2 == 0 else steps[::-1]):
            times[step].append(_timed(fn, data))
    values = fields(casgrid.read_cell_data(case, data))
    if values != sol["values"]:
        raise SystemExit(f"read_cell_data gave {values} values, the file has {sol['values']}")
    result = {s: statistics.median(v) for s, v in times.items()}
    result["runs"] = repeat
    result["all"] = times
    # Dask on a shared machine varies more from run to run: at least 5 rounds.
    result["dask"] = {w: _dask_time(sol["series"], case, w, max(repeat, 5)) for w in DASK_WORKERS}
    return result


def solution_report(sol: dict, r: dict, quick: bool) -> list[str]:
    suffix = " (quick sizes: only a smoke run)" if quick else ""
    ratio = r["read_cell_data"] / r["floor"]
    dask = {w: statistics.median(t) for w, t in r["dask"].items()}
    one, four = dask[DASK_WORKERS[0]], dask[DASK_WORKERS[-1]]
    return [
        "| data file | cells | fields (values) | file MB | runs | floor s | read_cell_data s (× floor) "
        "| one field s |",
        "|---|---|---|---|---|---|---|---|",
        f"| {Path(sol['data']).name} | {sol['cells']:,} | {sol['fields']} ({sol['values']:,}) | "
        f"{sol['data_mb']:.0f} | {r['runs']} | {r['floor']:.3f} | {r['read_cell_data']:.3f} ({ratio:.2f}) "
        f"| {r['one field']:.3f} |",
        "",
        f"Dask: the time average of SV_T over {len(sol['series'])} data files ({sol['series_mb']:.0f} MB, "
        "3 fields each, one read), examples/time_average.py on a local cluster started beforehand: "
        + ", ".join(f"{w} worker{'s' if w > 1 else ''} {t:.2f} s" for w, t in dask.items())
        + f"; speed-up of {DASK_WORKERS[-1]} over {DASK_WORKERS[0]}: {one / four:.2f}×.",
        "",
        "Targets:",
        "",
        f"- read_cell_data of every field ≤ 1.0× the floor: {ratio:.2f}×: "
        f"{'met' if ratio <= 1.0 else 'NOT met'}{suffix}",
    ]


def publish(report: list[str], output: Path, facts: dict) -> int:
    """Prints the report, writes it to `output` and the figures behind it
    to a .json file of the same name in bench/data/."""
    text = "\n".join(report) + "\n"
    print()
    print(text, end="")
    output.write_text(text)
    (DATA / (output.stem + ".json")).write_text(json.dumps(facts, indent=1, default=str))
    print(f"(written to {output})")
    return 0


def main_solution(args, machine: str, t0: float, argv) -> int:
    facts = ensure_files([SOLUTION_MESH], args.quick, args.jobs or _default_jobs())[SOLUTION_MESH]
    print("writing the data files, where missing", flush=True)
    sol = solution_files(facts, args.quick)
    if args.generate_only:
        return 0
    import casgrid
    print(f"measuring casgrid from {casgrid.__file__}", flush=True)
    r = measure_solution(sol, args.repeat)
    command = "python bench/run.py" + "".join(f" {a}" for a in (argv if argv is not None else sys.argv[1:]))
    report = [
        f"Machine: {machine}.",
        "",
        f"Module: `{casgrid.__file__}`. Command: `{command}`; {time.perf_counter() - t0:.0f} s in all. "
        "Medians of the runs; the floor is h5py reading every section of every cell field of the data "
        "file into NumPy arrays; read_cell_data reads the same fields (with the case file's cell count) "
        "into arrays in cell order; one field is read_cell_data of one scalar field alone.",
        "",
        *solution_report(sol, r, args.quick),
    ]
    return publish(report, args.output or (SOLUTION_LAST if args.quick else SOLUTION_RESULTS),
                   dict(machine=machine, solution=sol, results=r))


# --------------------------------------------------------------------------
# The series through xarray: 32 data files of the solution mesh, opened
# lazily with the engine "casgrid", one field's time mean on a local
# cluster of 1, 2 and 4 worker processes.

SERIES_FILES = 32
SERIES_WORKERS = (1, 2, 4)
SERIES_RESULTS = BENCH / "results-series.md"
SERIES_LAST = DATA / "last-series.md"


def series_files(facts: dict) -> dict:
    """The data files of the series (two fields each: SV_T and SV_P), written
    once into bench/data/."""
    import cffdata

    params = dict(recipe=RECIPE, mesh=facts["params"], files=SERIES_FILES, seed=SEED)
    stem = f"xseries-{facts['params']['n']}-{_key(params)}"
    case_path = paths_of(SOLUTION_MESH, facts["params"])["cas"]
    files = [DATA / f"{stem}-{k:02d}.dat.h5" for k in range(SERIES_FILES)]
    known = DATA / f"{stem}.json"
    if known.exists() and all(p.exists() for p in files):
        return json.loads(known.read_text())
    case = _written_case(case_path)
    t0 = time.perf_counter()
    for k, p in enumerate(files):
        step = _smooth_fields(case.n_cells, SEED + k, [("SV_T", 1), ("SV_P", 1)])
        # the data file names its case by the case file's name, beside it
        cffdata.write_data(p, case, cells=step, flow_time=0.01 * k, time_step=10 * k, residuals=False,
                           case_file=case_path.name)
    print(f"  {len(files)} data files ({time.perf_counter() - t0:.0f} s)", flush=True)
    out = dict(params=params, case=str(case_path), files=[str(p) for p in files], cells=case.n_cells,
               mb=sum(p.stat().st_size for p in files) / 1e6)
    known.write_text(json.dumps(out, indent=1))
    return out


def _series_open(files: list) -> dict:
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


def _series_mean(files: list, workers: int, repeat: int) -> dict:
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
        warm = xr.open_mfdataset(files[:workers], engine="casgrid", combine="nested", concat_dim="time",
                                 coords=["time_step"], compat="override", parallel=True)
        warm.SV_P.mean("time").compute()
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


def main_series(args, machine: str, t0: float, argv) -> int:
    facts = ensure_files([SOLUTION_MESH], args.quick, args.jobs or _default_jobs())[SOLUTION_MESH]
    print("writing the series, where missing", flush=True)
    sol = series_files(facts)
    if args.generate_only:
        return 0
    import casgrid
    print(f"measuring casgrid from {casgrid.__file__}", flush=True)
    files = sol["files"]
    _warm(sol["case"], *files)
    opened = [_series_open(files) for _ in range(args.repeat)]
    runs = {w: _series_mean(files, w, max(args.repeat, 3)) for w in SERIES_WORKERS}
    median = {w: statistics.median(r["times"]) for w, r in runs.items()}
    field_mb = sol["cells"] * 8 / 1e6
    growth = {w: max(p - b for p, b in zip(r["peak_mb"], r["before_mb"])) for w, r in runs.items()}
    speedup = median[SERIES_WORKERS[0]] / median[SERIES_WORKERS[-1]]
    suffix = " (quick sizes: only a smoke run)" if args.quick else ""
    command = "python bench/run.py" + "".join(f" {a}" for a in (argv if argv is not None else sys.argv[1:]))
    report = [
        f"Machine: {machine}.",
        "",
        f"Module: `{casgrid.__file__}`. Command: `{command}`; {time.perf_counter() - t0:.0f} s in all.",
        "",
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
          f"| {median[SERIES_WORKERS[0]] / median[w]:.2f} "
          f"| {max(runs[w]['before_mb']):.0f} (+{growth[w]:.0f}) |" for w in SERIES_WORKERS],
        "",
        "Targets:",
        "",
        f"- the time mean ≥ 3× faster on {SERIES_WORKERS[-1]} workers than on {SERIES_WORKERS[0]}: {speedup:.2f}×: "
        f"{'met' if speedup >= 3 else 'NOT met'}{suffix}",
        f"- a worker's peak memory growth bounded by one file's field ({field_mb:.0f} MB), not the series "
        f"({field_mb * len(files):.0f} MB): at most +{max(growth.values()):.0f} MB{suffix}",
    ]
    return publish(report, args.output or (SERIES_LAST if args.quick else SERIES_RESULTS),
                   dict(machine=machine, series=sol, opened=opened, runs=runs))


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small meshes, for a smoke run")
    ap.add_argument("--only", action="append", metavar="NAME", choices=list(MESHES),
                    help=f"measure only this mesh (repeatable): {', '.join(MESHES)}")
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
    ap.add_argument("--output", type=Path, default=None,
                    help=f"where the report goes (default {RESULTS.relative_to(ROOT)} for a run of "
                         f"every mesh at full size, else {LAST.relative_to(ROOT)})")
    args = ap.parse_args(argv)
    names = args.only or list(MESHES)
    jobs = args.jobs or _default_jobs()

    t0 = time.perf_counter()
    machine = machine_line()
    print(machine, flush=True)
    if args.solution:
        return main_solution(args, machine, t0, argv)
    if args.series:
        return main_series(args, machine, t0, argv)
    facts = ensure_files(names, args.quick, jobs)
    if args.generate_only:
        return 0
    import casgrid
    print(f"measuring casgrid from {casgrid.__file__}", flush=True)
    results = {}
    for name in names:
        t = time.perf_counter()
        results[name] = r = measure(name, facts[name], args.repeat, args.budget)
        r["selections"] = measure_selections(name, facts[name], args.repeat)
        print(f"  {name}: floor {r['floor']:.2f} s, read_mesh_data {r['read_mesh_data']:.2f} s, "
              f"read_pyvista_mesh {r['read_pyvista_mesh']:.2f} s, vtu {r.get('vtu', float('nan')):.2f} s, "
              f"multiblock {r['read_pyvista_multiblock']:.2f} s "
              f"({r['runs']} runs, {time.perf_counter() - t:.0f} s)", flush=True)

    samples = measure_samples(SAMPLE_ROUNDS)
    inflaters = {}
    if ZLIB_BUILD:
        for name in (n for n in names if n in INFLATER_MESHES):
            t = time.perf_counter()
            inflaters[name] = r = measure_inflaters(name, facts[name], args.repeat)
            print(f"  {name}, the two inflaters: floor {r['floor']:.2f} s, libdeflate {r['installed']:.2f} s, "
                  f"zlib {r['zlib']:.2f} s ({time.perf_counter() - t:.0f} s)", flush=True)

    command = "python bench/run.py" + "".join(f" {a}" for a in (argv if argv is not None else sys.argv[1:]))
    report = [
        f"Machine: {machine}.",
        "",
        f"Module: `{casgrid.__file__}`. Command: `{command}`; "
        f"{time.perf_counter() - t0:.0f} s in all. Medians of the runs; the floor is h5py reading "
        "the same datasets into NumPy arrays; peak is the growth of a fresh process's peak "
        "resident memory during read_mesh_data, against the bytes of the four arrays it returns; "
        "µs/cell is read_mesh_data's time per cell; the vtu column is pyvista.read of the "
        "same mesh saved as a binary zlib-compressed .vtu, and read_pyvista_mesh's time over it; "
        "the last column is read_pyvista_multiblock (every cell zone and boundary zone a block), "
        "and its time over read_pyvista_mesh's.",
        "",
        *table(names, facts, results),
        "",
        "Targets:",
        "",
        *targets(names, facts, results, args.quick),
        "",
        "read_pyvista_multiblock of one zone alone against every zone (target "
        f"≤ {SELECTION_TARGET}×); the floor is h5py reading the datasets one boundary zone needs "
        "whole when each is one deflated chunk (coordinates, faces' nodes, c0, c1):",
        "",
        *selections_report(names, facts, results),
        "",
        *samples_report(samples),
        "Files:",
        "",
        *files_table(names, facts),
    ]
    if inflaters:
        report += [
            "",
            f"The two inflaters: the installed module beside the one built with zlib "
            f"(`{ZLIB_BUILD}`, -DCASGRID_LIBDEFLATE=OFF), each read in a fresh process held to "
            f"{INFLATER_CORES} cores (the faster of two reads after a first one), in alternating order "
            "with the floor held to the same cores; medians of the runs. Ctrl-C is sent at 10, 30, 50 "
            "and 70% of a read in each run.",
            "",
            *inflaters_report(inflaters),
        ]
    return publish(report, args.output or (RESULTS if not args.quick and set(names) == set(MESHES) else LAST),
                   dict(machine=machine, module=casgrid.__file__, command=command, facts=facts,
                        results=results, samples=samples, inflaters=inflaters))


if __name__ == "__main__":
    sys.exit(main())
