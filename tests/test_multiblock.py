"""Zones by name: read_zones gives the zone tables as written, and
read_pyvista_multiblock one grid per cell zone and one surface per face
zone, each cell the same as in read_pyvista_mesh and each boundary face
pointing out of the domain."""

from __future__ import annotations

import contextlib
import inspect
import io
import pathlib

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffadapt import write_adapted
from tests.support.cffwriter import rewrite_dataset, write_mesh
from tests.support.zoned import CASES, CELLS, FACES, INLET, NAMES, OUTLET, TYPES, WALL, by_axis

KINDS = {2: "interior", 3: "wall", 5: "pressure-outlet", 7: "symmetry", 10: "velocity-inlet"}


@pytest.fixture(scope="module", params=list(CASES))
def written(request, tmp_path_factory):
    make, kind = CASES[request.param]
    points, cells, options = make(kind)
    path = tmp_path_factory.mktemp("multiblock") / f"mesh.{kind}.h5"
    truth = write_mesh(path, points, cells, zone_names=NAMES, zone_types=TYPES, seed=2, **options)
    return str(path), truth


# --------------------------------------------------------------------------
# read_zones

def test_zone_tables_as_written(written, capfd):
    path, truth = written
    capfd.readouterr()
    zones = casgrid.read_zones(path)
    assert capfd.readouterr() == ("", "")
    m = truth.model
    cas = m.kind == "cas"
    assert list(zones) == ["cell_zones", "face_zones", "node_zones", "units"]
    assert zones["units"] is None
    for group, table in (("cell_zones", m.cell_zones), ("face_zones", m.face_zones),
                         ("node_zones", m.node_zones)):
        got = zones[group]
        assert [(z["id"], z["first"], z["last"]) for z in got] == \
            [(z.id, z.min_id, z.max_id) for z in table]
        # case files name no node zones; mesh files give cell zones no type
        named = group != "node_zones" or not cas
        assert [z["name"] for z in got] == [z.name if named else f"zone-{z.id}" for z in table]
        typed = group == "face_zones" or (group == "cell_zones") == cas
        assert [z["type"] for z in got] == [z.zone_type if typed else None for z in table]
        kinds = {"face_zones": KINDS, "cell_zones": {1: "fluid"}, "node_zones": {}}[group]
        assert [z["kind"] for z in got] == [kinds.get(z["type"]) for z in got]
    assert {z["kind"] for z in zones["face_zones"]} == \
        {"interior", "velocity-inlet", "pressure-outlet", "wall" if m.dimension == 3 else "symmetry"}


def test_names_are_stored_as_the_solver_stores_them(written):
    # one string per table, ended by a NUL in case files only
    path, truth = written
    with h5py.File(path, "r") as f:
        stored = f[FACES + "name"]
        text = ";".join(z.name for z in truth.model.face_zones)
        assert stored.shape == (1,) and stored[0] == text.encode()
        assert stored.dtype.itemsize == len(text) + (truth.model.kind == "cas")


def test_paths_signatures_and_progress(written):
    # a path-like path, positional only; the multiblock and read_zones write
    # no progress lines (the multiblock's, with progress=True, are
    # read_pyvista_mesh's: test_public_api.py), read_pyvista_mesh its own
    path = pathlib.Path(written[0])
    out = {}
    for name in ("read_zones", "read_pyvista_multiblock", "read_pyvista_mesh"):
        with contextlib.redirect_stdout(io.StringIO()) as text:
            getattr(casgrid, name)(path)
        out[name] = text.getvalue()
    assert out["read_zones"] == out["read_pyvista_multiblock"] == "" != out["read_pyvista_mesh"]
    assert str(inspect.signature(casgrid.read_zones)) == "(path, /)"
    assert str(inspect.signature(casgrid.read_pyvista_multiblock)) == \
        "(path, /, zones=None, interior=False, data=None, fields=None, units=None, derived=None, point_data=False, " \
        "weighting='inverse-distance', progress=False, *, cell_fields=None, face_fields=None)"
    with pytest.raises(TypeError):
        casgrid.read_zones(path=path)


