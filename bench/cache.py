"""The benchmark files in bench/data/: written once, reused by later runs.

Every file is written with the project's writer (tests/support/cffwriter.py
and tests/support/cffdata.py) from a recipe of parameters, and named by a
hash of them; the facts of a file (its cells, faces, sizes, the seconds it
took to write) are kept in a .json file beside it, with the parameters. A
later run reuses a file when it and its facts are there and the facts hold
the same parameters (bump RECIPE, or empty bench/data/, when the writer or
the generators change what they write in a way the parameters do not show).

- The meshes (MESHES): laid out as the solver writes its case files (every
  dataset one chunk, deflate level 1, faces grouped in zones, one section
  for all faces), with jittered coordinates and nodes numbered at random;
  hex2m and tet6m also as the solver writes them in parallel, every dataset
  contiguous and nothing compressed ("-contiguous"), and in one chunk each
  without a filter ("-chunked"). Beside each deflated one the same mesh,
  built from the same cells (never read back through casgrid), is saved
  with pyvista as a binary, zlib-compressed .vtu file: a user's
  alternative. The other storages have no .vtu file of their own (their
  deflated twin's is the same mesh). They are written in worker processes,
  the costly ones first.
- A copy of a mesh under another name (twin_of), for reading two files at
  once.
- The solution's data files over the cells of hex2m (solution_files): one
  of many fields, and a series of small ones for the Dask example.
- The series read through xarray (series_files): data files of two fields
  each, naming their case.
- The hostile files (hostile_files): recipes of the fuzzer
  (tests/fuzz/cfffuzz.py), kept in bench/data/hostile/ by name.
"""

from __future__ import annotations

import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import shutil
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "bench" / "data"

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
    # hex2m-contiguous as a mesh the solver has renumbered: cells and nodes
    # in sweep order, each zone's faces in the order of their c0 cells.
    "hex2m-ordered": ("hex", 126, 32),
}
# The mesh of the large target (python -m bench --large), apart from
# MESHES so that no other run writes it: hex2m-ordered's recipe at 311
# cubes a side (30,080,231 cells, 3.3 GB), written slab by slab with the
# writer's stream_mesh (its faces derived at once would need some 20 GB).
LARGE = {"hex30m-ordered": ("hex", 311, 40)}
# Layers of cubes in each slab the large mesh is written by.
SLAB_LAYERS = 8
# The storage of each mesh's datasets (the writer's layouts); every other
# mesh is one deflated chunk per dataset.
STORAGE = {"hex2m-contiguous": "contiguous", "hex2m-chunked": "chunked",
           "tet6m-contiguous": "contiguous", "tet6m-chunked": "chunked", "hex2m-ordered": "contiguous",
           "hex30m-ordered": "contiguous"}
# The meshes in cell order (every other one: nodes numbered at random, faces
# shuffled within their zones).
ORDERED = {"hex2m-ordered", "hex30m-ordered"}
# Meshes without a .vtu file of their own: the vtu column of their deflated
# twin is the same mesh.
NO_VTU = set(STORAGE)

JITTER = 0.1            # of the spacing: coordinates as irregular as a real mesh's
SEED = 1

# The mesh whose cells the solution's and the series' data files cover.
SOLUTION_MESH = "hex2m"
# Fields of the data file read whole: scalars and 3-vectors, as a solver
# writes them (SV_P, SV_T, ... and SV_BF_V).
SOLUTION_SCALARS, SOLUTION_VECTORS = 12, 2
SERIES = 16                # data files of the Dask series
SERIES_FILES = 32          # data files of the series read through xarray


# --------------------------------------------------------------------------
# The rule of the cache

def key(params: dict) -> str:
    return hashlib.sha256(json.dumps(params, sort_keys=True).encode()).hexdigest()[:12]


def reuse(known: Path, params: dict, files) -> dict | None:
    """The facts kept in `known`, when they and every file are there and
    they were written from `params`; else None."""
    if not known.exists() or not all(Path(p).exists() for p in files):
        return None
    facts = json.loads(known.read_text())
    return facts if facts.get("params") == params else None


def keep(known: Path, facts: dict) -> dict:
    known.write_text(json.dumps(facts, indent=1))
    return facts


def part_of(path: Path) -> Path:
    """Where a file is written before it is moved into place, so that an
    interrupted run leaves no file that looks whole."""
    return path.with_name(".part-" + path.name)


# --------------------------------------------------------------------------
# The meshes

def mesh_params(name: str, quick: bool) -> dict:
    kind, n, n_quick = {**MESHES, **LARGE}[name]
    params = dict(recipe=RECIPE, kind=kind, n=n_quick if quick else n, jitter=JITTER, seed=SEED,
                  sides="higher", storage=STORAGE.get(name, "gzip1"), node_order="random",
                  boundary="box-sides", vtu="zlib")
    if name in ORDERED:
        params.update(node_order="sweep", face_order="c0")
    return params


