"""casgrid's PyVista reader: pv.read and pv.get_reader open case, mesh and
data files through casgrid; a series steps through the data files of a case
in flow-time order with the fields of each; units scale the coordinates."""

from __future__ import annotations

import contextlib
import io
import subprocess
import sys
import threading
import warnings

import h5py
import numpy as np
import pytest
import pyvista as pv
from vtkmodules.vtkCommonDataModel import vtkStaticPointLocator

import casgrid
from casgrid import pvreader
from tests.support import meshes, pvseries
from tests.support.cffwriter import write_mesh


def assert_casgrid_reads_h5():
    """Before any pv.read or pv.get_reader of these files: .h5 is casgrid's."""
    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found


def quiet(call, *args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **kwargs)


def check_step(blocks, case_path, data):
    """The blocks hold the fields of this data file, as read_cell_data and
    read_face_data give them, and its flow time and time step."""
    cells = quiet(casgrid.read_cell_data, case_path, data.path)
    faces = quiet(casgrid.read_face_data, case_path, data.path)
    assert len(blocks["cell_zones"]) == 2 and len(blocks["face_zones"]) == 3
    for block in blocks["cell_zones"]:
        index = block.cell_data["cell_index"]
        for name, values in cells.items():
            np.testing.assert_array_equal(block.cell_data[name], values[index])
    for block in blocks["face_zones"]:
        index = block.cell_data["face_index"]
        for name, values in faces.items():
            np.testing.assert_array_equal(block.cell_data[name], values[index])
    for block in list(blocks["cell_zones"]) + list(blocks["face_zones"]):
        assert block.field_data["flow_time"][0] == data.flow_time
        assert block.field_data["time_step"][0] == data.time_step


