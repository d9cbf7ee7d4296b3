"""The Dask example: the time average of a field over a series of data
files, read on the workers of a local cluster (or of a cluster given by its
address) and written as a .vtu with the case's mesh."""

import subprocess
import sys

import numpy as np
import pytest
import pyvista as pv

from tests.support.cffdata import Field, write_data
from tests.support.cffwriter import write_mesh
from tests.support.examples import EXAMPLES
from tests.support.meshes import hex_block

distributed = pytest.importorskip("distributed")

SCRIPT = EXAMPLES / "time_average.py"


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    folder = tmp_path_factory.mktemp("series")
    points, cells = hex_block(3, 2, 2)
    case = write_mesh(folder / "run.cas.h5", points, cells, cell_zones=[2, 5] * 6)
    rng = np.random.default_rng(8)
    times = [0.0, 0.5, 2.0]
    values = [rng.normal(size=case.n_cells) for _ in times]
    files = []
    for k, (t, v) in enumerate(zip(times, values)):
        # zone by zone, in another order in every file
        data = write_data(folder / f"run-{k:04d}.dat.h5", case, flow_time=t, time_step=k * 10,
                          cells={"SV_T": Field(v, order="reverse" if k % 2 else "file"),
                                 "SV_P": np.zeros(case.n_cells)})
        files.append(data.path)
    # the trapezoid rule over the flow times, in file cell order
    mean = np.trapezoid(np.array(values), times, axis=0) / (times[-1] - times[0])
    return case, files, mean


def run(*args, cwd):
    done = subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    return done


def check(vtu, case, mean):
    grid = pv.read(vtu)
    assert grid.n_cells == case.n_cells
    np.testing.assert_allclose(grid.cell_data["SV_T_mean"], mean, rtol=1e-12)


def test_the_mean_over_a_local_cluster(series, tmp_path):
    case, files, mean = series
    done = run(case.path, *files, "--field", "SV_T", "--workers", "2", "--out", "mean.vtu", cwd=tmp_path)
    assert "wrote mean.vtu: the mean of SV_T over 3 files" in done.stdout
    check(tmp_path / "mean.vtu", case, mean)


# A cluster of its own process, so that none of its threads and sockets
# stays behind in the process of the tests.
CLUSTER = """
import sys
import distributed
with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""


def test_the_mean_on_a_cluster_given_by_its_address(series, tmp_path):
    case, files, mean = series
    cluster = subprocess.Popen([sys.executable, "-c", CLUSTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, cwd=tmp_path)
    try:
        address = cluster.stdout.readline().strip()
        assert address.startswith("tcp://")
        run(case.path, *files, "--address", address, "--out", "mean.vtu", cwd=tmp_path)
    finally:
        cluster.communicate(timeout=120)
    check(tmp_path / "mean.vtu", case, mean)
