"""The module boundary: arguments, progress lines, diagnostics, the dict and the grid."""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import casgrid
from cffwriter import write_mesh, write_skeleton
from meshes import hex_block

READ_LINES = [
    "Reading {p}...",
    "Reading global nodes...",
    "Reading global cells...",
    "Reading global faces...",
    "Reading nodes...",
    "Reading cells...",
    "Reading faces...",
    "Reading cell tree...",
    "Reading face tree...",
    "Reading interface face parents...",
]
DRIVER_LINES = ["Parsing {p}", "Cleaning {p}", "Populating {p}", "Getting {p}"]


def progress(path):
    return "".join(line.format(p=path) + "\n" for line in ["Opening {p}"] + READ_LINES + DRIVER_LINES)


@pytest.fixture
def hexes(tmp_path):
    path = str(tmp_path / "block.cas.h5")
    points, cells = hex_block(2, 2, 2)
    write_mesh(path, points, cells)
    return path


def test_module_doc_and_signatures():
    assert casgrid.__doc__ == "Fluent .cas.h5 reader for PyVista"
    assert "-> dict" in casgrid.read_mesh_data.__doc__
    assert "-> object" in casgrid.read_pyvista_mesh.__doc__


def test_successful_read_prints_every_step_in_order(hexes, capfd):
    mesh = casgrid.read_mesh_data(hexes)
    out, err = capfd.readouterr()
    assert out == progress(hexes)
    assert err == ""
    assert list(mesh) == ["points", "cells", "cell_types", "cell_zones"]
    assert mesh["points"].dtype == np.float64 and mesh["points"].shape == (27, 3)
    for key in ("cells", "cell_types", "cell_zones"):
        assert mesh[key].dtype == np.int32 and mesh[key].flags.c_contiguous
        assert mesh[key].flags.writeable
    assert mesh["cells"].shape == (8 * 9,)
    assert mesh["cell_types"].tolist() == [12] * 8


def test_missing_file(tmp_path, capfd):
    path = str(tmp_path / "absent.cas.h5")
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(GetNodesGlobal\)\.$"):
        casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == (f"The file {path} does not exist or is not a HDF5 file."
                   "Unable to open HDF group (GetDimension).")
    assert out == f"Opening {path}\nReading {path}...\n"


def test_file_that_is_not_hdf5(tmp_path, capfd):
    path = tmp_path / "text.cas.h5"
    path.write_text("not an HDF5 file\n")
    with pytest.raises(RuntimeError, match=r"GetNodesGlobal"):
        casgrid.read_mesh_data(str(path))
    assert capfd.readouterr().err.startswith(f"The file {path} does not exist or is not a HDF5 file.")


def test_file_without_settings_is_read_in_full(tmp_path, capfd):
    path = str(tmp_path / "nosettings.cas.h5")
    points, cells = hex_block(1, 1, 1)
    write_mesh(path, points, cells, settings=False)
    mesh = casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == f"The file {path} is not a CFF Fluent file."
    assert out == progress(path)
    assert mesh["cell_types"].tolist() == [12]


def test_mesh_without_dimension_attribute_reads_on(tmp_path, capfd):
    path = str(tmp_path / "nodim.cas.h5")
    write_skeleton(path, with_dimension=False, complete=True)
    mesh = casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == "Unable to open HDF attribute (GetDimension)."
    assert out == progress(path)
    assert mesh["points"].shape == (0, 3)


@pytest.mark.parametrize("name, opened", [
    ("mesh", False),          # no dot
    ("mesh.h5", False),       # one dot
    ("mesh.cas.h5", True),    # two dots
    ("mesh..h5", True),       # adjacent dots: an empty kind token
    ("run.old/mesh.h5", True),  # a dot in the folder counts too
])
def test_kind_token_needs_two_dots(tmp_path, capfd, name, opened):
    assert "." not in str(tmp_path)
    path = tmp_path / name
    path.parent.mkdir(exist_ok=True)
    write_skeleton(str(path), complete=True)
    if opened:
        mesh = casgrid.read_mesh_data(str(path))
        assert mesh["points"].shape == (0, 3)
        assert capfd.readouterr().err == ""
    else:
        with pytest.raises(RuntimeError, match=r"GetNodesGlobal"):
            casgrid.read_mesh_data(str(path))
        assert capfd.readouterr().err == "Unable to open HDF group (GetDimension)."


def test_empty_mesh_shapes(tmp_path):
    path = str(tmp_path / "empty.cas.h5")
    write_skeleton(path, complete=True)
    mesh = casgrid.read_mesh_data(path)
    assert mesh["points"].shape == (0, 3) and mesh["points"].dtype == np.float64
    for key in ("cells", "cell_types", "cell_zones"):
        assert mesh[key].shape == (0,) and mesh[key].dtype == np.int32


@pytest.mark.parametrize("call", [
    lambda: casgrid.read_mesh_data(12),
    lambda: casgrid.read_mesh_data(),
    lambda: casgrid.read_mesh_data("a.cas.h5", "b.cas.h5"),
    lambda: casgrid.read_mesh_data(path="a.cas.h5"),
    lambda: casgrid.read_pyvista_mesh(None),
    lambda: casgrid.read_pyvista_mesh(path="a.cas.h5"),
])
def test_wrong_arguments_raise_type_error_and_touch_nothing(call, capfd):
    with pytest.raises(TypeError):
        call()
    assert capfd.readouterr() == ("", "")


