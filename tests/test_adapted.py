"""Adapted meshes and non-conformal interfaces come back with every cell
that was written: parents, children and the cells beside them, each with its
nodes and a positive volume in PyVista's corner order.

The files come from tests/support/cffadapt.py.  A cell next to a split face, or on
an interface, is given more faces than its shape has, and the reader has to
drop the child faces from it.  With ``children_first`` the writer makes a
child face the first face such a cell is given: triangles, quadrilaterals,
tetrahedra and hexahedra start their corners from that face, so the same
file without its face tree (or interface group) reads with those cells
wrong, and the tests show it.
"""

import shutil

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffadapt import (ADAPTED, INTERFACES, Refinement, interface_mesh, refined, stacked_blocks,
                                    write_interface_mesh)
from tests.support.cffwriter import oriented_faces
from tests.support.checks import SITE, TEXT, check_read, perturb, read_error, signed_areas, split_stream

#: shapes whose corners start from the first face the cell is given
BASE_FIRST = {5, 9, 10, 12}

def wrong_cells(path, truth):
    """The cells that do not come back as written (other nodes, or the same
    nodes in another corner order); every other cell must have a positive
    size."""
    mesh = casgrid.read_mesh_data(str(path))
    entries = split_stream(mesh)
    wrong = {i for i, e in enumerate(entries)
             if oriented_faces(truth.cell_types[i], e) != truth.oriented_faces(i)}
    right = [i for i in range(truth.n_cells) if i not in wrong]
    if truth.dimension == 2:
        sizes = signed_areas(mesh["points"], [entries[i] for i in right])
    else:
        grid = casgrid.read_pyvista_mesh(str(path))
        sizes = grid.compute_cell_sizes(length=False, area=False)["Volume"][right]
    assert (sizes > 0).all()
    return wrong


def check_without(truth, path, group):
    """The file without ``group`` ("face_tree" or "interface") reads, and
    only cells beside child faces come out wrong: at least one, and every
    cell whose corners start from a child face it was given first."""
    setattr(truth, group, None)
    truth.write(path)
    wrong = wrong_cells(path, truth)
    assert wrong and wrong <= truth.coarse_cells
    assert {c for c in truth.child_first_cells if truth.cell_types[c] in BASE_FIRST} <= wrong


# -- refinement ---------------------------------------------------------------

@pytest.mark.parametrize("order", ["children-first", "shuffled"])
@pytest.mark.parametrize("name, kind", [(n, "cas") for n in ADAPTED] +
                         [("hexahedra", "msh"), ("quadrilaterals", "msh")])
def test_adapted_meshes(tmp_path, name, kind, order):
    first = order == "children-first"
    truth = refined(name).write(tmp_path / f"{name}.{kind}.h5", children_first=first, seed=3)
    # parents, their children and the cells beside them, all as written
    check_read(str(truth.path), truth)
    if first:
        check_without(truth, tmp_path / f"bare.{kind}.h5", "face_tree")


def _deeper_sibling(make):
    r = Refinement(*make())
    r.split(r.split(0)[0])
    return r


def _deeper_neighbour():
    r = Refinement(*meshes.hex_block(1, 1, 2))
    r.split(0)
    for k in r.split(1):
        r.split(k)
    return r


@pytest.mark.parametrize("make", [
    pytest.param(lambda: _deeper_sibling(lambda: meshes.hex_block(2, 1, 1)), id="hex sibling"),
    pytest.param(lambda: _deeper_sibling(lambda: meshes.quad_grid(2, 1)), id="quad sibling"),
    pytest.param(_deeper_neighbour, id="hex cousins"),
])
def test_child_beside_finer_cells(tmp_path, make):
    # A child cell beside cells split once more (a split sibling, or the
    # children of a split child of the neighbouring parent).  Its faces on
    # its parent's outline are kids in the face tree, and it is given more
    # faces than its shape has (the kids of the face it shares with the finer
    # cells).  Only those kids whose parent face it lists may go: taking every
    # kid would take its outline faces too, and a hexahedron left with 3
    # faces would fail the whole read.
    truth = make().write(tmp_path / "deeper.cas.h5", children_first=True)
    assert wrong_cells(truth.path, truth) == set()


