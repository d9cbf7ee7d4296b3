"""casgrid.Case: the case file held open across reads. Checked on the real
mixing elbow (each file opened once, the mesh read once, the blocks the
same as reads of the paths give) and on the writer's files: the reads it
gives, its caches, a changed file, pickling, closing and threads."""

from __future__ import annotations

import contextlib
import io
import os
import pickle
import threading

import h5py
import numpy as np
import pytest

import casgrid
from casgrid import _casgrid
from casgrid import _blocks
from tests.support import meshes, pvseries
from tests.support.cffadapt import Refinement, stacked_blocks, write_interface_mesh
from tests.support.cffwriter import write_mesh

DERIVED = ["wall_shear_stress", "heat_flux_density", "normal_velocity"]


def quiet(read, *args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return read(*args, **kwargs)


def opens(*paths):
    """The library's opens of each path (probes and opens) since the process began."""
    counts = _casgrid._file_opens()
    return [counts.get(os.fsencode(os.path.abspath(p)), 0) for p in paths]


def arrays(blocks):
    """Every array of every block, by group, block and name."""
    out = {}
    for group in ("cell_zones", "face_zones"):
        for key, block in zip(blocks[group].keys(), blocks[group]):
            for kind in ("cell_data", "point_data", "field_data"):
                data = getattr(block, kind)
                for name in data.keys():
                    out[group, key, kind, name] = np.asarray(data[name])
            out[group, key, "points"] = np.asarray(block.points)
    return out


def assert_same_blocks(got, expected):
    a, b = arrays(got), arrays(expected)
    assert a.keys() == b.keys()
    for key in a:
        if a[key].dtype.kind in "fc":
            np.testing.assert_array_equal(a[key], b[key], err_msg=str(key))
        else:
            assert np.array_equal(a[key], b[key]), key


def by_paths(case, zones, units=None):
    """The multiblock with its data, derived quantities and node values as
    reads of the paths make it: each field, the geometry and the node values
    read by the module functions given the path."""
    blocks = quiet(_casgrid._read_pyvista_multiblock, case, zones, False, units)
    return _blocks._with_solution(blocks, case, True, None, DERIVED, True)


@pytest.mark.parametrize("zones", [None, ["outlet"], ["elbow-fluid"], ["wall-elbow", "elbow-fluid"]])
def test_the_elbow_opens_each_file_once_and_reads_the_mesh_once(real_sample, zones):
    case = str(real_sample("mixing_elbow.cas.h5"))
    data = case.replace(".cas.h5", ".dat.h5")
    before, reads = opens(case, data), _casgrid._mesh_reads()
    blocks = quiet(casgrid.read_pyvista_multiblock, case, zones=zones, data=True, derived=DERIVED, point_data=True)
    assert [n - b for n, b in zip(opens(case, data), before)] == [1, 1]
    assert _casgrid._mesh_reads() - reads == 1
    # what reads of the paths give, the whole geometry read for each
    assert_same_blocks(blocks, by_paths(case, zones))


@pytest.mark.parametrize("name", ["elbow_param.cas.h5", "Static_Mixer_Parameters.cas.h5", "nozzle-2D-WB.cas.h5",
                                  "mixing_elbow.msh.h5", "simple-duct.msh.h5"])
def test_a_selection_computes_the_geometry_of_its_records_as_the_whole_read(real_sample, name):
    path = str(real_sample(name))
    whole = casgrid.read_geometry(path)
    tables = casgrid.read_zones(path)
    for zone in [z["name"] for z in tables["cell_zones"] + tables["face_zones"]][:12]:
        check_selection(path, whole, [zone])


def check_selection(path, whole, zones):
    blocks, (g,) = quiet(_casgrid._read_pyvista_multiblock, path, zones, True, None, geometry=[None])
    for block in blocks["cell_zones"]:
        at = np.asarray(block.cell_data["cell_index"])
        for name in ("cell_volume", "cell_centroid", "cell_active"):
            np.testing.assert_array_equal(g[name][at], whole[name][at], err_msg=f"{zones} {name}")
    for block in blocks["face_zones"]:
        at = np.asarray(block.cell_data["face_index"])
        for name in ("face_area", "face_centroid", "face_active"):
            np.testing.assert_array_equal(g[name][at], whole[name][at], err_msg=f"{zones} {name}")


@pytest.mark.parametrize("kind", ["cas", "msh"])
def test_the_interior_face_zones_are_those_the_multiblock_leaves_out(tmp_path, kind):
    path = str(tmp_path / f"zoned.{kind}.h5")
    points, cells = meshes.hex_block(3, 2, 2)
    truth = write_mesh(path, points, cells, boundary_zones=lambda c: np.where(c[:, 0] < 1.5, 5, 6))
    zones = casgrid.read_zones(path)["face_zones"]
    expected = [bool(truth.interior[z["first"] - 1:z["last"]].all()) for z in zones]
    assert expected.count(True) == 1 and len(expected) == 3
    with casgrid.Case(path) as case:
        assert case.interior_face_zones().tolist() == expected
        assert case.interior_face_zones() is case.interior_face_zones()
    left = quiet(casgrid.read_pyvista_multiblock, path)["face_zones"].keys()
    assert left == [z["name"] for z, inner in zip(zones, expected) if not inner]
    # a table without the zones' types is refused as the multiblock refuses it
    with h5py.File(path, "r+") as f:
        del f["meshes/1/faces/zoneTopology/zoneType"]
    with pytest.raises(casgrid.ReadError) as multiblock:
        quiet(casgrid.read_pyvista_multiblock, path)
    with casgrid.Case(path) as case, pytest.raises(casgrid.ReadError) as interior:
        case.interior_face_zones()
    assert str(interior.value) == str(multiblock.value) == "Unable to open HDF dataset (GetFaces)."


def adapted(tmp_path):
    r = Refinement(*meshes.hex_block(3, 2, 1))
    kids = r.split(1)
    r.split(kids[0])
    return r.write(tmp_path / "adapted.cas.h5", children_first=True).path


def interface(tmp_path):
    return write_interface_mesh(tmp_path / "nci.cas.h5", stacked_blocks("hex", [(2, 2, 1), (3, 3, 1)])).path


def polyhedra(tmp_path):
    points, cells = meshes.hex_block(3, 2, 2, jitter=0.1)
    x = np.array([points[c, 0].mean() for _, c in cells])
    cells = meshes.as_polyhedra(cells, x < x.mean())
    path = tmp_path / "hybrid.cas.h5"
    write_mesh(path, points, cells, cell_zones=np.where(x < x.mean(), 10, 11), boundary_zones=[5, 6, 7])
    return path


def flat(tmp_path):
    points, cells = meshes.mixed_2d(3, 2, jitter=0.1)
    path = tmp_path / "flat.cas.h5"
    write_mesh(path, points, cells, boundary_zones=[5, 6])
    return path


@pytest.mark.parametrize("make", [adapted, interface, polyhedra, flat])
def test_the_geometry_of_a_selection_on_the_writers_meshes(tmp_path, make):
    path = str(make(tmp_path))
    whole = casgrid.read_geometry(path)
    tables = casgrid.read_zones(path)
    for zone in tables["cell_zones"] + tables["face_zones"]:
        check_selection(path, whole, [zone["id"]])
    # the whole read's geometry is the geometry's own
    _, (g,) = quiet(_casgrid._read_pyvista_multiblock, path, None, True, "mm", geometry=["mm"])
    scaled = casgrid.read_geometry(path, units="mm")
    for name in scaled:
        np.testing.assert_array_equal(g[name], scaled[name])


@pytest.fixture
def series(tmp_path):
    return pvseries.write_series(tmp_path)


def test_every_read_takes_a_case_and_gives_what_the_path_gives(series):
    path, data = series.case.path, series.steps[0].path
    with casgrid.Case(path) as case:
        assert os.fspath(case) == os.fspath(path) and case.read_zones() == casgrid.read_zones(path)
        for read, args in [(casgrid.read_mesh_data, ()), (casgrid.read_geometry, ()),
                           (casgrid.read_cell_data, (data,)), (casgrid.read_face_data, (data, ["SV_P"]))]:
            got, expected = quiet(read, case, *args), quiet(read, path, *args)
            assert got.keys() == expected.keys()
            for name in got:
                np.testing.assert_array_equal(got[name], expected[name])
        np.testing.assert_array_equal(quiet(casgrid.read_pyvista_mesh, case).points,
                                      quiet(casgrid.read_pyvista_mesh, path).points)
        assert case.read_data_info(data) == casgrid.read_data_info(data)
        plan = casgrid.partition(case, 2)
        part = quiet(casgrid.read_partition, case, plan, 1, data=data)
        assert_same_blocks(part, quiet(casgrid.read_partition, path, plan, 1, data=data))
        # the faces' cells, from the zones of the writer's truth
        beside = case.adjacent_cells()
        assert np.array_equal(beside, series.case.face_c0)
        assert case.read_geometry() is case.read_geometry() and not case.read_geometry()["cell_volume"].flags.writeable
        # the case file opened once for all of it; each data file once
    assert case.closed
    with pytest.raises(ValueError, match="closed"):
        case.read_zones()
    with pytest.raises(ValueError, match="closed"):
        casgrid.read_mesh_data(case)
    case.close()  # a second close does nothing


def test_one_open_of_each_file_over_many_reads(series):
    path = series.case.path
    steps = [s.path for s in series.steps]
    before = opens(path, *steps)
    with casgrid.Case(path) as case:
        for _ in range(2):
            for step in steps[:3]:
                quiet(casgrid.read_pyvista_multiblock, case, data=step, derived="wall_shear_stress",
                      point_data=True)
                casgrid.read_cell_data(case, step, "SV_T")
        casgrid.read_zones(case)
    counted = [n - b for n, b in zip(opens(path, *steps), before)]
    assert counted == [1, 1, 1, 1, 0, 0]


def test_more_data_files_than_it_keeps_open_read_right(series):
    # the oldest close as new ones open; each read gives its own file's values
    with casgrid.Case(series.case.path) as case:
        for _ in range(2):
            for step in series.steps:
                values = casgrid.read_cell_data(case, step.path, "SV_T")["SV_T"]
                np.testing.assert_array_equal(values, step.cells["SV_T"])


def test_a_changed_file_refuses_every_read_and_its_unpickling(series, tmp_path):
    path = series.case.path
    case = casgrid.Case(path)
    copy = pickle.loads(pickle.dumps(case))
    assert copy.stamp == case.stamp and copy.read_zones() == case.read_zones() and not copy.closed
    copy.close()
    frozen = pickle.dumps(case)
    os.utime(path, ns=(os.stat(path).st_atime_ns, os.stat(path).st_mtime_ns + 10**9))
    for read in (case.read_zones, lambda: casgrid.read_mesh_data(case), lambda: casgrid.read_cell_data(case),
                 lambda: quiet(casgrid.read_pyvista_multiblock, case, data=True)):
        with pytest.raises(casgrid.FileChangedError, match="changed since it was opened"):
            read()
    with pytest.raises(casgrid.FileChangedError):
        pickle.loads(frozen)
    case.close()


@pytest.mark.parametrize("make", [
    lambda t: t / "missing.cas.h5",
    lambda t: t,
    lambda t: (t / "text.cas.h5").write_text("no HDF5") and t / "text.cas.h5",
    lambda t: pvseries.write_series(t / "s").steps[0].path,
])
def test_a_file_it_cannot_read_raises_what_read_zones_raises(tmp_path, make):
    (tmp_path / "s").mkdir()
    path = make(tmp_path)
    with pytest.raises(Exception) as expected:
        casgrid.read_zones(path)
    with pytest.raises(type(expected.value)) as raised:
        casgrid.Case(path)
    assert str(raised.value) == str(expected.value)
    assert type(raised.value.__cause__) is type(expected.value.__cause__)


def test_threads_reading_through_one_case(series):
    steps = series.steps
    failures = []
    with casgrid.Case(series.case.path) as case:
        def read(k):
            try:
                for i in range(12):
                    step = steps[(k + i) % len(steps)]
                    values = casgrid.read_face_data(case, step.path, "SV_FLUX")["SV_FLUX"]
                    np.testing.assert_array_equal(values, step.faces["SV_FLUX"])
                    assert case.read_zones()["face_zones"]
            except Exception as error:  # noqa: BLE001 (handed to the test's thread)
                failures.append(error)

        threads = [threading.Thread(target=read, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not failures, failures[0]


def test_the_pyvista_reader_holds_its_case_open(series):
    import pyvista as pv

    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    path = series.case.path
    before = opens(path)[0]
    reader = casgrid.CaseReader(path)
    reader.point_data = True
    for k in range(reader.number_time_points):
        reader.set_active_time_point(k)
        quiet(reader.read)
    assert opens(path)[0] - before == 1
    assert isinstance(reader.case, casgrid.Case) and not reader.case.closed


def test_a_file_written_in_place_reads_anew_while_a_case_holds_it(tmp_path):
    # The library shares one open file among the identifiers of a file: a
    # file rewritten under a case that holds it open must not read as before.
    def box(name, n, **options):
        points, cells = meshes.hex_block(n, 1, 1)
        return write_mesh(tmp_path / name, points, cells, **options)

    first = box("box.cas.h5", 2)
    data = tmp_path / "box.dat.h5"
    from tests.support.cffdata import write_data

    write_data(data, first, cells={"SV_T": np.arange(2.0)})
    case = casgrid.Case(first.path)
    np.testing.assert_array_equal(casgrid.read_cell_data(case)["SV_T"], [0, 1])
    # the data file rewritten in place: the case's next read takes the new values
    write_data(tmp_path / "new.dat.h5", first, cells={"SV_T": np.array([7.0, 8.0])})
    data.write_bytes((tmp_path / "new.dat.h5").read_bytes())
    np.testing.assert_array_equal(casgrid.read_cell_data(case)["SV_T"], [7, 8])
    # the case file rewritten in place: a read of its path gives the new mesh,
    # the case refuses to read
    second = box("other.cas.h5", 3)
    ino = os.stat(first.path).st_ino
    first.path.write_bytes(second.path.read_bytes())
    assert os.stat(first.path).st_ino == ino
    assert len(quiet(casgrid.read_mesh_data, first.path)["cell_types"]) == 3
    with pytest.raises(casgrid.FileChangedError):
        casgrid.read_zones(case)
    case.close()


def test_node_values_of_a_mesh_in_a_unit_casgrid_cannot_convert(tmp_path):
    # the node values take the geometry of the read, in the blocks' own
    # unit: a unit that cannot be converted to another is no obstacle
    from tests.support.cffdata import write_data

    points, cells = meshes.hex_block(2, 1, 1)
    mesh = write_mesh(tmp_path / "u.cas.h5", points, cells, boundary_zones=[5], mesh_attrs={"units": "furlong"})
    write_data(tmp_path / "u.dat.h5", mesh, cells={"SV_T": np.array([1.0, 3.0])})
    blocks = quiet(casgrid.read_pyvista_multiblock, mesh.path, data=True, point_data=True)
    cell = blocks["cell_zones"][0]
    assert cell.field_data["length_unit"][0] == "furlong"
    # the middle layer of nodes lies at the same distance from both centroids
    middle = np.isclose(cell.points[:, 0], 1.0)
    np.testing.assert_allclose(cell.point_data["SV_T"][middle], 2.0, rtol=1e-12)
    np.testing.assert_array_equal(cell.point_data["SV_T"][cell.points[:, 0] == 0], 1.0)
    with pytest.raises(ValueError, match="cannot convert"):
        quiet(casgrid.read_pyvista_multiblock, mesh.path, data=True, point_data=True, units="m")
