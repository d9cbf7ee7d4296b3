"""Rules that casgrid keeps in one place and every caller asks: the case a
data file names (one function, one error, whoever opens the file), a file's
kind by its name, the length units, the phase whose fields go by their own
names, and `casgrid info` from the mesh group's attributes alone."""

from __future__ import annotations

import contextlib
import io

import h5py
import numpy as np
import pytest
import pyvista as pv
import xarray as xr

import casgrid
from tests.support import pvseries
from casgrid import cli, series, units
from tests.support.cffdata import write_data
from tests.support.cffwriter import write_mesh
from tests.support import meshes


def assert_casgrid_reads_h5():
    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found


@pytest.fixture(scope="module")
def strays(tmp_path_factory):
    """Data files beside a case that name no case, or one that is not there."""
    folder = tmp_path_factory.mktemp("strays")
    case = pvseries.write_case(folder / "run.cas.h5")
    unnamed = pvseries.write_step(folder / "unnamed.dat.h5", case, 1.0, 1, case_file="")
    gone = pvseries.write_step(folder / "gone.dat.h5", case, 1.0, 1, case_file="D:\\runs\\gone.cas.h5")
    return {"unnamed": (unnamed.path, "names no case file in /settings/Case File"),
            "gone": (gone.path, f"names the case 'D:\\\\runs\\\\gone.cas.h5', which is not beside it "
                                f"({folder / 'gone.cas.h5'})")}


def open_with_pv_read(path):
    assert_casgrid_reads_h5()
    return pv.read(path)


def convert_on_the_command_line(path):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        assert cli.main(["convert", str(path), str(path.with_suffix(".vtm"))]) == 1
    raise casgrid.CaseNotFoundError(err.getvalue().removeprefix("casgrid: ").rstrip("\n"))


@pytest.mark.parametrize("stray", ["unnamed", "gone"])
@pytest.mark.parametrize("opener, end", [
    (series.case_of, "."),
    (casgrid.CaseReader, "."),
    (open_with_pv_read, "."),
    (lambda p: xr.open_dataset(p, engine="casgrid"), ": give case="),
    (convert_on_the_command_line, "."),
])
def test_the_case_a_data_file_names(strays, stray, opener, end):
    path, words = strays[stray]
    with pytest.raises(casgrid.CaseNotFoundError) as raised:
        opener(path)
    assert str(raised.value) == f"The data file {path} {words}{end}"
    # caught as the series (RuntimeError) and the engine (FileNotFoundError)
    # raised it; never a ValueError, which pv.read takes for another reader's file
    assert isinstance(raised.value, RuntimeError) and isinstance(raised.value, FileNotFoundError)
    assert not isinstance(raised.value, ValueError)


@pytest.mark.parametrize("name, kind", [
    ("run.cas.h5", "case"), ("RUN.CAS.H5", "case"), ("box.msh.h5", "mesh"), ("box.Msh.H5", "mesh"),
    ("run-0001.dat.h5", "data"), ("RUN-0001.DAT.H5", "data"), ("a/b.dat.h5", "data"), (b"run.dat.h5", "data"),
    ("run.h5", None), ("run.dat", None), ("dat.h5", None),
])
def test_file_kind_by_name(name, kind):
    assert series.file_kind(name) == kind
    assert xr.backends.list_engines()["casgrid"].guess_can_open(name) == (kind == "data")


def test_the_series_finds_data_files_in_any_letter_case(tmp_path):
    case = pvseries.write_case(tmp_path / "run.cas.h5")
    pvseries.write_step(tmp_path / "run-1.dat.h5", case, 1.0, 1)
    pvseries.write_step(tmp_path / "RUN-2.DAT.H5", case, 2.0, 2)
    assert [s.path.name for s in series.find_series(case.path)] == ["run-1.dat.h5", "RUN-2.DAT.H5"]