@pytest.fixture(scope="module")
def adapted():
    """Cell 1 of a 3 x 2 block split: each of its three neighbours has one
    split face and is given one of its kids first."""
    r = Refinement(*meshes.hex_block(3, 2, 1, jitter=0.1, seed=9))
    r.split(1)
    truth = r.build(children_first=True, seed=2)
    assert truth.child_first_cells == {0, 1, 3}
    return truth


def split_face_of(truth, cell):
    """The one face-tree parent among the faces of ``cell``."""
    tree = truth.face_tree
    found = [j + 1 for j in range(truth.n_faces) if cell in (truth.face_c0[j], truth.face_c1[j])
             and tree.min_id <= j + 1 <= tree.max_id]
    assert len(found) == 1
    return found[0]


def _face_tree(edit):
    return lambda t: setattr(t, "face_tree", edit(t.face_tree, t))


def _cell_tree(edit):
    return lambda t: setattr(t, "cell_tree", edit(t.cell_tree, t))


# What the marks of the trees change in the output: a face that is no kid
# is never dropped, so the cell that was given it first comes out wrong;
# parents without kids do not move the reading on; the cell tree changes
# no cell.
@pytest.mark.parametrize("edit, wrong", [
    pytest.param(_face_tree(lambda tree, t: tree.with_count(split_face_of(t, 0), 0)),
                 lambda t: {0}, id="split face without kids"),
    pytest.param(_face_tree(lambda tree, t: tree.with_count(split_face_of(t, 0), -1)),
                 lambda t: {0}, id="split face with a negative count"),
    pytest.param(_face_tree(lambda tree, t: tree.extended(before=[0, -1])),
                 lambda t: set(), id="parents without kids before the split faces"),
    pytest.param(_face_tree(lambda tree, t: tree.extended(after=[-3, 0])),
                 lambda t: set(), id="parents without kids after the split faces"),
    pytest.param(lambda t: setattr(t, "face_tree", None),
                 lambda t: set(t.child_first_cells), id="no face tree"),
    pytest.param(_cell_tree(lambda tree, t: tree.extended(before=[0])),
                 lambda t: set(), id="cell parent without kids"),
    pytest.param(_cell_tree(lambda tree, t: tree.extended(after=[0])),
                 lambda t: set(), id="child cell that is a parent too"),
    pytest.param(lambda t: setattr(t, "cell_tree", None), lambda t: set(), id="no cell tree"),
])
def test_tree_marks(tmp_path, adapted, edit, wrong):
    truth = adapted
    saved = truth.cell_tree, truth.face_tree
    try:
        edit(truth)
        truth.write(tmp_path / "marks.cas.h5")
        assert wrong_cells(truth.path, truth) == wrong(truth)
    finally:
        truth.cell_tree, truth.face_tree = saved


# -- non-conformal interfaces --------------------------------------------------

@pytest.mark.parametrize("order", ["children-first", "shuffled"])
@pytest.mark.parametrize("name, kind", [(n, "cas") for n in INTERFACES] +
                         [("quadrilaterals", "msh"), ("wedges", "msh")])
def test_interfaces(tmp_path, name, kind, order):
    blocks, options = INTERFACES[name]
    first = order == "children-first"
    truth = write_interface_mesh(tmp_path / f"{name}.{kind}.h5", blocks(),
                                 children_first=first, seed=4, **options)
    check_read(str(truth.path), truth)
    if first:
        check_without(truth, tmp_path / f"bare.{kind}.h5", "interface")


@pytest.mark.parametrize("number, name", [(2**32 + 100, "100"), (2**64 - 5, "-5")])
def test_zone_subgroup_named_by_the_low_32_bits(tmp_path, number, name):
    # the zone number's low 32 bits, signed, in decimal
    truth = write_interface_mesh(tmp_path / "nci.cas.h5",
                                 stacked_blocks("hex", [(1, 1, 1), (2, 1, 1)]),
                                 children_first=True)
    with h5py.File(truth.path, "r+") as f:
        g = f["meshes/1/faces/interface"]
        rows = g["nciTopology"][...]
        rows[0] = number
        g["nciTopology"][...] = rows
        g.move("100", name)
    check_read(str(truth.path), truth)


