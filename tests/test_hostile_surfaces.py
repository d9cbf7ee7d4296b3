"""Hostile and careless input to the library's surfaces: the series' order,
the reader's arguments, the lazy arrays' indices and the field table's
names each end in a right answer or an error naming the value."""

from __future__ import annotations

import contextlib
import io
import math

import numpy as np
import pytest

import casgrid
from casgrid import fields, series
from tests.support.cffdata import write_data
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """A case and five data files, one of them without a usable flow time."""
    folder = tmp_path_factory.mktemp("hostile")
    case = write_mesh(folder / "run.cas.h5", *hex_block(4, 2, 2))
    times = {"a": 0.3, "b": math.nan, "c": 0.2, "d": 0.4, "e": 0.5}
    for k, (name, t) in enumerate(times.items()):
        write_data(folder / f"{name}.dat.h5", case, cells={"SV_T": np.full(case.n_cells, float(k))},
                   flow_time=t, time_step=k)
    return case, times


def test_a_series_orders_by_a_total_key(run):
    case, times = run
    steps = series.find_series(case.path)
    assert [s.path.stem for s in steps] == ["c.dat", "a.dat", "d.dat", "e.dat", "b.dat"]
    # the same whatever order the files are given in
    again = series.find_series(case.path, data=[s.path for s in reversed(steps)])
    assert [s.path for s in again] == [s.path for s in steps]


@pytest.mark.parametrize("point, error", [
    (True, TypeError), (1.5, TypeError), ("1", TypeError), (None, TypeError),
    (5, IndexError), (-1, IndexError),
])
def test_loose_time_points_are_refused(run, point, error):
    case, _ = run
    with contextlib.redirect_stdout(io.StringIO()):
        reader = casgrid.CaseReader(str(case.path))
        with pytest.raises(error, match=repr(point) if error is TypeError else str(point)):
            reader.set_active_time_point(point)
        reader.set_active_time_point(np.int64(1))
        assert reader.active_time_point == 1


@pytest.mark.parametrize("name, error, match", [
    (None, TypeError, "a field name is a str, not NoneType"),
    (b"SV_T", TypeError, "not bytes"),
    ("garbage/SV_T", KeyError, 'only "phase-<n>/" prefixes'),
    ("phase-x/SV_T", KeyError, "phase-<n>"),
    ("x" * 10_000_000, KeyError, r"\.\.\. \(10000002 characters\)"),
])
def test_field_info_refuses_loose_names(name, error, match):
    with pytest.raises(error, match=match) as raised:
        fields.field_info(name)
    assert len(str(raised.value)) < 2000
    assert fields.field_info("phase-2/SV_T") is fields.field_info("SV_T")


@pytest.mark.parametrize("index", [-17, 16, [0, 16], [-17]])
def test_a_lazy_index_out_of_range_raises_before_reading(run, index):
    xr = pytest.importorskip("xarray")
    case, _ = run
    ds = xr.open_dataset(case.path.parent / "a.dat.h5", engine="casgrid")
    with pytest.raises(IndexError, match="out of bounds"):
        ds.SV_T[index].values
    assert ds.SV_T[-16].values == ds.SV_T[0].values == 0.0


@pytest.mark.parametrize("stored, shown", [
    (b"", None), (b"  ", None), (b"\xff\xfem", "\\xff\\xfem"), (b"mm", "mm"),
])
def test_one_rule_for_the_units_attribute(tmp_path, stored, shown):
    import h5py

    truth = write_mesh(tmp_path / "u.msh.h5", *hex_block(2, 1, 1))
    with h5py.File(truth.path, "r+") as f:
        f["meshes/1"].attrs["units"] = np.bytes_(stored)
    zones = casgrid.read_zones(truth.path)
    assert zones["units"] == shown
    unit = shown or "m"      # a file without a usable unit holds metres
    blocks = casgrid.read_pyvista_multiblock(truth.path)
    for kind in ("cell_zones", "face_zones"):
        for block in blocks[kind]:
            assert block.field_data["length_unit"][0] == unit
    with contextlib.redirect_stdout(io.StringIO()):
        assert casgrid.CaseReader(str(truth.path)).length_unit == unit


