"""Files the reader cannot use: every kind of failure gives its own message."""

import h5py
import numpy as np
import pytest

import casgrid
from tests.support.checks import SITE, TEXT, perturb, read_error
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block, mixed_2d


@pytest.fixture(scope="module")
def case3d(tmp_path_factory):
    """A hexahedral case file with a mixed zone, so that every group is there."""
    path = str(tmp_path_factory.mktemp("case") / "hex.cas.h5")
    points, cells = hex_block(2, 2, 1)
    write_mesh(path, points, cells, mixed_zones=True)
    return path


@pytest.fixture
def case_copy(case3d, tmp_path):
    import shutil
    path = str(tmp_path / "copy.cas.h5")
    shutil.copy(case3d, path)
    return path


NODES = "meshes/1/nodes/"
CELLS = "meshes/1/cells/"
FACES = "meshes/1/faces/"


@pytest.mark.parametrize("change, message", [
    # node coordinates
    (("del", NODES + "zoneTopology"), "Unable to open HDF group (GetNodes)."),
    (("del", NODES + "zoneTopology@nZones"), "Unable to open HDF attribute (GetNodes)."),
    (("del", NODES + "zoneTopology/dimension"), "Unable to open HDF dataset (GetNodes)."),
    (("del", NODES + "coords"), "Unable to open HDF group (GetNodes coords)."),
    (("set", NODES + "zoneTopology/id", np.array([99], dtype=np.int32)),
     "Unable to open HDF group (GetNodes coords)."),
    (("set", NODES + "zoneTopology@nZones", TEXT), SITE + "GetNodes at 357"),
    (("set", NODES + "zoneTopology/minId", np.array([TEXT])), SITE + "GetNodes at 366"),
    (("set", NODES + "zoneTopology/id", np.array([TEXT])), SITE + "GetNodes at 384"),
    # cells and their types
    (("del", CELLS + "zoneTopology"), "Unable to open HDF group (GetCells)."),
    (("del", CELLS + "zoneTopology@nZones"), "Unable to open HDF attribute (GetCells)."),
    (("del", CELLS + "zoneTopology/childZoneId"), "Unable to open HDF dataset (GetCells)."),
    (("set", CELLS + "zoneTopology@nZones", TEXT), SITE + "GetCells at 524"),
    (("set", CELLS + "zoneTopology/cellType", np.array([TEXT])), SITE + "GetCells at 569"),
    (("del", CELLS + "ctype"), "Unable to open HDF group (GetCells ctype)."),
    (("del", CELLS + "ctype@nSections"), "Unable to open HDF attribute (GetCells ctype)."),
    (("set", CELLS + "ctype@nSections", TEXT), SITE + "GetCells at 607"),
    (("del", CELLS + "ctype/1"), "Unable to open HDF group (GetCells ctype section)."),
    (("del", CELLS + "ctype/1@elementType"), "Unable to open HDF attribute (GetCells ctype section)."),
    (("set", CELLS + "ctype/1@maxId", TEXT), SITE + "GetCells at 643"),
    (("del", CELLS + "ctype/1/cell-types"), "Unable to open HDF dataset (GetCells ctype section)."),
    # faces: zones, nodes, sides
    (("del", FACES + "zoneTopology"), "Unable to open HDF group (GetFaces)."),
    (("del", FACES + "zoneTopology@nZones"), "Unable to open HDF attribute (GetFaces)."),
    (("del", FACES + "zoneTopology/flags"), "Unable to open HDF dataset (GetFaces)."),
    (("set", FACES + "zoneTopology/shadowZoneId", np.array([TEXT] * 2)), None),
    (("del", FACES + "nodes"), "Unable to open HDF group (GetFaces nodes)."),
    (("del", FACES + "nodes@nSections"), "Unable to open HDF attribute (GetFaces nodes)."),
    (("del", FACES + "nodes/1"), "Unable to open HDF group (GetFaces nodes isection)."),
    (("del", FACES + "nodes/1@minId"), "Unable to open HDF attribute (GetFaces nodes isection)."),
    (("del", FACES + "nodes/1/nnodes"), "Unable to open HDF dataset (GetFaces nodes isection)."),
    (("set", FACES + "nodes/1/nodes", np.uint32(1)), "Unable to open HDF group (GetFaces ndims < 1)."),
    (("set", FACES + "nodes/1@maxId", TEXT), SITE + "GetFaces at 884"),
    (("del", FACES + "c0"), "Unable to open HDF group (GetFaces c0)."),
    (("del", FACES + "c1@nSections"), "Unable to open HDF attribute (GetFaces c1)."),
    (("del", FACES + "c0/1"), "Unable to open HDF dataset (GetFaces c0 iSection)."),
    (("del", FACES + "c1/1@minId"), "Unable to open HDF attribute (GetFaces c1 iSection)."),
    (("set", FACES + "c0@nSections", TEXT), SITE + "GetFaces at 949"),
    (("set", FACES + "c1/1@maxId", TEXT), SITE + "GetFaces at 1028"),
])
def test_case_file_failures(case_copy, change, message):
    if message is None:  # the zone table's own type is taken from the file
        with h5py.File(case_copy, "r") as f:
            n = len(f[FACES + "zoneTopology/minId"])
        change = ("set", change[1], np.array([TEXT] * n))
        message = SITE + "GetFaces at 806"
    perturb(case_copy, change)
    assert read_error(case_copy) == message