def names_of(path, group="face_zones"):
    return [z["name"] for z in casgrid.read_zones(path)[group]]


@pytest.mark.parametrize("stored, names", [
    (b"i;a;b;c", ["a", "b", "c"]),
    (b" i ; a ; b;c ;", ["a", "b", "c"]),      # blanks and a trailing ';'
    (b"i;a;b", ["a", "b", "zone-7"]),          # fewer names than zones
    (b"i;a;;c", ["a", "zone-6", "c"]),         # an empty name
    (b"", ["zone-5", "zone-6", "zone-7"]),
    (None, ["zone-5", "zone-6", "zone-7"]),    # no "name" dataset at all
], ids=["plain", "blanks", "fewer", "empty-name", "empty", "missing"])
def test_names(case_file, stored, names):
    with h5py.File(case_file, "r+") as f:
        del f[FACES + "name"]
        if stored is not None:
            f[FACES + "name"] = np.array([stored], dtype=f"S{len(stored) + 1}")
    assert names_of(case_file)[1:] == names


def test_names_of_variable_length_and_without_terminator(case_file):
    with h5py.File(case_file, "r+") as f:
        del f[FACES + "name"]
        f[FACES + "name"] = np.array(["i;x;y;z"], dtype=h5py.string_dtype())
        del f[CELLS + "name"]
        f[CELLS + "name"] = np.array([b"fluid"], dtype="S5")
        f["meshes/1"].attrs["units"] = np.bytes_("in")
    zones = casgrid.read_zones(case_file)
    assert [z["name"] for z in zones["face_zones"]][1:] == ["x", "y", "z"]
    assert zones["cell_zones"][0]["name"] == "fluid"
    assert zones["units"] == "in"


def names_error(path, data):
    with h5py.File(path, "r+") as f:
        del f[FACES + "name"]
        f[FACES + "name"] = data
    with pytest.raises(RuntimeError) as error:
        casgrid.read_zones(path)
    return str(error.value)


@pytest.mark.parametrize("data, message", [
    (np.array([b"i;a;b;c;d"]), "holds 5 names for 4 zones."),
    (np.array(["i;wäll;b;c".encode()]), "holds a byte 195 that is no printable ASCII character."),
    (np.array([b"i;a\x01;b;c"]), "holds a byte 1 that is no printable ASCII character."),
    (np.arange(4, dtype=np.int32), "is not a string."),
    (np.array([b"i;a", b"b;c"]), "holds 2 strings of rank 1 where one string is expected."),
    (np.array([[b"i;a;b;c"]]), "holds 1 strings of rank 2 where one string is expected."),
], ids=["more-names", "utf-8", "control", "integers", "two-strings", "rank-2"])
def test_bad_names(case_file, data, message):
    assert names_error(case_file, data) == "Dataset /meshes/1/faces/zoneTopology/name " + message


@pytest.mark.parametrize("dataset, data, message", [
    (FACES + "zoneType", np.array([2, 3], np.int32),
     "Dataset /meshes/1/faces/zoneTopology/zoneType holds 2 values where 4 are expected."),
    (FACES + "maxId", None, "Zone 7 of /meshes/1/faces/zoneTopology covers face ids "),
    (CELLS + "minId", np.array([0], np.uint64),
     "Zone 2 of /meshes/1/cells/zoneTopology covers cell ids 0 to 2, outside 1 to 2."),
], ids=["zone-type", "faces-beyond", "cells-from-0"])
def test_bad_tables(case_file, dataset, data, message):
    if data is None:
        with h5py.File(case_file, "r") as f:
            data = f[dataset][()] + np.array([0, 0, 0, 1], np.uint64)
    rewrite_dataset(case_file, dataset, data)
    with pytest.raises(RuntimeError) as error:
        casgrid.read_zones(case_file)
    assert str(error.value).startswith(message)


