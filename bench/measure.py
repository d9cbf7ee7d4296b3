"""What every benchmark measures with: a call timed with casgrid's
progress lines silenced, files warmed into the page cache, a call held to
fewer cores, a child program run in a fresh process, and the floor of a
mesh (h5py reading what any reader of the file has to read).

The child programs are files in bench/children/: each does its work, then
prints one line of JSON (its figures) on stdout, with casgrid's progress
lines sent to /dev/null while it works.
"""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

CHILDREN = Path(__file__).resolve().parent / "children"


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


def timed(fn, path, check=None) -> float:
    """Seconds of fn(path), its result checked (outside the clock) when
    `check` is given."""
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


def warm(*paths):
    """Every file read once, so that the rounds read it from the page cache."""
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


def run_child(name: str, *args, env=None, timeout=None) -> dict:
    """The figures of bench/children/<name>.py run on `args` in a fresh
    process (with `env`, else this one's)."""
    out = subprocess.run([sys.executable, str(CHILDREN / f"{name}.py"), *map(str, args)], check=True,
                         capture_output=True, text=True, env=env or os.environ.copy(), timeout=timeout)
    return json.loads(out.stdout.strip().splitlines()[-1])


def measured_module():
    """casgrid, as ``import casgrid`` finds it, said before it is measured."""
    import casgrid

    print(f"measuring casgrid from {casgrid.__file__}", flush=True)
    return casgrid


def read_floor(path) -> list:
    """h5py reading every numeric dataset under the node, cell and face
    groups (coordinates, zone tables, cell types, "nnodes", "nodes", c0,
    c1) into NumPy arrays."""
    import h5py

    out = []

    def take(_, obj):
        if isinstance(obj, h5py.Dataset) and obj.dtype.kind in "iuf":
            out.append(obj[()])
    with h5py.File(path, "r") as f:
        for group in ("nodes", "cells", "faces"):
            f["meshes/1"][group].visititems(take)
    return out
