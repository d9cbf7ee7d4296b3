"""The solver's reports (casgrid.reports), the SI geometry and the units of
the xarray engine, checked on the real mixing elbow against what the flow
itself must satisfy, and the definitions on faces and cells known by hand."""

from __future__ import annotations

import contextlib
import io

import numpy as np
import pytest

import casgrid
from casgrid import reports

xr = pytest.importorskip("xarray")


@pytest.fixture(scope="module")
def elbow(real_sample):
    case, data = real_sample("mixing_elbow.cas.h5"), real_sample("mixing_elbow.dat.h5")
    faces = xr.open_dataset(data, engine="casgrid", group="faces", geometry=True)
    cells = xr.open_dataset(data, engine="casgrid", group="cells", geometry=True)
    return case, faces, cells


def test_definitions_by_hand():
    phi, area, flow = np.array([1.0, 3.0]), np.array([1.0, 3.0]), np.array([-2.0, 6.0])
    expected = {"area": 4, "integral": 10, "area-weighted-average": 2.5, "flow-rate": 16, "mass-flow-rate": 4,
                "mass-weighted-average": 20 / 8, "sum": 4, "facet-average": 2, "facet-minimum": 1,
                "facet-maximum": 3, "standard-deviation": np.sqrt((1.5 ** 2 + 3 * 0.5 ** 2) / 4),
                "uniformity-index-area-weighted": 1 - (1.5 + 3 * 0.5) / (2 * 2.5 * 4),
                "uniformity-index-mass-weighted": 1 - (2 * 1.5 + 6 * 0.5) / (2 * 2.5 * 8)}
    assert set(expected) == set(reports.SURFACE_REPORTS)
    for name, value in expected.items():
        assert reports.surface_report(name, phi, area=area, mass_flow=flow) == pytest.approx(value), name
    volume, density = np.array([2.0, 2.0]), np.array([1.0, 3.0])
    expected = {"volume": 4, "volume-integral": 8, "volume-weighted-average": 2, "mass-integral": 20,
                "mass-weighted-average": 20 / 8, "sum": 4, "minimum": 1, "maximum": 3}
    assert set(expected) == set(reports.VOLUME_REPORTS)
    for name, value in expected.items():
        assert reports.volume_report(name, phi, volume=volume, density=density) == pytest.approx(value), name
    with pytest.raises(ValueError, match="'volume' is not a report on face zones; they are: area, integral"):
        reports.surface_report("volume", phi, area=area)
    with pytest.raises(ValueError, match="needs the mass flow"):
        reports.surface_report("mass-weighted-average", phi, area=area)


def test_mass_balance_and_bulk_temperature(elbow):
    _, faces, _ = elbow
    outflow = float(faces.casgrid.report("mass-flow-rate", zones="outlet"))
    inflow = float(faces.casgrid.report("mass-flow-rate", zones=["cold-inlet", "hot-inlet"]))
    # the file's own balance: its fluxes close to 4.4e-6 of the inflow
    assert inflow < 0 and abs(outflow + inflow) / -inflow == pytest.approx(4.4e-6, rel=0.05)
    assert outflow == pytest.approx(float(faces.SV_FLUX.isel(face=slice(2436, 2591)).sum()), rel=1e-14)
    # The bulk temperature at the outlet is the adiabatic mixing of the
    # inlets (cp constant); the area-weighted one is not.
    outlet = faces.casgrid.report("mass-weighted-average", "SV_T", zones="outlet")
    mixed = faces.casgrid.report("mass-weighted-average", "SV_T", zones=["cold-inlet", "hot-inlet"])
    assert float(outlet) == pytest.approx(294.507, abs=5e-4)
    assert float(outlet) == pytest.approx(float(mixed), abs=1e-3)
    assert float(faces.casgrid.report("area-weighted-average", "SV_T", zones="outlet")) == pytest.approx(294.350,
                                                                                                          abs=5e-4)
    assert outlet.attrs["units"] == "K" and outlet.name == "mass-weighted-average"
    assert 0.99 < float(faces.casgrid.report("uniformity-index-mass-weighted", "SV_T", zones="outlet")) < 1


def test_areas_and_volumes(elbow):
    case, faces, cells = elbow
    # The outlet is half a circle of radius 0.05 m cut by the symmetry
    # plane, its faces a polygon inside it.
    area = float(faces.casgrid.report("area", zones="outlet"))
    assert 0.985 < area / (np.pi * 0.05 ** 2 / 2) < 1
    # The fluid's volume is what its boundary encloses (divergence theorem
    # over the boundary faces' centroids and area vectors; exact for planar
    # faces, to 6e-7 here, where faces that are not quite planar have
    # centroid . area a little off their triangles' own sums).
    boundary = faces.isel(face=slice(0, 4799))
    enclosed = float((boundary.face_centroid * boundary.face_area).sum()) / 3
    volume = cells.casgrid.report("volume", zones="elbow-fluid")
    assert float(volume) == pytest.approx(enclosed, rel=2e-6) and volume.attrs["units"] == "m^3"
    # On the blocks, with VTK's own sizes
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(case, data=True)
    assert reports.block_report(blocks["face_zones"]["outlet"], "area") == pytest.approx(area, rel=1e-9)
    assert reports.block_report(blocks["face_zones"]["outlet"], "mass-weighted-average", "SV_T") == \
        pytest.approx(float(faces.casgrid.report("mass-weighted-average", "SV_T", zones="outlet")), rel=1e-12)
    geometry = casgrid.read_geometry(case)
    assert reports.block_report(blocks["cell_zones"]["elbow-fluid"], "volume", geometry=geometry) == \
        pytest.approx(float(volume), rel=1e-14)
    # VTK's own volumes of the polyhedra are 2 % off
    assert reports.block_report(blocks["cell_zones"]["elbow-fluid"], "volume") == pytest.approx(float(volume),
                                                                                                rel=0.03)
    mass = cells.casgrid.report("mass-integral", "SV_T")
    assert float(mass) == pytest.approx(1.225 * float((cells.SV_T * cells.cell_volume).sum()), rel=1e-12)