def test_data_that_does_not_convert_fails_at_its_site(case_copy):
    with h5py.File(case_copy, "r") as f:
        nnodes = len(f[FACES + "nodes/1/nnodes"])
        values = len(f[FACES + "nodes/1/nodes"])
        c1 = len(f[FACES + "c1/1"])
    for target, data, site in [
        (FACES + "nodes/1/nnodes", np.array([TEXT] * nnodes), "GetFaces at 893"),
        (FACES + "nodes/1/nodes", np.array([TEXT] * values), "GetFaces at 912"),
        (FACES + "c1/1", np.array([TEXT] * c1), "GetFaces at 1032"),
    ]:
        import shutil
        broken = case_copy + "." + target.replace("/", "_") + ".cas.h5"
        shutil.copy(case_copy, broken)
        perturb(broken, ("set", target, data))
        assert read_error(broken) == SITE + site


@pytest.mark.parametrize("change, message", [
    # a two-dimensional mesh file stores its sides exchanged: the c1 group
    # fills the first side, and its sections report that side
    (("del", FACES + "c1/1"), "Unable to open HDF dataset (GetFaces c0 iSection)."),
    (("del", FACES + "c0"), "Unable to open HDF group (GetFaces c0)."),
    (("set", FACES + "c1@nSections", TEXT), SITE + "GetFaces at 1060"),
    (("set", FACES + "c0/1@minId", TEXT), SITE + "GetFaces at 1132"),
])
def test_two_dimensional_mesh_file_failures(tmp_path, change, message):
    path = str(tmp_path / "flat.msh.h5")
    points, cells = mixed_2d(3, 2)
    write_mesh(path, points, cells)
    perturb(path, change)
    assert read_error(path) == message


def test_mesh_file_needs_no_flags(tmp_path):
    path = str(tmp_path / "noflags.msh.h5")
    points, cells = hex_block(1, 1, 1)
    write_mesh(path, points, cells)
    with h5py.File(path, "r") as f:
        assert "flags" not in f[FACES + "zoneTopology"]
    assert casgrid.read_mesh_data(path)["cell_types"].tolist() == [12]


def test_hexahedron_with_fewer_than_four_faces(case_copy):
    # Cell 1 keeps three of its faces; the others are handed to cell 2.
    with h5py.File(case_copy, "r+") as f:
        kept = 0
        for side in ("c0", "c1"):
            for name in sorted(f[FACES + side], key=int):
                data = f[FACES + side][name][...]
                for i in np.flatnonzero(data == 1):
                    kept += 1
                    if kept > 3:
                        data[i] = 2
                f[FACES + side][name][...] = data
    assert read_error(case_copy) == "Some cells of the domain are incompatible with this reader."


# Bounds: whatever a file says, the reader reads and writes only inside its
# buffers and records, and names the object and what is wrong.
@pytest.mark.parametrize("change, message", [
    (("set", FACES + "nodes/1/nnodes", np.array([4, 4, 4], dtype=np.int16)),
     r"^Dataset /meshes/1/faces/nodes/1/nnodes holds 3 values where \d+ are expected\.$"),
    (("set", NODES + "zoneTopology/minId", np.array([1, 1], dtype=np.uint64)),
     r"^Dataset /meshes/1/nodes/zoneTopology/minId holds 2 values where 1 is expected\.$"),
    (("set", FACES + "c0/1@maxId", np.uint64(10**6)),
     r"^Dataset /meshes/1/faces/c0/1 covers face ids 1 to 1000000, outside 1 to \d+\.$"),
    (("set", CELLS + "zoneTopology/maxId", np.array([4097], dtype=np.uint64)),
     r"covers cell ids 1 to 4097, outside 1 to 4\.$"),
    (("set", FACES + "zoneTopology@nZones", np.uint64(2**40)),
     r"^Dataset /meshes/1/faces/zoneTopology/minId holds \d+ values where 1099511627776 are expected\.$"),
    (("set", "meshes/1@cellCount", np.uint64(2**40)),
     r"^The mesh group /meshes/1 claims 1099511627776 cells, more than the 2147483647"),
])
def test_bounds(case_copy, change, message):
    perturb(case_copy, change)
    assert pytest.importorskip("re").search(message, read_error(case_copy))


def test_bad_ids_inside_datasets(case_copy):
    import shutil
    cases = []
    with h5py.File(case_copy, "r") as f:
        nodes = f[FACES + "nodes/1/nodes"][...]
        nnodes = f[FACES + "nodes/1/nnodes"][...]
        c0 = f[FACES + "c0/1"][...]
    bad_node = nodes.copy(); bad_node[5] = 0
    big_node = nodes.copy(); big_node[2] = 2**32 - 1
    neg = nnodes.copy(); neg[1] = -4
    big_cell = c0.copy(); big_cell[0] = 2**32 - 1
    short = nodes[:-1]
    cases = [
        (FACES + "nodes/1/nodes", bad_node, r"gives face \d+ node id 0, outside 1 to \d+\."),
        (FACES + "nodes/1/nodes", big_node, r"gives face \d+ node id 4294967295, outside 1 to \d+\."),
        (FACES + "nodes/1/nnodes", neg, r"gives face 2 a negative node count -4\."),
        (FACES + "nodes/1/nodes", short, r"fewer than the node counts of its faces need\."),
        (FACES + "c0/1", big_cell, r"^Dataset /meshes/1/faces/c0/1 gives face 1 cell id 4294967295, outside 1 to 4\.$"),
    ]
    import re
    for i, (target, data, message) in enumerate(cases):
        broken = case_copy.replace(".cas.h5", f"-{i}.cas.h5")
        shutil.copy(case_copy, broken)
        perturb(broken, ("set", target, data))
        assert re.search(message, read_error(broken)), target
