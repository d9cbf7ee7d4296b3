"""The partitions benchmark (``--partitions``): one uncompressed mesh of
hexahedra (hex2m-contiguous, as the solver's parallel writers store it) read
in parts: read_pyvista_multiblock whole beside the parts of a 4-part plan
read one after another in this process through one casgrid.Case, as a
user with one process reads them (target: their total, the Case's opening
included, ≤ 1.3× the whole read); the parts read on a LocalCluster of 1 and of 4 worker
processes; the 16 parts of a 16-part plan on 1 worker and on 4 workers of
2 threads each with CASGRID_NUM_THREADS=2 (target ≥ 3× faster on 4: with
the default cap a worker already runs each part on every CPU), and with the
default cap, and how many of their threads run at once (target: about 8
with the cap); the peak memory growth of one part's
read and of the whole read, each in a fresh process, against its blocks'
arrays (target ≤ 2×); and the volume and the area of every boundary zone
summed part by part on 4 workers each given a memory_limit below what the
whole read takes, against the same sums in one process. Its report goes to
bench/results-partitions.md (or bench/data/last-partitions.md with --quick).

The part targets, on hex2m-contiguous (faces shuffled within their zones)
and hex2m-ordered (the same mesh renumbered: cells and nodes in sweep order,
each zone's faces in the order of their c0 cells): part n/2 of n for n = 4,
16 and 64, each in a fresh process, its peak growth against its blocks'
arrays (target ≤ 2× + 64 MB) and its seconds (target ≤ 2× the whole
multiblock's / n, plus h5py reading what the part must pass over: c0 and
c1, and where its faces lie all over the file, as shuffled, their node
lists and the coordinates too); the n parts one after another in this
process through one casgrid.Case against the whole multiblock (≤ 1.3×);
and the whole read's peak
growth against its arrays for read_mesh_data, read_pyvista_mesh and
read_pyvista_multiblock (≤ 1.5×).
"""

from __future__ import annotations

import statistics
import time

from bench.cache import DATA, ROOT, ensure_meshes, paths_of
from bench.measure import measured_module, quiet_stdout, run_child, warm
from bench.report import opening, publish, ratio

MESH = "hex2m-contiguous"
PARTS = 4
# The part targets: both face orders, parts of these plans.
ORDERS = {"shuffled": "hex2m-contiguous", "cell order": "hex2m-ordered"}
PLANS = (4, 16, 64)
MB = 1e6
RESULTS = ROOT / "bench" / "results-partitions.md"
LAST = DATA / "last-partitions.md"


def sums(blocks, _round=0) -> tuple:
    """The volume of a part's cells and the area of each of its face zones
    (`_round` only makes each round's tasks its own)."""
    import numpy as np

    volume = sum(float(np.sum(b.compute_cell_sizes(length=False, area=False).cell_data["Volume"]))
                 for b in blocks["cell_zones"] if b.n_cells)
    areas = {key: float(np.sum(b.compute_cell_sizes(length=False, volume=False).cell_data["Area"]))
             if b.n_cells else 0.0 for key, b in zip(blocks["face_zones"].keys(), blocks["face_zones"])}
    return volume, areas


def _cells(blocks, _round=0) -> int:
    return sum(b.n_cells for b in blocks["cell_zones"])


def _rss() -> int:
    with open("/proc/self/status") as f:
        return int(next(x for x in f if x.startswith("VmRSS:")).split()[1]) * 1024