@pytest.mark.parametrize("stored, wanted, unit, scale", [
    (None, None, "m", 1.0), (None, "mm", "mm", 1000.0), ("in", None, "in", 1.0), ("in", "m", "m", 0.0254),
    ("cm", "ft", "ft", 0.01 / 0.3048), ("furlong", None, "furlong", 1.0), ("m\u00e8tre", None, "m\\xc3\\xa8tre", 1.0),
])
def test_length_units(stored, wanted, unit, scale):
    assert units.LENGTH_UNITS == ("m", "cm", "mm", "um", "in", "ft")
    assert units.METRES_PER["in"] == 0.0254
    assert units.length_unit(stored, wanted) == (unit, pytest.approx(scale, rel=1e-15))


def test_length_units_refused_as_the_multiblock_refuses_them(tmp_path):
    points, cells = meshes.hex_block(1, 1, 1)
    path = tmp_path / "box.msh.h5"
    write_mesh(path, points, cells, mesh_attrs={"units": "furlong"})
    for call in (lambda u: units.length_unit("furlong", u, path),
                 lambda u: casgrid.read_pyvista_multiblock(path, units=u)):
        with pytest.raises(ValueError) as raised, contextlib.redirect_stdout(io.StringIO()):
            call("m")
        assert str(raised.value) == (f"The mesh of {path} is in 'furlong', a unit casgrid cannot convert "
                                     "(it knows m, cm, mm, um, in, ft).")
        with pytest.raises(ValueError, match=r"^units 'yard' is not a length unit casgrid knows \(m, cm"):
            call("yard")
        with pytest.raises(TypeError, match="not int"):
            call(1)
    reader = casgrid.CaseReader(path)
    with pytest.raises(TypeError, match="not int"):
        reader.units = 1
    assert reader.length_unit == "furlong"


def test_fields_of_later_phases_and_the_first_phase(tmp_path):
    # the first phase has face fields only (one named as a face block's own
    # array), the second cell fields
    case = pvseries.write_case(tmp_path / "run.cas.h5")
    n, m = case.n_cells, case.n_faces
    data = write_data(tmp_path / "run.dat.h5", case, faces={"cell_zone": np.arange(m, dtype=float)},
                      phases=[({"SV_VOF": np.arange(n) / n, "SV_T": np.ones(n)}, {})])
    assert list(casgrid.read_data_info(data.path)["phases"]) == ["phase-2", "phase-1"]
    reader = casgrid.CaseReader(case.path)
    assert reader.cell_array_names == list(data.cells) == ["phase-2/SV_T", "phase-2/SV_VOF"]
    assert reader.face_array_names == ["cell_zone"]
    reader.disable_cell_array("phase-2/SV_T")
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = reader.read()
    for block in blocks["cell_zones"]:
        assert "phase-2/SV_T" not in block.cell_data
        np.testing.assert_array_equal(block.cell_data["phase-2/SV_VOF"],
                                      data.cells["phase-2/SV_VOF"][block.cell_data["cell_index"]])
    for block in blocks["face_zones"]:
        np.testing.assert_array_equal(block.cell_data["phase-1/cell_zone"], block.cell_data["face_index"])


def test_info_reads_no_record(tmp_path, capsys):
    points, cells = meshes.hex_block(3, 2, 2)
    path = tmp_path / "box.MSH.H5"
    write_mesh(path, points, cells, kind="msh", mesh_attrs={"units": "mm"})
    assert cli.main(["info", str(path)]) == 0
    before = capsys.readouterr().out
    assert before.startswith(f"{path}: mesh file, 3D\n  nodes: 36, cells: 12, faces: 52\n  units: mm\n")
    # records that no read of the mesh takes: info says the same
    with h5py.File(path, "r+") as f:
        for group in ("/meshes/1/cells/ctype", "/meshes/1/faces/nodes"):
            for section in f[group].values():
                for name, dataset in section.items():
                    if isinstance(dataset, h5py.Dataset):
                        dataset[...] = np.iinfo(dataset.dtype).max
    with pytest.raises(RuntimeError), contextlib.redirect_stdout(io.StringIO()):
        casgrid.read_mesh_data(path)
    assert cli.main(["info", str(path)]) == 0
    assert capsys.readouterr().out == before
