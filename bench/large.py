"""The large benchmark (``--large``, never in CI): a mesh of 30 M
hexahedra (bench/cache.py's LARGE: hex2m-ordered's recipe at 311 cubes a
side, uncompressed, 3.3 GB), written once into bench/data/ slab by slab by
the writer's stream_mesh, read in 16 parts on a LocalCluster of 4 worker
processes.

- The whole read's peak (and part n/2 of n's, n = 4, 16, 64, the same
  way, against the part targets): the growth of a fresh process's peak resident
  memory during read_pyvista_multiblock of the whole mesh, against its
  blocks' arrays (bench/children/peak.py). It needs some 8 GB, so it runs
  once for each source of the module, and only when the machine has
  MIN_AVAILABLE bytes available; otherwise the figure last measured (kept
  in bench/data/) is used, and the report says so.
- The target: the 16 parts on 4 worker processes, each with a
  memory_limit below a third of that peak growth, each part's cells,
  boundary faces, summed cell volume and boundary areas taken where it is
  read: done, no worker lost, and the sums equal the writer's truth (its
  cells and faces, VTK's volumes of the generator's own cells, the areas
  of the boundary faces as written).
- 4 worker processes of 2 threads each reading the parts, casgrid's pool
  capped at 2 (CASGRID_NUM_THREADS=2), against 1 such worker: the
  workers' CPUs busy, their threads running at once, and 4 workers'
  speed-up over 1 (targets: about 8 threads busy, ≥ 3×).

Its report goes to bench/results-large.md (bench/data/last-large.md with
--quick, whose mesh has 64,000 cells: a smoke run).
"""

from __future__ import annotations

import json
import math
import statistics
import time
from pathlib import Path

from bench.cache import DATA, LARGE, ROOT, ensure_meshes, paths_of
from bench.measure import measured_module, run_child, warm
from bench.partitions import PLANS, _busy, _on_cluster, pass_floor, sums
from bench.report import note_load, opening, publish, ratio, source_commit

MESH = next(iter(LARGE))
PARTS, WORKERS, THREADS = 16, 4, 2
# The whole read is measured only with this much memory available.
MIN_AVAILABLE = 12 << 30
# The sums of the parts against the writer's truth (summed in another order).
RELATIVE = 1e-9
QUICK_LIMIT = 2 << 30
RESULTS = ROOT / "bench" / "results-large.md"
LAST = DATA / "last-large.md"
GB, MB = 1e9, 1e6


def tally(blocks, _round=0) -> dict:
    """What a part holds: its cells, each boundary zone's faces, its cells'
    volume and each boundary zone's area."""
    volume, areas = sums(blocks)
    return dict(cells=sum(b.n_cells for b in blocks["cell_zones"]),
                faces={name: b.n_cells for name, b in zip(blocks["face_zones"].keys(), blocks["face_zones"])},
                volume=volume, areas=areas)


def _cells(blocks, _round=0) -> int:
    return sum(b.n_cells for b in blocks["cell_zones"])


def available() -> int:
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) << 10
    return 0


