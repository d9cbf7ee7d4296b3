"""Checks of the test writer's own truth: what it writes must be a valid
mesh whose faces close every cell with the side conventions of the solver's
files, laid out like those files.  The file is read back here with h5py and
checked against coordinates, never against the writer's own tables."""


import h5py
import numpy as np
import pytest

from tests.support import meshes as M
from tests.support.cffwriter import (CtypeSection, Storage, _lexicographic_order, build_mesh, oriented_faces,
                                     rewrite_dataset, stream_mesh, write_mesh, write_skeleton)
from tests.support.filecheck import (attr_value, cell_nodes, decode, enclosed_area, enclosed_volume,
                                     newell_normal, pv_sizes)

SAMPLE_OF_KIND = {"msh": "simple-duct.msh.h5", "cas": "elbow_param.cas.h5"}


def _one_by_one(points, blocks):
    """Blocks [(vtk_type, array)] as a list of single cells."""
    return points, [(t, row) for t, a in blocks for row in a.tolist()]


# name -> generator; the 3D ones without jitter have planar faces, so the
# volumes of their cells can be compared exactly.
GENERATORS_3D = {
    "hex": lambda: M.hex_block(3, 2, 2),
    "tet6": lambda: M.tet_block(2, 2, 2, jitter=0.15),
    "tet5": lambda: M.tet_block(3, 2, 2, split=5, jitter=0.15),
    "wedge": lambda: M.wedge_block(2, 2, 2),
    "pyramid": lambda: M.pyramid_block(2, 2, 1),
    "hybrid": lambda: M.hybrid_mesh(2),
    "hybrid-block": lambda: _one_by_one(*M.hybrid_block(4, 2, 4, jitter=0.1)),
    "poly-hex": lambda: M.polyhedral_hex_block(2, 2, 2),
    "hex-prisms": lambda: M.hex_prism_block(3, 3, 2),
    "polygon-prisms": lambda: M.polygon_prisms(2),
    "hex+poly": lambda: (lambda p, c: (p, M.as_polyhedra(c, [0, 3, 5])))(*M.hex_block(3, 2, 1)),
}
GENERATORS_2D = {
    "tri": lambda: M.tri_grid(3, 2, jitter=0.15),
    "quad": lambda: M.quad_grid(3, 2, jitter=0.15),
    "mixed-2d": lambda: M.mixed_2d(3, 3, jitter=0.15),
}
ALL = {**GENERATORS_3D, **GENERATORS_2D}


# -- reading a written file back -------------------------------------------

def cell_outward_faces(d):
    """For every cell the node lists of its faces oriented out of it (3D) or
    counter-clockwise around it (2D), from the side conventions."""
    out = {}
    for face, c0, c1 in zip(d["faces"], d["c0"], d["c1"]):
        if d["dim"] == 3:
            as_c0, as_c1 = face[::-1], face          # normal points into c0
        elif d["kind"] == "cas":
            as_c0, as_c1 = face, face[::-1]          # c0 on the left
        else:
            as_c0, as_c1 = face[::-1], face          # c0 on the right
        out.setdefault(c0, []).append(as_c0)
        if c1 >= 0:
            out.setdefault(c1, []).append(as_c1)
    return out


# -- generators -------------------------------------------------------------

@pytest.mark.parametrize("name", ALL)
def test_generators_give_positive_conforming_cells(name):
    points, cells = ALL[name]()
    assert (pv_sizes(points, cells) > 1e-6).all()
    # The writer rejects faces shared by more than two cells and shared
    # faces seen with the same orientation by both cells; the boundary it
    # finds must be the surface pyvista finds.
    truth = build_mesh(points, cells)
    grid = M.to_pyvista(points, cells)
    if truth.dimension == 3:
        n_boundary = grid.extract_surface(algorithm="dataset_surface").n_cells
    else:
        n_boundary = grid.extract_feature_edges(boundary_edges=True, feature_edges=False,
                                                manifold_edges=False,
                                                non_manifold_edges=False).n_cells
    assert (~truth.interior).sum() == n_boundary
    # Every domain is a ball (a disc in 2D): faces that do not match across
    # cells show up in the Euler characteristic.
    edges = {frozenset(e) for f in truth.faces for e in zip(f.tolist(), np.roll(f, -1).tolist())}
    nodes = len(np.unique(truth.face_nodes))
    if truth.dimension == 3:
        assert nodes - len(edges) + truth.n_faces - truth.n_cells == 1
    else:
        assert nodes - truth.n_faces + truth.n_cells == 1