def paths_of(name: str, params: dict) -> dict:
    stem = f"{name}-{params['n']}-{key(params)}"
    return {k: DATA / (stem + suffix) for k, suffix in
            (("cas", ".cas.h5"), ("vtu", ".vtu"), ("cas_facts", ".cas.json"),
             ("vtu_facts", ".vtu.json"))}


def _generate_mesh(kind: str, n: int, jitter: float, seed: int):
    """Points and cell blocks [(vtk_type, array)] of a mesh, and the cell
    zone of every cell (or one zone for all)."""
    import numpy as np
    from tests.support import meshes as M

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
    if params["node_order"] == "sweep":
        return points, blocks, zones
    perm = np.random.default_rng(params["seed"]).permutation(len(points))
    shuffled = np.empty_like(points)
    shuffled[perm] = points
    return shuffled, [(t, perm[a].astype(np.int32)) for t, a in blocks], zones


def _hex_slabs(points, n: int, layers: int, volumes: list):
    """The hexahedra of hex_block(n, n, n), `layers` layers of cubes at a
    time (each numbered as in the whole block); the volume of each slab's
    cells (VTK's, from the generator's own points and corners) is appended
    to `volumes` as it goes."""
    from tests.support import meshes as M

    for k0 in range(0, n, layers):
        corners, _ = M._cube_corners(n, n, min(layers, n - k0))
        corners += k0 * (n + 1) ** 2
        volumes.append(_volume(points, corners))
        yield [(12, corners)]


def _volume(points, corners) -> float:
    import numpy as np
    import pyvista as pv

    lo, hi = int(corners.min()), int(corners.max())
    grid = pv.UnstructuredGrid({12: corners - lo}, points[lo:hi + 1])
    return float(np.sum(grid.compute_cell_sizes(length=False, area=False).cell_data["Volume"]))


def _boundary_areas(path, points) -> tuple[dict, dict]:
    """The area and the face count of every boundary zone of a written case
    file, by the zone's name, from its faces' node lists (h5py, the
    writer's one section)."""
    import h5py
    import numpy as np
    import pyvista as pv

    out, counts = {}, {}
    with h5py.File(path, "r") as f:
        zones = f["meshes/1/faces/zoneTopology"]
        names = zones["name"][()][0].decode().rstrip("\0").split(";")
        section = f["meshes/1/faces/nodes/1"]
        nnodes = section["nnodes"][()]
        offsets = np.concatenate([[0], np.cumsum(nnodes, dtype=np.int64)])
        for name, lo, hi, kind in zip(names, zones["minId"][()].tolist(), zones["maxId"][()].tolist(),
                                      zones["zoneType"][()].tolist()):
            if kind == 2:   # interior
                continue
            k = nnodes[lo - 1:hi]
            nodes = section["nodes"][offsets[lo - 1]:offsets[hi]].astype(np.int64) - 1
            used, local = np.unique(nodes, return_inverse=True)
            cells = np.insert(local, offsets[lo - 1:hi] - offsets[lo - 1], k)
            poly = pv.PolyData(points[used], cells)
            out[name] = float(np.sum(poly.compute_cell_sizes(length=False, volume=False).cell_data["Area"]))
            counts[name] = hi - lo + 1
    return out, counts


def _stream_large(params: dict, part: Path) -> dict:
    """Write the large mesh slab by slab (the writer's stream_mesh): the
    file build_mesh would write from the same recipe. Returns its facts with
    the writer's truth (the cells' summed volume, each boundary zone's area
    and faces) and the writing process's peak resident bytes."""
    import resource

    from tests.support import meshes as M
    from tests.support.cffwriter import stream_mesh

    t0 = time.perf_counter()
    n = params["n"]
    points = M._grid_points(n, n, n, (1.0, 1.0, 1.0), (0, 0, 0), params["jitter"], params["seed"])
    t1 = time.perf_counter()
    volumes: list = []
    written = stream_mesh(part, points, _hex_slabs(points, n, SLAB_LAYERS, volumes), kind="cas",
                          boundary_zones=_box_sides(points), seed=params["seed"], storage=params["storage"])
    t2 = time.perf_counter()
    areas, counts = _boundary_areas(part, points)
    # the writing process's own peak (ru_maxrss: kB on Linux)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return dict(cells=written.n_cells, points=written.n_points, faces=written.n_faces,
                shapes={str(t): c for t, c in written.shapes.items()}, writer_peak=peak,
                truth=dict(volume=sum(volumes), areas=areas, boundary_faces=counts),
                seconds=dict(mesh=t1 - t0, faces=t2 - t1, write=0.0, truth=time.perf_counter() - t2))


