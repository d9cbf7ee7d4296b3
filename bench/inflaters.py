"""The two inflaters: the installed module beside the one built with zlib's
inflater (-DCASGRID_LIBDEFLATE=OFF), on the 2M hexahedra of the meshes run.

When CASGRID_ZLIB_BUILD names the folder of the zlib build (``make bench``
builds it into build/zlib), each module reads the mesh in fresh processes
(bench/children/inflater.py) held to 4 cores: the faster of two reads after
a first one, then Ctrl-C sent at several moments of a read and the time the
read takes to end after each; the floor, held to the same cores, in
alternating order with them. Without it the comparison is left out.
"""

from __future__ import annotations

import os
import statistics

from bench.cache import paths_of
from bench.measure import on_cores, read_floor, run_child, timed, warm
from bench.report import ratio

# Where the zlib build is (make bench builds it into build/zlib).
ZLIB_BUILD = os.environ.get("CASGRID_ZLIB_BUILD", "")
MESHES = ("hex2m",)
CORES = 4


def _child(build_dir: str, path: str) -> dict:
    env = os.environ.copy()
    env["PYTHONPATH"] = os.pathsep.join(p for p in (build_dir, env.get("PYTHONPATH", "")) if p)
    return run_child("inflater", path, CORES, env=env)


def measure(name: str, facts: dict, repeat: int) -> dict:
    """The floor (held to the same cores), the installed module and the zlib
    build, in alternating order over `repeat` rounds."""
    cas = str(paths_of(name, facts["params"])["cas"])
    warm(cas)
    builds = {"installed": "", "zlib": ZLIB_BUILD}
    times: dict = {"floor": [], **{b: [] for b in builds}}
    stops: dict = {b: [] for b in builds}
    info = {}
    floor = on_cores(read_floor, CORES)
    for r in range(repeat):
        order = ["floor", *builds] if r % 2 == 0 else ["floor", *builds][::-1]
        for step in order:
            if step == "floor":
                times["floor"].append(timed(floor, cas))
                continue
            got = _child(builds[step], cas)
            if got["cells"] != facts["cells"]:
                raise SystemExit(f"{name}: the {step} module read {got['cells']} cells of {facts['cells']}")
            times[step].append(got["read"])
            stops[step] += got["stops"]
            info[step] = got["info"]
    return {"runs": repeat, "times": times, "stops": stops, "info": info,
            **{k: statistics.median(v) for k, v in times.items()}}


def report(results: dict) -> list[str]:
    head = ["mesh", "runs", f"floor s ({CORES} cores)", "libdeflate build s (× floor)",
            "zlib build s (× floor)", "Ctrl-C to the end of the read, worst s (libdeflate, zlib)"]
    lines = [f"The two inflaters: the installed module beside the one built with zlib "
             f"(`{ZLIB_BUILD}`, -DCASGRID_LIBDEFLATE=OFF), each read in a fresh process held to "
             f"{CORES} cores (the faster of two reads after a first one), in alternating order "
             "with the floor held to the same cores; medians of the runs. Ctrl-C is sent at 10, 30, 50 "
             "and 70% of a read in each run.",
             "",
             "| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    verdicts = []
    for name, r in results.items():
        worst = {b: max((s for s in r["stops"][b] if s is not None), default=float("nan")) for b in r["stops"]}
        lines.append("| " + " | ".join([
            name, str(r["runs"]), f"{r['floor']:.2f}",
            f"{r['installed']:.2f} ({ratio(r['installed'], r['floor'])})",
            f"{r['zlib']:.2f} ({ratio(r['zlib'], r['floor'])})",
            f"{worst['installed']:.2f}, {worst['zlib']:.2f}"]) + " |")
        over = r["zlib"] / r["floor"]
        verdicts.append(f"- the zlib build ≤ 1.0× the floor on {CORES} cores: {name} {over:.2f}×: "
                        f"{'met' if over <= 1.0 else 'NOT met'}")
        late = max(worst.values())
        verdicts.append(f"- Ctrl-C ends a read within 0.5 s in both builds: worst {late:.2f} s of "
                        f"{sum(len(v) for v in r['stops'].values())} interrupts: "
                        f"{'met' if late <= 0.5 else 'NOT met'}")
        if r["info"]["installed"]["inflater"] != "libdeflate":
            verdicts.append("- (the installed module inflates with zlib too: it was built without libdeflate)")
    return lines + ["", *verdicts]
