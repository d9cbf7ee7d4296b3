"""Checks of the adapted and interface files that tests/support/cffadapt.py
writes: read back with h5py and checked against coordinates.  Every cell's faces
close it, whether the split faces are taken whole or as their kids (the
interface parents whole or as their interface faces); kids tile their
parent, children fill their parent cell, leaves the domain."""

import h5py
import numpy as np
import pytest

from tests.support import meshes
from tests.support.cffadapt import ADAPTED, CHILDREN, INTERFACES, Refinement, interface_mesh, reference_size, refined
from tests.support.filecheck import cell_nodes, decode, enclosed_area, enclosed_volume, newell_normal, pv_sizes

# a shear, so that no face is parallel to an axis and every face is plane
SHEAR = {3: np.array([[1.0, 0.25, 0.1], [0.1, 1.1, 0.2], [0.05, 0.15, 0.9]]),
         2: np.array([[1.0, 0.3], [0.15, 1.1]])}


def listings(d):
    """For every cell the faces that name it: (face index, nodes ordered
    out of the cell by the file's side convention)."""
    out = {}
    for j, (face, c0, c1) in enumerate(zip(d["faces"], d["c0"], d["c1"])):
        if d["dim"] == 3 or d["kind"] == "msh":
            as_c0, as_c1 = face[::-1], face      # 3D: normal into c0; 2D msh: c0 right
        else:
            as_c0, as_c1 = face, face[::-1]      # 2D case file: c0 on the left
        out.setdefault(c0, []).append((j, as_c0))
        if c1 >= 0:
            out.setdefault(c1, []).append((j, as_c1))
    return out


def check_closed(truth, d, kids_of):
    """Every cell's faces, less the kids of faces it has whole, enclose the
    cell and name its corners; less the faces whose kids it has, they
    enclose it as well."""
    measure = enclosed_volume if d["dim"] == 3 else enclosed_area
    expected = pv_sizes(truth.points[:, :d["dim"]], truth.cells)
    by_cell = listings(d)
    assert sorted(by_cell) == list(range(truth.n_cells))
    for i, listed in by_cell.items():
        ids = {j for j, _ in listed}
        whole = [f for j, f in listed
                 if not any(j in kids_of.get(p, ()) for p in ids)]
        split = [f for j, f in listed if not (kids_of.get(j) and kids_of[j] <= ids)]
        assert set(np.concatenate(whole).tolist()) == cell_nodes(truth.cell(i)), i
        assert measure(d["points"], whole) == pytest.approx(expected[i], rel=1e-9), i
        assert measure(d["points"], split) == pytest.approx(expected[i], rel=1e-9), i


def read_tree(f, where):
    g = f[f"meshes/1/{where}/tree/1"]
    lo, hi = int(g.attrs["minId"][0]), int(g.attrs["maxId"][0])
    nkids, kids = g["nkids"][()], g["kids"][()].astype(int) - 1
    at = np.concatenate([[0], np.cumsum(nkids)])
    return {lo - 1 + i: set(kids[at[i]:at[i + 1]].tolist()) for i in range(hi - lo + 1)}


def test_children_have_the_shape_and_turn_of_their_parent():
    for vtk_type, children in CHILDREN.items():
        sizes = [reference_size(vtk_type, c) for c in children]
        assert sum(sizes) == pytest.approx(reference_size(vtk_type, [(k,) for k in
                                                                      range(len(children[0]))]))
        assert min(sizes) > 0


@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("name", ADAPTED)
def test_refined_files(tmp_path, name, kind):
    make, _, _ = ADAPTED[name]
    points, cells = make(0)
    dim = points.shape[1]
    before = pv_sizes(points @ SHEAR[dim].T, cells).sum()
    truth = refined(name, jitter=0, shear=SHEAR[dim]).write(tmp_path / f"m.{kind}.h5",
                                                           children_first=True)
    d = decode(truth.path)
    with h5py.File(truth.path) as f:
        cell_kids, face_kids = read_tree(f, "cells"), read_tree(f, "faces")
    check_closed(truth, d, face_kids)

    volume = pv_sizes(truth.points[:, :dim], truth.cells)
    for parent, kids in cell_kids.items():
        assert volume[sorted(kids)].sum() == pytest.approx(volume[parent])
    leaves = [i for i in range(truth.n_cells) if i not in cell_kids]
    assert volume[leaves].sum() == pytest.approx(before)
    for parent, kids in face_kids.items():
        p = d["points"][d["faces"][parent]]
        if dim == 3:
            n = newell_normal(p)
            area = [newell_normal(d["points"][d["faces"][k]]) for k in kids]
            assert sum(a * np.sign(a @ n) for a in area) == pytest.approx(n)
            for k in kids:   # in the parent's plane
                q = d["points"][d["faces"][k]]
                assert np.abs((q - p[0]) @ n).max() < 1e-9 * np.linalg.norm(n)
        else:
            lengths = [np.linalg.norm(np.subtract(*d["points"][d["faces"][k]])) for k in kids]
            assert sum(lengths) == pytest.approx(np.linalg.norm(np.subtract(*p)))
    # the cells beside split faces are given a kid before any other face
    assert truth.child_first_cells == truth.coarse_cells
    first_side = d["c1"] if (dim == 2 and kind == "msh") else d["c0"]
    for cell in truth.coarse_cells:
        assert np.flatnonzero(first_side == cell)[0] in truth.child_faces