def whole_peak(path: str, quick: bool, module: str) -> dict:
    """The whole multiblock read's peak growth in a fresh process: measured
    once for a file and a source of the module (kept in bench/data/), when
    MIN_AVAILABLE bytes are available (or the mesh is the quick one); the
    figure last measured on this file otherwise; {} when there is none."""
    kept = DATA / (Path(path).name.replace(".cas.h5", ".whole-peak.json"))
    source = dict(module=module, source=source_commit())
    last = json.loads(kept.read_text()) if kept.exists() else None
    if last and {k: last.get(k) for k in source} == source:
        print(f"  the whole read's peak of {kept.name}, measured on {last['when']}", flush=True)
        return dict(last, fresh=False, reason="measured once for this source")
    free = available()
    if quick or free >= MIN_AVAILABLE:
        print(f"  the whole read's peak, in a fresh process ({free / GB:.1f} GB available)", flush=True)
        measured = dict(run_child("peak", "multiblock", path), available=free, **source,
                        when=time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
        kept.write_text(json.dumps(measured))
        return dict(measured, fresh=True)
    if last:
        print(f"  {free / GB:.1f} GB available: the whole read's peak of {kept.name}", flush=True)
        return dict(last, fresh=False, reason="this run had too little memory available")
    return {}


def check(results: list, facts: dict) -> list[str]:
    """What the parts' sums got wrong against the writer's truth."""
    truth = facts["truth"]
    wrong = []
    cells = sum(r["cells"] for r in results)
    if cells != facts["cells"]:
        wrong.append(f"{cells:,} cells, not {facts['cells']:,}")
    faces = {name: sum(r["faces"].get(name, 0) for r in results) for name in truth["boundary_faces"]}
    if faces != truth["boundary_faces"]:
        wrong.append(f"boundary faces {faces}, not {truth['boundary_faces']}")
    volume = math.fsum(r["volume"] for r in results)
    if abs(volume - truth["volume"]) > RELATIVE * abs(truth["volume"]):
        wrong.append(f"volume {volume!r}, not {truth['volume']!r}")
    for name, area in truth["areas"].items():
        got = math.fsum(r["areas"].get(name, 0.0) for r in results)
        if abs(got - area) > RELATIVE * abs(area):
            wrong.append(f"area of {name} {got!r}, not {area!r}")
    return wrong


def part_targets(parts: dict, whole: float, floor: float, suffix: str) -> list[str]:
    """Part n/2 of n against the part targets: peak growth ≤ 2× its arrays +
    64 MB; seconds ≤ 2× the whole read's / n + h5py reading c0 and c1
    (`floor`; the faces lie in cell order)."""
    lines = []
    for n, m in parts.items():
        limit = 2 * m["arrays"] + 64 * MB
        lines.append(f"- part {n // 2} of {n}: peak growth {m['growth'] / MB:.0f} MB ≤ 2× its arrays + 64 MB = "
                     f"{limit / MB:.0f} MB: {'met' if m['growth'] <= limit else 'NOT met'}{suffix}")
        budget = 2 * whole / n + floor
        lines.append(f"- part {n // 2} of {n}: {m['seconds']:.2f} s ≤ 2× the whole read's / {n} + h5py reading "
                     f"c0 and c1 ({floor:.2f} s) = {budget:.2f} s: "
                     f"{'met' if m['seconds'] <= budget else 'NOT met'}{suffix}")
    return lines


def main(args, machine: str, t0: float, argv) -> int:
    facts = ensure_meshes([MESH], args.quick, 1)[MESH]
    if args.generate_only:
        return 0
    casgrid = measured_module()
    path = str(paths_of(MESH, facts["params"])["cas"])
    warm(path)
    note_load()
    whole = whole_peak(path, args.quick, casgrid.__file__)
    if not whole:
        raise SystemExit(f"the whole read's peak of {Path(path).name} was never measured, and "
                         f"{available() / GB:.1f} GB are available (it is measured with "
                         f"{MIN_AVAILABLE / GB:.0f} GB): run again when the machine is quieter")
    t = time.perf_counter()
    plan = casgrid.partition(path, PARTS)
    planned = time.perf_counter() - t
    # the part targets on this mesh: part n/2 of n in a fresh process
    parts = {n: run_child("peak", "part", path, n, n // 2) for n in PLANS}
    floor = pass_floor(path, False)
    # below a third of the whole read's peak growth (the quick mesh's is below
    # what a worker holds when it starts: a limit of QUICK_LIMIT)
    limit = QUICK_LIMIT if args.quick else int(whole["growth"] / 3) - (1 << 20)

    print(f"  {PARTS} parts on {WORKERS} workers of memory_limit {limit / MB:.0f} MB", flush=True)
    note_load()
    limited = _on_cluster(path, plan, WORKERS, 1, func=tally, memory_limit=limit)
    wrong = check(limited["results"], facts) if limited["results"] is not None else ["no results"]
    done = limited["error"] is None and limited["lost"] == 0 and not wrong

    print(f"  {WORKERS} workers × {THREADS} threads against 1", flush=True)
    repeat = max(args.repeat, 1)
    env = {"CASGRID_NUM_THREADS": str(THREADS)}
    note_load()
    four = _on_cluster(path, plan, WORKERS, repeat, func=_cells, threads=THREADS, env=env, memory_limit=limit)
    one = _on_cluster(path, plan, 1, repeat, func=_cells, threads=THREADS, env=env, memory_limit=limit)
    s1, s4 = (statistics.median(r["times"]) if r["times"] else math.nan for r in (one, four))
    note_load()

    suffix = " (quick sizes: only a smoke run)" if args.quick else ""
    truth = facts["truth"]
    sizes = [b - a + 1 for a, b in plan.ranges]
    outcome = (f"done in {limited['times'][0]:.1f} s, workers lost: {limited['lost']}"
               if limited["error"] is None else f"NOT done: {limited['error']} (workers lost: {limited['lost']})")
    measured = ("measured in this run" if whole["fresh"] else
                f"measured on {whole['when']}, {whole['reason']}: {whole.get('source', 'unknown')}")
    report = [
        *opening(machine, casgrid.__file__, argv, t0, "The machine is shared: the seconds are noisy."),
        f"Mesh: {MESH}, {facts['cells']:,} hexahedra, {facts['points']:,} nodes, {facts['faces']:,} faces "
        f"({facts['mb']:.0f} MB, uncompressed: contiguous datasets, cells and nodes in sweep order, each "
        f"zone's faces in the order of their c0 cells), written by the writer's stream_mesh in "
        f"{sum(v for v in facts['seconds'].values() if v):.0f} s with a peak of {facts['writer_peak'] / GB:.1f} GB.",
        "",
        "| read | seconds | peak growth | arrays | growth / arrays |",
        "|---|---|---|---|---|",
        f"| read_pyvista_multiblock, whole, in a fresh process ({measured}) | {whole['seconds']:.1f} | "
        f"{whole['growth'] / GB:.2f} GB | {whole['arrays'] / GB:.2f} GB | {ratio(whole['growth'], whole['arrays'])} |",
        *(f"| read_partition, part {n // 2} of {n}, in a fresh process | {m['seconds']:.2f} | "
          f"{m['growth'] / GB:.2f} GB | {m['arrays'] / GB:.2f} GB | {ratio(m['growth'], m['arrays'])} |"
          for n, m in parts.items()),
        "",
        f"casgrid.partition(path, {PARTS}): {planned:.1f} s, parts of {min(sizes):,} to {max(sizes):,} cells.",
        "",
        f"The {PARTS} parts on {WORKERS} worker processes (1 thread each) of memory_limit {limit / MB:.0f} MB "
        f"({'the quick run: a fixed limit' if args.quick else 'a third of the whole read' + chr(39) + 's peak growth, less 1 MB'}), each part's cells, boundary faces, "
        f"volume and boundary areas summed where it is read: {outcome}; the workers' resident memory when "
        f"started {limited['rss'] / MB:.0f} MB.",
        "",
        "| sum over the parts | the parts | the writer's truth |",
        "|---|---|---|",
    ]
    if limited["results"] is not None:
        res = limited["results"]
        report += [
            f"| cells | {sum(r['cells'] for r in res):,} | {facts['cells']:,} |",
            *(f"| faces of {name} | {sum(r['faces'].get(name, 0) for r in res):,} | {n:,} |"
              for name, n in truth["boundary_faces"].items()),
            f"| cell volume | {math.fsum(r['volume'] for r in res):.9f} | {truth['volume']:.9f} |",
            *(f"| area of {name} | {math.fsum(r['areas'].get(name, 0.0) for r in res):.9f} | {a:.9f} |"
              for name, a in truth["areas"].items()),
        ]
    report += [
        "",
        f"{WORKERS} workers × {THREADS} threads against 1 worker × {THREADS} threads, CASGRID_NUM_THREADS="
        f"{THREADS}, the same memory_limit, each part's cells counted where it is read (median of "
        f"{repeat}; the workers' threads running at once sampled every 2 ms, most and 99th percentile):",
        "",
        "| workers | seconds | CPUs busy on average (CPU time / time) | threads running at once: all | "
        "casgrid's pools' | workers lost |",
        "|---|---|---|---|---|---|",
        *(f"| {n} | {s:.2f} | {r['busy']:.1f} | {_busy(r['running'], 0)} | {_busy(r['running'], 1)} | "
          f"{r['lost']}{'' if r['error'] is None else ', ' + r['error']} |"
          for n, s, r in ((WORKERS, s4, four), (1, s1, one))),
        "",
        "Targets:",
        "",
        f"- the {PARTS} parts on {WORKERS} workers, each of memory_limit below a third of the whole read's peak "
        f"growth: done, no worker lost, the cells, boundary faces, volume and areas the writer's: "
        f"{'met' if done else 'NOT met' + (': ' + '; '.join(wrong) if wrong else '')}{suffix}",
        *part_targets(parts, whole["seconds"], floor, suffix),
        f"- {WORKERS} workers × {THREADS} threads keep about {WORKERS * THREADS} threads busy: "
        f"{four['busy']:.1f} CPUs busy on average, the pools' threads at most {_busy(four['running'], 1)}: "
        f"{'met' if four['busy'] <= WORKERS * THREADS + 0.5 else 'NOT met'}{suffix}",
        f"- {WORKERS} workers ≥ 3× one: {ratio(s1, s4)}×: {'met' if s1 >= 3 * s4 else 'NOT met'}{suffix}",
    ]
    return publish(report, args.output or (LAST if args.quick else RESULTS),
                   dict(machine=machine, mesh=facts, plan=plan.ranges, whole=whole, parts=parts, floor=floor, limit=limit,
                        planned=planned,
                        limited=dict(times=limited["times"], lost=limited["lost"], error=limited["error"],
                                     results=limited["results"], wrong=wrong, rss=limited["rss"]),
                        four=dict(times=four["times"], busy=four["busy"], lost=four["lost"], error=four["error"]),
                        one=dict(times=one["times"], busy=one["busy"], lost=one["lost"], error=one["error"])))
