"""Solution data: the fields of a data file come back on the cells and faces
they were written for, NaN where nothing was written, parents of adapted
meshes with the means of their leaves; bad data files fail with the name of
the file and of the object at fault.

The data files come from tests/support/cffdata.py, which writes them from
the zones of a case written by cffwriter.py (or cffadapt.py) beside it."""

import re
import shutil

import h5py
import numpy as np
import pytest

import casgrid
from tests.support.cffadapt import Refinement
from tests.support.cffdata import Field, write_data
from tests.support.cffwriter import write_mesh
from tests.support.examples import run_example
from tests.support.meshes import hex_block


def same(actual: dict, expected: dict):
    assert list(actual) == list(expected)
    for name, values in expected.items():
        assert actual[name].dtype == np.float64, name
        np.testing.assert_array_equal(actual[name], values, err_msg=name)


@pytest.fixture(scope="module")
def zoned(tmp_path_factory):
    """A 4 x 3 x 2 block of hexahedra in three cell zones (stored zone by
    zone, so that file order differs from input order) and three boundary
    zones, with the data file holding fields of every kind."""
    folder = tmp_path_factory.mktemp("solution")
    points, cells = hex_block(4, 3, 2)
    zones = [[7, 3, 3, 9][i % 4] for i in range(len(cells))]
    case = write_mesh(folder / "zoned.cas.h5", points, cells, cell_zones=zones,
                      boundary_zones=lambda c: np.where(c[:, 0] < 0.01, 11,
                                                        np.where(c[:, 2] > 1.99, 12, 13)))
    rng = np.random.default_rng(3)
    n, m = case.n_cells, case.n_faces
    cell_ids = np.arange(1.0, n + 1)
    data = write_data(
        folder / "zoned.dat.h5", case,
        cells={
            "SV_P": cell_ids,                                         # one section per zone
            "SV_ZONE": Field(case.cell_zones.astype(float), order="reverse"),
            "SV_T": Field(rng.normal(size=n), split=3, order="shuffle"),
            "SV_BF_V": Field(rng.normal(size=(n, 3)), order="shuffle"),
            "SV_K": Field(rng.normal(size=n), zones=[3, 9]),          # not zone 7
        },
        faces={
            "SV_FLUX": Field(rng.normal(size=m), split=2, order="shuffle"),
            "SV_WALL_SHEAR": Field(rng.normal(size=(m, 3)), zones=[11, 12]),
            "SV_HEAT_FLUX": Field(rng.normal(size=m), zones=[13]),
        },
        phases=[({"SV_VOF": Field(rng.uniform(size=n), zones=[7])},
                 {"SV_VOF": rng.uniform(size=m)})],
        flow_time=0.125, time_step=40)
    return case, data


def test_every_value_lands_on_its_cell_and_face(zoned):
    case, data = zoned
    cells = casgrid.read_cell_data(str(case.path))
    same(cells, data.cells)
    # the cell order of read_mesh_data: the zone field gives each cell its zone
    mesh = casgrid.read_mesh_data(str(case.path))
    np.testing.assert_array_equal(cells["SV_ZONE"], mesh["cell_zones"])
    assert np.isnan(cells["SV_K"][mesh["cell_zones"] == 7]).all()
    assert not np.isnan(cells["SV_K"][mesh["cell_zones"] != 7]).any()
    assert cells["phase-2/SV_VOF"].shape == (case.n_cells,)
    same(casgrid.read_face_data(str(case.path)), data.faces)


def test_reads_in_several_threads_give_the_same_fields(zoned):
    from concurrent.futures import ThreadPoolExecutor

    case, data = zoned
    calls = [lambda: casgrid.read_cell_data(case.path), lambda: casgrid.read_face_data(case.path),
             lambda: casgrid.read_mesh_data(case.path)] * 4
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda call: call(), calls))
    for i, result in enumerate(results):
        if i % 3 == 0:
            same(result, data.cells)
        elif i % 3 == 1:
            same(result, data.faces)


