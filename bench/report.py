"""The reports of the benchmarks: the machine they ran on, the lines that
open every report (the machine, its load over the run, the date, the
commit of the source measured, the command), ratios as the tables print
them, and where a report goes (printed, written to its .md file, and the
figures behind it to a .json file of the same name in bench/data/)."""

from __future__ import annotations

import json
import os
import platform
import subprocess
import sys
import time
from pathlib import Path

from bench.cache import DATA, ROOT

# How the reports say they were made.
COMMAND = "python -m bench"
# The files whose last commit names the source of the module measured.
SOURCE = ("src", "CMakeLists.txt", "pyproject.toml")

# The 1-minute load average, sampled at the start of a run, between its
# parts (note_load) and at its end: other work on the machine shows here.
_loads: list[float] = []
_started: list[float] = []


def note_load() -> None:
    if hasattr(os, "getloadavg"):
        _loads.append(os.getloadavg()[0])


def machine_line() -> str:
    """The machine, said at the start of a run (whose date and load it
    notes for opening())."""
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
    _started[:] = [time.time()]
    _loads.clear()
    note_load()
    return (f"{model}, {cores} cores usable ({os.cpu_count()} online), {mem:.0f} GiB; "
            f"Linux {platform.release()}; Python {platform.python_version()}, NumPy {np.__version__}, "
            f"h5py {h5py.__version__} (HDF5 {h5py.version.hdf5_version}), PyVista {pyvista.__version__} "
            f"(VTK {vtk.vtkVersion.GetVTKVersion()})")


def ratio(a, b) -> str:
    return f"{a / b:.2f}" if b else "-"


def command(argv) -> str:
    """The command line of this run."""
    return COMMAND + "".join(f" {a}" for a in (argv if argv is not None else sys.argv[1:]))


def source_commit() -> str:
    """The last commit of this checkout that changed the module's source,
    and whether the source has changes not committed."""
    def git(*args):
        return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                              timeout=30).stdout.strip()
    try:
        last = git("log", "-1", "--format=%h (%cs)", "--", *SOURCE)
        dirty = git("status", "--porcelain", "--", *SOURCE)
    except (OSError, subprocess.SubprocessError):
        return "unknown (no git)"
    return (last or "unknown") + (", with changes not committed" if dirty else "")


def load_line() -> str:
    """The run's date and the machine's load over it."""
    note_load()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    start = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(_started[0] if _started else time.time()))
    load = (f"load average (1 min) {min(_loads):.1f} to {max(_loads):.1f} over the run "
            f"on {cores} cores" if _loads else "load average not known")
    return f"Run: started {start}; {load}."


def opening(machine: str, module: str, argv, t0: float, note: str = "") -> list[str]:
    """The first lines of a report: the machine, the run's date and load,
    the module measured, the commit of its source, the command and the
    seconds it took in all, then `note`."""
    return [f"Machine: {machine}.", "", load_line(), "",
            f"Module: `{module}`; source of this checkout last changed by commit {source_commit()}. "
            f"Command: `{command(argv)}`; {time.perf_counter() - t0:.0f} s in all."
            + (f" {note}" if note else ""), ""]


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
