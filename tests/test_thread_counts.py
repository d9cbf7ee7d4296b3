"""The cells' face lists, their pruning and the connectivity stream are built
on as many threads as the process has CPUs: the result must be the same, bit
for bit, whatever their number.

Each read runs in a fresh process whose CPU affinity is set to 1, 2 or many
CPUs before casgrid is imported. The meshes are large enough for every step
to be cut into several parts, with several sections per side so that parts
straddle sections.
"""

import hashlib
import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

from tests.support import SAMPLES, meshes
from tests.support.cffadapt import Refinement
from tests.support.cffwriter import rewrite_dataset, write_mesh

CHILD = r"""
import hashlib, os, sys
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
import casgrid
saved = os.dup(1)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
lines = []
for path in sys.argv[2:]:
    try:
        mesh = casgrid.read_mesh_data(path)
        lines.append(" ".join(k + ":" + hashlib.sha256(a.tobytes()).hexdigest() for k, a in mesh.items()))
    except RuntimeError as e:
        lines.append("RuntimeError: " + str(e))
os.dup2(saved, 1)
print("\n".join(lines))
"""


def digests(cpus, paths, **env):
    run = subprocess.run([sys.executable, "-c", CHILD, str(cpus), *map(str, paths)],
                         capture_output=True, text=True, timeout=300, env={**os.environ, **env})
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


CPUS = len(os.sched_getaffinity(0))


def adapted(path):
    points, cells = meshes.hex_block(24, 24, 24, jitter=0.1, seed=1)
    r = Refinement(points, cells)
    for i in range(0, len(cells), 97):
        r.split(i)
    r.write(path, seed=2)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("threads")
    sections = dict(node_sections=3, c0_sections=3, c1_sections=2, seed=1)
    made = []

    def add(name, build, **options):
        points, cells = build()
        path = d / name
        write_mesh(path, points, cells, **{**sections, **options})
        made.append(path)

    add("hybrid.cas.h5", lambda: meshes.hybrid_block(22, 22, 22, jitter=0.1, seed=1))
    add("tets.msh.h5", lambda: meshes.tet_block(14, 14, 14, jitter=0.1, seed=2))
    add("polyhedra.cas.h5", lambda: meshes.polyhedral_hex_block(26, 26, 26, jitter=0.1, seed=3))
    add("quads.msh.h5", lambda: meshes.mixed_2d(200, 200, jitter=0.1, seed=4))
    adapted(d / "adapted.cas.h5")
    made.append(d / "adapted.cas.h5")
    made += sorted(SAMPLES.glob("*.cas.h5")) + sorted(SAMPLES.glob("*.msh.h5"))
    return made


@pytest.mark.skipif(CPUS < 2, reason="needs a process that may run on two CPUs")
def test_same_result_on_one_two_and_many_cpus(files):
    one = digests(1, files)
    assert len(one) == len(files)
    for cpus in sorted({2, CPUS}):
        assert digests(cpus, files) == one, f"{cpus} CPUs"
    assert digests(CPUS, files, CASGRID_NUM_THREADS="1") == one
    assert digests(1, files, CASGRID_NUM_THREADS=str(CPUS)) == one


def test_a_failing_part_reports_what_one_thread_reports(tmp_path):
    # Faults far apart land in different parts: the first in file order is
    # reported, however many threads met one.
    points, cells = meshes.hex_block(30, 30, 30)
    paths = {name: tmp_path / f"{name}.cas.h5" for name in ("nodes", "c0", "hexahedra")}
    for name, path in paths.items():
        mesh = write_mesh(path, points, cells, seed=1)
        with h5py.File(path, "r") as f:
            nodes = f["meshes/1/faces/nodes/1/nodes"][()]
            sides = [f["meshes/1/faces/c0/1"][()], f["meshes/1/faces/c1/1"][()]]
        if name == "nodes":
            nodes[[90_000, 300_000]] = len(points) + 5   # faces 22501 and 75001
            rewrite_dataset(path, "meshes/1/faces/nodes/1/nodes", nodes)
        elif name == "c0":
            sides[0][[20_000, 70_000]] = mesh.n_cells + 1
            rewrite_dataset(path, "meshes/1/faces/c0/1", sides[0])
        else:
            # Two hexahedra, early and late in the cell list, lose every face.
            for side, values in zip(("c0", "c1"), sides):
                values[np.isin(values, [3_001, 25_001])] = 0
                rewrite_dataset(path, f"meshes/1/faces/{side}/1", values)
    one = digests(1, paths.values())
    assert one[0].startswith("RuntimeError: Dataset /meshes/1/faces/nodes/1/nodes gives face 22501 node id")
    assert one[1].startswith("RuntimeError: Dataset /meshes/1/faces/c0/1 gives face 20001 cell id")
    assert one[2] == "RuntimeError: Some cells of the domain are incompatible with this reader."
    assert digests(CPUS, paths.values()) == one