def test_side_zones_of_another_length_are_left_aside(case_file):
    # the cell zones on either side of each face zone: read_zones returns
    # nothing of them, so a table of the wrong length costs the file nothing
    rewrite_dataset(case_file, FACES + "c0", np.array([2, 2, 2, 2, 2], np.int32))
    assert names_of(case_file) == ["faces-3", "a", "b", "c"]


def test_a_missing_table_is_named(case_file):
    with h5py.File(case_file, "r+") as f:
        del f["meshes/1/nodes/zoneTopology"]
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(ReadZoneTables nodes\)\.$"):
        casgrid.read_zones(case_file)


def test_a_file_that_is_no_case_file(tmp_path):
    path = tmp_path / "none.cas.h5"
    path.write_bytes(b"not hdf5")
    with pytest.raises(RuntimeError, match="does not exist or is not a HDF5 file"):
        casgrid.read_zones(str(path))
    with pytest.raises(RuntimeError, match="does not exist or is not a HDF5 file"):
        casgrid.read_zones(str(tmp_path / "missing.cas.h5"))


# --------------------------------------------------------------------------
# read_pyvista_multiblock against the truth of the writer

def newell(p):
    """Area vector of a polygon (its right-hand normal times its area)."""
    return 0.5 * np.cross(p, np.roll(p, -1, axis=0)).sum(axis=0)


def cell_centre(truth, c):
    t, nodes = truth.cell(c)
    ids = sorted({n for f in nodes for n in f}) if t == 42 else nodes
    return truth.points[ids].mean(axis=0)


def same_cycle(a, b):
    """a and b list the same nodes in the same cyclic order, or reversed."""
    a, b = list(map(int, a)), list(map(int, b))
    if sorted(a) != sorted(b):
        return False
    i = b.index(a[0])
    return b[i:] + b[:i] == a or (b[i::-1] + b[:i:-1]) == a


def polygons(block):
    stream = block.lines if block.lines.size else block.faces
    out, at = [], 0
    while at < len(stream):
        n = stream[at]
        out.append(stream[at + 1:at + 1 + n])
        at += n + 1
    return out


def test_cell_zone_blocks_hold_the_cells_of_read_pyvista_mesh(written):
    path, truth = written
    grid = casgrid.read_pyvista_mesh(path)
    mb = casgrid.read_pyvista_multiblock(path)
    assert mb.keys() == ["cell_zones", "face_zones"]
    cells = mb["cell_zones"]
    m = truth.model
    assert cells.keys() == [z.name for z in m.cell_zones]
    seen = []
    for key, zone in zip(cells.keys(), m.cell_zones):
        block = cells[key]
        index, nodes = block.cell_data["cell_index"], block.point_data["node_index"]
        assert (truth.cell_zones[index] == zone.id).all()
        assert block.field_data["zone_id"].tolist() == [zone.id]
        assert block.field_data["zone_type"].tolist() == [1 if m.kind == "cas" else -1]
        assert list(block.field_data["zone_kind"]) == ["fluid" if m.kind == "cas" else ""]
        # only the points the cells use, each once and in the order of the
        # mesh's points, with its coordinates
        assert (np.diff(nodes) > 0).all() and len(nodes) == len(np.unique(block.cell_connectivity))
        np.testing.assert_array_equal(block.points, grid.points[nodes])
        for i, c in enumerate(index.tolist()):
            mine, theirs = block.get_cell(i), grid.get_cell(c)
            assert mine.type == theirs.type
            if mine.type == 42:
                # (VTK lists a polyhedron's points in the order of their ids)
                assert [nodes[f.point_ids].tolist() for f in mine.faces] == \
                    [f.point_ids for f in theirs.faces]
            else:
                assert nodes[mine.point_ids].tolist() == theirs.point_ids
        seen += index.tolist()
    assert sorted(seen) == list(range(truth.n_cells))


