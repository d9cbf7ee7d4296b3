"""The reports on hostile meshes and inputs: adapted meshes and interfaces
(parents counted once, by their kids), faces beside no cell, zones named
twice or shared, zero weights and fields that do not reach a zone, time
weights of any span, derived quantities on faces of no area. Each case
against what the writer wrote."""

from __future__ import annotations

import warnings

import numpy as np
import pytest

import casgrid
from casgrid import reports
from tests.support import meshes
from tests.support.cffadapt import Refinement, stacked_blocks, write_interface_mesh
from tests.support.cffdata import write_data
from tests.support.cffwriter import write_mesh

xr = pytest.importorskip("xarray")


@pytest.fixture(scope="module")
def adapted(tmp_path_factory):
    """A 3 x 2 x 2 m box of 1 m cubes, two of them split into eight, with
    SV_T = 300 + the cell's x and SV_FLUX = 1 kg/s on every face."""
    tmp = tmp_path_factory.mktemp("adapted")
    r = Refinement(*meshes.hex_block(3, 2, 2))
    r.split(0)
    r.split(5)
    truth = r.write(tmp / "box.cas.h5")
    centroids = casgrid.read_geometry(truth.path)["cell_centroid"]
    data = write_data(tmp / "box.dat.h5", truth, cells={"SV_T": 300 + centroids[:, 0]},
                      faces={"SV_FLUX": np.ones(truth.n_faces)})
    return truth, data


def _open(data, group, case=None):
    return xr.open_dataset(data.path, engine="casgrid", group=group, case=case)


def test_adapted_mesh_counts_its_leaves(adapted):
    truth, data = adapted
    cells, faces = _open(data, "cells"), _open(data, "faces")
    assert float(cells.casgrid.report("volume")) == pytest.approx(12.0, rel=1e-12)
    assert float(faces.casgrid.report("area")) == pytest.approx(32.0, rel=1e-12)
    # the volume-weighted mean of x + 300 over the box is its centre's
    assert float(cells.casgrid.report("volume-weighted-average", "SV_T")) == pytest.approx(301.5, rel=1e-12)
    # every boundary face of the leaves, each once: 1 kg/s a face
    leaves = casgrid.read_geometry(truth.path)
    walls = [z for z in casgrid.read_zones(truth.path)["face_zones"] if z["kind"] != "interior"]
    count = sum(int(leaves["face_active"][z["first"] - 1:z["last"]].sum()) for z in walls)
    assert float(faces.casgrid.report("mass-flow-rate")) == count


def test_faces_beside_no_cell_take_no_cell(adapted):
    """A parent face's c0 is -1: a field read from the cells beside the
    faces must give NaN there, never the last cell's value."""
    truth, data = adapted
    faces = _open(data, "faces")
    geometry = casgrid.read_geometry(truth.path)
    parents = [z for z in casgrid.read_zones(truth.path)["face_zones"]
               if not geometry["face_active"][z["first"] - 1:z["last"]].any()]
    assert parents, "the box has zones of parent faces alone"
    zone = parents[0]["name"]
    with pytest.warns(reports.ZeroWeightWarning, match="has no value on"):
        value = faces.casgrid.report("facet-average", "SV_T", zones=zone)
    assert np.isnan(float(value))


def test_zones_by_name_id_and_key(case_file, tmp_path):
    points, cells = meshes.hex_block(2, 1, 1)
    mesh = write_mesh(tmp_path / "twice.cas.h5", points, cells, boundary_zones=[5, 6, 7],
                      zone_names={5: "outlet", 6: "outlet", 7: "wall"})
    data = write_data(tmp_path / "twice.dat.h5", mesh, faces={"SV_FLUX": np.ones(mesh.n_faces)})
    faces = _open(data, "faces")
    zones = {z["id"]: z for z in casgrid.read_zones(mesh.path)["face_zones"]}
    size = {i: zones[i]["last"] - zones[i]["first"] + 1 for i in (5, 6, 7)}
    report = faces.casgrid.report
    for given, expected in [("outlet:5", size[5]), (6, size[6]), (["outlet:5", "outlet:5", 5], size[5]),
                            (["wall"] * 1000, size[7]), (["outlet:5", "outlet:6"], size[5] + size[6])]:
        assert float(report("mass-flow-rate", zones=given)) == expected, given
    for given, error, message in [("outlet", ValueError, "2 face zones are named 'outlet': give one of outlet:5, "
                                   "outlet:6"), ("outlet:7", ValueError, "has no zone 'outlet:7'"),
                                  (99, ValueError, "has no face zone 99"), (2.5, TypeError, "not float")]:
        with pytest.raises(error, match=message):
            report("area", zones=given)
    table = report("mass-flow-rate", zones=["outlet:5", "wall", "outlet:6"], net=True)
    assert list(table.zone.values) == ["outlet:5", "wall", "outlet:6", "net"]
    assert table.values.tolist() == [size[5], size[7], size[6], size[5] + size[6] + size[7]]
    # the default names each zone once, by its key where the name is shared
    assert faces.casgrid.default_zones() == ["outlet:5", "outlet:6", "wall"]