@pytest.mark.parametrize("mesh", [lambda: M.hybrid_mesh(1), lambda: M.hybrid_block(3, 1, 2)])
def test_hybrid_mesh_shares_faces_between_all_shapes(mesh):
    truth = build_mesh(*mesh())
    t = truth.cell_types
    pairs = {tuple(sorted((t[a], t[b]))) for a, b in zip(truth.face_c0, truth.face_c1) if b >= 0}
    hex_, tet, wedge, pyr = 12, 10, 13, 14
    assert {(tet, hex_)} & pairs == set()
    assert {(hex_, hex_), (hex_, pyr), (hex_, wedge), (tet, tet), (tet, pyr),
            (tet, wedge), (wedge, wedge)} <= pairs


@pytest.mark.parametrize("name, sizes", [("hex-prisms", {4, 6}), ("polygon-prisms", {3, 4, 5, 6})])
def test_polyhedral_generators_have_the_face_sizes(name, sizes):
    truth = build_mesh(*GENERATORS_3D[name]())
    assert set(np.diff(truth.face_offsets).tolist()) == sizes


def _hex_prisms_as_block():
    """The honeycomb of hexagonal prisms (faces of 6 and 4 nodes, the same
    structure in every cell) as one face array per face."""
    points, cells = M.hex_prism_block(3, 2, 2)
    return points, cells, [np.array([c[f] for _, c in cells]) for f in range(8)]


@pytest.mark.parametrize("form", ["array", "face-arrays"])
def test_polyhedron_block_is_written_as_single_polyhedra(form):
    if form == "array":
        points, blocks = M.polyhedral_hex_block(3, 2, 2, blocks=True, jitter=0.1)
        _, singles = M.polyhedral_hex_block(3, 2, 2)
        block = blocks[0][1]
    else:
        points, singles, block = _hex_prisms_as_block()
    # After a fixed-shape cell and in two zones taken in turn, so that the
    # block's cells neither start at 0 nor keep their order in the file.
    n = len(points)
    points = np.vstack([points, points[[0, 1, 2, 0]] - [[0, 0, 1], [0, 0, 1], [0, 0, 1], [0, 0, 2]]])
    extra = (10, [n, n + 1, n + 2, n + 3])
    zones = [2] + [4, 2] * (len(singles) // 2)
    slow = build_mesh(points, [extra, *singles], cell_zones=zones)
    fast = build_mesh(points, [extra, (42, block)], cell_zones=zones)
    for name in ("face_nnodes", "face_nodes", "face_c0", "face_c1"):
        assert np.array_equal(getattr(fast.model, name), getattr(slow.model, name)), name
    assert fast.model.face_zones == slow.model.face_zones
    assert fast.cells == slow.cells
    with pytest.raises(ValueError, match="does not exist"):
        build_mesh(points, [(42, block + n if form == "array" else [f + n for f in block])])


# -- faces and sides ------------------------------------------------------------

@pytest.mark.parametrize("kind", ["cas", "msh"])
@pytest.mark.parametrize("name", ALL)
def test_faces_close_every_cell_with_the_side_convention(tmp_path, name, kind):
    """Every face is stored once; orienting each face by the file's side
    convention, the faces of every cell enclose exactly the cell's volume
    (area in 2D), and name exactly its corners."""
    points, cells = ALL[name]()
    truth = write_mesh(tmp_path / f"m.{kind}.h5", points, cells)
    d = decode(truth.path)
    keys = [tuple(sorted(f.tolist())) for f in d["faces"]]
    assert len(set(keys)) == len(keys)
    assert np.array_equal(d["points"], truth.points)
    assert np.array_equal(d["c0"], truth.face_c0) and np.array_equal(d["c1"], truth.face_c1)
    assert all(np.array_equal(a, b) for a, b in zip(d["faces"], truth.faces))
    assert (d["c0"] >= 0).all() and (d["c0"] != d["c1"]).all()

    by_cell = cell_outward_faces(d)
    assert sorted(by_cell) == list(range(truth.n_cells))
    expected = pv_sizes(truth.points[:, :truth.dimension], truth.cells)
    measure = enclosed_volume if truth.dimension == 3 else enclosed_area
    got = np.array([measure(d["points"], by_cell[i]) for i in range(truth.n_cells)])
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12)
    for i, cell in enumerate(truth.cells):
        assert set(np.concatenate(by_cell[i]).tolist()) == cell_nodes(cell)
    # Truth cells are the input cells, in file order.
    assert [c for c in truth.cells] == [
        (t, list(map(list, n)) if t == 42 else list(n))
        for t, n in (cells[j] for j in truth.cell_order)]