def test_face_zone_blocks_hold_the_written_faces_pointing_out(written):
    path, truth = written
    m = truth.model
    mb = casgrid.read_pyvista_multiblock(path, interior=True)
    faces = mb["face_zones"]
    assert faces.keys() == [z.name for z in m.face_zones]
    boundary_area, seen = 0.0, []
    for key, zone in zip(faces.keys(), m.face_zones):
        block = faces[key]
        assert block.field_data["zone_id"].tolist() == [zone.id]
        assert block.field_data["zone_type"].tolist() == [zone.zone_type]
        assert list(block.field_data["zone_kind"]) == [KINDS[zone.zone_type]]
        index, cell = block.cell_data["face_index"], block.cell_data["cell_index"]
        nodes = block.point_data["node_index"]
        assert (truth.face_zones[index] == zone.id).all()
        assert np.array_equal(block.cell_data["cell_zone"], truth.cell_zones[cell])
        assert (np.diff(nodes) > 0).all() and len(nodes) == block.n_points
        np.testing.assert_array_equal(block.points, truth.points[nodes])
        for j, c, local in zip(index.tolist(), cell.tolist(), polygons(block)):
            assert c == truth.face_c0[j]          # the c0 cell the file stores
            assert same_cycle(nodes[local], truth.face(j))
            p = block.points[local]
            out = p.mean(axis=0) - cell_centre(truth, c)
            if m.dimension == 3:
                area = newell(p)
                assert area @ out > 0, (key, j)           # out of its cell
            else:
                edge = p[1] - p[0]
                assert edge[0] * out[1] - edge[1] * out[0] < 0, (key, j)   # cell on the left
                area = np.linalg.norm(edge)
            if zone.zone_type != 2:
                boundary_area += np.linalg.norm(area)
        seen += index.tolist()
    assert sorted(seen) == list(range(truth.n_faces))
    # the boundary blocks cover the boundary of the domain
    truth_area = sum(np.linalg.norm(newell(truth.points[truth.face(j)]))
                     if m.dimension == 3 else np.linalg.norm(np.diff(truth.points[truth.face(j)], axis=0))
                     for j in np.flatnonzero(~truth.interior))
    assert boundary_area == pytest.approx(truth_area, rel=1e-12)
    if m.dimension == 3:
        surface = casgrid.read_pyvista_mesh(path).extract_surface(algorithm="dataset_surface")
        assert surface.area == pytest.approx(boundary_area, rel=1e-9)


def test_selection_by_name_and_id(written):
    path, truth = written
    every = casgrid.read_pyvista_multiblock(path)
    assert "interior-a" not in every["face_zones"].keys()
    mb = casgrid.read_pyvista_multiblock(path, zones=["inlet", 10, "interior-a", OUTLET])
    assert mb["cell_zones"].keys() == ["left"]
    assert mb["face_zones"].keys() == [z.name for z in truth.model.face_zones
                                       if z.id in (2, INLET, OUTLET)]
    for group in ("cell_zones", "face_zones"):
        for key in mb[group].keys():
            assert mb[group][key] == every[group][key] if key in every[group].keys() else True
    one = casgrid.read_pyvista_multiblock(path, zones="inlet")
    assert one["cell_zones"].keys() == [] and one["face_zones"].keys() == ["inlet"]


def test_unknown_zones(written, capfd):
    path, truth = written
    capfd.readouterr()
    for missing, shown in (("walls", "'walls'"), (99, "99")):
        with pytest.raises(ValueError) as error:
            casgrid.read_pyvista_multiblock(path, zones=["inlet", missing])
        assert str(error.value).startswith(f"{path} has no zone {shown}; its zones: left (10), ")
        assert "inlet (5)" in str(error.value)
    # reported before the mesh is read
    assert capfd.readouterr().out == ""
    with pytest.raises(TypeError, match="zones must list zone names"):
        casgrid.read_pyvista_multiblock(path, zones=[1.5])