def test_loose_zones_and_paths(run, tmp_path, monkeypatch):
    from casgrid.pvreader import zone_arguments

    case, _ = run
    with contextlib.redirect_stdout(io.StringIO()):
        reader = casgrid.CaseReader(str(case.path))
    for zones in (b"\x05\x0a", bytearray(b"\x05")):
        with pytest.raises(TypeError, match="not " + type(zones).__name__):
            reader.zones = zones
    # only ASCII digits are ids on the command line
    assert zone_arguments(["12", "wall", "\u0663", "\u00b2"]) == [12, "wall", "\u0663", "\u00b2"]
    # a reader made on a relative path keeps reading that file after a chdir
    monkeypatch.chdir(case.path.parent)
    with contextlib.redirect_stdout(io.StringIO()):
        relative = casgrid.CaseReader("run.cas.h5")
        monkeypatch.chdir(tmp_path)
        assert relative.number_time_points == 5
    # data files as bytes, as paths are taken elsewhere
    steps = series.find_series(case.path, data=[bytes(case.path.parent / "a.dat.h5")])
    assert [s.path.name for s in steps] == ["a.dat.h5"]


def test_a_case_that_is_a_fifo_is_not_a_regular_file(run, tmp_path):
    import os

    case, _ = run
    data = tmp_path / "a.dat.h5"
    data.symlink_to(case.path.parent / "a.dat.h5")
    os.mkfifo(tmp_path / "run.cas.h5")
    with pytest.raises(series.CaseNotFoundError, match="beside it but not a regular file"):
        series.case_of(data)
    # handed to the reader itself, as pv.get_reader does
    import pyvista as pv

    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    fifo = tmp_path / "run.cas.h5"
    for open_it in (casgrid.CaseReader, pv.get_reader):
        with pytest.raises(RuntimeError, match=f"The file {fifo} is not a regular file"):
            open_it(str(fifo))


def test_threaded_reads_give_back_the_stream_they_replaced(run):
    import sys
    import threading

    case, _ = run
    before = sys.stdout
    readers = []
    with contextlib.redirect_stdout(io.StringIO()):
        readers = [casgrid.CaseReader(str(case.path)) for _ in range(4)]
    stream = sys.stdout
    errors = []

    def read(reader, k):
        try:
            for point in range(3):
                reader.set_active_time_point((point + k) % 5)
                reader.read()
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=read, args=(r, k)) for k, r in enumerate(readers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    assert sys.stdout is stream is before


def test_the_accessor_names_zones_that_share_a_name_by_their_keys(tmp_path):
    xr = pytest.importorskip("xarray")
    import casgrid.xarray_backend  # noqa: F401  (the accessor)
    from tests.support.zoned import INLET, OUTLET, WALL, by_axis

    case = write_mesh(tmp_path / "twice.cas.h5", *hex_block(2, 2, 1), boundary_zones=by_axis(0),
                      zone_names={INLET: "wall", OUTLET: "wall", WALL: "sides", 2: "sides"})
    data = write_data(tmp_path / "twice.dat.h5", case, faces={"SV_P": np.arange(case.n_faces, dtype=float)})
    ds = xr.open_dataset(data.path, engine="casgrid", group="faces")
    with pytest.raises(ValueError, match=r"2 face zones are named 'wall': give one of wall:5, wall:6"):
        ds.casgrid.zone("wall")
    for zone in (INLET, OUTLET):
        part = ds.casgrid.zone(f"wall:{zone}")
        assert (part.face_zone == zone).all() and part.sizes["face"] == (case.face_zones == zone).sum()
    assert (ds.casgrid.zone("sides").face_zone == WALL).all()   # the cell zone "sides" is no face zone
    with pytest.raises(TypeError, match="not bytes"):
        ds.casgrid.zone(b"wall")