@pytest.mark.parametrize("name", GENERATORS_3D)
def test_3d_normals_point_into_c0(name):
    points, cells = GENERATORS_3D[name]()
    if name in ("hex", "wedge", "hybrid", "pyramid"):
        points = points + np.random.default_rng(1).uniform(-0.1, 0.1, points.shape)
    truth = build_mesh(points, cells, seed=3)
    centre = [truth.points[sorted(cell_nodes(c))].mean(axis=0) for c in truth.cells]
    for j, face in enumerate(truth.faces):
        p = truth.points[face]
        n = newell_normal(p)
        assert np.dot(n, centre[truth.face_c0[j]] - p.mean(axis=0)) > 0
        if truth.face_c1[j] >= 0:
            assert np.dot(n, centre[truth.face_c1[j]] - p.mean(axis=0)) < 0


@pytest.mark.parametrize("kind, c0_side", [("cas", 1), ("msh", -1)])
@pytest.mark.parametrize("name", GENERATORS_2D)
def test_2d_c0_side_of_the_edge(name, kind, c0_side):
    """Case file: c0 on the left of first -> second node; mesh file: right."""
    truth = build_mesh(*GENERATORS_2D[name](), kind=kind, seed=5)
    centre = [truth.points[list(c)].mean(axis=0) for _, c in truth.cells]
    for j, (a, b) in enumerate(truth.faces):
        e = truth.points[b] - truth.points[a]
        left = lambda c: np.sign(np.cross(e, centre[c] - truth.points[a])[2])
        assert left(truth.face_c0[j]) == c0_side
        if truth.face_c1[j] >= 0:
            assert left(truth.face_c1[j]) == -c0_side


def test_boundary_faces_have_no_c1_and_interior_faces_come_first():
    truth = build_mesh(*M.hex_block(2, 2, 2), boundary_zones=[5, 6, 7])
    zones = truth.model.face_zones
    assert [z.id for z in zones] == [3, 5, 6, 7]
    inner = truth.face_zones == 3
    assert (truth.face_c1[inner] >= 0).all() and (truth.face_c1[~inner] == -1).all()
    assert inner[:inner.sum()].all()


def test_boundary_zones_from_centroids():
    zone = lambda c: np.where(c[:, 0] < 1e-9, 11, np.where(c[:, 0] > 3 - 1e-9, 12, 13))
    truth = build_mesh(*M.hex_block(3, 1, 1), boundary_zones=zone)
    for j, face in enumerate(truth.faces):
        x = truth.points[face, 0]
        if truth.face_zones[j] in (11, 12):
            assert np.allclose(x, 0 if truth.face_zones[j] == 11 else 3)
    assert {z.id for z in truth.model.face_zones} == {3, 11, 12, 13}


def test_faces_are_shuffled_and_rotated_by_seed():
    points, cells = M.hex_block(3, 3, 3)
    a, b, c = (build_mesh(points, cells, seed=s) for s in (7, 7, 8))
    assert all(np.array_equal(x, y) for x, y in zip(a.faces, b.faces))
    assert not all(np.array_equal(x, y) for x, y in zip(a.faces, c.faces))
    # The first node of a face is not always its smallest, and the first
    # face of a cell is not always facing the same axis.
    assert 0 < np.mean([f.argmin() == 0 for f in a.faces]) < 0.5
    # Within a zone, faces do not come in the order of their nodes.
    for z in a.model.face_zones:
        smallest = [a.face(j).min() for j in range(z.min_id - 1, z.max_id)]
        assert (np.diff(smallest) < 0).any()
    first_axis = {}
    for j, face in enumerate(a.faces):
        for cell in (a.face_c0[j], a.face_c1[j]):
            if cell >= 0 and cell not in first_axis:
                first_axis[cell] = np.argmax(np.abs(newell_normal(a.points[face])))
    assert len(set(first_axis.values())) == 3
    # c0 is sometimes the higher, sometimes the lower cell of a face.
    inner = a.interior
    assert 0 < np.mean(a.face_c0[inner] > a.face_c1[inner]) < 1