def test_interface_parents_left_out_of_the_default(tmp_path):
    truth = write_interface_mesh(tmp_path / "nci.cas.h5", stacked_blocks("hex", [(1, 1, 1), (2, 1, 1)]))
    data = write_data(tmp_path / "nci.dat.h5", truth, faces={"SV_FLUX": np.zeros(truth.n_faces)})
    faces = _open(data, "faces")
    kinds = {z["name"]: z["kind"] for z in casgrid.read_zones(truth.path)["face_zones"]}
    assert [kinds[k] for k in faces.casgrid.default_zones()] == ["wall"]
    # two unit cubes stacked: 10 m^2 of walls, the interface's 2 m^2 of
    # parents out
    assert float(faces.casgrid.report("area")) == pytest.approx(10.0, rel=1e-12)
    assert faces.casgrid.report("area").attrs["zones"] == "faces-5"


@pytest.mark.parametrize("report, field, fields, message", [
    ("mass-weighted-average", "SV_T", {"SV_FLUX": 0.0}, "the mass flow through the faces"),
    ("uniformity-index-mass-weighted", "SV_T", {"SV_FLUX": 0.0}, "the mass flow through the faces"),
    ("uniformity-index-area-weighted", "SV_T", {"SV_T": 0.0}, "the weighted average of the field"),
    ("area-weighted-average", "SV_T", {"SV_T": np.nan}, "the field 'SV_T' on a has no value on"),
])
def test_zero_weights_warn(case_file, tmp_path, report, field, fields, message):
    import h5py  # noqa: F401

    from tests.support.cffwriter import build_mesh

    points, cells = meshes.hex_block(2, 1, 1)
    mesh = build_mesh(points, cells, kind="cas", boundary_zones=[5, 6, 7], zone_names={5: "a", 6: "b", 7: "c"})
    mesh.write(tmp_path / "box.cas.h5")
    values = {"SV_T": np.full(mesh.n_faces, 300.0), "SV_FLUX": np.ones(mesh.n_faces)}
    values.update({k: np.full(mesh.n_faces, v) for k, v in fields.items()})
    data = write_data(tmp_path / "box.dat.h5", mesh, faces=values)
    faces = _open(data, "faces", case=tmp_path / "box.cas.h5")
    with pytest.warns(reports.ZeroWeightWarning, match=message):
        assert np.isnan(float(faces.casgrid.report(report, field, zones="a")))


def test_zero_weights_on_arrays():
    empty = np.zeros(0)
    for call in (lambda: reports.surface_report("area-weighted-average", empty, area=empty),
                 lambda: reports.volume_report("mass-weighted-average", np.ones(2), volume=np.ones(2),
                                               density=np.zeros(2)),
                 lambda: reports.surface_report("facet-average", empty, area=empty)):
        with pytest.warns(reports.ZeroWeightWarning, match="is zero: the report is NaN"):
            assert np.isnan(call())
    # a weight that is not zero warns of nothing
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert reports.surface_report("area-weighted-average", np.ones(2), area=np.ones(2)) == 1


@pytest.mark.parametrize("times, expected, unit", [
    ([0.0, 0.1, 0.4], [0.05, 0.2, 0.15], "s"),
    ([-1e308, 1e308], [0.5, 0.5], "1"),
    ([0.0, 5e-324], [0.5, 0.5], "1"),
    ([1e300, 2e300, 4e300], [0.5e300, 1.5e300, 1e300], "s"),
    ([0.0, 0.0], [1.0, 1.0], "1"),
])
def test_time_weights_of_any_span(times, expected, unit):
    weights, found = reports._time_weights(times)
    np.testing.assert_allclose(weights, expected, rtol=1e-12)
    assert found == unit and np.all(np.isfinite(weights)) and np.all(weights > 0) and weights.sum() > 0
    np.testing.assert_array_equal(reports.time_weights(times), weights)


def test_derived_on_faces_of_no_area():
    from casgrid import derived

    shear = np.array([[1.0, 0, 0], [2.0, 0, 0]])
    with pytest.warns(RuntimeWarning, match="1 of the 2 faces have no area: wall_shear_stress is NaN there"):
        stress = derived.face_quantity("wall_shear_stress", {"SV_WALL_SHEAR": shear}.get, np.array([2.0, 0.0]))
    np.testing.assert_array_equal(stress[0], [0.5, 0, 0])
    assert np.all(np.isnan(stress[1]))
    on_wall = derived.face_quantity("shear_stress_on_wall", {"SV_WALL_SHEAR": shear}.get, np.array([2.0, 4.0]))
    np.testing.assert_array_equal(on_wall, [[-0.5, 0, 0], [-0.5, 0, 0]])