def _on_cluster(path: str, plan, workers: int, repeat: int, func=_cells, memory_limit=None, threads: int = 1,
                env: dict | None = None) -> dict:
    """Seconds of every part read (and `func` applied) on `workers` worker
    processes of `threads` threads each (with `env` in their environment),
    started (casgrid and PyVista imported) before the clock runs; the
    workers' resident bytes then, the results of the last run, whether a
    worker was lost, the error where the run failed, and how many of the
    workers' threads ran at once while the parts were read (samples of all
    and of casgrid's pool)."""
    import json
    import os
    import subprocess
    import sys

    import dask
    from dask.distributed import Client, LocalCluster

    from casgrid.dask import map_parts

    times, results, error, samples = [], None, None, []
    saved = {k: os.environ.get(k) for k in (env or {})}
    os.environ.update(env or {})  # the workers' processes inherit it
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                               dashboard_address=":0", memory_limit=memory_limit, silence_logs=50)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k)
            else:
                os.environ[k] = v
    with cluster, Client(cluster) as client:
        client.run(lambda: __import__("casgrid.partitions") and __import__("pyvista") and None)
        rss = max(client.run(_rss).values())
        pids = list(client.run(os.getpid).values())
        started = set(client.scheduler_info()["workers"])
        # the threads running, counted by a process of its own (bench/children/running.py)
        sampler = subprocess.Popen([sys.executable, str(ROOT / "bench" / "children" / "running.py"),
                                    *map(str, pids)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cpu = _cpu_seconds(pids)
        try:
            # Each round's tasks get keys of their own: the results of the
            # round before may still be held, and would be handed back.
            for round_ in range(repeat):
                t = time.perf_counter()
                results = dask.compute(*map_parts(func, path, plan, round_))
                times.append(time.perf_counter() - t)
        except Exception as failed:  # a worker killed for its memory, most likely
            error = f"{type(failed).__name__}: {str(failed)[:160]}"
        finally:
            samples = json.loads(sampler.communicate("")[0])
        cpu = _cpu_seconds(pids) - cpu
        lost = started - set(client.scheduler_info()["workers"])
    return dict(times=times, results=results, lost=len(lost), rss=rss, error=error, running=samples,
                busy=cpu / sum(times) if times else 0.0)


def _cpu_seconds(pids: list) -> float:
    """The CPU time the processes `pids` have used, all their threads."""
    import os

    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / os.sysconf("SC_CLK_TCK")


def _busy(samples: list, which: int) -> str:
    """The most threads running at once, and the 99th percentile, of the
    samples' entry `which` (0: all of the workers' threads, 1: the pool's)."""
    values = sorted(s[which] for s in samples) or [0]
    return f"{values[-1]} (99%: {values[int(0.99 * (len(values) - 1))]})"


def pass_floor(path: str, spread: bool) -> float:
    """Seconds h5py takes (best of 3) to read what a part passes over: c0
    and c1; with `spread`, the faces' node counts and nodes and the
    coordinates too."""
    import h5py

    groups = ["faces/c0", "faces/c1"] + (["faces/nodes", "nodes/coords"] if spread else [])
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        with h5py.File(path, "r") as f:
            for group in groups:
                f["meshes/1"][group].visititems(
                    lambda _, obj: obj[()] if isinstance(obj, h5py.Dataset) and obj.dtype.kind in "iuf" else None)
        best = min(best, time.perf_counter() - t)
    return best


def part_targets(casgrid, path: str, repeat: int) -> dict:
    """The figures of the part targets on one mesh."""
    warm(path)
    whole = {what: run_child("peak", what, path) for what in ("mesh_data", "grid", "multiblock")}
    seconds = []
    for _ in range(repeat):
        with quiet_stdout():
            t = time.perf_counter()
            casgrid.read_pyvista_multiblock(path)
            seconds.append(time.perf_counter() - t)
    out = dict(whole=whole, multiblock=statistics.median(seconds), plans={})
    for n in PLANS:
        plan = casgrid.partition(path, n)
        one = run_child("peak", "part", path, n, n // 2)
        rounds = []
        for _ in range(repeat):
            with quiet_stdout():
                t = time.perf_counter()
                with casgrid.Case(path) as case:
                    for k in range(n):
                        casgrid.read_partition(case, plan, k)
                rounds.append(time.perf_counter() - t)
        out["plans"][n] = dict(part=one, sequence=statistics.median(rounds), rounds=rounds)
    out["floor"] = {"sides": pass_floor(path, False), "spread": pass_floor(path, True)}
    return out


def part_report(targets: dict, suffix: str) -> list[str]:
    """The tables of the part targets, both orders side by side."""
    orders = list(targets)
    lines = ["", "The part targets (each part and each whole read in a fresh process; the n parts one after "
             "another in this one, through one casgrid.Case):", "",
             "| read | " + " | ".join(f"{o} ({ORDERS[o]}): peak / arrays, s" for o in orders) + " |",
             "|---|" + "---|" * len(orders)]
    for what in ("mesh_data", "grid", "multiblock"):
        cells = [f"{t['whole'][what]['growth'] / MB:.0f} MB / {t['whole'][what]['arrays'] / MB:.0f} MB "
                 f"({ratio(t['whole'][what]['growth'], t['whole'][what]['arrays'])}×), "
                 f"{t['whole'][what]['seconds']:.2f} s" for t in targets.values()]
        lines.append(f"| {dict(mesh_data='read_mesh_data', grid='read_pyvista_mesh', multiblock='read_pyvista_multiblock')[what]}, whole | "
                     + " | ".join(cells) + " |")
    for n in PLANS:
        cells = []
        for t in targets.values():
            m = t["plans"][n]["part"]
            cells.append(f"{m['growth'] / MB:.0f} MB / {m['arrays'] / MB:.0f} MB ({ratio(m['growth'], m['arrays'])}×), "
                         f"{m['seconds']:.2f} s")
        lines.append(f"| part {n // 2} of {n} | " + " | ".join(cells) + " |")
    for n in PLANS:
        cells = [f"{t['plans'][n]['sequence']:.2f} s ({ratio(t['plans'][n]['sequence'], t['multiblock'])}× the "
                 f"whole multiblock's {t['multiblock']:.2f} s)" for t in targets.values()]
        lines.append(f"| the {n} parts one after another | " + " | ".join(cells) + " |")
    lines += ["", "After the read's last line (the mesh dict made, the reader's records gone or going), the "
              "conversion to the grid's or the blocks' arrays:", ""]
    for order, t in targets.items():
        for what in ("grid", "multiblock"):
            w = t["whole"][what]
            if "after" in w:
                lines.append(f"- {order}, {what}: {w['made'] / MB:.0f} MB resident at the line, then "
                             f"{w['after'] / MB:.0f} MB more at the peak: {(w['made'] + w['after']) / MB:.0f} MB "
                             f"({ratio(w['made'] + w['after'], w['arrays'])}× the arrays)")
    lines += ["", "Targets:", ""]
    for order, t in targets.items():
        for what in ("mesh_data", "grid", "multiblock"):
            w = t["whole"][what]
            lines.append(f"- {order}: the whole {what}'s peak growth ≤ 1.5× its arrays: "
                         f"{ratio(w['growth'], w['arrays'])}×: {'met' if w['growth'] <= 1.5 * w['arrays'] else 'NOT met'}{suffix}")
        floor = t["floor"]["spread" if order == "shuffled" else "sides"]
        for n in PLANS:
            m = t["plans"][n]["part"]
            limit = 2 * m["arrays"] + 64 * MB
            lines.append(f"- {order}, part {n // 2} of {n}: peak growth {m['growth'] / MB:.0f} MB ≤ 2× its arrays "
                         f"+ 64 MB = {limit / MB:.0f} MB: {'met' if m['growth'] <= limit else 'NOT met'}{suffix}")
            budget = 2 * t["multiblock"] / n + floor
            lines.append(f"- {order}, part {n // 2} of {n}: {m['seconds']:.2f} s ≤ 2× the whole / {n} + the "
                         f"floor of its passes ({floor:.2f} s) = {budget:.2f} s: "
                         f"{'met' if m['seconds'] <= budget else 'NOT met'}{suffix}")
            seq = t["plans"][n]["sequence"]
            lines.append(f"- {order}, the {n} parts one after another ≤ 1.3× the whole: "
                         f"{ratio(seq, t['multiblock'])}×: {'met' if seq <= 1.3 * t['multiblock'] else 'NOT met'}{suffix}")
    return lines


def main(args, machine: str, t0: float, argv) -> int:
    every = ensure_meshes(sorted({MESH, *ORDERS.values()}), args.quick, args.jobs)
    facts = every[MESH]
    if args.generate_only:
        return 0
    casgrid = measured_module()
    path = str(paths_of(MESH, facts["params"])["cas"])
    warm(path)
    plan = casgrid.partition(path, PARTS)
    repeat = max(args.repeat, 1)

    whole, parts = [], []
    for _ in range(repeat):
        with quiet_stdout():
            t = time.perf_counter()
            blocks = casgrid.read_pyvista_multiblock(path)
            whole.append(time.perf_counter() - t)
            del blocks
            t = time.perf_counter()
            with casgrid.Case(path) as case:
                for k in range(PARTS):
                    casgrid.read_partition(case, plan, k)
            parts.append(time.perf_counter() - t)
    one = _on_cluster(path, plan, 1, repeat)
    four = _on_cluster(path, plan, PARTS, repeat)
    # the 16 parts on 1 worker and on 4, each of 2 threads with the cap of 2:
    # workers that each keep to their share of the machine
    plan16 = casgrid.partition(path, 16)
    capped_one = _on_cluster(path, plan16, 1, repeat, threads=2, env={"CASGRID_NUM_THREADS": "2"})
    # 4 workers of 2 threads each reading 16 parts: with the cap of 2 each
    # (CASGRID_NUM_THREADS, the performance guide's way) and with the default
    capped = _on_cluster(path, plan16, PARTS, repeat, threads=2, env={"CASGRID_NUM_THREADS": "2"})
    default = _on_cluster(path, plan16, PARTS, repeat, threads=2)
    memory = {"whole": run_child("peak", "multiblock", path),
              **{f"part {k}": run_child("peak", "part", path, PARTS, k) for k in (0, PARTS - 1)}}
    # a memory_limit below what the whole read takes: a worker's own memory
    # and 0.75x the whole read's peak growth
    limit = int(four["rss"] + 0.75 * memory["whole"]["growth"])
    with quiet_stdout():
        local = [sums(casgrid.read_partition(path, plan, k)) for k in range(PARTS)]
    limited = _on_cluster(path, plan, PARTS, 1, func=sums, memory_limit=limit)
    same = limited["results"] is not None and all(
        abs(a[0] - b[0]) <= 1e-12 * abs(a[0]) and a[1] == b[1] for a, b in zip(local, limited["results"]))
    outcome = (f"{statistics.median(limited['times']):.2f} s, workers lost: {limited['lost']}, the same sums as "
               f"in one process: {same}" if limited["error"] is None else
               f"NOT done: {limited['error']} (workers lost: {limited['lost']})")

    targets = {order: part_targets(casgrid, str(paths_of(name, every[name]["params"])["cas"]), repeat)
               for order, name in ORDERS.items()}
    w, p = statistics.median(whole), statistics.median(parts)
    s1, s4 = statistics.median(one["times"]), statistics.median(four["times"])
    c1, c4 = statistics.median(capped_one["times"]), statistics.median(capped["times"])
    suffix = " (quick sizes: only a smoke run)" if args.quick else ""
    mb = 1e6
    report = [
        *opening(machine, casgrid.__file__, argv, t0, "The machine is shared: the seconds are noisy."),
        f"Mesh: {MESH}, {facts['cells']:,} hexahedra ({facts['mb']:.0f} MB, uncompressed), a {PARTS}-part plan "
        f"of {', '.join(f'{b - a + 1:,}' for a, b in plan.ranges)} cells.",
        "",
        "| read | seconds (median) |",
        "|---|---|",
        f"| read_pyvista_multiblock, whole | {w:.2f} |",
        f"| the {PARTS} parts one after another, one process, one casgrid.Case | {p:.2f} |",
        f"| the {PARTS} parts on a LocalCluster of 1 worker | {s1:.2f} |",
        f"| the {PARTS} parts on a LocalCluster of {PARTS} workers | {s4:.2f} |",
        f"| the 16 parts of a 16-part plan on 1 worker × 2 threads, CASGRID_NUM_THREADS=2 | {c1:.2f} |",
        f"| the same on {PARTS} workers × 2 threads, CASGRID_NUM_THREADS=2 | {c4:.2f} |",
        "",
        "| read in a fresh process | peak growth MB | arrays of its blocks MB | growth / arrays |",
        "|---|---|---|---|",
        *[f"| {name} | {m['growth'] / mb:.0f} | {m['arrays'] / mb:.0f} | {ratio(m['growth'], m['arrays'])} |"
          for name, m in memory.items()],
        "",
        f"{PARTS} workers × 2 threads reading the 16 parts of a 16-part plan, the workers' threads running at "
        "once (state R, sampled every 2 ms; most, and 99th percentile):",
        "",
        "| cap | seconds (median) | CPUs busy on average (the workers' CPU time / the rounds' time) | "
        "threads running at once: all of the workers' | casgrid's pools' |",
        "|---|---|---|---|---|",
        *[f"| {name} | {statistics.median(r['times']):.2f} | {r['busy']:.1f} | {_busy(r['running'], 0)} | "
          f"{_busy(r['running'], 1)} |"
          for name, r in (("CASGRID_NUM_THREADS=2", capped), ("the default (the machine's CPUs)", default))],
        "",
        f"On {PARTS} workers of memory_limit {limit / mb:.0f} MB (a warm worker's {four['rss'] / mb:.0f} MB and "
        f"0.75× the whole read's peak growth): the volume and each face zone's area part by part: {outcome}.",
        "",
        "Targets:",
        "",
        f"- the parts' total in one process ≤ 1.3× the whole read: {ratio(p, w)}×: "
        f"{'met' if p <= 1.3 * w else 'NOT met'}{suffix}",
        f"- the parts ≥ 3× faster on {PARTS} workers × 2 threads than on 1 (CASGRID_NUM_THREADS=2): "
        f"{ratio(c1, c4)}×: {'met' if c1 >= 3 * c4 else 'NOT met'}{suffix} (with the default cap, one worker "
        f"of 1 thread already runs a part on every CPU: {ratio(s1, s4)}×)",
        f"- {PARTS} workers × 2 threads keep no more than about 8 threads busy (CASGRID_NUM_THREADS=2): "
        f"{capped['busy']:.1f} CPUs busy on average, the pools' threads at most {_busy(capped['running'], 1)}, "
        f"all the workers' threads running at most {_busy(capped['running'], 0)}: "
        f"{'met' if capped['busy'] <= 8.5 else 'NOT met'}{suffix}",
        f"- a part's peak growth ≤ 2× its arrays: {ratio(memory['part 0']['growth'], memory['part 0']['arrays'])}×: "
        f"{'met' if memory['part 0']['growth'] <= 2 * memory['part 0']['arrays'] else 'NOT met'}{suffix}",
    ]
    report += part_report(targets, suffix)
    return publish(report, args.output or (LAST if args.quick else RESULTS),
                   dict(machine=machine, mesh=facts, plan=plan.ranges, whole=whole, parts=parts, targets=targets,
                        one=one["times"], four=four["times"], memory=memory, limit=limit,
                        capped_one=capped_one["times"],
                        capped=capped["times"], default=default["times"],
                        busy=dict(capped=capped["busy"], default=default["busy"],
                                  running=dict(capped=_busy(capped["running"], 0),
                                               default=_busy(default["running"], 0))),
                        limited=dict(times=limited["times"], lost=limited["lost"], same=same,
                                     error=limited["error"])))
