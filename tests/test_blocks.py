"""A selection of zones gives exactly the blocks of the whole multiblock,
and hostile selections and files end in a block or a clear error."""

from __future__ import annotations

import contextlib
import io

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffadapt import write_adapted
from tests.support.cffdata import write_data
from tests.support.cffwriter import write_mesh
from tests.support.zoned import CASES, CELLS, FACES, NAMES, TYPES, by_axis

ARRAYS = ("cell_data", "point_data", "field_data")


def same_block(a, b):
    """The two blocks hold the same cells, points and arrays."""
    assert type(a) is type(b)
    assert (a.n_cells, a.n_points) == (b.n_cells, b.n_points)
    np.testing.assert_array_equal(a.points, b.points)
    if hasattr(a, "celltypes"):
        np.testing.assert_array_equal(a.celltypes, b.celltypes)
        np.testing.assert_array_equal(a.cell_connectivity, b.cell_connectivity)
        np.testing.assert_array_equal(a.cell_offsets, b.cell_offsets)
        np.testing.assert_array_equal(a.polyhedron_faces, b.polyhedron_faces)
    else:
        np.testing.assert_array_equal(a.faces, b.faces)
        np.testing.assert_array_equal(a.lines, b.lines)
    for kind in ARRAYS:
        mine, theirs = getattr(a, kind), getattr(b, kind)
        assert sorted(mine.keys()) == sorted(theirs.keys())
        for key in mine.keys():
            np.testing.assert_array_equal(mine[key], theirs[key], err_msg=key)


