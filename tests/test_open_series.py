"""casgrid.open_series: a case's data files as one lazy Dataset in
flow-time order, their time-average weights, time_mean and reports per step,
on the writer's transient run (its files named out of flow-time order)."""

from __future__ import annotations

import warnings

import numpy as np
import pytest

import casgrid
from casgrid.reports import time_weights

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")


def test_time_weights():
    np.testing.assert_allclose(time_weights([0.0, 0.1, 0.4]), [0.05, 0.2, 0.15])
    for untimed in ([0.2, 0.1], [None, 0.1], [float("nan"), 1.0], [1.0, 1.0], [3.0]):
        np.testing.assert_array_equal(time_weights(untimed), np.ones(len(untimed)))


def test_series_in_flow_time_order_and_its_time_mean(run):
    ds = casgrid.open_series(run.case.path)
    times = [d.flow_time for d in run.steps]
    np.testing.assert_allclose(ds.time.values, times)
    # the axis a CF tool finds by its attributes
    assert (ds.time.attrs["standard_name"], ds.time.attrs["axis"], ds.time.attrs["units"]) == ("time", "T", "s")
    np.testing.assert_array_equal(ds.time_step.values, [d.time_step for d in run.steps])
    assert ds.SV_T.chunks is not None and ds.SV_T.attrs["units"] == "K"
    assert ds.time_weight.attrs["units"] == "s"
    # a hand-weighted loop over the steps, each read on its own
    w = np.zeros(len(times))
    for i in range(len(times) - 1):
        w[i] += (times[i + 1] - times[i]) / 2
        w[i + 1] += (times[i + 1] - times[i]) / 2
    loop = sum(wi * casgrid.read_cell_data(run.case.path, d.path)["SV_T"] for wi, d in zip(w, run.steps)) / w.sum()
    np.testing.assert_allclose(ds.casgrid.time_mean("SV_T").values, loop, rtol=1e-14)
    assert ds.casgrid.time_mean().SV_P.shape == ds.SV_P.shape[1:]


def test_reports_per_step(run):
    faces = casgrid.open_series(run.case.path, group="faces")
    flow = faces.casgrid.report("mass-flow-rate", zones="outlet")
    assert flow.dims == ("time",) and flow.chunks is not None
    for value, d in zip(flow.values, run.steps):
        expected = casgrid.read_face_data(run.case.path, d.path)["SV_FLUX"]
        outlet = [z for z in casgrid.read_zones(run.case.path)["face_zones"] if z["name"] == "outlet"][0]
        assert value == pytest.approx(expected[outlet["first"] - 1:outlet["last"]].sum(), rel=1e-12)
    # SV_T is a cell field alone: each outlet face takes its cell's value
    cells = casgrid.open_series(run.case.path, group="cells")
    mean = faces.casgrid.report("facet-maximum", "SV_T", zones="outlet").values
    assert np.all(mean <= cells.SV_T.max("cell").values) and np.all(np.diff(mean) > 0)
    volume = cells.casgrid.report("volume", zones=["left", "right"])
    np.testing.assert_allclose(volume.values, 1.0 * 0.5 * 0.5)


def test_out_of_order_series_warns(run):
    files = sorted(str(d.path) for d in run.steps)
    ds = xr.open_mfdataset(files, engine="casgrid", case=run.case.path, combine="nested", concat_dim="time",
                           coords=["time_step"], compat="override")
    with pytest.warns(UserWarning, match="not in flow-time order"):
        ds.casgrid.report("volume", zones="left")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.sortby("time").casgrid.report("volume", zones="left")
