"""The public names: one exception base, private names kept private, every
read but the mesh's two silent unless asked, and every public name's
docstring in numpydoc form with an example."""

import inspect
import sys

import numpy as np
import pytest

import casgrid
import casgrid.examples
import casgrid.series


def test_the_errors_casgrid_documents_derive_from_one_base(tmp_path, run):
    not_hdf5 = tmp_path / "a.cas.h5"
    not_hdf5.write_bytes(b"no HDF5 here")
    missing = tmp_path / "missing.cas.h5"
    orphan = tmp_path / "orphan.dat.h5"
    import shutil
    shutil.copyfile(run.steps[0].path, orphan)   # its case is not beside it
    case, data = run.case.path, run.steps[0].path
    cases = [
        (lambda: casgrid.read_mesh_data(not_hdf5), casgrid.ReadError, RuntimeError),
        (lambda: casgrid.read_pyvista_multiblock(missing), casgrid.ReadError, RuntimeError),
        (lambda: casgrid.read_cell_data(not_hdf5), casgrid.ReadError, RuntimeError),
        (lambda: casgrid.series.case_of(orphan), casgrid.CaseNotFoundError, FileNotFoundError),
        (lambda: casgrid.read_pyvista_multiblock(case, zones="nowhere"), casgrid.UnknownNameError, ValueError),
        (lambda: casgrid.read_face_data(case, data, ["SV_NONE"]), casgrid.UnknownNameError, ValueError),
        (lambda: casgrid.read_pyvista_multiblock(case, data=data, fields="SV_NONE"), casgrid.UnknownNameError,
         ValueError),
        (lambda: casgrid.read_geometry(case, units="furlong"), casgrid.UnknownNameError, ValueError),
        (lambda: casgrid.read_pyvista_multiblock(case, data=data, derived="vorticity"), casgrid.UnknownNameError,
         ValueError),
    ]
    for read, kind, builtin in cases:
        with pytest.raises(kind) as raised:
            read()
        assert isinstance(raised.value, casgrid.CasgridError) and isinstance(raised.value, builtin)
    # the message and the cause are the reader's own
    with pytest.raises(casgrid.ReadError, match=r"^Unable to open HDF group \(GetNodesGlobal\)\.$") as raised:
        casgrid.read_mesh_data(missing)
    assert isinstance(raised.value.__cause__, FileNotFoundError)
    assert issubclass(casgrid.FileChangedError, casgrid.ReadError)
    # arguments casgrid refuses stay Python's own errors
    with pytest.raises(TypeError):
        casgrid.read_mesh_data(3.5)


def test_private_names_are_not_exported():
    assert not [name for name in dir(casgrid) if name.startswith("_") and not name.startswith("__")
                and name not in ("_casgrid", "_blocks", "_progress", "_reads", "_renamed", "_zones", "_LAZY",
                                 "_SUBMODULES")]
    assert callable(casgrid._casgrid._chunk_reads) and callable(casgrid._casgrid._unfiltered_reads)


def quiet_reads(case, data):
    import pyvista as pv
    import xarray as xr

    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    plan = casgrid.partition(case, 2)
    return {
        "multiblock": lambda: casgrid.read_pyvista_multiblock(case, data=data, point_data=True,
                                                              derived="wall_shear_stress"),
        "part": lambda: casgrid.read_partition(case, plan, 1, data=data),
        "geometry": lambda: casgrid.read_geometry(case),
        "zones": lambda: casgrid.read_zones(case),
        "fields": lambda: (casgrid.read_cell_data(case, data), casgrid.read_face_data(case, data)),
        "reader": lambda: pv.read(data),
        "engine": lambda: xr.open_dataset(data, engine="casgrid", group="faces", geometry=True).load(),
        "report": lambda: xr.open_dataset(data, engine="casgrid", group="faces").casgrid.report(
            "area-weighted-average", "SV_P", zones="outlet").values,
        "series": lambda: casgrid.open_series(case, group="cells").load(),
    }