def test_reads_from_several_python_threads_at_once(files):
    # The grid is built with the interpreter lock released, so reads and
    # grids of other threads run their parts at the same time.
    import concurrent.futures

    import casgrid
    from vtkmodules.util.numpy_support import vtk_to_numpy

    def cell_arrays(cells):
        return [vtk_to_numpy(a).tobytes() for a in (cells.GetOffsetsArray(), cells.GetConnectivityArray())]

    path = str(files[0])
    mesh = casgrid.read_mesh_data(path)
    want = casgrid.read_pyvista_mesh(path)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        reads = [pool.submit(casgrid.read_mesh_data if i % 2 else casgrid.read_pyvista_mesh, path)
                 for i in range(12)]
        results = [r.result() for r in reads]
    for i, got in enumerate(results):
        if i % 2:
            assert all(got[k].tobytes() == mesh[k].tobytes() for k in mesh)
        else:
            assert cell_arrays(got.GetCells()) == cell_arrays(want.GetCells())


# Counts the threads of the process (/proc/self/task) every half millisecond
# while it reads each file every way, then prints how many more than before
# the first read were alive at most, the pool's threads alive and started,
# and the cap with its source.
POOL_CHILD = r"""
import os, sys, threading, time
import casgrid, pyvista
tasks = lambda: len(os.listdir("/proc/self/task"))
stop, most = threading.Event(), [0]
def sample():
    while not stop.is_set():
        most[0] = max(most[0], tasks())
        time.sleep(0.0005)
sampler = threading.Thread(target=sample)
sampler.start()
time.sleep(0.01)
before = tasks()
for path in sys.argv[1:]:
    casgrid.read_pyvista_multiblock(path)
    casgrid.read_pyvista_mesh(path)
    casgrid.read_mesh_data(path)
    casgrid.read_partition(path, casgrid.partition(path, 4), 1)
stop.set()
sampler.join()
info = casgrid.build_info()
print(most[0] - before, *casgrid._casgrid._pool_threads(), info["threads"], info["threads_from"])
"""


@pytest.mark.skipif(CPUS < 4, reason="needs a process that may run on four CPUs")
@pytest.mark.parametrize("cap", [1, 3])
def test_every_read_shares_one_pool_within_the_cap(files, cap):
    # Deflated writer files (fetched ahead on the pool too), a multiblock,
    # a grid, the dict and a part: no more threads than the cap beside the
    # calling one, started once for all the reads; on 1, none at all.
    paths = [str(p) for p in files[:4]]
    run = subprocess.run([sys.executable, "-c", POOL_CHILD, *paths], capture_output=True, text=True,
                         timeout=300, env={**os.environ, "CASGRID_NUM_THREADS": str(cap)})
    assert run.returncode == 0, run.stderr[-4000:]
    extra, alive, started, threads, source = run.stdout.split()[-5:]
    assert (threads, source) == (str(cap), "CASGRID_NUM_THREADS")
    assert int(extra) <= cap - 1
    assert int(alive) <= int(started) <= cap - 1


FORK_CHILD = r"""
import os, sys
import casgrid
path = sys.argv[1]
want = casgrid.read_mesh_data(path)  # the pool has its threads now
pid = os.fork()
if pid == 0:
    got = casgrid.read_mesh_data(path)
    same = all(got[k].tobytes() == want[k].tobytes() for k in want)
    os._exit(0 if same and casgrid._casgrid._pool_threads()[1] > 0 else 3)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
"""


@pytest.mark.skipif(CPUS < 2, reason="needs a process that may run on two CPUs")
def test_a_forked_child_reads_on_a_pool_of_its_own(files):
    # The parent's threads do not exist in the child: it starts its own and
    # reads the same arrays; both processes exit with the pool's threads alive.
    run = subprocess.run([sys.executable, "-c", FORK_CHILD, str(files[0])], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr[-4000:]
    assert run.stdout.split()[-1] == "0"


def test_set_num_threads_sets_the_cap_and_none_restores_it():
    import casgrid

    default = casgrid.get_num_threads()
    try:
        casgrid.set_num_threads(2)
        assert casgrid.get_num_threads() == 2
        assert casgrid.build_info()["threads"] == 2
        assert casgrid.build_info()["threads_from"] == "set_num_threads"
        for bad, error in ((0, ValueError), (-3, ValueError), (1.5, TypeError), (True, TypeError), ("2", TypeError)):
            with pytest.raises(error):
                casgrid.set_num_threads(bad)
        assert casgrid.get_num_threads() == 2
    finally:
        casgrid.set_num_threads(None)
    assert casgrid.get_num_threads() == default
    assert casgrid.build_info()["threads_from"] != "set_num_threads"