# -- failures -----------------------------------------------------------------

def _small_tree():
    r = Refinement(*meshes.hex_block(2, 1, 1))
    r.split(1)
    return r.build(children_first=True)


# A hexahedron beside a split one (10 cells: cell 2 is the parent of cells 3
# to 10), and two blocks of one and two hexahedra that meet at an interface
# zone (100) of two faces.
SMALL = {"tree": _small_tree(),
         "nci": interface_mesh(stacked_blocks("hex", [(1, 1, 1), (2, 1, 1)]),
                               children_first=True)}
AS_TEXT = "the same number of values, as text"


@pytest.fixture(scope="module")
def small_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("small")
    return {which: str(truth.model.write(folder / f"{which}.cas.h5"))
            for which, truth in SMALL.items()}


@pytest.fixture
def broken(small_files, tmp_path):
    """A copy of one of the small files with one change."""
    def make(which, change):
        path = str(tmp_path / f"broken-{which}.cas.h5")
        shutil.copy(small_files[which], path)
        if len(change) == 3 and isinstance(change[2], str) and change[2] == AS_TEXT:
            with h5py.File(path, "r") as f:
                change = ("set", change[1], np.array([TEXT] * f[change[1]].size))
        perturb(path, change)
        return path
    return make


@pytest.mark.parametrize("where, op, sites", [
    ("cells", "GetCellTree", (1179, 1186, 1195, 1215)),
    ("faces", "GetFaceTree", (1255, 1262, 1271, 1291)),
])
@pytest.mark.parametrize("change, message", [
    (("del", "1"), "Unable to open HDF group ({op})."),
    (("del", "1@minId"), "Unable to open HDF attribute ({op})."),
    (("del", "1@maxId"), "Unable to open HDF attribute ({op})."),
    (("del", "1/nkids"), "Unable to open HDF dataset ({op})."),
    (("del", "1/kids"), "Unable to open HDF dataset ({op})."),
    (("set", "1/kids", np.uint32(3)), "Unable to open HDF group ({op} ndims < 1)."),
    (("set", "1@minId", TEXT), SITE + "{op} at {sites[0]}"),
    (("set", "1@maxId", TEXT), SITE + "{op} at {sites[1]}"),
    (("set", "1/nkids", AS_TEXT), SITE + "{op} at {sites[2]}"),
    (("set", "1/kids", AS_TEXT), SITE + "{op} at {sites[3]}"),
])
def test_tree_failures(broken, where, op, sites, change, message):
    change = (change[0], f"meshes/1/{where}/tree/{change[1]}", *change[2:])
    assert read_error(broken("tree", change)) == message.format(op=op, sites=sites)


NCI = "meshes/1/faces/interface"


@pytest.mark.parametrize("change, message", [
    (("del", NCI + "@nData"), "Unable to open HDF attribute (GetInterfaceFaceParents)."),
    (("del", NCI + "@nZones"), "Unable to open HDF attribute (GetInterfaceFaceParents)."),
    (("del", NCI + "/nciTopology"), "Unable to open HDF dataset (GetInterfaceFaceParents)."),
    (("del", NCI + "/100"), "Unable to open HDF group (GetInterfaceFaceParents topology)."),
    (("del", NCI + "/100/pf0"), "Unable to open HDF dataset (GetInterfaceFaceParents topology)."),
    (("del", NCI + "/100/pf1"), "Unable to open HDF dataset (GetInterfaceFaceParents topology)."),
    (("set", NCI + "@nData", TEXT), SITE + "GetInterfaceFaceParents at 1330"),
    (("set", NCI + "@nZones", TEXT), SITE + "GetInterfaceFaceParents at 1337"),
    (("set", NCI + "/nciTopology", AS_TEXT), SITE + "GetInterfaceFaceParents at 1346"),
    (("set", NCI + "/100/pf0", AS_TEXT), SITE + "GetInterfaceFaceParents at 1367"),
    (("set", NCI + "/100/pf1", AS_TEXT), SITE + "GetInterfaceFaceParents at 1374"),
])
def test_interface_failures(broken, change, message):
    assert read_error(broken("nci", change)) == message