def generate(name: str, params: dict, what: str) -> dict:
    """Write the .cas.h5 (what="cas") or the .vtu file (what="vtu") of a
    mesh and return its facts; runs in a worker process of its own."""
    paths = paths_of(name, params)
    facts: dict = dict(name=name, params=params)
    part = part_of(paths[what])
    facts.update(_stream_large(params, part) if name in LARGE else _write_whole(params, part, what))
    os.replace(part, paths[what])
    facts["mb"] = paths[what].stat().st_size / 1e6
    return keep(paths[what + "_facts"], facts)


def _write_whole(params: dict, part: Path, what: str) -> dict:
    """Write a mesh's file from its cells at once; its facts."""
    import numpy as np

    t0 = time.perf_counter()
    points, blocks, zones = _mesh(params)
    t1 = time.perf_counter()
    if what == "vtu":
        grid = _vtu_grid(points, blocks)
        del blocks
        grid.save(part, binary=True, compression=params["vtu"])
        return dict(seconds=dict(mesh=t1 - t0, write=time.perf_counter() - t1))
    from tests.support.cffwriter import build_mesh

    truth = build_mesh(points, blocks, kind="cas", cell_zones=zones,
                       boundary_zones=_box_sides(points), sides=params["sides"],
                       storage=params["storage"], seed=params["seed"],
                       shuffle_faces="c0" if params.get("face_order") == "c0" else True)
    del blocks
    t2 = time.perf_counter()
    truth.model.write(part)
    t3 = time.perf_counter()
    types, counts = np.unique(truth.cell_types, return_counts=True)
    return dict(cells=int(truth.n_cells), points=len(points), faces=int(truth.n_faces),
                shapes={str(t): int(c) for t, c in zip(types, counts)},
                seconds=dict(mesh=t1 - t0, faces=t2 - t1, write=t3 - t2))


def _worker_init():
    # One thread per worker for whatever NumPy links; the pool runs one
    # file per core.
    for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(var, "1")


# Rough cost of a file per cube of its mesh, for writing the costly ones first.
_COST = {("hex", "cas"): 1.0, ("hex", "vtu"): 0.4, ("tet", "cas"): 3.0, ("tet", "vtu"): 0.7,
         ("hybrid", "cas"): 1.8, ("hybrid", "vtu"): 0.5, ("poly", "cas"): 1.0,
         ("poly", "vtu"): 1.6}


def default_jobs() -> int:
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


def ensure_meshes(names: list[str], quick: bool, jobs: int | None = None) -> dict:
    """The facts of every mesh, writing the files that are missing (the
    costly ones first, ``jobs`` at a time, default_jobs() by default)."""
    jobs = jobs or default_jobs()
    DATA.mkdir(parents=True, exist_ok=True)
    facts: dict = {name: {} for name in names}
    missing = []
    for name in names:
        params = mesh_params(name, quick)
        paths = paths_of(name, params)
        for what in ("cas",) if name in NO_VTU else ("cas", "vtu"):
            known = reuse(paths[what + "_facts"], params, [paths[what]])
            if known:
                facts[name][what] = known
            else:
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


def twin_of(cas: Path) -> Path:
    """A copy of a benchmark file under another name, for reading two
    different files at once (HDF5 would share one file opened twice)."""
    twin = cas.with_name(cas.name.replace(".cas.h5", ".twin.cas.h5"))
    if not twin.exists() or twin.stat().st_size != cas.stat().st_size:
        part = part_of(twin)
        shutil.copyfile(cas, part)
        os.replace(part, twin)
    return twin


# --------------------------------------------------------------------------
# Data files over the cells of a written case

def _written_case(path: Path):
    """The zones of a written case file, in the form the data writer takes."""
    import types

    import h5py
    from tests.support.cffwriter import CellZone, CffModel, FaceZone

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


def solution_mesh(quick: bool, jobs: int | None = None) -> dict:
    """The facts of the mesh the data files cover, written where missing."""
    return ensure_meshes([SOLUTION_MESH], quick, jobs)[SOLUTION_MESH]


def solution_files(facts: dict) -> dict:
    """The data file of many fields and the series of the Dask example over
    the solution mesh (whose facts are given)."""
    from tests.support import cffdata

    print("writing the data files, where missing", flush=True)
    params = dict(recipe=RECIPE, mesh=facts["params"], scalars=SOLUTION_SCALARS,
                  vectors=SOLUTION_VECTORS, series=SERIES, seed=SEED)
    stem = f"solution-{facts['params']['n']}-{key(params)}"
    case_path = paths_of(SOLUTION_MESH, facts["params"])["cas"]
    data = DATA / f"{stem}.dat.h5"
    series = [DATA / f"{stem}-series-{k:02d}.dat.h5" for k in range(SERIES)]
    known = DATA / f"{stem}.json"
    kept = reuse(known, params, [data, *series])
    if kept:
        return kept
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
    return keep(known, dict(params=params, case=str(case_path), data=str(data), series=[str(p) for p in series],
                            cells=case.n_cells, fields=len(names),
                            values=case.n_cells * (SOLUTION_SCALARS + 3 * SOLUTION_VECTORS),
                            data_mb=data.stat().st_size / 1e6,
                            series_mb=sum(p.stat().st_size for p in series) / 1e6))


