"""The reports of the benchmarks: the machine they ran on, the lines that
open every report, ratios as the tables print them, and where a report
goes (printed, written to its .md file, and the figures behind it to a
.json file of the same name in bench/data/)."""

from __future__ import annotations

import json
import os
import platform
import sys
import time
from pathlib import Path

from bench.cache import DATA

# How the reports say they were made.
COMMAND = "python -m bench"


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


def ratio(a, b) -> str:
    return f"{a / b:.2f}" if b else "-"


def command(argv) -> str:
    """The command line of this run."""
    return COMMAND + "".join(f" {a}" for a in (argv if argv is not None else sys.argv[1:]))


def opening(machine: str, module: str, argv, t0: float, note: str = "") -> list[str]:
    """The first lines of a report: the machine, the module measured, the
    command and the seconds it took in all, then `note`."""
    return [f"Machine: {machine}.", "",
            f"Module: `{module}`. Command: `{command(argv)}`; {time.perf_counter() - t0:.0f} s in all."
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
