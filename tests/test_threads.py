"""Reads and Python threads: the GIL is free while a read works, reads from
many threads at once come out right, and Ctrl-C ends a read."""

import concurrent.futures
import json
import os
import subprocess
import sys
import threading
import types

import numpy as np
import pytest

import casgrid
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block, tet_block, wedge_block


def test_other_threads_run_while_a_read_works(tmp_path, monkeypatch):
    path = str(tmp_path / "block.cas.h5")
    # cells enough that each step between two lines takes a while on every core
    points, cells = hex_block(30, 30, 30, blocks=True)
    write_mesh(path, points, cells)
    # The progress lines land in a list through C calls alone, so that the
    # reading thread runs no Python code between its first and last line: a
    # thread that sees some lines but not all ran during the read.
    # A read takes milliseconds: on a loaded machine the watcher may get a
    # CPU only once it is done, so it has up to five reads to see one.
    for attempt in range(5):
        lines = []
        monkeypatch.setattr(sys, "stdout", types.SimpleNamespace(write=lines.append, flush=lines.copy))
        seen, done = set(), threading.Event()

        def watch():
            while not done.is_set():
                seen.add(len(lines))

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            casgrid.read_mesh_data(path)
        finally:
            done.set()
            watcher.join()
        assert len(lines) == 15
        if any(0 < n < 15 for n in seen):
            break
    assert any(0 < n < 15 for n in seen), sorted(seen)


@pytest.fixture(scope="module")
def three_meshes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("threads")
    written = {}
    for name, (points, cells) in {"hex.cas.h5": hex_block(12, 10, 8, jitter=0.1, blocks=True),
                                  "tet.msh.h5": tet_block(6, 6, 6, blocks=True),
                                  "wedge.cas.h5": wedge_block(8, 8, 5, blocks=True)}.items():
        path = str(folder / name)
        written[path] = write_mesh(path, points, cells)
    return written


def test_reads_from_many_threads_at_once_are_right(three_meshes, tmp_path, capfd):
    alone = {path: casgrid.read_mesh_data(path) for path in three_meshes}
    missing = str(tmp_path / "absent.cas.h5")
    jobs = [*three_meshes] * 6 + [missing] * 6

    def read(path):
        try:
            return casgrid.read_mesh_data(path)
        except RuntimeError as e:
            return e

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(read, jobs))
    for path, mesh in zip(jobs, results):
        if path == missing:
            assert isinstance(mesh, RuntimeError) and isinstance(mesh.__cause__, FileNotFoundError)
            continue
        truth = three_meshes[path]
        np.testing.assert_array_equal(mesh["points"], truth.points)
        np.testing.assert_array_equal(mesh["cell_types"], truth.cell_types)
        for key in mesh:
            np.testing.assert_array_equal(mesh[key], alone[path][key])
    # Every read wrote its own fifteen lines, whole.
    out = capfd.readouterr().out.splitlines()
    for path in three_meshes:
        assert out.count(f"Getting {path}") == 7
    assert out.count(f"Reading {missing}...") == 6


INTERRUPTED = """
import json, os, signal, sys, threading, time, types
import casgrid

path = sys.argv[1]
# The lines land in a list through C calls alone: the reading thread runs no
# Python code that could notice the signal in its place.
lines = []


def interrupt():
    while len(lines) < 5:  # up to "Reading global faces..."
        time.sleep(0)
    os.kill(os.getpid(), signal.SIGINT)


descriptors = len(os.listdir("/proc/self/fd"))
sys.stdout = types.SimpleNamespace(write=lines.append, flush=lines.copy)
threading.Thread(target=interrupt, daemon=True).start()
try:
    casgrid.read_mesh_data(path)
    outcome = "read"
except KeyboardInterrupt:
    outcome = "interrupted"
sys.stdout = sys.__stdout__
open_after = len(os.listdir("/proc/self/fd")) - descriptors
with open(os.devnull, "w") as null:
    sys.stdout = null
    again = len(casgrid.read_mesh_data(path)["cell_types"])
sys.stdout = sys.__stdout__
print(json.dumps({"outcome": outcome, "lines": [line.rstrip() for line in lines],
                  "open": open_after, "again": again}))
"""


def test_ctrl_c_ends_a_read_and_leaves_nothing_open(tmp_path):
    path = str(tmp_path / "large.cas.h5")
    points, cells = hex_block(60, 60, 60, blocks=True)
    write_mesh(path, points, cells)
    # The signal comes from another thread, which a loaded machine may run
    # only once the read is done: a few tries, each must leave nothing open.
    for _attempt in range(4):
        run = subprocess.run([sys.executable, "-c", INTERRUPTED, path], capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, run.stderr
        result = json.loads(run.stdout)
        assert result["open"] == 0
        if result["outcome"] == "interrupted":
            break
    assert result["outcome"] == "interrupted"
    # It stopped inside the reading steps, not once the read was done.
    assert "Reading global faces..." in result["lines"]
    assert f"Getting {path}" not in result["lines"]
    assert result["open"] == 0
    assert result["again"] == 60 ** 3