def test_the_sections_were_written_out_of_order(zoned):
    _, data = zoned
    t = data.sections["/results/1/phase-1/cells/SV_T"]
    assert len(t) == 9 and t != sorted(t)
    assert data.sections["/results/1/phase-1/cells/SV_P"] == sorted(data.sections["/results/1/phase-1/cells/SV_P"])
    assert len(data.sections["/results/1/phase-1/cells/SV_P"]) == 3


@pytest.mark.parametrize("kind, fields, names", [
    ("cells", ["SV_K", "SV_P"], ["SV_K", "SV_P"]),
    ("cells", "SV_BF_V", ["SV_BF_V"]),
    ("cells", ("SV_P", "SV_P", "phase-2/SV_VOF"), ["SV_P", "phase-2/SV_VOF"]),
    ("cells", [], []),
    ("faces", iter(["SV_WALL_SHEAR"]), ["SV_WALL_SHEAR"]),
])
def test_fields_select_by_name_in_the_order_given(zoned, kind, fields, names):
    case, data = zoned
    read = casgrid.read_cell_data if kind == "cells" else casgrid.read_face_data
    truth = data.cells if kind == "cells" else data.faces
    same(read(str(case.path), fields=fields), {n: truth[n] for n in names})


def test_an_unknown_field_lists_those_the_file_holds(zoned):
    case, data = zoned
    with pytest.raises(ValueError) as raised:
        casgrid.read_cell_data(str(case.path), fields=["SV_P", "SV_VOF"])
    message = str(raised.value)
    assert "zoned.dat.h5 holds no cell field 'SV_VOF'" in message
    assert message.endswith("its cell fields are: " + ", ".join(sorted(
        n for n in data.cells if "/" not in n)) + ", phase-2/SV_VOF.")
    with pytest.raises(ValueError, match="holds no face field 'SV_P'"):
        casgrid.read_face_data(str(case.path), fields=["SV_P"])
    with pytest.raises(TypeError, match="not int"):
        casgrid.read_cell_data(str(case.path), fields=["SV_P", 3])


def test_data_info_names_everything_without_reading_fields(zoned):
    case, data = zoned
    info = casgrid.read_data_info(str(data.path))
    assert info == {"case_file": "zoned.cas.h5", "flow_time": 0.125, "time_step": 40,
                    "phases": data.components}
    assert info["phases"]["phase-1"]["cell_fields"]["SV_BF_V"] == 3
    assert info["phases"]["phase-2"]["face_fields"] == {"phase-2/SV_VOF": 1}


@pytest.mark.parametrize("flow_time, time_step", [(0.0, 0), (2.5e-3, 1200), (None, 7), (None, None)])
def test_flow_time_and_time_step_come_from_their_entries_not_look_alikes(tmp_path, flow_time, time_step):
    case = write_mesh(tmp_path / "t.cas.h5", *hex_block(1, 1, 1))
    data = write_data(tmp_path / "t.dat.h5", case, cells={"SV_P": [1.0]},
                      flow_time=flow_time, time_step=time_step)
    info = casgrid.read_data_info(str(data.path))
    assert (info["flow_time"], info["time_step"]) == (flow_time, time_step)


