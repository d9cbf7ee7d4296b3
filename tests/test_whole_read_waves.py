"""A whole read of a mesh of several waves of cells (its faces checked once,
then each wave's records read, its cells built and its records released)
gives back the cells the writer wrote, in either order of the faces, and
bit for bit what the same mesh deflated (read at once) gives; a fault in any
wave's rows fails with the same message."""

import shutil

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.checks import check_read
from tests.support.cffwriter import write_mesh

# More cells than one wave holds (131072), so the stream is built in two.
SHAPE = (60, 50, 46)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    d = tmp_path_factory.mktemp("waves")
    points, cells = meshes.hex_block(*SHAPE, jitter=0.15, seed=3)
    zones = np.where(np.arange(len(cells)) % 7 == 0, 5, 6)
    files = {}
    for name, storage, order in (("shuffled", "contiguous", None), ("ordered", "contiguous", "c0"),
                                 ("deflated", "gzip1", None)):
        path = d / f"{name}.cas.h5"
        options = dict(shuffle_faces=order) if order else {}
        truth = write_mesh(path, points, cells, cell_zones=zones, storage=storage, seed=4, c0_sections=3,
                           c1_sections=2, node_sections=2, **options)
        files[name] = (path, truth)
    assert files["shuffled"][1].n_cells > 131072
    return files


@pytest.mark.parametrize("name", ["shuffled", "ordered"])
def test_cells_come_back_as_written(written, name):
    check_read(*written[name])


def test_same_arrays_as_a_read_at_once(written):
    waves = casgrid.read_mesh_data(written["shuffled"][0])
    whole = casgrid.read_mesh_data(written["deflated"][0])
    assert waves.keys() == whole.keys()
    for key in whole:
        assert waves[key].dtype == whole[key].dtype
        np.testing.assert_array_equal(waves[key], whole[key], err_msg=key)


def _last_section(f, group):
    return f[f"{group}/{len(f[group])}"]


@pytest.mark.parametrize("where, value, text", [
    # a node id past the last node, near the end of the last node section
    ("nodes", lambda truth: len(truth.points) + 5, "node id"),
    # a cell id past the last cell, in the last c1 section
    ("c1", lambda truth: truth.n_cells + 2, "cell id"),
])
def test_a_fault_in_a_late_row_fails_as_a_read_at_once(written, tmp_path, capfd, where, value, text):
    # the same message after the same progress lines: at the same step
    messages, lines = [], []
    for name in ("shuffled", "deflated"):
        path = tmp_path / f"{name}.cas.h5"
        shutil.copy(written[name][0], path)
        with h5py.File(path, "r+") as f:
            if where == "nodes":
                data = _last_section(f, "meshes/1/faces/nodes")["nodes"]
            else:
                data = _last_section(f, "meshes/1/faces/c1")
            data[len(data) - 3] = value(written[name][1])
        capfd.readouterr()
        with pytest.raises(RuntimeError) as failure:
            casgrid.read_mesh_data(path)
        messages.append(str(failure.value))
        lines.append(capfd.readouterr().out.replace(str(path), "PATH"))
    assert text in messages[0]
    assert messages[0] == messages[1]
    assert "Reading nodes..." in lines[0]
    assert lines[0] == lines[1]
