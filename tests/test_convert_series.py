"""casgrid convert --series and --parts: the whole series as one temporal
.vtkhdf (the mesh once, the flow times as VTK's time steps, each step's cell
fields) or a .pvd of one .vtu per step, and the case in parts as a
partitioned .vtkhdf, each read back by VTK's own HDF and XML readers and
checked against the data files and the whole grid's .vtu."""

from __future__ import annotations

import h5py
import numpy as np
import pytest
import pyvista as pv

import casgrid
from casgrid import outputs
from tests.test_cli import casgrid_cli


def _vtk_hdf(path):
    from vtkmodules.vtkIOHDF import vtkHDFReader

    reader = vtkHDFReader()
    reader.SetFileName(str(path))
    reader.UpdateInformation()
    return reader


def _time_steps(reader):
    from vtkmodules.vtkCommonExecutionModel import vtkStreamingDemandDrivenPipeline

    return list(reader.GetOutputInformation(0).Get(vtkStreamingDemandDrivenPipeline.TIME_STEPS()) or [])


def test_a_series_is_one_temporal_vtkhdf(run, tmp_path):
    target = tmp_path / "s.vtkhdf"
    casgrid_cli("convert", run.case.path, target, "--series")
    whole = tmp_path / "w.vtu"
    casgrid_cli("convert", run.case.path, whole)
    mesh = pv.read(whole)
    reader = _vtk_hdf(target)
    assert reader.GetNumberOfSteps() == len(run.steps)
    # The flow times exactly, as float64.
    assert _time_steps(reader) == [step.flow_time for step in run.steps]
    for i, step in enumerate(run.steps):
        reader.SetStep(i)
        reader.Update()
        grid = pv.wrap(reader.GetOutput())
        np.testing.assert_array_equal(grid.points, mesh.points)
        np.testing.assert_array_equal(grid.cell_connectivity, mesh.cell_connectivity)
        np.testing.assert_array_equal(grid.cell_data["cell_zone"], run.case.cell_zones)
        fields = casgrid.read_cell_data(run.case.path, step.path)
        assert set(grid.cell_data.keys()) == {"cell_zone", *fields}
        for name, values in fields.items():
            np.testing.assert_array_equal(grid.cell_data[name], values, err_msg=f"{name} at step {i}")
    with h5py.File(target, "r") as f:
        # The mesh once, the fields of every step after one another.
        assert len(f["VTKHDF/Points"]) == mesh.n_points
        assert len(f["VTKHDF/CellData/SV_T"]) == len(run.steps) * mesh.n_cells
        assert f["VTKHDF/Steps/Values"].dtype == np.float64


def test_a_series_as_a_pvd_names_each_step_with_its_flow_time(run, tmp_path):
    target = tmp_path / "s.pvd"
    casgrid_cli("convert", run.case.path, target, "--series")
    back = pv.get_reader(target)
    assert back.time_values == [step.flow_time for step in run.steps]
    for step in run.steps:
        back.set_active_time_value(step.flow_time)
        grid = back.read()[0]
        for name, values in casgrid.read_cell_data(run.case.path, step.path).items():
            np.testing.assert_array_equal(grid.cell_data[name], values)
    # Written again over its own pieces; never over another folder of its name.
    casgrid_cli("convert", run.case.path, target, "--series")
    assert sorted(p.name for p in (tmp_path / "s").iterdir()) == [f"s_{i}.vtu" for i in range(len(run.steps))]
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "notes.txt").write_text("mine")
    done = casgrid_cli("convert", run.case.path, tmp_path / "t.pvd", "--series", check=False)
    assert done.returncode == 1 and "is not the pieces folder of" in done.stderr
    assert (tmp_path / "t" / "notes.txt").read_text() == "mine"
    assert not list(tmp_path.glob(".*.part"))