def test_faces_without_values_take_the_cell_beside(elbow):
    case, faces, cells = elbow
    # SV_MU_LAM is a cell field alone: on a face zone every face takes the
    # value of its cell; SV_K has no values on the wall faces' neighbours'
    # side in the face fields of the interior.
    assert float(faces.casgrid.report("facet-average", "SV_MU_LAM", zones="outlet")) == pytest.approx(1.7894e-5)
    interior = faces.casgrid.report("facet-minimum", "SV_T", zones="interior--elbow-fluid")
    assert float(interior) == pytest.approx(float(cells.SV_T.min()), rel=1e-12)
    with pytest.raises(ValueError, match="'outlet' is a zone of faces, and this dataset holds cells"):
        cells.casgrid.report("volume", zones="outlet")
    with pytest.raises(ValueError, match="holds no face field 'SV_NOPE'"):
        faces.casgrid.report("sum", "SV_NOPE", zones="outlet")


def test_units_on_every_variable(elbow, real_sample):
    _, faces, cells = elbow
    for ds in (faces, cells):
        for name, variable in ds.variables.items():
            if name == "xyz":
                continue
            assert "long_name" in variable.attrs, name
            info = casgrid.fields.FIELDS.get(str(name))
            if info is None or info.unit is not None:
                assert "units" in variable.attrs or name in ("time_step", "cell_zone", "face_zone"), name
    assert faces.face_area.attrs["units"] == "m^2" and cells.cell_volume.attrs["units"] == "m^3"
    assert faces.SV_FLUX.attrs == {"long_name": casgrid.field_info("SV_FLUX").meaning, "units": "kg/s"}


def test_read_geometry_units(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    metres, millimetres = casgrid.read_geometry(case), casgrid.read_geometry(case, units="mm")
    np.testing.assert_allclose(millimetres["face_area"], metres["face_area"] * 1e6, rtol=1e-15)
    np.testing.assert_allclose(millimetres["cell_volume"], metres["cell_volume"] * 1e9, rtol=1e-15)
    np.testing.assert_allclose(millimetres["cell_centroid"], metres["cell_centroid"] * 1e3, rtol=1e-15)
    with pytest.raises(ValueError, match="units 'furlong' is not a length unit"):
        casgrid.read_geometry(case, units="furlong")
    with pytest.raises(TypeError, match="units must be a length unit"):
        casgrid.read_geometry(case, units=3)


def test_geometry_in_metres_from_an_inch_mesh(tmp_path):
    from tests.support.cffwriter import write_mesh
    from tests.support.meshes import hex_block

    import h5py

    points, cells = hex_block(2, 1, 1)
    mesh = tmp_path / "box.cas.h5"
    write_mesh(mesh, points, cells)
    with h5py.File(mesh, "r+") as f:
        f["meshes/1"].attrs["units"] = np.bytes_("in")
    inches = casgrid.read_geometry(mesh)
    metres = casgrid.read_geometry(mesh, units="m")
    np.testing.assert_allclose(metres["cell_volume"], inches["cell_volume"] * 0.0254 ** 3, rtol=1e-14)


def test_reports_in_si_from_an_inch_mesh(tmp_path):
    """A mesh stored in inches as the case: the areas and volumes of the
    reports and the geometry come in m^2 and m^3 all the same."""
    import h5py

    from tests.support.cffdata import write_data
    from tests.support.cffwriter import write_mesh
    from tests.support.meshes import hex_block

    points, cells = hex_block(2, 1, 1)
    metres = write_mesh(tmp_path / "box.cas.h5", points, cells, boundary_zones=[5, 6, 7],
                        zone_names={5: "a", 6: "b", 7: "c"})
    inches = write_mesh(tmp_path / "inch.msh.h5", points / 0.0254, cells, kind="msh", boundary_zones=[5, 6, 7],
                        zone_names={5: "a", 6: "b", 7: "c"})
    with h5py.File(inches.path, "r+") as f:
        f["meshes/1"].attrs["units"] = np.bytes_("in")
    data = write_data(tmp_path / "box.dat.h5", metres, cells={"SV_T": np.arange(2.0)})
    for case in (metres.path, inches.path):
        faces = xr.open_dataset(data.path, engine="casgrid", group="faces", case=case, geometry=True)
        cells_ds = xr.open_dataset(data.path, engine="casgrid", case=case, geometry=True)
        assert float(faces.casgrid.report("area", zones=["a", "b", "c"])) == pytest.approx(10.0, rel=1e-12)
        assert float(cells_ds.casgrid.report("volume")) == pytest.approx(2.0, rel=1e-12)
        assert float(cells_ds.cell_centroid.max()) == pytest.approx(1.5, rel=1e-12)