def test_every_read_but_the_mesh_reads_is_silent_by_default(run, capfd):
    case, data = str(run.case.path), str(run.steps[0].path)
    for name, read in quiet_reads(case, data).items():
        read()
        out, err = capfd.readouterr()
        assert (name, out, err) == (name, "", "")
    casgrid.read_mesh_data(case)
    lines = capfd.readouterr().out.splitlines()
    assert lines[:2] == [f"Opening {case}", f"Reading {case}..."] and len(lines) == 15


@pytest.mark.parametrize("tqdm", [True, False])
def test_progress_true_shows_a_bar_or_the_lines(run, capfd, monkeypatch, tqdm):
    case = str(run.case.path)
    casgrid.read_mesh_data(case)
    lines = capfd.readouterr().out
    if not tqdm:
        monkeypatch.setitem(sys.modules, "tqdm.auto", None)   # as where tqdm is not installed
    blocks = casgrid.read_pyvista_multiblock(case, progress=True)
    plan = casgrid.partition(case, 2)
    casgrid.read_partition(case, plan, 0, progress=True)
    out, err = capfd.readouterr()
    if tqdm:
        assert out == "" and "read_pyvista_multiblock" in err and "part 0" in err
    else:
        assert out == lines.replace(case, case) + lines.replace(case, casgrid.partition(case, 1).path) and err == ""
    assert blocks["cell_zones"].n_blocks == 2
    with pytest.raises(TypeError, match="progress"):
        casgrid.read_pyvista_multiblock(case, progress="yes")


def public_names():
    """casgrid's names and those the API pages document (docs/api/index.rst)."""
    import importlib
    import re

    from tests.support import ROOT

    listed = re.findall(r"^   ([a-z_]+\.)?([A-Za-z_]+)$", (ROOT / "docs/api/index.rst").read_text(), re.M)
    names = {f"casgrid.{n}": getattr(casgrid, n) for n in casgrid.__all__}
    for module, name in listed:
        owner = importlib.import_module(f"casgrid.{module}".rstrip(".")) if module else casgrid
        names[f"casgrid.{module}{name}"] = getattr(owner, name)
    return sorted(names.items())


@pytest.mark.parametrize("name, value", public_names(), ids=[n for n, _ in public_names()])
def test_every_public_name_has_a_numpydoc_docstring_with_an_example(name, value):
    doc = inspect.getdoc(value) or ""
    sections = [s for s in ("Parameters", "Returns", "Examples") if f"\n{s}\n{'-' * len(s)}\n" in f"\n{doc}\n"]
    takes = [p for p in _parameters(value) if p != "self"]
    if isinstance(value, type) and issubclass(value, BaseException):
        wanted = ["Examples"]     # raised, never called
    elif isinstance(value, type):
        wanted = (["Parameters"] if takes else []) + ["Examples"]
    else:
        wanted = (["Parameters"] if takes else []) + ["Returns", "Examples"]
    assert [s for s in wanted if s not in sections] == []


def _parameters(value):
    try:
        return list(inspect.signature(value).parameters)
    except (TypeError, ValueError):
        return ["?"]


def test_the_docstrings_examples_run(monkeypatch):
    """The Examples of the public names run as doctests (on the sample data)."""
    import doctest

    from tests.support import SAMPLES

    if not (SAMPLES / "mixing_elbow.dat.h5").exists():
        pytest.skip("the real mixing elbow is not here")
    monkeypatch.setenv("CASGRID_DATA", str(SAMPLES))
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner(optionflags=doctest.ELLIPSIS
                                                                   | doctest.NORMALIZE_WHITESPACE)
    ran, report = 0, []
    for name, value in public_names():
        for test in finder.find(value, name, globs={"np": np, "os": __import__("os")}):
            if test.examples:
                ran += 1
                runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
    assert ran
