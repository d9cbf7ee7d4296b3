"""Zone tables: how node, cell and face zones place their records."""

import shutil

import h5py
import numpy as np
import pytest

import casgrid
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block

COORDS = "meshes/1/nodes/coords/"
CELLS = "meshes/1/cells/zoneTopology/"


@pytest.fixture(scope="module")
def two_node_zones(tmp_path_factory):
    """Two hexahedra whose 12 nodes lie in node zones 5 (6 nodes) and 9 (6 nodes)."""
    path = str(tmp_path_factory.mktemp("zones") / "two.cas.h5")
    points, cells = hex_block(2, 1, 1)
    truth = write_mesh(path, points, cells, node_zones=[(5, 6), (9, 6)], cell_zones=[3, 7])
    return path, truth


def edit(source, tmp_path, name, change):
    path = str(tmp_path / name)
    shutil.copy(source, path)
    with h5py.File(path, "r+") as f:
        change(f)
    return path


def set_range(f, dataset, lo, hi):
    f[dataset].attrs["minId"] = np.array([lo], dtype=np.uint64)
    f[dataset].attrs["maxId"] = np.array([hi], dtype=np.uint64)


def test_case_file_names_coordinates_by_zone_id_mesh_file_by_position(two_node_zones, tmp_path):
    path, truth = two_node_zones
    with h5py.File(path, "r") as f:
        assert sorted(f[COORDS]) == ["5", "9"]
    np.testing.assert_array_equal(casgrid.read_mesh_data(path)["points"], truth.points)
    renamed = str(tmp_path / "two.msh.h5")
    shutil.copy(path, renamed)
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(GetNodes coords\)\.$"):
        casgrid.read_mesh_data(renamed)


def test_node_zone_gap_leaves_zero_nodes(two_node_zones, tmp_path):
    # The second zone moves to node ids 9..14: ids 7 and 8 belong to no zone.
    source, truth = two_node_zones
    def change(f):
        set_range(f, COORDS + "9", 9, 14)
        f["meshes/1"].attrs["nodeCount"] = np.array([14], dtype=np.uint64)
    points = casgrid.read_mesh_data(edit(source, tmp_path, "gap.cas.h5", change))["points"]
    assert points.shape == (14, 3)
    np.testing.assert_array_equal(points[:6], truth.points[:6])
    np.testing.assert_array_equal(points[6:8], 0.0)
    np.testing.assert_array_equal(points[8:], truth.points[6:])


def test_overlapping_node_zones_the_later_stands(two_node_zones, tmp_path):
    # Both zones claim node ids 7..12; ids 1..6 are left to no zone.
    source, truth = two_node_zones
    change = lambda f: set_range(f, COORDS + "5", 7, 12)
    points = casgrid.read_mesh_data(edit(source, tmp_path, "overlap.cas.h5", change))["points"]
    assert points.shape == (12, 3)
    np.testing.assert_array_equal(points[:6], 0.0)
    np.testing.assert_array_equal(points[6:], truth.points[6:])


def test_node_ids_beyond_the_node_count_are_refused(two_node_zones, tmp_path):
    source, _ = two_node_zones
    change = lambda f: set_range(f, COORDS + "9", 7, 13)
    with pytest.raises(RuntimeError, match=r"^Coordinate dataset /meshes/1/nodes/coords/9 covers node ids 7 to 13, outside 1 to 12\.$"):
        casgrid.read_mesh_data(edit(source, tmp_path, "beyond.cas.h5", change))


def test_without_dimension_two_values_per_node(tmp_path):
    points = np.array([[0, 0], [2, 3], [4, 5]], float)
    path = str(tmp_path / "flat.cas.h5")
    write_mesh(path, points, [(5, [0, 1, 2])])
    with h5py.File(path, "r+") as f:
        del f["meshes/1"].attrs["dimension"]
    out = casgrid.read_mesh_data(path)["points"]
    np.testing.assert_array_equal(out, [[0, 0, 0], [2, 3, 0], [4, 5, 0]])


def replace(f, name, data):
    del f[name]
    f[name] = data


@pytest.mark.parametrize("min_ids, types, zones", [
    ([1, 2], [12, 12], [3, 7]),   # as written: zone 3 holds cell 1, zone 7 cell 2
    ([1, 3], [12, 0], [3, 0]),    # minId above maxId: the zone types no cell
    ([1, 1], [12, 12], [7, 7]),   # a later zone over the same ids stands
])
def test_cell_zone_ranges(two_node_zones, tmp_path, min_ids, types, zones):
    source, _ = two_node_zones
    change = lambda f: replace(f, CELLS + "minId", np.array(min_ids, np.uint64))
    mesh = casgrid.read_mesh_data(edit(source, tmp_path, "cells.cas.h5", change))
    assert mesh["cell_types"].tolist() == types
    assert mesh["cell_zones"].tolist() == zones


def test_no_cell_zones_leave_every_cell_untyped(two_node_zones, tmp_path):
    source, _ = two_node_zones
    def change(f):
        f[CELLS].attrs["nZones"] = np.array([0], np.uint64)
        for name in ("minId", "maxId", "id", "dimension", "cellType", "childZoneId"):
            replace(f, CELLS + name, f[CELLS + name][...][:0])
    mesh = casgrid.read_mesh_data(edit(source, tmp_path, "nozones.cas.h5", change))
    assert mesh["cell_types"].tolist() == [0, 0]
    assert mesh["cells"].tolist() == [0, 0]