@pytest.mark.parametrize("which, name, message", [
    ("tree", "meshes/1/cells/tree", "Unable to open HDF group (GetCellTree)."),
    ("tree", "meshes/1/faces/tree", "Unable to open HDF group (GetFaceTree)."),
    ("nci", NCI, "Unable to open HDF group (GetInterfaceFaceParents)."),
])
def test_groups_that_are_datasets(broken, which, name, message):
    # the name is there, so the read goes on, and cannot open the group
    path = broken(which, ("del", name))
    with h5py.File(path, "r+") as f:
        f[name] = np.zeros(3)
    assert read_error(path) == message


# -- bounds -------------------------------------------------------------------

CT, FT = "meshes/1/cells/tree/1", "meshes/1/faces/tree/1"


def _u64(*v):
    return np.array(v, np.uint64)


def tree_bounds(t):
    """(label, change, message) for the small adapted file ``t``: cell 2 is the
    parent of cells 3 to 10."""
    F = t.n_faces
    ft = t.face_tree
    last = ft.max_id
    fkids = ft.kids
    return [
        ("cell minId 0", ("set", CT + "@minId", np.uint64(0)),
         "Tree /meshes/1/cells/tree/1 covers cell ids 0 to 2, outside 1 to 10."),
        ("cell maxId 11", ("set", CT + "@maxId", np.uint64(11)),
         "Tree /meshes/1/cells/tree/1 covers cell ids 2 to 11, outside 1 to 10."),
        ("cell maxId above 32 bits", ("set", CT + "@maxId", np.uint64(2**32 + 2)),
         "Tree /meshes/1/cells/tree/1 covers cell ids 2 to 4294967298, outside 1 to 10."),
        ("cell nkids longer", ("set", CT + "/nkids", np.array([8, 0], np.int16)),
         "Dataset /meshes/1/cells/tree/1/nkids holds 2 values where 1 is expected."),
        ("cell nkids shorter", ("set", CT + "@maxId", np.uint64(3)),
         "Dataset /meshes/1/cells/tree/1/nkids holds 1 value where 2 are expected."),
        ("cell kids too few", ("set", CT + "/kids", np.arange(3, 10, dtype=np.uint32)),
         "Dataset /meshes/1/cells/tree/1/kids holds 7 values, fewer than its nkids add up to."),
        ("cell count 32767", ("set", CT + "/nkids", np.array([32767], np.int16)),
         "Dataset /meshes/1/cells/tree/1/kids holds 8 values, fewer than its nkids add up to."),
        ("cell kid 0", ("set", CT + "/kids", np.array([3, 4, 5, 0, 7, 8, 9, 10], np.uint32)),
         "Dataset /meshes/1/cells/tree/1/kids gives cell 2 the kid 0, outside 1 to 10."),
        ("cell kid 2**32-1",
         ("set", CT + "/kids", np.array([3, 4, 5, 6, 7, 8, 9, 2**32 - 1], np.uint32)),
         "Dataset /meshes/1/cells/tree/1/kids gives cell 2 the kid 4294967295, outside 1 to 10."),
        ("cell negative count", ("set", CT + "/nkids", np.array([-1], np.int16)),
         "Dataset /meshes/1/cells/tree/1/nkids gives cell 2 a negative number of kids -1."),
        ("cell kids of rank 2",
         ("set", CT + "/kids", np.arange(3, 11, dtype=np.uint32).reshape(4, 2)),
         "Dataset /meshes/1/cells/tree/1/kids holds 8 values where 4 are expected."),
        ("face maxId beyond", ("set", FT + "@maxId", np.uint64(F + 1)),
         f"Tree /meshes/1/faces/tree/1 covers face ids {ft.min_id} to {F + 1}, outside 1 to {F}."),
        ("face nkids shorter", ("set", FT + "/nkids", ft.nkids[:-1]),
         f"Dataset /meshes/1/faces/tree/1/nkids holds {len(ft.nkids) - 1} values where "
         f"{len(ft.nkids)} are expected."),
        ("face kids too few", ("set", FT + "/kids", fkids[:-1]),
         f"Dataset /meshes/1/faces/tree/1/kids holds {len(fkids) - 1} values, fewer than its "
         "nkids add up to."),
        ("face kid beyond",
         ("set", FT + "/kids", np.concatenate([fkids[:-1], [F + 1]]).astype(np.uint32)),
         f"Dataset /meshes/1/faces/tree/1/kids gives face {last} the kid {F + 1}, "
         f"outside 1 to {F}."),
    ]