def test_duplicate_names_get_their_id(tmp_path):
    points, cells = meshes.hex_block(2, 2, 1)
    path = str(tmp_path / "twice.cas.h5")
    write_mesh(path, points, cells, boundary_zones=by_axis(0),
               zone_names={INLET: "wall", OUTLET: "wall", WALL: "sides", 2: "sides"})
    mb = casgrid.read_pyvista_multiblock(path, interior=True)
    assert mb["cell_zones"].keys() == ["sides:2"]
    assert sorted(mb["face_zones"].keys()) == ["faces-3", "sides:7", "wall:5", "wall:6"]
    assert sorted(casgrid.read_pyvista_multiblock(path, zones=["wall"])["face_zones"].keys()) == \
        ["wall:5", "wall:6"]
    assert casgrid.read_pyvista_multiblock(path, zones=["wall:6"])["face_zones"].keys() == ["wall:6"]
    # the same name and the same id: every zone still a block of its own
    with h5py.File(path, "r") as f:
        ids = f[FACES + "id"][()]
    rewrite_dataset(path, FACES + "id", np.where(ids == OUTLET, INLET, ids))
    keys = casgrid.read_pyvista_multiblock(path)["face_zones"].keys()
    assert sorted(keys) == ["sides:7", "wall:5", "wall:5:2"]


@pytest.mark.parametrize("name", ["hexahedra", "quadrilaterals"])
def test_adapted_meshes_hold_the_active_cells_and_faces(tmp_path, name):
    path = str(tmp_path / "adapted.cas.h5")
    truth = write_adapted(path, name)
    mb = casgrid.read_pyvista_multiblock(path, interior=True)
    cells = mb["cell_zones"]["fluid-2"]
    assert sorted(cells.cell_data["cell_index"].tolist()) == truth.leaves
    size = "Volume" if name == "hexahedra" else "Area"
    assert cells.compute_cell_sizes()[size].sum() == pytest.approx(12.0 if name == "hexahedra" else 9.0)
    parents = set(range(truth.face_tree.min_id - 1, truth.face_tree.max_id))
    total = 0.0
    for key in mb["face_zones"].keys():
        block = mb["face_zones"][key]
        assert not parents & set(block.cell_data["face_index"].tolist())
        assert not truth.parents & set(block.cell_data["cell_index"].tolist())
        if block.field_data["zone_kind"][0] == "wall":
            total += block.area if name == "hexahedra" else block.compute_cell_sizes()["Length"].sum()
    assert total == pytest.approx(32.0 if name == "hexahedra" else 12.0)


# --------------------------------------------------------------------------
# The real samples

REAL = {
    "mixing_elbow.cas.h5": (["elbow-fluid"], ["wall-elbow", "wall-inlet", "outlet", "cold-inlet",
                                              "hot-inlet", "symmetry-xyplane"]),
    "Static_Mixer_Parameters.cas.h5": (["fluid"], ["wall", "outlet", "inlet2", "inlet1"]),
    "elbow_param.cas.h5": (["fluid"], ["wall", "outlet", "inlet2", "inlet1"]),
    "nozzle-2D-WB.cas.h5": (["geom_fluid"], ["inlet", "outlet", "walls"]),
    "simple-duct.msh.h5": (["fluid"], ["symm", "inlet", "outflow"]),
    "mixing_elbow.msh.h5": (["elbow-fluid"], ["wall-elbow", "wall-inlet", "outlet", "cold-inlet",
                                              "hot-inlet", "symmetry-xyplane"]),
}


