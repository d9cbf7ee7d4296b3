"""The module boundary: arguments, progress lines, diagnostics, the dict and the grid."""

import contextlib
import errno
import importlib.metadata
import inspect
import gc
import io
import os
import pathlib
import shutil
import subprocess
import sys

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import ROOT
from tests.support.cffwriter import write_mesh, write_skeleton
from tests.support.meshes import hex_block, quad_grid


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


def test_module_doc_version_and_signatures():
    assert casgrid.__doc__ == "Fluent .cas.h5 reader for PyVista"
    assert casgrid.__version__ == importlib.metadata.version("casgrid")
    pyproject = (ROOT / "pyproject.toml").read_text()
    assert f'\nversion = "{casgrid.__version__}"\n' in pyproject
    for function, returns in [(casgrid.read_mesh_data, "dict"), (casgrid.read_pyvista_mesh, "object")]:
        signature = inspect.signature(function)
        # the one keyword beside the path, a length unit, changes nothing unless given
        assert str(signature) == "(path, /, *, units=None)"
        assert signature.parameters["path"].kind is inspect.Parameter.POSITIONAL_ONLY
        doc = function.__doc__
        assert doc.startswith(f"{function.__name__}(path: str | bytes | os.PathLike, *, units: str | None = None) "
                              f"-> {returns}\n")
        assert "arg0" not in doc and "Raises" in doc
    doc = casgrid.read_mesh_data.__doc__
    for words in ['"points": float64, shape (N, 3)', '"cells": int32, shape (L,)',
                  '"cell_types": int32, shape (C,)', '"cell_zones": int32, shape (C,)',
                  "FileNotFoundError", "KeyboardInterrupt"]:
        assert words in doc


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
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(GetNodesGlobal\)\.$") as e:
        casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == (f"The file {path} does not exist or is not a HDF5 file.\n"
                   "Unable to open HDF group (GetDimension).\n")
    assert out == f"Opening {path}\nReading {path}...\n"
    cause = e.value.__cause__
    assert type(cause) is FileNotFoundError
    assert (cause.errno, cause.filename) == (errno.ENOENT, path)
    assert str(cause) == f"[Errno 2] No such file or directory: {path!r}"


def not_hdf5(path):
    path.write_text("not an HDF5 file\n")


def hdf5_without(*groups):
    """An HDF5 file that holds only the given groups."""
    def write(path):
        with h5py.File(path, "w") as f:
            for group in groups:
                f.create_group(group)
    return write


@pytest.mark.parametrize("make, reason", [
    (not_hdf5, "{p} is not an HDF5 file"),
    (hdf5_without("other"), "{p} is an HDF5 file without a mesh (/meshes/1)"),
    (hdf5_without("meshes", "settings"), "{p} is an HDF5 file without a mesh (/meshes/1)"),
    (hdf5_without("results", "settings"), "{p} is a solution data file: read it with its case file"),
])
def test_a_file_that_is_no_mesh_says_why(tmp_path, capfd, make, reason):
    path = tmp_path / "wrong.cas.h5"
    make(path)
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(GetNodesGlobal\)\.$") as e:
        casgrid.read_mesh_data(path)
    assert type(e.value.__cause__) is RuntimeError
    assert str(e.value.__cause__) == reason.format(p=path)
    assert capfd.readouterr().err.endswith("Unable to open HDF group (GetDimension).\n")


def test_a_real_data_file_is_named_as_such(capfd, real_sample):
    path = real_sample("mixing_elbow.dat.h5")
    with pytest.raises(RuntimeError, match="GetNodesGlobal") as e:
        casgrid.read_pyvista_mesh(path)
    assert str(e.value.__cause__) == f"{path} is a solution data file: read it with its case file"
    assert capfd.readouterr().err == (f"The file {path} is not a CFF Fluent file.\n"
                                      "Unable to open HDF group (GetDimension).\n")


def test_a_directory_and_a_bytes_path_give_oserrors_with_the_filename(tmp_path):
    with pytest.raises(RuntimeError) as e:
        casgrid.read_mesh_data(tmp_path)
    assert type(e.value.__cause__) is IsADirectoryError
    assert (e.value.__cause__.errno, e.value.__cause__.filename) == (errno.EISDIR, str(tmp_path))
    missing = os.fsencode(tmp_path / "absent.msh.h5")
    with pytest.raises(RuntimeError) as e:
        casgrid.read_mesh_data(missing)
    assert type(e.value.__cause__) is FileNotFoundError and e.value.__cause__.filename == missing