def test_data_path_defaults_to_the_companion_and_may_be_any_file(tmp_path):
    case = write_mesh(tmp_path / "run.cas.h5", *hex_block(2, 1, 1))
    write_data(tmp_path / "run.dat.h5", case, cells={"SV_P": [1.0, 2.0]})
    other = write_data(tmp_path / "run-0100.h5", case, cells={"SV_P": [3.0, 4.0]})
    assert casgrid.read_cell_data(str(case.path))["SV_P"].tolist() == [1.0, 2.0]
    assert casgrid.read_cell_data(str(case.path), str(other.path))["SV_P"].tolist() == [3.0, 4.0]
    assert casgrid.read_cell_data(str(case.path), data=str(other.path).encode())["SV_P"].tolist() == [3.0, 4.0]

    (tmp_path / "run.dat.h5").unlink()
    with pytest.raises(RuntimeError, match=re.escape(f"The data file {tmp_path}/run.dat.h5 does not exist.")) as e:
        casgrid.read_cell_data(str(case.path))
    assert isinstance(e.value.__cause__, FileNotFoundError)
    assert e.value.__cause__.filename == f"{tmp_path}/run.dat.h5"
    with pytest.raises(RuntimeError, match="holds no results") as e:   # the case in place of its data
        casgrid.read_cell_data(case.path, case.path)
    assert str(e.value.__cause__).endswith("run.cas.h5 is a case or mesh file, not a solution data file")
    mesh = write_mesh(tmp_path / "grid.msh.h5", *hex_block(2, 1, 1))
    with pytest.raises(RuntimeError, match="grid.msh.h5 has no companion data file: .*data_path"):
        casgrid.read_face_data(str(mesh.path))
    assert casgrid.read_cell_data(str(mesh.path), str(other.path))["SV_P"].tolist() == [3.0, 4.0]
    with pytest.raises(RuntimeError, match=re.escape(f"The case file {tmp_path}/none.cas.h5 cannot be opened.")) as e:
        casgrid.read_cell_data(tmp_path / "none.cas.h5", other.path)
    assert isinstance(e.value.__cause__, FileNotFoundError)
    with pytest.raises(RuntimeError) as e:   # a data file in place of the case
        casgrid.read_face_data(other.path, other.path)
    assert "is a solution data file" in str(e.value.__cause__)


# --------------------------------------------------------------------------
# Adapted meshes

@pytest.mark.parametrize("leaves_only", [True, False], ids=["leaves-only", "parents-written"])
def test_parents_hold_the_means_of_their_leaves(tmp_path, leaves_only):
    r = Refinement(*hex_block(3, 2, 1))
    kids = r.split(1)
    r.split(kids[2])                  # a child split in turn: a parent among the kids
    r.split(4)
    case = r.write(tmp_path / "adapted.cas.h5")
    n = case.n_cells
    rng = np.random.default_rng(5)
    p, v = rng.normal(size=n), rng.normal(size=(n, 3))
    data = write_data(tmp_path / "adapted.dat.h5", case,
                      cells={"SV_P": Field(p, leaves_only=leaves_only),
                             "SV_BF_V": Field(v, leaves_only=leaves_only, order="reverse")},
                      faces={"SV_FLUX": rng.normal(size=case.n_faces)})
    # faces hold what the file gives them, parents of the face tree too
    same(casgrid.read_face_data(str(case.path)), data.faces)
    cells = casgrid.read_cell_data(str(case.path))
    assert list(cells) == list(data.cells)
    for name, values in data.cells.items():     # means summed in another order
        np.testing.assert_allclose(cells[name], values, rtol=1e-14, atol=1e-15, err_msg=name)
    # the truth by hand for the first parent: the 7 kids that are leaves
    tree = case.cell_tree
    first = tree.min_id - 1
    leaves = [k - 1 for k in tree.kids_of(tree.min_id) if k - 1 not in case.parents]
    assert len(leaves) == 7
    assert cells["SV_P"][first] == pytest.approx(p[leaves].mean())
    np.testing.assert_allclose(cells["SV_BF_V"][first], v[leaves].mean(axis=0))
    leaf = np.array(case.leaves)
    np.testing.assert_array_equal(cells["SV_P"][leaf], p[leaf])


# --------------------------------------------------------------------------
# Bad data files