@pytest.mark.parametrize("n", [1, 2, 7])
def test_parts_are_one_partitioned_vtkhdf(run, tmp_path, n):
    target = tmp_path / "p.vtkhdf"
    casgrid_cli("convert", run.case.path, target, "--parts", str(n))
    whole = pv.read(_whole(run, tmp_path))
    with h5py.File(target, "r") as f:
        assert len(f["VTKHDF/NumberOfCells"]) == n
        counts = f["VTKHDF/NumberOfCells"][()]
    plan = casgrid.partition(run.case.path, n)
    assert [last - first + 1 for first, last in plan.ranges] == list(counts)
    reader = _vtk_hdf(target)
    reader.Update()
    back = pv.wrap(reader.GetOutput())
    parts = list(back) if isinstance(back, pv.PartitionedDataSet) else [back]
    assert [part.n_cells for part in parts] == list(counts)
    grid = pv.MultiBlock(parts).combine(merge_points=False)
    assert grid.n_cells == whole.n_cells
    for name in whole.cell_data.keys():
        np.testing.assert_array_equal(grid.cell_data[name], whole.cell_data[name], err_msg=name)
    # Each cell on the same corners as in the whole grid.
    np.testing.assert_allclose(grid.cell_centers().points, whole.cell_centers().points)


def _whole(run, tmp_path):
    path = tmp_path / "w.vtu"
    casgrid_cli("convert", run.steps[0].path, path)
    return path


def _compressed(target):
    datasets = []
    with h5py.File(target, "r") as f:
        f.visititems(lambda _, obj: datasets.append(obj) if isinstance(obj, h5py.Dataset) else None)
        large = [d for d in datasets if d.size * d.dtype.itemsize > outputs.SMALL_DATASET]
        return bool(large) and all(d.compression == "gzip" for d in large)


def test_real_files_with_polyhedra(tmp_path, real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    whole = tmp_path / "e.vtu"
    casgrid_cli("convert", case, whole)
    mesh = pv.read(whole)
    volumes = mesh.compute_cell_sizes()["Volume"]
    steps = casgrid.series.find_series(case)
    series, parts = tmp_path / "s.vtkhdf", tmp_path / "p.vtkhdf"
    casgrid_cli("convert", case, series, "--series")
    casgrid_cli("convert", case, parts, "--parts", "3")
    reader = _vtk_hdf(series)
    # VTK gives a file of one step no time steps: its one value is in the file.
    assert reader.GetNumberOfSteps() == len(steps) == 1
    with h5py.File(series, "r") as f:
        assert list(f["VTKHDF/Steps/Values"]) == [step.time_value for step in steps]
    reader.SetStep(0)
    reader.Update()
    grids = [pv.wrap(reader.GetOutput())]
    reader = _vtk_hdf(parts)
    reader.Update()
    grids.append(pv.MultiBlock(list(pv.wrap(reader.GetOutput()))).combine(merge_points=False))
    for grid in grids:
        assert grid.n_cells == 17822
        np.testing.assert_allclose(grid.compute_cell_sizes()["Volume"], volumes, rtol=1e-12)
        for name in mesh.cell_data.keys():
            np.testing.assert_array_equal(grid.cell_data[name], mesh.cell_data[name], err_msg=name)
    assert _compressed(series) and _compressed(parts)


@pytest.mark.parametrize("target", ["s.vtkhdf", "s.pvd"])
def test_a_failed_series_write_leaves_the_earlier_output(run, tmp_path, monkeypatch, capfd, target):
    import errno
    import os

    from casgrid import cli, vtkhdf

    target = tmp_path / target
    assert cli.main(["convert", str(run.case.path), str(target), "--series"]) == 0
    before = target.read_bytes()

    def full(*args, **kwargs):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(vtkhdf, "_write_steps", full)
    monkeypatch.setattr(outputs, "_drop_information_keys", full)
    capfd.readouterr()
    assert cli.main(["convert", str(run.case.path), str(target), "--series"]) == 1
    err = capfd.readouterr().err
    assert err.startswith("casgrid: cannot write") and err.count("\n") == 1 and "No space left" in err, err
    assert target.read_bytes() == before and not list(tmp_path.glob(".*.part"))
