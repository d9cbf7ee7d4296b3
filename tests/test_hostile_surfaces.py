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