@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("name", INTERFACES)
def test_interface_files(tmp_path, name, kind):
    blocks, options = INTERFACES[name]
    blocks = blocks()
    truth = interface_mesh(blocks, kind=kind, children_first=True, **options)
    truth.write(tmp_path / f"m.{kind}.h5")
    d = decode(truth.path)
    dim, n_data = d["dim"], options.get("n_data", 3)
    kids_of, block_nodes = {}, sum(len(p) for p, _ in blocks)
    both_sides = 0
    with h5py.File(truth.path) as f:
        g = f["meshes/1/faces/interface"]
        n_zones = int(g.attrs["nZones"][0])
        assert int(g.attrs["nData"][0]) == n_data
        rows = g["nciTopology"][()].reshape(n_zones, n_data)
        assert n_zones == len(blocks) - 1
        zone_range = {z: (lo, hi) for z, lo, hi in zip(*(f["meshes/1/faces/zoneTopology"][k][()]
                                                          for k in ("id", "minId", "maxId")))}
        for row in rows:
            zone, lo, hi = (int(v) for v in row[:3])
            assert zone_range[zone] == (lo, hi)
            if n_data > 3:
                assert row[3] == zone + 1 and (n_data == 4 or row[4] == zone + 2)
            pf0, pf1 = (g[str(zone)][k][()].astype(int) - 1 for k in ("pf0", "pf1"))
            for child, p0, p1 in zip(range(lo - 1, hi), pf0, pf1):
                # a parent is a face of one cell: the child's on its side
                assert d["c1"][p0] == d["c1"][p1] == -1
                assert (d["c0"][p0], d["c0"][p1]) == (d["c0"][child], d["c1"][child])
                kids_of.setdefault(p0, set()).add(child)
                kids_of.setdefault(p1, set()).add(child)
                nodes = set(d["faces"][child].tolist())
                mine = nodes & (set(d["faces"][p0].tolist()) | set(d["faces"][p1].tolist()))
                assert all(v in mine or v >= block_nodes for v in nodes)
                both_sides += bool(nodes & set(d["faces"][p0].tolist())) and \
                    bool(nodes & set(d["faces"][p1].tolist()))
    assert both_sides
    check_closed(truth, d, kids_of)
    first_side = d["c1"] if (dim == 2 and kind == "msh") else d["c0"]
    assert truth.child_first_cells == {int(first_side[j]) for j in truth.child_faces}
    for cell in truth.child_first_cells:
        assert np.flatnonzero(first_side == cell)[0] in truth.child_faces
    # the interface faces tile each parent
    size = (lambda p: np.linalg.norm(newell_normal(p)) / 2) if dim == 3 else \
        (lambda p: np.linalg.norm(p[1] - p[0]))
    for parent, kids in kids_of.items():
        assert sum(size(d["points"][d["faces"][k]]) for k in kids) == pytest.approx(
            size(d["points"][d["faces"][parent]]))


def test_a_hexahedron_beside_a_split_one_is_given_10_faces():
    r = Refinement(*meshes.hex_block(2, 1, 1))
    r.split(1)
    truth = r.build()
    listed = listings({"dim": 3, "kind": "cas", "faces": truth.faces,
                       "c0": truth.face_c0, "c1": truth.face_c1})
    # 5 whole faces, the split face and its 4 kids; the parent and its
    # children have 6 each
    assert [len(listed[i]) for i in range(truth.n_cells)] == [10] + [6] * 9
    assert truth.coarse_cells == {0} and truth.parents == {1}


def test_wedge_interfaces_have_faces_of_many_sizes():
    truth = interface_mesh(INTERFACES["wedges"][0]())
    sizes = np.diff(truth.face_offsets)[sorted(truth.child_faces)]
    assert {3, 4, 5} <= set(sizes.tolist())


def test_refinement_rejects_what_it_cannot_split():
    r = Refinement(*meshes.pyramid_block(1, 1, 1))
    with pytest.raises(ValueError, match="not split"):
        r.split(0)
    r = Refinement(*meshes.hex_block(1, 1, 1))
    r.split(0)
    with pytest.raises(ValueError, match="split already"):
        r.split(0)