def quiet(*args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return casgrid.read_pyvista_multiblock(*args, **kwargs)


def each_zone_alone(path):
    """Every zone read alone is its block of the whole multiblock."""
    every = quiet(path, interior=True)
    count = 0
    for group in ("cell_zones", "face_zones"):
        for key in every[group].keys():
            alone = quiet(path, zones=[key])
            assert alone[group].keys() == [key]
            other = "face_zones" if group == "cell_zones" else "cell_zones"
            assert alone[other].keys() == []
            same_block(alone[group][key], every[group][key])
            count += 1
    return every, count


@pytest.fixture(scope="module", params=list(CASES))
def zoned(request, tmp_path_factory):
    make, kind = CASES[request.param]
    points, cells, options = make(kind)
    path = tmp_path_factory.mktemp("blocks") / f"mesh.{kind}.h5"
    write_mesh(path, points, cells, zone_names=NAMES, zone_types=TYPES, seed=2, **options)
    return str(path)


def test_every_zone_alone_is_its_block(zoned):
    every, count = each_zone_alone(zoned)
    assert len(every["cell_zones"].keys()) >= 2 and count >= 6
    # several zones at once, cell and face zones mixed
    keys = every["cell_zones"].keys()[:1] + every["face_zones"].keys()[:2]
    some = quiet(zoned, zones=keys)
    for group in ("cell_zones", "face_zones"):
        for key in some[group].keys():
            same_block(some[group][key], every[group][key])


@pytest.mark.parametrize("name", ["hexahedra", "quadrilaterals"])
def test_adapted_zones_alone_are_their_blocks(tmp_path, name):
    path = str(tmp_path / "adapted.cas.h5")
    write_adapted(path, name)
    each_zone_alone(path)


REAL = ["mixing_elbow.cas.h5", "mixing_elbow.msh.h5", "Static_Mixer_Parameters.cas.h5", "nozzle-2D-WB.cas.h5",
        "simple-duct.msh.h5"]


@pytest.mark.parametrize("name", REAL)
def test_real_zones_alone_are_their_blocks(real_sample, name):
    each_zone_alone(str(real_sample(name)))


@pytest.mark.parametrize("table", ["reversed", "overlapping"])
def test_cell_zones_out_of_cell_order_hold_the_cells_of_the_grid(tmp_path, table):
    # The cell zones' blocks are made in the table's order, each cell's
    # entry of the stream let go once no later zone holds it: a table that
    # lists the zones against the cells' order, or whose first range covers
    # every cell (the later zones keep theirs), still gives every cell.
    points, cells = meshes.hex_block(30, 30, 12)
    x = np.array([points[c, 0].mean() for _, c in cells])
    path = str(tmp_path / "zones.cas.h5")
    write_mesh(path, points, cells, cell_zones=np.digitize(x, [10, 20]) + 2)
    with h5py.File(path, "r+") as f:
        g = f[CELLS]
        if table == "reversed":
            for name in g:
                if len(g[name]) == 3:
                    g[name][...] = g[name][()][::-1]
        else:
            g["maxId"][0] = g["maxId"][-1]
    grid = casgrid.read_pyvista_mesh(path)
    corners = grid.cell_connectivity.reshape(-1, 8)
    mb = quiet(path)
    assert len(mb["cell_zones"].keys()) == 3
    seen = []
    for block in mb["cell_zones"]:
        index, nodes = block.cell_data["cell_index"], block.point_data["node_index"]
        np.testing.assert_array_equal(block.points, grid.points[nodes])
        np.testing.assert_array_equal(nodes[block.cell_connectivity.reshape(-1, 8)], corners[index])
        seen += index.tolist()
    assert sorted(seen) == list(range(grid.n_cells))


# --------------------------------------------------------------------------
# Hostile selections and files

ZONES = "its zones: fluid-2 (2), faces-3 (3), a (5), b (6), c (7)"


@pytest.mark.parametrize("zones, error, message", [
    (["\udcff"], ValueError, r"has no zone '\udcff'; " + ZONES),
    ([2 ** 100], ValueError, f"has no zone {2 ** 100}; " + ZONES),
    (2 ** 63, ValueError, f"has no zone {2 ** 63}; " + ZONES),
    (-2 ** 63 - 1, ValueError, f"has no zone {-2 ** 63 - 1}; " + ZONES),
    (["a\0b"], ValueError, r"has no zone 'a\x00b'; " + ZONES),
    ([True], TypeError, "zones must list zone names (str) or zone ids (int), not bool (True)"),
    ([b"a"], TypeError, "zones must list zone names (str) or zone ids (int), not bytes (b'a')"),
    (1.5, TypeError, "zones must be a zone name (str), a zone id (int) or an iterable of them, not float"),
], ids=["surrogate", "wide-int", "int-2**63", "below-int64", "nul", "bool", "bytes", "float"])
def test_selections_that_name_no_zone(case_file, zones, error, message):
    with pytest.raises(error) as raised:
        quiet(case_file, zones=zones)
    text = str(raised.value)
    assert text.endswith(message) and (error is TypeError or text.startswith(f"{case_file} has no zone "))


def test_a_request_repeated_is_one_block(case_file):
    mb = quiet(case_file, zones=[5] * 10000 + ["a"] * 10000 + ["c"])
    assert mb["face_zones"].keys() == ["a", "c"]


def test_many_zones_each_a_block(tmp_path):
    # every boundary face a zone of its own
    points, cells = meshes.hex_block(6, 6, 1)
    path = str(tmp_path / "many.cas.h5")
    truth = write_mesh(path, points, cells, boundary_zones=lambda c: np.arange(len(c)) + 100)
    mb = quiet(path)
    keys = mb["face_zones"].keys()
    assert len(keys) == int((~truth.interior).sum())
    assert sorted(int(mb["face_zones"][k].cell_data["face_index"][0]) for k in keys) == \
        np.flatnonzero(~truth.interior).tolist()
    wanted = keys[::7]
    picked = quiet(path, zones=wanted + [int(mb["face_zones"][keys[1]].field_data["zone_id"][0])])
    assert picked["face_zones"].keys() == sorted(set(wanted) | {keys[1]}, key=keys.index)


@pytest.mark.parametrize("interior", [False, True])
def test_a_case_without_face_zone_types(case_file, interior):
    with h5py.File(case_file, "r+") as f:
        del f[FACES + "zoneType"]
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF dataset \(GetFaces\)\.$") as raised:
        quiet(case_file, interior=interior)
    assert str(raised.value.__cause__) == \
        "/meshes/1/faces/zoneTopology/zoneType does not exist in the file."


def test_data_fields_named_as_block_arrays(tmp_path):
    points, cells = meshes.hex_block(2, 2, 1)
    path = tmp_path / "named.cas.h5"
    case = write_mesh(path, points, cells, boundary_zones=by_axis(0), zone_names={5: "inlet"},
                      zone_types=TYPES)
    n, m = case.n_cells, case.n_faces
    cells = {name: np.arange(n, dtype=float) + k for k, name in
             enumerate(["cell_index", "face_index", "velocity", "cell_zone", "SV_U", "SV_V", "SV_W"])}
    faces = {"face_index": np.arange(m, dtype=float) * 10, "cell_zone": np.full(m, 7.0)}
    write_data(tmp_path / "named.dat.h5", case, cells=cells, faces=faces)
    mb = quiet(str(path), data=True)
    fluid = mb["cell_zones"]["fluid-2"]
    index = fluid.cell_data["cell_index"]
    assert index.dtype == np.int32 and sorted(index.tolist()) == list(range(n))
    for k, name in enumerate(["cell_index", "face_index", "velocity", "cell_zone"]):
        np.testing.assert_array_equal(fluid.cell_data["phase-1/" + name], index + k)
    np.testing.assert_array_equal(fluid.cell_data["velocity"],
                                  np.column_stack([index + 4, index + 5, index + 6]))
    assert "face_index" not in fluid.cell_data.keys()
    inlet = mb["face_zones"]["inlet"]
    faces_of = inlet.cell_data["face_index"]
    assert faces_of.dtype == np.int32 and (case.face_zones[faces_of] == 5).all()
    np.testing.assert_array_equal(inlet.cell_data["phase-1/face_index"], faces_of * 10.0)
    np.testing.assert_array_equal(inlet.cell_data["cell_zone"], case.cell_zones[inlet.cell_data["cell_index"]])
    assert (inlet.cell_data["phase-1/cell_zone"] == 7.0).all()


def test_integers_of_numpy_and_bytes(case_file):
    assert quiet(case_file, zones=[np.int64(5), np.int32(7)])["face_zones"].keys() == ["a", "c"]
    assert quiet(case_file, zones=np.int64(6))["face_zones"].keys() == ["b"]
    with pytest.raises(TypeError, match="not bytes"):
        quiet(case_file, zones=b"a")


def test_a_large_zone_marks_its_points_on_several_threads(tmp_path):
    # a cell zone of more than 131,072 cells: its points are found in parts
    points, cells = meshes.hex_block(60, 60, 40)
    x = np.array([points[c, 0].mean() for _, c in cells])
    path = str(tmp_path / "large.cas.h5")
    write_mesh(path, points, cells, cell_zones=np.where(x < 56, 2, 9), zone_names={2: "big", 9: "small"})
    grid = casgrid.read_pyvista_mesh(path)
    mb = quiet(path, zones=["big", "small"])
    seen = 0
    for key in ("big", "small"):
        block = mb["cell_zones"][key]
        index, nodes = block.cell_data["cell_index"], block.point_data["node_index"]
        np.testing.assert_array_equal(nodes, np.unique(grid.cell_connectivity.reshape(-1, 8)[index]))
        np.testing.assert_array_equal(block.points, grid.points[nodes])
        np.testing.assert_array_equal(nodes[block.cell_connectivity],
                                      grid.cell_connectivity.reshape(-1, 8)[index].ravel())
        seen += block.n_cells
    assert mb["cell_zones"]["big"].n_cells > 131072 and seen == grid.n_cells