def test_unshuffled_faces_keep_the_solver_side_choice():
    truth = build_mesh(*M.hex_block(3, 2, 2), shuffle_faces=False, rotate_faces=False,
                       sides="higher")
    inner = truth.interior
    assert (truth.face_c0[inner] > truth.face_c1[inner]).all()


@pytest.mark.parametrize("cells, message", [
    # three hexahedra on one face
    ([(12, [0, 1, 2, 3, 4, 5, 6, 7]), (12, [4, 5, 6, 7, 8, 9, 10, 11]),
      (12, [4, 5, 6, 7, 12, 13, 14, 15])], "more than two"),
    # the upper hexahedron turned inside out
    ([(12, [0, 1, 2, 3, 4, 5, 6, 7]), (12, [8, 9, 10, 11, 4, 5, 6, 7])], "opposite"),
])
def test_writer_rejects_broken_meshes(cells, message):
    points = np.random.default_rng(0).random((16, 3))
    with pytest.raises(ValueError, match=message):
        build_mesh(points, cells)


# Several columns in one pass, one column a pass, and columns too wide to
# share a value with the row position (then lexsort itself).
@pytest.mark.parametrize("n_points, n_rows, width", [(50, 3000, 4), (2**27, 1000, 4), (2**60, 10, 3)])
def test_faces_are_matched_in_lexsort_order(n_points, n_rows, width):
    """The order of the half-faces decides the file (sides, face order), so
    it must stay the order np.lexsort gives, ties in row order."""
    rng = np.random.default_rng(2)
    # few values, so that many rows tie, spread up to n_points - 1
    cols = [np.maximum(rng.integers(-1, 40, n_rows) * (n_points // 40), -1) for _ in range(width)]
    assert np.array_equal(_lexicographic_order(cols, n_points), np.lexsort(cols[::-1]))


# -- zones and sections ------------------------------------------------------

def _sections(f, group):
    g = f[group]
    return [(attr_value(g[str(k)].attrs["minId"]), attr_value(g[str(k)].attrs["maxId"]))
            for k in range(1, attr_value(g.attrs["nSections"]) + 1)]


@pytest.mark.parametrize("kind, options, nodes, c0, c1", [
    # as the solver: mesh files one section per face zone, c1 over all
    ("msh", {}, "zones", "zones", "zones"),
    # case files one section in all, c1 over the interior faces only
    ("cas", {}, [(1, 52)], [(1, 52)], [(1, 20)]),
    ("cas", {"interior_first": False}, [(1, 52)], [(1, 52)], [(33, 52)]),
    ("cas", {"node_sections": 3, "c0_sections": 2, "c1_sections": 2},
     [(1, 18), (19, 35), (36, 52)], [(1, 26), (27, 52)], [(1, 10), (11, 20)]),
    ("cas", {"c1_cover": "all", "c1_sections": [(1, 30), (31, 52)]},
     [(1, 52)], [(1, 52)], [(1, 30), (31, 52)]),
])
def test_face_sections(tmp_path, kind, options, nodes, c0, c1):
    points, cells = M.hex_block(3, 2, 2)
    truth = write_mesh(tmp_path / f"m.{kind}.h5", points, cells, boundary_zones=[5, 6], **options)
    zones = [(z.min_id, z.max_id) for z in truth.model.face_zones]
    with h5py.File(truth.path) as f:
        for group, want in (("nodes", nodes), ("c0", c0), ("c1", c1)):
            assert _sections(f, f"meshes/1/faces/{group}") == (zones if want == "zones" else want)
        assert ("flags" in f["meshes/1/faces/zoneTopology"]) == (kind == "cas")
    d = decode(truth.path)
    assert np.array_equal(d["c1"], truth.face_c1)
    assert all(np.array_equal(a, b) for a, b in zip(d["faces"], truth.faces))


@pytest.mark.parametrize("kind, names", [("cas", ["9", "5"]), ("msh", ["1", "2"])])
@pytest.mark.parametrize("dim", [2, 3])
def test_node_zones(tmp_path, kind, names, dim):
    points, cells = M.quad_grid(3, 2) if dim == 2 else M.hex_block(2, 1, 1)
    n = len(points)
    truth = write_mesh(tmp_path / f"m.{kind}.h5", points, cells, node_zones=[(9, 5), (5, n - 5)])
    with h5py.File(truth.path) as f:
        coords = f["meshes/1/nodes/coords"]
        assert sorted(coords) == sorted(names)
        first, second = coords[names[0]], coords[names[1]]
        assert first.shape == (5, dim) and second.shape == (n - 5, dim)
        assert [attr_value(first.attrs["minId"]), attr_value(first.attrs["maxId"])] == [1, 5]
        assert [attr_value(second.attrs["minId"]), attr_value(second.attrs["maxId"])] == [6, n]
        assert np.array_equal(f["meshes/1/nodes/zoneTopology/id"][()], [9, 5])
    assert np.array_equal(decode(truth.path)["points"][:, :dim], np.asarray(points)[:, :dim])


def test_cell_zones_are_stored_zone_by_zone():
    points, cells = M.hex_block(4, 1, 1)
    truth = build_mesh(points, cells, cell_zones=[8, 2, 8, 2])
    assert np.array_equal(truth.cell_zones, [8, 8, 2, 2])
    assert np.array_equal(truth.cell_order, [0, 2, 1, 3])
    assert [(z.id, z.min_id, z.max_id, z.cell_type) for z in truth.model.cell_zones] == [
        (8, 1, 2, 4), (2, 3, 4, 4)]


@pytest.mark.parametrize("options", [
    {},
    {"mixed_zones": [10]},
    {"mixed_zones": True, "ctype_decoys": True},
    {"mixed_zones": True, "ctype_layout": "single"},
    {"mixed_zones": [10], "ctype_decoys": True,
     "extra_ctype_sections": [CtypeSection(0, 1, 2, np.full(2, 3, np.int16))]},
])
def test_mixed_zones_resolve_to_the_true_types(tmp_path, options):
    """A mixed zone's cells get their types from the first mixed section
    that covers the zone; decoys never do."""
    points, cells = M.hybrid_mesh(1)
    zones = [10 if t == 12 else 20 for t, _ in cells]   # zone 20 mixes tet, pyramid, wedge
    truth = write_mesh(tmp_path / "m.cas.h5", points, cells, cell_zones=zones, **options)
    assert [(z.id, z.min_id, z.max_id) for z in truth.model.cell_zones] == [(10, 1, 2), (20, 3, 20)]
    mixed = options.get("mixed_zones")
    d = decode(truth.path)
    if options.get("extra_ctype_sections"):      # it comes first and covers zone 10
        assert (d["codes"][:2] == 3).all()
        assert np.array_equal(d["codes"][2:], truth.element_types[2:])
    else:
        assert np.array_equal(d["codes"], truth.element_types)
    assert np.array_equal(d["cell_zones"], truth.cell_zones)
    with h5py.File(truth.path) as f:
        ct = f["meshes/1/cells/zoneTopology/cellType"][()]
        assert list(ct) == [0 if mixed is True or mixed else 4, 0]
        if options.get("ctype_decoys"):
            g = f["meshes/1/cells/ctype"]
            sections = [g[str(k)] for k in range(1, attr_value(g.attrs["nSections"]) + 1)]
            lo, hi = 3, 20
            rng = lambda s: (attr_value(s.attrs["minId"]), attr_value(s.attrs["maxId"]))
            typed_cover = [s for s in sections if attr_value(s.attrs["elementType"]) != 0
                           and rng(s)[0] <= lo and rng(s)[1] >= hi and "cell-types" in s]
            partial = [s for s in sections if attr_value(s.attrs["elementType"]) == 0
                       and (rng(s)[0] > lo or rng(s)[1] < hi) and rng(s)[0] <= hi and rng(s)[1] >= lo]
            covering = [s for s in sections if attr_value(s.attrs["elementType"]) == 0
                        and rng(s)[0] <= lo and rng(s)[1] >= hi]
            assert typed_cover and partial and len(covering) == 2
            assert sections.index(covering[0]) > max(sections.index(s) for s in typed_cover + partial)
            for s in typed_cover + partial + covering[1:]:
                a, b = rng(s)
                assert (s["cell-types"][()] != truth.element_types[a - 1:b]).all()


# -- layout of the files ----------------------------------------------------------

def _layout(path):
    """{object path: description} of the objects below /meshes (kind, dtype,
    rank, attribute names) and of their attributes (dtype, shape), with
    section and coordinate names folded."""
    out = {}

    def visit(name, obj):
        key = "/".join("#" if part.isdigit() and i > 1 else part
                       for i, part in enumerate(name.split("/")))
        kind = "dataset" if isinstance(obj, h5py.Dataset) else "group"
        dtype = (obj.dtype.kind + str(obj.dtype.itemsize) if obj.dtype.kind != "S" else "S"
                 ) if kind == "dataset" else None
        out.setdefault(key, (kind, dtype, obj.ndim if kind == "dataset" else None,
                             tuple(sorted(obj.attrs))))
        for a in obj.attrs:
            v = obj.attrs.get_id(a)
            out.setdefault(key + "@" + a, ("attr", v.dtype.str[1:], v.shape))

    with h5py.File(path) as f:
        f["meshes"].visititems(lambda n, o: visit("meshes/" + n, o))
    return out


@pytest.mark.parametrize("kind", ["cas", "msh"])
def test_layout_matches_the_solver_files(tmp_path, real_sample, kind):
    """Same datasets in every zone table; the objects both files have carry
    the same attributes, with the same dtypes and shapes."""
    solver = real_sample(SAMPLE_OF_KIND[kind])
    truth = write_mesh(tmp_path / f"m.{kind}.h5", *M.tet_block(2, 1, 1))
    ours, theirs = _layout(truth.path), _layout(solver)
    common = set(ours) & set(theirs)
    assert {k for k in common if "@" not in k} >= {
        "meshes/1/faces/nodes/#/nodes", "meshes/1/faces/c0/#", "meshes/1/nodes/coords/#",
        "meshes/1/cells/zoneTopology/cellType"}
    assert {k: ours[k] for k in common} == {k: theirs[k] for k in common}
    for table in ("nodes", "cells", "faces"):
        prefix = f"meshes/1/{table}/zoneTopology/"
        names = lambda lay: {k for k in lay if k.startswith(prefix) and "@" not in k}
        assert names(ours) == names(theirs)
    with h5py.File(truth.path) as f:
        ds = f["meshes/1/faces/nodes/1/nodes"]
        assert ds.chunks == ds.shape and ds.compression == "gzip" and ds.compression_opts == 1
        assert not ds.shuffle


@pytest.mark.parametrize("storage, layout, n_chunks, gzip, shuffle", [
    ("contiguous", h5py.h5d.CONTIGUOUS, None, None, False),
    ("chunked", h5py.h5d.CHUNKED, 1, None, False),
    ("chunked:3", h5py.h5d.CHUNKED, 3, None, False),
    ("gzip1", h5py.h5d.CHUNKED, 1, 1, False),
    ("shuffle-gzip", h5py.h5d.CHUNKED, 1, 1, True),
    ("shuffle-gzip:4", h5py.h5d.CHUNKED, 4, 1, True),
    (Storage("chunked", 2, 6, False), h5py.h5d.CHUNKED, 2, 6, False),
])
def test_storage_layouts(tmp_path, storage, layout, n_chunks, gzip, shuffle):
    points, cells = M.hex_block(3, 3, 3)
    truth = write_mesh(tmp_path / "m.cas.h5", points, cells, storage=storage)
    with h5py.File(truth.path) as f:
        ds = f["meshes/1/faces/nodes/1/nodes"]
        assert ds.id.get_create_plist().get_layout() == layout
        if n_chunks:
            assert -(-ds.shape[0] // ds.chunks[0]) == n_chunks
        assert ds.compression_opts == gzip and ds.shuffle == shuffle
    d = decode(truth.path)
    assert all(np.array_equal(a, b) for a, b in zip(d["faces"], truth.faces))


def test_storage_per_dataset(tmp_path):
    truth = write_mesh(tmp_path / "m.msh.h5", *M.hex_block(2, 2, 1),
                       storage={"meshes/1/faces/c0/*": "contiguous", "*": "chunked:2"})
    with h5py.File(truth.path) as f:
        assert f["meshes/1/faces/c0/1"].chunks is None
        assert f["meshes/1/faces/c1/1"].chunks is not None
        assert f["meshes/1/faces/c1/1"].compression is None


@pytest.mark.parametrize("form, shape", [("array", (1,)), ("scalar", ())])
def test_attribute_form(tmp_path, form, shape):
    truth = write_mesh(tmp_path / "m.cas.h5", *M.hex_block(1, 1, 1), attr_form=form)
    with h5py.File(truth.path) as f:
        for obj, name in ((f["meshes/1"], "nodeCount"), (f["meshes/1/faces/nodes"], "nSections"),
                          (f["meshes/1/cells/ctype/1"], "elementType")):
            assert obj.attrs.get_id(name).shape == shape


# -- skeletons and empty meshes ------------------------------------------------

@pytest.mark.parametrize("options, groups, attrs", [
    ({}, {"meshes", "settings"}, {"dimension": 3, "nodeCount": 0, "cellCount": 0, "faceCount": 0}),
    ({"settings": False, "dimension": 2, "node_count": 7, "cell_count": 3, "face_count": 9},
     {"meshes"}, {"dimension": 2, "nodeCount": 7, "cellCount": 3, "faceCount": 9}),
    ({"with_dimension": False, "cell_count": 4}, {"meshes", "settings"},
     {"dimension": None, "cellCount": 4}),
])
def test_skeleton(tmp_path, options, groups, attrs):
    path = tmp_path / "s.cas.h5"
    write_skeleton(path, **options)
    with h5py.File(path) as f:
        assert set(f) == groups
        mesh = f["meshes/1"]
        assert set(mesh) == set()
        for name in ("nodeOffset", "cellOffset", "faceOffset"):
            assert mesh.attrs[name].dtype == np.uint64 and attr_value(mesh.attrs[name]) == 0
        for name, value in attrs.items():
            if value is None:
                assert name not in mesh.attrs
            else:
                assert attr_value(mesh.attrs[name]) == value


@pytest.mark.parametrize("options, groups, in_meshes", [
    ({"mesh_group": False}, {"meshes", "settings"}, set()),
    ({"meshes": False}, {"settings"}, None),
])
def test_skeleton_without_mesh_groups(tmp_path, options, groups, in_meshes):
    path = tmp_path / "s.cas.h5"
    write_skeleton(path, **options)
    with h5py.File(path) as f:
        assert set(f) == groups
        if in_meshes is not None:
            assert set(f["meshes"]) == in_meshes


@pytest.mark.parametrize("kind", ["cas", "msh"])
def test_empty_mesh_is_complete(tmp_path, kind):
    """No nodes and no cells, but every group and dataset a full read opens."""
    truth = write_mesh(tmp_path / f"e.{kind}.h5", np.zeros((0, 3)), [])
    write_skeleton(tmp_path / f"s.{kind}.h5", complete=True)
    with h5py.File(truth.path) as f, h5py.File(tmp_path / f"s.{kind}.h5") as g:
        paths = lambda h: sorted(n for n in _walk(h))
        assert paths(f) == paths(g)
        m = f["meshes/1"]
        for table, names in (("nodes", ["minId", "maxId", "id", "dimension"]),
                             ("cells", ["minId", "maxId", "id", "dimension", "cellType", "childZoneId"]),
                             ("faces", ["minId", "maxId", "id", "dimension", "zoneType", "faceType",
                                        "childZoneId", "shadowZoneId"] + (["flags"] if kind == "cas" else []))):
            zt = m[f"{table}/zoneTopology"]
            assert attr_value(zt.attrs["nZones"]) == 0
            assert all(zt[n].shape == (0,) for n in names)
        for group in ("cells/ctype", "faces/nodes", "faces/c0", "faces/c1"):
            assert attr_value(m[group].attrs["nSections"]) == 0
        assert "coords" in m["nodes"]
    assert decode(truth.path)["faces"] == []


def _walk(h):
    out = []
    h.visit(out.append)
    return out


def test_rewrite_dataset_keeps_attributes(tmp_path):
    truth = write_mesh(tmp_path / "m.cas.h5", *M.hex_block(1, 1, 1))
    rewrite_dataset(truth.path, "meshes/1/faces/c0/1", 5)
    with h5py.File(truth.path) as f:
        ds = f["meshes/1/faces/c0/1"]
        assert ds.shape == () and ds.dtype == np.uint32
        assert attr_value(ds.attrs["maxId"]) == truth.n_faces


# -- comparing cells ---------------------------------------------------------------

def _rotation_fits(ref, moved):
    """Whether a proper rotation maps the points ref onto moved."""
    u, _, vt = np.linalg.svd(moved.T @ ref)
    r = u @ vt
    return np.linalg.det(r) > 0 and np.allclose(ref @ r.T, moved, atol=1e-9)


h = np.sqrt(3) / 2
REFERENCE = {   # regular shapes in VTK corner order, centred on the origin
    5: np.array([[1, 0], [-0.5, h], [-0.5, -h]]),
    9: np.array([[1, 1], [-1, 1], [-1, -1], [1, -1]], float),
    10: np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]], float),
    12: M.CUBE * 2 - 1,
    13: np.array([[1, 0, -1], [-0.5, h, -1], [-0.5, -h, -1], [1, 0, 1], [-0.5, h, 1], [-0.5, -h, 1]]),
    14: np.array([[1, 1, -0.4], [-1, 1, -0.4], [-1, -1, -0.4], [1, -1, -0.4], [0, 0, 1.6]]),
}


@pytest.mark.parametrize("vtk_type, rotations", [(5, 3), (9, 4), (10, 12), (12, 24), (13, 6), (14, 4)])
def test_oriented_faces_identify_a_cell_up_to_rotation(vtk_type, rotations):
    """Of all orders of a shape's corners, those with the faces of the
    reference order are exactly the rotations of the shape."""
    import itertools

    ref = REFERENCE[vtk_type]
    n = len(ref)
    key = oriented_faces(vtk_type, list(range(n)))
    same = [p for p in itertools.permutations(range(n)) if oriented_faces(vtk_type, p) == key]
    assert len(same) == rotations
    assert all(_rotation_fits(ref, ref[list(p)]) for p in same)


# -- the streamed writer ---------------------------------------------------

def _box_sides(points):
    lo, hi = points.min(axis=0), points.max(axis=0)
    return lambda c: 11 + np.concatenate([c - lo, hi - c], axis=1).argmin(axis=1)


def _file_contents(path):
    """Every group, dataset (values, dtype, layout, filters) and attribute
    of a file, by name."""
    out = {}
    with h5py.File(path, "r") as f:
        def visit(name, obj):
            attrs = {k: (np.asarray(v).tolist(), np.asarray(v).dtype.str) for k, v in obj.attrs.items()}
            if isinstance(obj, h5py.Dataset):
                out[name] = (obj[()].tobytes(), obj.dtype.str, obj.shape, obj.chunks, obj.compression, attrs)
            else:
                out[name] = attrs
        f.visititems(visit)
    return out


@pytest.mark.parametrize("name, make, slab, kind, boundary, storage", [
    # slabs cut across the layers of cells; the box's sides from centroids
    ("hex", lambda: M.hex_block(5, 4, 3, jitter=0.1, seed=3, blocks=True), 7, "cas", "sides", "contiguous"),
    # rows of 3 nodes padded among the others; boundary zones split in turn
    ("tet", lambda: M.tet_block(3, 3, 2, jitter=0.1, blocks=True), 11, "msh", [5, 6, 7], "gzip1"),
    ("hybrid", lambda: M.hybrid_block(4, 2, 4, jitter=0.1), 13, "cas", "sides", "contiguous"),
])
def test_streamed_writer_writes_the_whole_writers_file(tmp_path, name, make, slab, kind, boundary, storage):
    points, blocks = make()
    cells = [(t, row) for t, a in blocks for row in a.tolist()]
    zones = _box_sides(points) if boundary == "sides" else boundary
    whole = write_mesh(tmp_path / f"whole.{kind}.h5", points, cells, sides="higher", shuffle_faces="c0",
                       boundary_zones=zones, seed=5, storage=storage)
    slabs = (cells[i:i + slab] for i in range(0, len(cells), slab))
    streamed = stream_mesh(tmp_path / f"streamed.{kind}.h5", points, slabs, boundary_zones=zones, seed=5,
                           storage=storage)
    assert (streamed.n_cells, streamed.n_faces, streamed.n_points) == (whole.n_cells, whole.n_faces,
                                                                       len(points))
    assert streamed.face_zones == whole.model.face_zones
    assert _file_contents(streamed.path) == _file_contents(whole.path)
