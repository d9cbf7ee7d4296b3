"""A selection reads only the records its zones need: every zone read alone
(and the parts of a partition, in tests/test_partition.py) is the whole
multiblock's block of that zone, whatever the storage of the datasets
(contiguous, chunks without a filter, deflated chunks); a file whose records
a selection reads are wrong fails with a RuntimeError naming what is wrong."""

from __future__ import annotations

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffwriter import write_mesh
from tests.support.zoned import CASES, NAMES, TYPES

STORAGES = {"contiguous": "contiguous", "chunks": "chunked:3", "deflated": "gzip1"}


def _arrays(block):
    """Every array of a block, by name, for an exact comparison."""
    out = {"points": np.asarray(block.points)}
    for attr in ("celltypes", "cell_connectivity", "cell_offsets", "faces", "lines"):
        if hasattr(block, attr):
            out[attr] = np.asarray(getattr(block, attr))
    for name in block.cell_data.keys():
        out["cell:" + name] = np.asarray(block.cell_data[name])
    for name in block.point_data.keys():
        out["point:" + name] = np.asarray(block.point_data[name])
    return out


@pytest.fixture(scope="module", params=[(case, storage) for case in CASES for storage in STORAGES])
def stored(request, tmp_path_factory):
    case, storage = request.param
    make, kind = CASES[case]
    points, cells, options = make(kind)
    path = tmp_path_factory.mktemp("selective") / f"mesh.{kind}.h5"
    write_mesh(path, points, cells, zone_names=NAMES, zone_types=TYPES, seed=2, storage=STORAGES[storage],
               **options)
    return str(path)


def test_each_zone_alone_is_the_whole_reads_block(stored):
    whole = casgrid.read_pyvista_multiblock(stored, interior=True)
    for group in ("cell_zones", "face_zones"):
        for key in whole[group].keys():
            alone = casgrid.read_pyvista_multiblock(stored, zones=[key])
            assert alone[group].keys() == [key]
            want, got = _arrays(whole[group][key]), _arrays(alone[group][key])
            assert want.keys() == got.keys()
            for name in want:
                np.testing.assert_array_equal(got[name], want[name], err_msg=f"{group} {key} {name}")
    # a cell zone and a face zone together
    pair = [whole["cell_zones"].keys()[0], whole["face_zones"].keys()[-1]]
    both = casgrid.read_pyvista_multiblock(stored, zones=pair)
    for group, key in zip(("cell_zones", "face_zones"), pair):
        for name, values in _arrays(whole[group][key]).items():
            np.testing.assert_array_equal(_arrays(both[group][key])[name], values)


def _box(folder, storage):
    points, cells = meshes.hex_block(3, 2, 2)
    path = folder / f"box-{storage}.cas.h5"
    write_mesh(path, points, cells, boundary_zones=[5, 6, 7], zone_names={5: "a", 6: "b", 7: "c"},
               storage=STORAGES[storage])
    return path


def _zone_range(f, name):
    table = f["meshes/1/faces/zoneTopology"]
    ids = list(table["id"][:])
    at = ids.index(name)
    return int(table["minId"][at]), int(table["maxId"][at])


def _attr(obj, name):
    return int(np.ravel(obj.attrs[name])[0])


def _first_section_holding(f, group, face):
    for key in sorted(f[group], key=int):
        s = f[group][key]
        if _attr(s, "minId") <= face <= _attr(s, "maxId"):
            return s, face - _attr(s, "minId")
    raise AssertionError(face)


def _bad_cell(f, face):
    dataset, at = _first_section_holding(f, "meshes/1/faces/c0", face)
    dataset[at] = 10**6
    return r"gives face \d+ cell id 1000000, outside 1 to 12"


def _bad_node(f, face):
    group, at = _first_section_holding(f, "meshes/1/faces/nodes", face)
    offset = int(group["nnodes"][:at].sum())
    group["nodes"][offset] = 10**6
    return rf"gives face {face} node id 1000000, outside 1 to \d+"


def _negative_count(f, face):
    group, at = _first_section_holding(f, "meshes/1/faces/nodes", face)
    group["nnodes"][at] = -3
    return rf"gives face {face} a negative node count -3"


def _no_sides(f, face):
    # the node lists are still read once the sides have failed, for the faces asked for
    del f["meshes/1/faces/c0"]
    return r"^Unable to open HDF group \(GetFaces c0\)\.$"


@pytest.mark.parametrize("storage", list(STORAGES))
@pytest.mark.parametrize("spoil", [_bad_cell, _bad_node, _negative_count, _no_sides])
def test_a_selection_refuses_wrong_records_it_reads(tmp_path, storage, spoil):
    path = _box(tmp_path, storage)
    with h5py.File(path, "r+") as f:
        lo, _ = _zone_range(f, 6)
        message = spoil(f, lo)
    with pytest.raises(RuntimeError, match=message):
        casgrid.read_pyvista_multiblock(str(path), zones=["b"])
    # a part of a partition reads every side to find its faces, and the nodes of those faces
    plan = casgrid.partition(str(path), 2)
    with pytest.raises(RuntimeError, match=message):
        for k in range(2):
            casgrid.read_partition(str(path), plan, k)


@pytest.mark.parametrize("storage", list(STORAGES))
def test_a_zone_alone_reads_no_other_zones_node_lists(tmp_path, storage):
    path = _box(tmp_path, storage)
    want = _arrays(casgrid.read_pyvista_multiblock(str(path), zones=["b"])["face_zones"]["b"])
    with h5py.File(path, "r+") as f:
        lo, _ = _zone_range(f, 5)
        _bad_node(f, lo)
    with pytest.raises(RuntimeError, match="node id 1000000"):
        casgrid.read_pyvista_multiblock(str(path))
    got = _arrays(casgrid.read_pyvista_multiblock(str(path), zones=["b"])["face_zones"]["b"])
    for name in want:
        np.testing.assert_array_equal(got[name], want[name])