def test_an_unreadable_file_gives_permission_error(tmp_path):
    # Root reads any file: the read runs in a process without its privileges.
    path = tmp_path / "locked.cas.h5"
    points, cells = hex_block(1, 1, 1)
    write_mesh(str(path), points, cells)
    path.chmod(0)
    script = (
        "import os, sys, threading, numpy, casgrid\n"
        "if os.geteuid() == 0: os.seteuid(65534)\n"
        "try:\n    casgrid.read_mesh_data(sys.argv[1])\n"
        "except RuntimeError as e:\n"
        "    c = e.__cause__\n    print(type(c).__name__, c.errno, c.filename, str(e), file=sys.__stderr__)\n"
    )
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=60)
    assert run.stderr.splitlines()[-1] == (
        f"PermissionError {errno.EACCES} {path} Unable to open HDF group (GetNodesGlobal).")


def test_a_failure_inside_a_mesh_has_no_cause(tmp_path):
    path = str(tmp_path / "counts.cas.h5")
    write_skeleton(path)
    with h5py.File(path, "r+") as f:
        del f["meshes/1"].attrs["nodeCount"]
    with pytest.raises(RuntimeError, match="GetNodesGlobal") as e:
        casgrid.read_mesh_data(path)
    assert e.value.__cause__ is None


def test_file_without_settings_is_read_in_full(tmp_path, capfd):
    path = str(tmp_path / "nosettings.cas.h5")
    points, cells = hex_block(1, 1, 1)
    write_mesh(path, points, cells, settings=False)
    mesh = casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == f"The file {path} is not a CFF Fluent file.\n"
    assert out == progress(path)
    assert mesh["cell_types"].tolist() == [12]


def test_mesh_without_dimension_attribute_reads_on(tmp_path, capfd):
    path = str(tmp_path / "nodim.cas.h5")
    write_skeleton(path, with_dimension=False, complete=True)
    mesh = casgrid.read_mesh_data(path)
    out, err = capfd.readouterr()
    assert err == "Unable to open HDF attribute (GetDimension).\n"
    assert out == progress(path)
    assert mesh["points"].shape == (0, 3)


NEUTRAL_NAMES = ["mesh", "mesh.h5", "mesh..h5", "run.old/mesh.h5", "mesh.cas"]


@pytest.mark.parametrize("name, kind", [
    *[(name, kind) for name in NEUTRAL_NAMES for kind in ("cas", "msh")],
    ("MESH.CAS.H5", "cas"), ("Mesh.Msh.H5", "msh"),
])
@pytest.mark.parametrize("dimension", [2, 3])
def test_file_kind_from_any_name(tmp_path, capfd, name, kind, dimension):
    # The two kinds differ where it matters: coordinate datasets named by
    # zone id or by position, and in 2D mesh files the sides of the faces.
    assert "." not in str(tmp_path)
    points, cells = quad_grid(3, 2) if dimension == 2 else hex_block(2, 1, 1)
    named = tmp_path / f"named.{kind}.h5"
    write_mesh(str(named), points, cells)
    path = tmp_path / name
    path.parent.mkdir(exist_ok=True)
    shutil.copy(named, path)
    expected = casgrid.read_mesh_data(named)
    mesh = casgrid.read_mesh_data(path)
    assert capfd.readouterr().err == ""
    for key in expected:
        np.testing.assert_array_equal(mesh[key], expected[key])


@pytest.mark.parametrize("sample", ["simple-duct.msh.h5", "nozzle-2D-WB.cas.h5", "elbow_param.cas.h5"])
def test_real_files_under_other_names(tmp_path, real_sample, sample):
    path = real_sample(sample)
    expected = casgrid.read_mesh_data(path)
    for name in ("mesh.h5", "mesh"):
        (tmp_path / name).symlink_to(path)
        mesh = casgrid.read_mesh_data(tmp_path / name)
        for key in expected:
            np.testing.assert_array_equal(mesh[key], expected[key])