def test_bytes_path_reads_like_str(hexes, capfd):
    a = casgrid.read_mesh_data(hexes)
    b = casgrid.read_mesh_data(os.fsencode(hexes))
    out = capfd.readouterr().out
    assert out == progress(hexes) * 2
    for key in a:
        np.testing.assert_array_equal(a[key], b[key])


def test_two_calls_are_equal_and_independent(hexes):
    a = casgrid.read_mesh_data(hexes)
    b = casgrid.read_mesh_data(hexes)
    for key in a:
        np.testing.assert_array_equal(a[key], b[key])
        assert not np.shares_memory(a[key], b[key])
    a["points"][:] = -1.0
    assert (b["points"] != -1.0).any()


def test_pyvista_grid_matches_the_dict(hexes):
    mesh = casgrid.read_mesh_data(hexes)
    grid = casgrid.read_pyvista_mesh(hexes)
    np.testing.assert_array_equal(grid.points, mesh["points"])
    assert grid.n_cells == len(mesh["cell_types"])
    assert grid.celltypes.tolist() == mesh["cell_types"].tolist()
    assert len(grid.cell_data) == 0 and len(grid.point_data) == 0


def test_pyvista_missing_raises_its_import_error_after_reading(hexes):
    script = (
        "import sys; sys.modules['pyvista'] = None\n"
        "import casgrid\n"
        f"try:\n    casgrid.read_pyvista_mesh({hexes!r})\n"
        "except ImportError as e:\n    print('IMPORT-ERROR', type(e).__name__)\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.stdout == progress(hexes) + "IMPORT-ERROR ModuleNotFoundError\n"


def test_untyped_cells_come_out_as_empty_cells(tmp_path):
    # Three cells that no zone types: empty cells, which the grid accepts.
    path = str(tmp_path / "untyped.cas.h5")
    write_skeleton(path, cell_count=3, complete=True)
    mesh = casgrid.read_mesh_data(path)
    assert mesh["cell_types"].tolist() == [0, 0, 0]
    assert mesh["cells"].tolist() == [0, 0, 0]
    grid = casgrid.read_pyvista_mesh(path)
    assert grid.n_cells == 3


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_no_file_stays_open_after_many_reads(hexes, tmp_path):
    broken = str(tmp_path / "broken.cas.h5")
    points, cells = hex_block(1, 1, 1)
    write_mesh(broken, points, cells)
    with h5py.File(broken, "r+") as f:
        del f["meshes/1/faces/zoneTopology/minId"]
    casgrid.read_mesh_data(hexes)
    before = open_descriptors()
    saved = os.dup(1), os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        os.dup2(null, 2)
        for i in range(500):
            casgrid.read_mesh_data(hexes)
            with pytest.raises(RuntimeError):
                casgrid.read_mesh_data(broken)
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for fd in (*saved, null):
            os.close(fd)
    assert open_descriptors() == before
    # The files are really closed: they can be rewritten at once.
    with h5py.File(hexes, "r+"):
        pass


@pytest.mark.parametrize("attribute, message", [
    ("nodeCount", "Unable to open HDF attribute (GetNodesGlobal)."),
    ("cellOffset", "Unable to open HDF attribute (GetCellsGlobal)."),
    ("faceCount", "Unable to open HDF attribute (GetFacesGlobal)."),
])
def test_missing_global_count(tmp_path, attribute, message):
    path = str(tmp_path / "counts.cas.h5")
    write_skeleton(path)
    with h5py.File(path, "r+") as f:
        del f["meshes/1"].attrs[attribute]
    with pytest.raises(RuntimeError) as e:
        casgrid.read_mesh_data(path)
    assert str(e.value) == message


@pytest.mark.parametrize("attribute, site", [
    ("nodeOffset", "GetNodesGlobal at 329"),
    ("nodeCount", "GetNodesGlobal at 336"),
    ("cellOffset", "GetCellsGlobal at 496"),
    ("cellCount", "GetCellsGlobal at 503"),
    ("faceOffset", "GetFacesGlobal at 706"),
    ("faceCount", "GetFacesGlobal at 713"),
])
def test_unreadable_global_count(tmp_path, attribute, site):
    # A string does not convert to a number: the read fails at its site.
    path = str(tmp_path / "counts.cas.h5")
    write_skeleton(path)
    with h5py.File(path, "r+") as f:
        f["meshes/1"].attrs[attribute] = np.bytes_("many")
    with pytest.raises(RuntimeError) as e:
        casgrid.read_mesh_data(path)
    assert str(e.value) == "HDF5 error in nuxFLUENTCFFReader: " + site


def test_global_count_with_several_values(tmp_path):
    path = str(tmp_path / "counts.cas.h5")
    write_skeleton(path)
    with h5py.File(path, "r+") as f:
        f["meshes/1"].attrs["cellCount"] = np.array([1, 2], dtype=np.uint64)
    with pytest.raises(RuntimeError, match=r"^Attribute cellCount of /meshes/1 holds 2 values where 1 is expected\.$"):
        casgrid.read_mesh_data(path)


def test_dimension_diagnostics(tmp_path, capfd):
    path = str(tmp_path / "dim.cas.h5")
    write_skeleton(path, complete=True)
    with h5py.File(path, "r+") as f:
        f["meshes/1"].attrs["dimension"] = np.bytes_("three")
    casgrid.read_mesh_data(path)
    assert capfd.readouterr().err == "Unable to read HDF attribute (GetDimension)."