def series_files(facts: dict) -> dict:
    """The data files of the series (two fields each: SV_T and SV_P) over
    the solution mesh (whose facts are given)."""
    from tests.support import cffdata

    print("writing the series, where missing", flush=True)
    params = dict(recipe=RECIPE, mesh=facts["params"], files=SERIES_FILES, seed=SEED)
    stem = f"xseries-{facts['params']['n']}-{key(params)}"
    case_path = paths_of(SOLUTION_MESH, facts["params"])["cas"]
    files = [DATA / f"{stem}-{k:02d}.dat.h5" for k in range(SERIES_FILES)]
    known = DATA / f"{stem}.json"
    kept = reuse(known, params, files)
    if kept:
        return kept
    case = _written_case(case_path)
    t0 = time.perf_counter()
    for k, p in enumerate(files):
        step = _smooth_fields(case.n_cells, SEED + k, [("SV_T", 1), ("SV_P", 1)])
        # the data file names its case by the case file's name, beside it
        cffdata.write_data(p, case, cells=step, flow_time=0.01 * k, time_step=10 * k, residuals=False,
                           case_file=case_path.name)
    print(f"  {len(files)} data files ({time.perf_counter() - t0:.0f} s)", flush=True)
    return keep(known, dict(params=params, case=str(case_path), files=[str(p) for p in files],
                            cells=case.n_cells, mb=sum(p.stat().st_size for p in files) / 1e6))


# --------------------------------------------------------------------------
# The hostile files

HOSTILE = DATA / "hostile"

_F, _N = "meshes/1/faces/", "meshes/1/nodes/"


def _put(path, value, index=0, attr=None):
    return {"op": "set", "path": path, "index": index, "value": value, **({"attr": attr} if attr else {})}


# name -> (the fuzzer's base file, its mutations); "big" is big_base below.
HOSTILE_CASES = {
    "80,000 chunks in one dataset": ("big", [{"op": "storage", "path": _F + "nodes/1/nodes", "form": "rechunk",
                                              "rows": 5}]),
    "40,000 members in two groups": ("hex-cas", [{"op": "members", "group": _F + "c0", "n": 20000},
                                                 {"op": "members", "group": _N + "coords", "n": 20000}]),
    "2,000,000 empty face zones": ("hex-cas", [_put(_F + "zoneTopology/minId", 30),
                                               _put(_F + "zoneTopology/maxId", 29),
                                               {"op": "zone_rows", "table": _F + "zoneTopology", "row": 0,
                                                "how": "repeat-many", "n": 2000000}]),
    "262,000 kids of one cell's faces": ("hex-cas", [{"op": "kids", "n": 262000}]),
    "a deflate bomb of 64 MB": ("hex-cas", [{"op": "storage", "path": _N + "coords/4", "form": "bomb"}]),
    "decoys backing 10^6 cells": ("hex-cas", [_put("meshes/1", 10**6, attr="cellCount"),
                                              {"op": "decoy", "group": _F + "c0", "values": 10**7}]),
    "decoy coordinates and 10^8 nodes": ("hex-cas", [_put("meshes/1", 10**8, attr="nodeCount"),
                                                     {"op": "decoy", "group": _N + "coords", "values": 10**7}]),
}


def _big_base(folder: Path) -> Path:
    """A mesh of 32,000 hexahedra, its datasets in one chunk each."""
    from tests.support import meshes
    from tests.support.cffwriter import write_mesh

    path = folder / "base-big.cas.h5"
    if not path.exists():
        write_mesh(str(path), *meshes.hex_block(40, 40, 20))
    return path


def hostile_files() -> dict:
    """name -> the file of every hostile case, made where missing."""
    from tests.fuzz import cfffuzz

    HOSTILE.mkdir(parents=True, exist_ok=True)
    bases = {"big": _big_base(HOSTILE)}
    out = {}
    for name, (base, mutations) in HOSTILE_CASES.items():
        case = HOSTILE / (name.replace(" ", "-").replace(",", "").replace("^", "") + ".cas.h5")
        if not case.exists():
            work = HOSTILE / "work"
            work.mkdir(exist_ok=True)
            made = cfffuzz.replay({"base": base, "mutations": mutations}, work, bases)
            os.replace(made, case)
        out[name] = case
    return out