def test_empty_mesh_shapes(tmp_path):
    path = str(tmp_path / "empty.cas.h5")
    write_skeleton(path, complete=True)
    mesh = casgrid.read_mesh_data(path)
    assert mesh["points"].shape == (0, 3) and mesh["points"].dtype == np.float64
    for key in ("cells", "cell_types", "cell_zones"):
        assert mesh[key].shape == (0,) and mesh[key].dtype == np.int32


@pytest.mark.parametrize("call, error", [
    (lambda: casgrid.read_mesh_data(12), TypeError),
    (lambda: casgrid.read_mesh_data(), TypeError),
    (lambda: casgrid.read_mesh_data("a.cas.h5", "b.cas.h5"), TypeError),
    (lambda: casgrid.read_mesh_data(path="a.cas.h5"), TypeError),
    (lambda: casgrid.read_pyvista_mesh(None), TypeError),
    (lambda: casgrid.read_pyvista_mesh(path="a.cas.h5"), TypeError),
    (lambda: casgrid.read_mesh_data("a\0.cas.h5"), ValueError),
    (lambda: casgrid.read_mesh_data(b"a\0.cas.h5"), ValueError),
    (lambda: casgrid.read_pyvista_mesh(pathlib.Path("a\0.cas.h5")), ValueError),
])
def test_wrong_arguments_raise_and_touch_nothing(call, error, capfd):
    with pytest.raises(error):
        call()
    assert capfd.readouterr() == ("", "")


def test_a_nul_byte_does_not_cut_the_path_short(tmp_path, hexes):
    # Cut at the NUL, the path would name the existing file.
    with pytest.raises(ValueError, match="embedded null byte"):
        casgrid.read_mesh_data(hexes + "\0.old")


def test_path_forms_read_alike(hexes, capfd):
    forms = [hexes, os.fsencode(hexes), bytearray(os.fsencode(hexes)), pathlib.Path(hexes)]
    meshes = [casgrid.read_mesh_data(form) for form in forms]
    assert capfd.readouterr().out == progress(hexes) * len(forms)
    for mesh in meshes[1:]:
        for key in mesh:
            np.testing.assert_array_equal(mesh[key], meshes[0][key])
    grid = casgrid.read_pyvista_mesh(pathlib.Path(hexes))
    assert grid.n_cells == 8


def test_progress_and_diagnostics_go_through_sys_streams(tmp_path, capfd):
    path = str(tmp_path / "nosettings.cas.h5")
    points, cells = hex_block(1, 1, 1)
    write_mesh(path, points, cells, settings=False)
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        casgrid.read_mesh_data(path)
    assert out.getvalue() == progress(path)
    assert err.getvalue() == f"The file {path} is not a CFF Fluent file.\n"
    assert capfd.readouterr() == ("", "")


def test_no_streams_at_all(hexes, monkeypatch, capfd):
    monkeypatch.setattr(sys, "stdout", None)
    monkeypatch.setattr(sys, "stderr", None)
    mesh = casgrid.read_mesh_data(hexes)
    monkeypatch.undo()
    assert mesh["cell_types"].tolist() == [12] * 8
    assert capfd.readouterr() == ("", "")


def test_a_failing_stream_fails_the_read(hexes):
    class Broken:
        def write(self, text):
            if text.startswith("Reading nodes"):
                raise OSError(errno.ENOSPC, "No space left on device")
            return len(text)

    with contextlib.redirect_stdout(Broken()), pytest.raises(OSError, match="No space left"):
        casgrid.read_mesh_data(hexes)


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
    gc.collect()  # what earlier tests left for the collector closes its files now, not during the loop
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
    assert capfd.readouterr().err == "Unable to read HDF attribute (GetDimension).\n"


@pytest.mark.skipif(shutil.which("nm") is None, reason="no nm")
def test_the_module_exports_its_entry_point_alone():
    symbols = subprocess.run(["nm", "-D", "--defined-only", casgrid._casgrid.__file__],
                             capture_output=True, text=True, check=True).stdout.split()
    assert symbols[1::3] == ["T"] and symbols[2::3] == ["PyInit__casgrid"], symbols[:30]