def interface_bounds(t):
    """(label, change, message) for the small interface file ``t``: zone 100 has
    two interface faces."""
    F = t.n_faces
    z = t.interface.zones[0]
    lo, hi = z.min_id, z.max_id
    where = "/meshes/1/faces/interface"
    return [
        ("nData 2", ("set", NCI + "@nData", np.uint64(2)),
         f"Attribute nData of {where} is 2, fewer than the 3 columns of a zone."),
        ("nZones 2, one row", ("set", NCI + "@nZones", np.uint64(2)),
         f"Dataset {where}/nciTopology holds 3 values where 6 are expected."),
        ("nZones 2**63", ("set", NCI + "@nZones", np.uint64(2**63)),
         f"Attributes nZones and nData of {where} are too large."),
        ("nciTopology short", ("set", NCI + "/nciTopology", _u64(100, lo)),
         f"Dataset {where}/nciTopology holds 2 values where 3 are expected."),
        ("zone range beyond", ("set", NCI + "/nciTopology", _u64(100, lo, F + 1)),
         f"Interface zone {where}/100 covers face ids {lo} to {F + 1}, outside 1 to {F}."),
        ("zone range from 0", ("set", NCI + "/nciTopology", _u64(100, 0, hi)),
         f"Interface zone {where}/100 covers face ids 0 to {hi}, outside 1 to {F}."),
        ("pf0 short", ("set", NCI + "/100/pf0", z.pf0[:1]),
         f"Dataset {where}/100/pf0 holds 1 value where 2 are expected."),
        ("pf1 long", ("set", NCI + "/100/pf1", np.concatenate([z.pf1, z.pf1[:1]])),
         f"Dataset {where}/100/pf1 holds 3 values where 2 are expected."),
        ("pf1 parent 0", ("set", NCI + "/100/pf1", _u64(z.pf1[0], 0)),
         f"Interface zone {where}/100 gives face {hi} the parent face 0, outside 1 to {F}."),
        ("pf0 parent beyond", ("set", NCI + "/100/pf0", _u64(F + 1, z.pf0[1])),
         f"Interface zone {where}/100 gives face {lo} the parent face {F + 1}, "
         f"outside 1 to {F}."),
        # only the low 32 bits of a face id count: these files read as written
        ("pf0 ids above 32 bits",
         ("set", NCI + "/100/pf0", _u64(2**32 + z.pf0[0], z.pf0[1])), None),
        ("zone range above 32 bits",
         ("set", NCI + "/nciTopology", _u64(100, 2**32 + lo, 2**33 + hi)), None),
    ]


# Whatever the extra groups say, the reader reads and writes only inside
# its buffers and records, and names the object and what is wrong.
@pytest.mark.parametrize("which, change, message", [
    pytest.param(which, change, message, id=label)
    for which, rows in (("tree", tree_bounds(SMALL["tree"])),
                        ("nci", interface_bounds(SMALL["nci"])))
    for label, change, message in rows])
def test_bounds(broken, which, change, message):
    path = broken(which, change)
    if message is None:
        check_read(path, SMALL[which])
    else:
        assert read_error(path) == message