@pytest.mark.parametrize("name", list(REAL))
def test_real_samples(real_sample, name):
    path = str(real_sample(name))
    cell_keys, face_keys = REAL[name]
    zones = casgrid.read_zones(path)
    mb = casgrid.read_pyvista_multiblock(path)
    assert mb["cell_zones"].keys() == cell_keys and mb["face_zones"].keys() == face_keys
    assert [z["name"] for z in zones["cell_zones"]] == cell_keys
    assert [z["name"] for z in zones["face_zones"] if z["kind"] != "interior"] == face_keys
    if name == "mixing_elbow.cas.h5":
        assert zones["cell_zones"][0]["id"] == 87 and len(zones["face_zones"]) == 7
    # with the interior zones, every face of the file once
    every = casgrid.read_pyvista_multiblock(path, interior=True)["face_zones"]
    assert sorted(np.concatenate([every[k].cell_data["face_index"] for k in every.keys()])) == \
        list(range(zones["face_zones"][-1]["last"]))
    grid = casgrid.read_pyvista_mesh(path)
    block = mb["cell_zones"][cell_keys[0]]
    nodes = block.point_data["node_index"]
    assert block.n_cells == grid.n_cells
    assert np.array_equal(block.cell_data["cell_index"], np.arange(grid.n_cells))
    # the same cells: corners of the fixed shapes, faces of the polyhedra
    fixed = np.repeat(grid.celltypes != 42, np.diff(grid.cell_offsets))
    np.testing.assert_array_equal(nodes[block.cell_connectivity[fixed]], grid.cell_connectivity[fixed])
    np.testing.assert_array_equal(nodes[block.polyhedron_face_connectivity],
                                  grid.polyhedron_face_connectivity)
    np.testing.assert_array_equal(block.polyhedron_face_offsets, grid.polyhedron_face_offsets)
    # mixing_elbow has 4,766 nodes on no face, in its case and mesh files: they stay out
    assert block.n_points == grid.n_points - (4766 if name.startswith("mixing_elbow") else 0)
    # The boundary blocks cover the boundary of the domain (VTK triangulates
    # the non-planar faces of the polyhedral cases its own way: 1e-5).
    blocks = [mb["face_zones"][k] for k in face_keys]
    if np.ptp(grid.points[:, 2]) == 0:
        edges = grid.extract_feature_edges(boundary_edges=True, feature_edges=False,
                                           manifold_edges=False, non_manifold_edges=False)
        size = lambda lines: lines.compute_cell_sizes(area=False, volume=False)["Length"].sum()
        assert sum(size(b) for b in blocks) == pytest.approx(size(edges), rel=1e-12)
    else:
        surface = grid.extract_surface(algorithm="dataset_surface")
        assert sum(b.area for b in blocks) == pytest.approx(surface.area, rel=1e-5)
    # Every boundary face points out of the domain: the flux of x through
    # the boundary is twice (in 2D) or three times the domain's volume.
    flux = 0.0
    for key in face_keys:
        for local in polygons(mb["face_zones"][key]):
            p = mb["face_zones"][key].points[local]
            if np.ptp(grid.points[:, 2]) == 0:
                d = p[1] - p[0]
                flux += p.mean(axis=0)[:2] @ np.array([d[1], -d[0]])
            else:
                flux += p.mean(axis=0) @ newell(p)
    if np.ptp(grid.points[:, 2]) == 0:
        assert flux / 2 == pytest.approx(grid.compute_cell_sizes()["Area"].sum(), rel=1e-9)
    else:
        size = grid.compute_cell_sizes()["Volume"].sum()
        # VTK's volume of a polyhedron with non-planar faces differs a little
        tolerance = 1e-9 if name in ("elbow_param.cas.h5", "simple-duct.msh.h5") else 0.03
        assert flux / 3 == pytest.approx(size, rel=tolerance)


def test_a_zone_without_faces_makes_a_block_only_when_asked_for(case_file):
    # Zone "b" gives its faces to "a": its range is empty.
    with h5py.File(case_file, "r") as f:
        ids = f[FACES + "id"][()].tolist()
        lo, hi = f[FACES + "minId"][()], f[FACES + "maxId"][()]
    a, b = ids.index(5), ids.index(6)
    hi[a] = hi[b]
    lo[b], hi[b] = hi[b] + 1, hi[b]
    rewrite_dataset(case_file, FACES + "minId", lo)
    rewrite_dataset(case_file, FACES + "maxId", hi)
    assert [z["name"] for z in casgrid.read_zones(case_file)["face_zones"]][1:] == ["a", "b", "c"]
    assert sorted(casgrid.read_pyvista_multiblock(case_file)["face_zones"].keys()) == ["a", "c"]
    asked = casgrid.read_pyvista_multiblock(case_file, zones=["b"])["face_zones"]
    assert asked.keys() == ["b"] and asked["b"].n_cells == 0
