"""The cells the writer wrote come back, corner for corner, whatever number
of threads assembles them.

The corners are built block by block, blocks on every thread: each mesh has
many more cells than a block or a thread's part holds, with jitter, every
fixed shape, zones of several shapes and polyhedra among fixed shapes. Each
read runs in a fresh process whose CPU affinity is set before casgrid is
imported, and is checked there against the writer's truth.
"""

import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

from tests.support import meshes
from tests.support.cffwriter import write_mesh

CHILD = r"""
import os, pickle, sys
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
from tests.support.checks import check_read
for path in sys.argv[2:]:
    with open(path + ".truth", "rb") as f:
        check_read(path, pickle.load(f))
"""

CPUS = len(os.sched_getaffinity(0))


def hybrid_in_mixed_zones():
    # Zones of several shapes: the cells of three zones interleave, so every
    # zone holds hexahedra, pyramids, tetrahedra and wedges.
    points, blocks = meshes.hybrid_block(20, 18, 16, jitter=0.15, seed=5)
    count = sum(len(b) for _, b in blocks)
    zones = np.array([7, 8, 9])[np.random.default_rng(6).integers(0, 3, count)]
    return points, blocks, dict(cell_zones=zones)


def polyhedra_among_hexahedra():
    # Every fifth hexahedron written as a polyhedron, in the same zone.
    points, cells = meshes.hex_block(30, 26, 22, jitter=0.15, seed=7)
    return points, meshes.as_polyhedra(cells, np.arange(0, len(cells), 5)), {}


def triangles_and_quadrilaterals():
    points, cells = meshes.mixed_2d(120, 100, jitter=0.1, seed=8)
    return points, cells, dict(cell_zones=np.where(np.arange(len(cells)) % 3 == 0, 11, 12))


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    d = tmp_path_factory.mktemp("assembly")
    paths = []
    for name, build in (("mixed.cas.h5", hybrid_in_mixed_zones), ("poly.cas.h5", polyhedra_among_hexahedra),
                        ("planar.msh.h5", triangles_and_quadrilaterals)):
        points, cells, options = build()
        path = d / name
        truth = write_mesh(path, points, cells, c0_sections=3, c1_sections=2, node_sections=2, seed=9,
                           **options)
        assert truth.n_cells > 2 * 8192  # several parts, each of many blocks
        with open(str(path) + ".truth", "wb") as f:
            pickle.dump(truth, f)
        paths.append(path)
    return paths


@pytest.mark.parametrize("cpus, cap", [(c, None) for c in sorted({1, 2, CPUS})] + [(CPUS, "1"), (1, "3")])
def test_cells_come_back_as_written_on_any_number_of_cpus(written, cpus, cap):
    # the cap of the pool (CASGRID_NUM_THREADS) below or above the CPUs too
    env = {**os.environ, **({"CASGRID_NUM_THREADS": cap} if cap else {})}
    run = subprocess.run([sys.executable, "-c", CHILD, str(cpus), *map(str, written)],
                         capture_output=True, text=True, timeout=600, env=env)
    assert run.returncode == 0, run.stderr[-4000:]