@pytest.fixture(scope="module")
def small(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bad")
    case = write_mesh(folder / "small.cas.h5", *hex_block(3, 1, 1), cell_zones=[2, 2, 6])
    data = write_data(folder / "small.dat.h5", case,
                      cells={"SV_P": [1.0, 2.0, 3.0], "SV_U": Field(np.ones((3, 2)))},
                      faces={"SV_P": np.arange(case.n_faces, dtype=float)})
    return case, data


P = "/results/1/phase-1/cells/SV_P"


def set_ids(f, name, lo, hi):
    f[name].attrs["minId"] = np.array([lo], np.uint64)
    f[name].attrs["maxId"] = np.array([hi], np.uint64)


def replace(f, name, data):
    attrs = dict(f[name].attrs)
    del f[name]
    f[name] = data
    f[name].attrs.update(attrs)


BAD = {
    "ids past the cell count": (lambda f: set_ids(f, P + "/2", 3, 4),
                                f"Dataset {P}/2 covers cell ids 3 to 4, outside 1 to 3."),
    "id 0": (lambda f: set_ids(f, P + "/1", 0, 1), f"Dataset {P}/1 covers cell ids 0 to 1, outside 1 to 3."),
    "rows disagree with the ids": (lambda f: set_ids(f, P + "/1", 1, 1),
                                   f"Dataset {P}/1 holds 2 rows for the cell ids 1 to 1."),
    "rank 3": (lambda f: replace(f, P + "/1", np.zeros((2, 1, 1))),
               f"Dataset {P}/1 has rank 3, where a field section has rank 1"),
    "integers": (lambda f: replace(f, P + "/1", np.array([1, 2], np.int32)),
                 f"Dataset {P}/1 does not hold floating-point values."),
    "a missing section": (lambda f: f[P].attrs.modify("nSections", np.array([3], np.uint64)),
                          f"The field group {P} claims 3 sections but has no section 3."),
    "no nSections": (lambda f: f[P].attrs.__delitem__("nSections"),
                     f"The field group {P} has no attribute nSections."),
    "a vector of another width": (
        lambda f: replace(f, "/results/1/phase-1/cells/SV_U/2", np.ones((1, 3))),
        "Dataset /results/1/phase-1/cells/SV_U/2 gives each id 3 values, where the field's first section gives 2."),
    "a section linked twice": (
        lambda f: (f[P].__delitem__("2"), f[P].__setitem__("2", f[P + "/1"])),
        f"The object {P}/2 is the same object as an earlier section of the field group {P}"),
    "no results": (lambda f: f.__delitem__("results"), "holds no results (no group /results/1)."),
}


@pytest.mark.parametrize("change", BAD, ids=list(BAD))
def test_bad_data_files_fail_naming_the_file_and_the_object(small, tmp_path, change):
    case, data = small
    edit, text = BAD[change]
    path = tmp_path / "bad.dat.h5"
    shutil.copy(data.path, path)
    with h5py.File(path, "r+") as f:
        edit(f)
    with pytest.raises(RuntimeError) as raised:
        casgrid.read_cell_data(str(case.path), str(path))
    assert str(raised.value).startswith(f"The data file {path}")
    assert text in str(raised.value)
    # a read of one cell checks the file as the whole read does
    with pytest.raises(RuntimeError) as ranged:
        casgrid.read_cell_data(str(case.path), str(path), ranges=[[2, 3]])
    assert str(ranged.value) == str(raised.value)


def test_a_bad_cell_field_does_not_stop_the_others_or_the_faces(small, tmp_path):
    case, data = small
    path = tmp_path / "bad.dat.h5"
    shutil.copy(data.path, path)
    with h5py.File(path, "r+") as f:
        replace(f, P + "/1", np.zeros((2, 1, 1)))
    same(casgrid.read_cell_data(str(case.path), str(path), ["SV_U"]), {"SV_U": data.cells["SV_U"]})
    same(casgrid.read_face_data(str(case.path), str(path)), data.faces)
    with pytest.raises(RuntimeError, match="rank 3"):
        casgrid.read_data_info(str(path))  # the components of SV_P cannot be told


def test_a_data_file_that_is_not_hdf5(small, tmp_path):
    case, _ = small
    path = tmp_path / "text.dat.h5"
    path.write_text("not a data file")
    for call in (lambda: casgrid.read_cell_data(str(case.path), str(path)),
                 lambda: casgrid.read_data_info(str(path))):
        with pytest.raises(RuntimeError, match=re.escape(f"The data file {path} is not a HDF5 file.")) as e:
            call()
        assert str(e.value.__cause__) == f"{path} is not an HDF5 file"


# --------------------------------------------------------------------------
# The real pair

@pytest.fixture
def elbow(real_sample):
    """The real mixing_elbow case and its data file."""
    return real_sample("mixing_elbow.cas.h5"), real_sample("mixing_elbow.dat.h5")


def sections_by_h5py(group, count):
    """Every field of a group of the data file placed by minId/maxId with
    h5py, NaN elsewhere."""
    out = {}
    for name, g in group.items():
        if not isinstance(g, h5py.Group):
            continue
        first = g["1"]
        values = np.full((count,) + first.shape[1:], np.nan)
        for k in range(1, int(g.attrs["nSections"][0]) + 1):
            s = g[str(k)]
            values[int(s.attrs["minId"][0]) - 1:int(s.attrs["maxId"][0])] = s[()]
        out[name] = values
    return out


def test_the_real_pair_reads_every_section_in_place(elbow):
    elbow_case, elbow_data = elbow
    with h5py.File(elbow_data) as f, h5py.File(elbow_case) as c:
        n_cells = int(c["meshes/1"].attrs["cellCount"][0])
        n_faces = int(c["meshes/1"].attrs["faceCount"][0])
        cells = sections_by_h5py(f["results/1/phase-1/cells"], n_cells)
        faces = sections_by_h5py(f["results/1/phase-1/faces"], n_faces)
    read = casgrid.read_cell_data(str(elbow_case))
    same(read, cells)
    assert len(read) == 14 and read["SV_BF_V"].shape == (17822, 3)
    assert not any(np.isnan(v).any() for v in read.values())
    assert len(casgrid.read_mesh_data(str(elbow_case))["cell_types"]) == n_cells
    walls = casgrid.read_face_data(str(elbow_case))
    same(walls, faces)
    shear = walls["SV_WALL_SHEAR"]
    assert shear.shape == (91581, 3)
    assert not np.isnan(shear[:2436]).any() and np.isnan(shear[2436:]).all()
    assert np.isnan(walls["SV_HEAT_FLUX_SENSIBLE"][:2436]).all()


def test_the_real_data_info(elbow):
    _, elbow_data = elbow
    info = casgrid.read_data_info(str(elbow_data))
    assert (info["case_file"], info["flow_time"], info["time_step"]) == ("mixing_elbow.cas.h5", 0.0, 0)
    (phase,) = info["phases"].values()
    assert len(phase["cell_fields"]) == 14 and len(phase["face_fields"]) == 24
    assert phase["cell_fields"]["SV_BF_V"] == 3 and phase["face_fields"]["SV_WALL_SHEAR"] == 3
    assert phase["cell_fields"]["SV_P"] == 1


# --------------------------------------------------------------------------
# As a new user tries it: the temperature of the real case drawn off screen

def test_plot_solution_draws_the_hot_and_the_cold_stream(tmp_path, can_render, elbow):
    import pyvista as pv

    elbow_case, _ = elbow
    run_example("plot_solution.py", elbow_case, "SV_T", "t.png", cwd=tmp_path)
    rgb = pv.read(tmp_path / "t.png").point_data.active_scalars[:, :3].astype(float)
    red, blue = rgb[:, 0] - rgb[:, 2], rgb[:, 2] - rgb[:, 0]
    # the hot inlet (313 K) in red, most of the elbow near the cold 293 K in blue
    hot, cold = (red > 60).sum(), (blue > 60).sum()
    assert hot > 2000 and cold > 5 * hot


def layout(path):
    """The structure of a data file, field names and section numbers left
    out: each object's kind, attributes (name, type, shape) and storage."""
    out = set()

    def visit(name, obj):
        if name.startswith(("results/residuals", "results/1/phase-2")):
            return
        generic = re.sub(r"/\d+$", "/<k>", re.sub(r"/SV_\w+", "/<field>", name))
        attrs = tuple(sorted((k, v.dtype.str, v.shape) for k, v in ((k, obj.attrs.get_id(k)) for k in obj.attrs)))
        if isinstance(obj, h5py.Dataset):
            storage = (obj.dtype.kind, obj.ndim, obj.chunks == obj.shape if obj.chunks else None,
                       obj.compression, obj.compression_opts, obj.shuffle)
            out.add((generic, "dataset", attrs, storage))
        else:
            out.add((generic, "group", attrs))

    with h5py.File(path) as f:
        f.visititems(visit)
    return out


def test_the_writer_lays_out_data_files_as_the_solver_does(zoned, elbow):
    _, elbow_data = elbow
    _, data = zoned
    # of the settings, the two the reader reads
    other = re.compile(r"settings/(?!Case File$|Data Variables$)")
    real, ours = ({o for o in layout(p) if not other.match(o[0])} for p in (elbow_data, data.path))
    assert ours == real, (sorted(ours - real), sorted(real - ours))


def test_the_fields_on_the_blocks_of_the_multiblock(zoned):
    case, data = zoned
    mb = casgrid.read_pyvista_multiblock(str(case.path), data=True, interior=True)
    for block in mb["cell_zones"]:
        at = block.cell_data["cell_index"]
        for name, values in data.cells.items():
            np.testing.assert_array_equal(block.cell_data[name], values[at], err_msg=name)
        assert block.field_data["flow_time"].tolist() == [0.125]
        assert block.field_data["time_step"].tolist() == [40]
    for block in mb["face_zones"]:
        at = block.cell_data["face_index"]
        for name, values in data.faces.items():
            np.testing.assert_array_equal(block.cell_data[name], values[at], err_msg=name)
    assert mb.field_data["flow_time"].tolist() == [0.125]
    # a selection of cell and face fields alike, and a data file named by its path
    picked = casgrid.read_pyvista_multiblock(case.path, data=data.path, fields=["SV_T", "SV_HEAT_FLUX"])
    for group, name in (("cell_zones", "SV_T"), ("face_zones", "SV_HEAT_FLUX")):
        for block in picked[group]:
            assert name in block.cell_data and "SV_P" not in block.cell_data and "SV_FLUX" not in block.cell_data
    with pytest.raises(ValueError, match=r"holds no field 'SV_NONE'; its cell fields: .*SV_P.*its face fields: .*SV_FLUX"):
        casgrid.read_pyvista_multiblock(str(case.path), data=True, fields=["SV_NONE"])
    with pytest.raises(ValueError, match="give data as well"):
        casgrid.read_pyvista_multiblock(str(case.path), fields=["SV_T"])


def test_the_velocity_of_the_blocks(tmp_path):
    points, cells = hex_block(3, 2, 2)
    case = write_mesh(tmp_path / "flow.cas.h5", points, cells, cell_zones=[[2, 4][i % 2] for i in range(len(cells))])
    rng = np.random.default_rng(5)
    u, v, w = (rng.normal(size=case.n_cells) for _ in range(3))
    write_data(tmp_path / "flow.dat.h5", case, cells={"SV_U": u, "SV_V": v, "SV_W": w})
    mb = casgrid.read_pyvista_multiblock(str(case.path), data=True)
    for block in mb["cell_zones"]:
        at = block.cell_data["cell_index"]
        np.testing.assert_array_equal(block.cell_data["velocity"], np.column_stack([u, v, w])[at])


def test_the_real_solution_on_its_zones(elbow):
    elbow_case, _ = elbow
    mb = casgrid.read_pyvista_multiblock(elbow_case, data=True)
    fluid = mb["cell_zones"]["elbow-fluid"]
    cells = casgrid.read_cell_data(elbow_case)
    np.testing.assert_array_equal(fluid.cell_data["SV_T"], cells["SV_T"][fluid.cell_data["cell_index"]])
    assert fluid.cell_data["velocity"].shape == (fluid.n_cells, 3)
    walls = [b for b in mb["face_zones"] if b.field_data["zone_kind"][0] == "wall"]
    assert walls and all(np.isfinite(b.cell_data["SV_WALL_SHEAR"]).all() for b in walls)