def test_registered_for_h5_and_light_import():
    assert_casgrid_reads_h5()
    code = ("import sys, casgrid; assert casgrid.field_info('SV_FLUX').unit == 'kg/s'; "
            "print(sorted(m for m in ('pyvista', 'xarray', 'tqdm', 'vtkmodules') if m in sys.modules)); "
            "assert 'CaseReader' in dir(casgrid); casgrid.CaseReader; print('pyvista' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.split("\n")[:2] == ["[]", "True"]


def test_series_in_flow_time_order(run):
    assert_casgrid_reads_h5()
    case = run.case.path
    reader = pv.get_reader(case)
    assert isinstance(reader, casgrid.CaseReader)
    assert reader.time_values == [0.1, 0.2, 0.3, 0.4, 0.5]
    assert reader.data_files == [d.path for d in run.steps]
    assert run.other.path not in reader.data_files
    assert reader.number_time_points == 5 and reader.time_point_value(3) == 0.4
    for i, data in enumerate(run.steps):
        reader.set_active_time_point(i)
        assert reader.active_time_value == data.flow_time
        check_step(reader.read(), case, data)
    reader.set_active_time_value(0.2)
    assert reader.active_data_file == run.steps[1].path
    with pytest.raises(ValueError, match="no data file of time 0.25"):
        reader.set_active_time_value(0.25)
    with pytest.raises(IndexError):
        reader.set_active_time_point(5)
    # pv.read gives the first step.
    check_step(pv.read(case), case, run.steps[0])


def test_data_file_opens_its_case(run):
    assert_casgrid_reads_h5()
    data = run.steps[2]
    check_step(pv.read(data.path), run.case.path, data)
    reader = pv.get_reader(data.path)
    assert reader.case_path == run.case.path and reader.active_time_value == data.flow_time
    # The file of the other case opens that case, which is not there.
    with pytest.raises(RuntimeError, match="other.cas.h5"):
        pv.read(run.other.path)


def test_explicit_data_files(run):
    reader = casgrid.CaseReader(run.case.path, data=[run.steps[3].path, run.other.path, run.steps[0].path])
    assert reader.time_values == [0.1, 0.15, 0.4]
    reader.set_active_time_value(0.15)
    check_step(reader.read(), run.case.path, run.other)


def test_opening_reads_settings_only(run, monkeypatch):
    # A series of many files costs one read of each file's settings.
    asked = []
    real = casgrid.series.read_data_info
    monkeypatch.setattr(casgrid.series, "read_data_info", lambda p: asked.append(p) or real(p))
    monkeypatch.setattr(casgrid, "read_cell_data", None)
    reader = casgrid.CaseReader(run.case.path)
    assert len(asked) == 6 and reader.number_time_points == 5


def test_selection_reads_only_what_is_selected(run, monkeypatch):
    asked = []
    real = pvreader.read_pyvista_multiblock
    monkeypatch.setattr(pvreader, "read_pyvista_multiblock", lambda *a, **k: asked.append(k) or real(*a, **k))
    assert_casgrid_reads_h5()
    reader = pv.get_reader(run.case.path)
    assert reader.all_cell_arrays_status == dict.fromkeys(["SV_P", "SV_T", "SV_U", "SV_V", "SV_W"], True)
    assert reader.face_array_names == ["SV_FLUX", "SV_P", "SV_WALL_SHEAR"] and reader.point_array_names == []
    reader.read()
    assert asked[-1]["fields"] is None          # everything
    reader.disable_all_cell_arrays()
    reader.enable_cell_array("SV_T")
    reader.enable_cell_array("SV_P")
    reader.disable_face_array("SV_P")            # the face field of the same name
    reader.disable_face_array("SV_FLUX")
    assert not reader.cell_array_status("SV_U") and reader.face_array_status("SV_WALL_SHEAR")
    blocks = reader.read()
    assert asked[-1]["fields"] == ["SV_P", "SV_T", "SV_WALL_SHEAR"]
    fields = {"flow_time", "time", "time_step", "zone_id", "zone_type", "zone_kind", "length_unit"}
    for block in blocks["cell_zones"]:
        assert set(block.array_names) - fields == {"cell_index", "node_index", "SV_P", "SV_T"}
    for block in blocks["face_zones"]:
        assert set(block.array_names) - fields == {"face_index", "cell_index", "cell_zone", "node_index",
                                                   "SV_WALL_SHEAR"}
    # The choice holds for the other steps.
    reader.set_active_time_point(4)
    check = reader.read()["cell_zones"][0]
    assert "SV_U" not in check.cell_data and "velocity" not in check.cell_data
    reader.disable_all_cell_arrays()
    reader.disable_all_face_arrays()
    assert asked[-1]["fields"] is not None and reader.read()["cell_zones"][0].field_data["flow_time"][0] == 0.5
    assert asked[-1]["fields"] == []
    with pytest.raises(KeyError, match="SV_X"):
        reader.enable_cell_array("SV_X")


def test_zones_by_name(run):
    assert_casgrid_reads_h5()
    blocks = pv.read(run.case.path, zones=["right", "wall"])
    assert blocks["cell_zones"].keys() == ["right"] and blocks["face_zones"].keys() == ["wall"]
    reader = pv.get_reader(run.case.path)
    assert reader.zone_names == ["left", "right", "interior", "wall", "inlet", "outlet"]
    reader.zones = ("nowhere",)
    with pytest.raises(ValueError, match="has no zone 'nowhere'"):
        reader.read()


def test_case_without_data_and_mesh_files(tmp_path):
    case = pvseries.write_case(tmp_path / "dry.cas.h5")
    mesh = pvseries.write_case(tmp_path / "dry.msh.h5")
    assert_casgrid_reads_h5()
    for path, truth in ((case.path, case), (mesh.path, mesh)):
        reader = pv.get_reader(path)
        assert reader.time_values == [] and reader.active_time_value is None and reader.cell_array_names == []
        blocks = reader.read()
        assert sum(b.n_cells for b in blocks["cell_zones"]) == truth.n_cells
        assert not {"flow_time", "time"} & set(blocks["cell_zones"][0].field_data.keys())


def test_unreadable_files_beside_the_case(run, tmp_path):
    case = pvseries.write_case(tmp_path / "run.cas.h5")
    pvseries.write_step(tmp_path / "run-1.dat.h5", case, 1.0, 1)
    (tmp_path / "broken.dat.h5").write_bytes(b"not hdf5")
    with pytest.warns(UserWarning, match="broken.dat.h5 is left out of the series of run.cas.h5"):
        reader = casgrid.CaseReader(case.path)
    assert reader.time_values == [1.0]


def test_not_a_cff_file_is_a_runtime_error(tmp_path):
    with h5py.File(tmp_path / "table.h5", "w") as f:
        f["x"] = np.arange(3)
    (tmp_path / "text.h5").write_text("hello")
    assert_casgrid_reads_h5()
    for name in ("table.h5", "text.h5"):
        for call in (pv.read, pv.get_reader):
            with pytest.raises(RuntimeError) as caught:
                call(tmp_path / name)
            assert not isinstance(caught.value, ValueError)


def test_progress_bar_and_no_progress_lines(run, capsys):
    assert_casgrid_reads_h5()
    blocks = pv.read(run.steps[0].path, progress_bar=True)
    out, err = capsys.readouterr()
    assert out == "" and f"Reading {run.steps[0].path.name}" in err and "100%" in err
    assert blocks["cell_zones"][0].field_data["flow_time"][0] == 0.1
    reader = pv.get_reader(run.case.path)
    seen = []
    reader.reader.AddObserver(pvreader.vtkCommand.ProgressEvent, lambda obj, *_: seen.append(obj.GetProgress()))
    reader.read()
    assert capsys.readouterr().out == ""
    assert seen[0] == 0.0 and seen[-1] == 1.0 and len(seen) > 10 and seen == sorted(seen)


def test_progress_lines_of_other_threads_pass():
    shown = io.StringIO()
    counted = []
    with contextlib.redirect_stdout(shown):
        with pvreader._lines_counted(counted.append):
            print("a line of the read")
            other = threading.Thread(target=print, args=("another thread's line",))
            other.start()
            other.join()
        print("after")
    assert sum(counted) == 1 and shown.getvalue() == "another thread's line\nafter\n"


def inch_case(tmp_path, unit):
    points, cells = meshes.hex_block(2, 2, 1, spacing=1.0)
    return write_mesh(tmp_path / "box.msh.h5", points, cells, mesh_attrs={"units": unit})


@pytest.mark.parametrize("stored, wanted, scale", [("in", "m", 0.0254), ("ft", "m", 0.3048), ("mm", "m", 1e-3),
                                                   ("cm", "mm", 10.0), ("um", "m", 1e-6), ("m", "in", 1 / 0.0254),
                                                   ("in", None, 1.0), ("m", "m", 1.0), ("furlong", None, 1.0),
                                                   ("m\u00e8tre", None, 1.0)])
def test_units_scale_coordinates(tmp_path, stored, wanted, scale):
    truth = inch_case(tmp_path, stored)
    assert_casgrid_reads_h5()
    blocks = pv.read(truth.path, units=wanted)
    for block in list(blocks["cell_zones"]) + list(blocks["face_zones"]):
        np.testing.assert_allclose(block.points, truth.points[block.point_data["node_index"]] * scale, rtol=1e-15)
        # (VTK's strings are ASCII: other bytes as \xNN)
        assert block.field_data["length_unit"][0] == (wanted or ascii_text(stored))
    assert pv.get_reader(truth.path).length_unit == ascii_text(stored)


def ascii_text(text):
    return text.encode().decode("ascii", "backslashreplace")


def test_units_refused(tmp_path, run):
    truth = inch_case(tmp_path, "furlong")
    with pytest.raises(ValueError, match="is in 'furlong', a unit casgrid cannot convert"):
        quiet(casgrid.read_pyvista_multiblock, truth.path, units="m")
    with pytest.raises(ValueError, match="'yard' is not a length unit"):
        casgrid.read_pyvista_multiblock(run.case.path, units="yard")
    with pytest.raises(TypeError):
        casgrid.read_pyvista_multiblock(run.case.path, units=1)
    assert_casgrid_reads_h5()
    with pytest.raises(ValueError, match="'yard' is not a length unit"):
        pv.read(run.case.path, units="yard")
    # A case file names no unit: metres.
    blocks = quiet(casgrid.read_pyvista_multiblock, run.case.path, units="mm")
    assert blocks["cell_zones"][0].field_data["length_unit"][0] == "mm"
    np.testing.assert_allclose(blocks["cell_zones"].bounds[1], 1000.0)


def assert_same_points(points, others):
    """The two sets of points are one to one within 1e-6 (in any order):
    each point matched to the nearest of the others."""
    locator = vtkStaticPointLocator()
    locator.SetDataSet(pv.PolyData(others))
    locator.BuildLocator()
    nearest = np.array([locator.FindClosestPoint(p) for p in points])
    assert len(np.unique(nearest)) == len(points) == len(others)
    assert np.abs(others[nearest] - points).max() < 1e-6


def test_real_inch_mesh_in_metres_is_its_case(real_sample):
    case_path, mesh_path = real_sample("mixing_elbow.cas.h5"), real_sample("mixing_elbow.msh.h5")
    assert_casgrid_reads_h5()
    case = pv.read(case_path)["cell_zones"]["elbow-fluid"]
    mesh = pv.read(mesh_path, units="m")["cell_zones"][0]
    assert mesh.field_data["length_unit"][0] == "m" and case.field_data["length_unit"][0] == "m"
    assert_same_points(case.points, mesh.points)
    inches = pv.read(mesh_path)["cell_zones"][0]
    assert inches.field_data["length_unit"][0] == "in" and inches.bounds[:2] == pytest.approx((-7.874, 7.874), 1e-4)


@pytest.mark.parametrize("name", ["elbow_param.cas.h5", "nozzle-2D-WB.cas.h5", "Static_Mixer_Parameters.cas.h5",
                                  "simple-duct.msh.h5", "mixing_elbow.cas.h5", "mixing_elbow.dat.h5"])
def test_real_files(real_sample, name):
    path = real_sample(name)
    case = path if name != "mixing_elbow.dat.h5" else real_sample("mixing_elbow.cas.h5")
    assert_casgrid_reads_h5()
    blocks = pv.read(path)
    zones = quiet(casgrid.read_zones, case)
    assert blocks["cell_zones"].keys() == [z["name"] for z in zones["cell_zones"]]
    assert sum(b.n_cells for b in blocks["cell_zones"]) == zones["cell_zones"][-1]["last"]
    if name.startswith("mixing_elbow"):
        reader = pv.get_reader(path)
        assert reader.time_values == [0.0] and len(reader.cell_array_names) == 14
        assert len(reader.face_array_names) == 24
        fluid = blocks["cell_zones"]["elbow-fluid"]
        assert np.all(fluid.cell_data["SV_DENSITY"] == 1.225)
