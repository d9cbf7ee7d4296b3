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
    # the exact sizes without the geometry too (VTK's own volumes of the
    # polyhedra are 2 % off); the README's cluster example's integral
    fluid = blocks["cell_zones"]["elbow-fluid"]
    assert reports.block_report(fluid, "volume") == pytest.approx(float(volume), rel=1e-12)
    assert fluid.compute_cell_sizes()["Volume"].sum() == pytest.approx(float(volume), rel=0.03)
    assert reports.block_report(fluid, "volume-integral", "SV_T") == pytest.approx(0.735180, abs=5e-7)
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


# -- units, vectors, forces and cut surfaces, on the real elbow ---------------

INLETS_AND_OUTLET = ["outlet", "cold-inlet", "hot-inlet"]
BOUNDARY = ["wall-elbow", "wall-inlet", "outlet", "cold-inlet", "hot-inlet", "symmetry-xyplane"]


def test_momentum_and_energy_balances(elbow):
    """What flows out of the elbow's inlets and outlet balances the forces
    on its boundary: the pressure over the zones that are no walls, the
    force the fluid exerts on the walls (pressure and SV_WALL_SHEAR, the
    wall's force on the fluid, turned), and the momentum SV_FLUX carries.
    The units come from the fields': N for all three, W for SV_H's flow."""
    _, faces, _ = elbow
    momentum = faces.casgrid.report("flow-rate", "velocity", zones=INLETS_AND_OUTLET)
    walls = faces.casgrid.force(net=True, by_zone=True).sel(zone="net", force="total")
    open_faces = faces.isel(face=slice(2436, 4799))          # outlet, inlets and symmetry
    pressure = (open_faces.SV_P * open_faces.face_area).sum("face").values
    # out of the fluid: its momentum flow, the pressure on it and the
    # fluid's force on the walls sum to nothing (the viscous forces on the
    # inlets and outlet left out), to 1.2e-3 of the largest term (the z
    # pressure on the symmetry plane, 1.7e-2 N)
    terms = np.array([momentum.values[:3], pressure, walls.values[:3]])
    assert np.abs(terms.sum(axis=0)).max() < 1.5e-3 * np.abs(terms).max()
    assert momentum.attrs["units"] == "N"
    energy = faces.casgrid.report("flow-rate", "SV_H", zones=INLETS_AND_OUTLET, by_zone=True, net=True)
    assert energy.attrs["units"] == "W"
    assert abs(float(energy.sel(zone="net"))) < 2e-4 * float(np.abs(energy.values[:3]).max())
    # the heat the solver says enters through each face is the same flow
    heat = faces.casgrid.report("sum", "SV_HEAT_FLUX", zones=INLETS_AND_OUTLET, by_zone=True)
    np.testing.assert_allclose(heat.values, -energy.values[:3], rtol=1e-12)


@pytest.mark.parametrize("report, unit, expected", [
    ("mass-weighted-average", "Pa", "Pa"), ("flow-rate", "J/kg", "W"), ("integral", "Pa", "N"),
    ("flow-rate", "m/s", "N"), ("mass-integral", "J/kg", "J"), ("integral", "K", "K m^2"),
    ("volume-integral", "kg/m^3", "kg"), ("flow-rate", "K", "K kg/s"), ("standard-deviation", "K", "K"),
    ("mass-weighted-average", None, None), ("flow-rate", None, None), ("area", None, "m^2"),
    ("uniformity-index-mass-weighted", "K", "1"), ("integral", "W/m^2", "W"), ("sum", "N", "N"),
])
def test_units_by_composition(report, unit, expected):
    assert reports.report_unit(report, unit) == expected


def test_unknown_units_stay_unknown(elbow):
    _, faces, cells = elbow
    # SV_K's unit is not known: its reports have none, never the weight's
    for ds, zones in ((faces, "outlet"), (cells, "elbow-fluid")):
        value = ds.casgrid.report("mass-weighted-average", "SV_K", zones=zones)
        assert "units" not in value.attrs, value.attrs
    assert faces.casgrid.report("mass-weighted-average", "SV_P", zones="outlet").attrs["units"] == "Pa"


def test_vectors_with_their_magnitude(elbow):
    case, faces, cells = elbow
    wall = faces.isel(face=slice(0, 2168))
    shear, area = wall.SV_WALL_SHEAR.values, np.linalg.norm(wall.face_area.values, axis=1)
    value = faces.casgrid.report("area-weighted-average", "SV_WALL_SHEAR", zones="wall-elbow")
    assert list(value.component.values) == ["x", "y", "z", "magnitude"]
    by_hand = list((shear * area[:, None]).sum(0) / area.sum()) + \
        [float((np.linalg.norm(shear, axis=1) * area).sum() / area.sum())]
    np.testing.assert_allclose(value.values, by_hand, rtol=1e-12)
    velocity = cells.casgrid.report("volume-weighted-average", "velocity")
    u = np.c_[cells.SV_U, cells.SV_V, cells.SV_W]
    v = cells.cell_volume.values
    np.testing.assert_allclose(velocity.values, list((u * v[:, None]).sum(0) / v.sum())
                               + [float((np.linalg.norm(u, axis=1) * v).sum() / v.sum())], rtol=1e-12)
    assert velocity.attrs["units"] == "m/s"
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(case, data=True)
    found = reports.block_report(blocks["face_zones"]["wall-elbow"], "area-weighted-average", "SV_WALL_SHEAR")
    assert list(found) == ["x", "y", "z", "magnitude"]
    np.testing.assert_allclose(list(found.values()), value.values, rtol=1e-12)


def test_the_stored_wall_shear_is_the_wall_force_on_the_fluid(elbow, real_sample):
    """SV_WALL_SHEAR points against the flow beside every wall face: the
    wall's force on the fluid. shear_stress_on_wall is the fluid's on the
    wall, along that flow."""
    case, faces, cells = elbow
    derived = xr.open_dataset(real_sample("mixing_elbow.dat.h5"), engine="casgrid", group="faces", geometry=True,
                              derived=["shear_stress_on_wall"])
    from casgrid.series import stamp
    from casgrid.xarray_backend import _face_cells

    walls = slice(0, 2436)
    beside = _face_cells(stamp(str(case)))[walls]
    u = np.c_[cells.SV_U, cells.SV_V, cells.SV_W][beside]
    n = faces.face_area.values[walls] / np.linalg.norm(faces.face_area.values[walls], axis=1)[:, None]
    tangential = u - np.sum(u * n, axis=1)[:, None] * n
    assert np.all(np.sum(faces.SV_WALL_SHEAR.values[walls] * tangential, axis=1) < 0)
    on_wall = derived.shear_stress_on_wall.values[walls]
    assert np.all(np.sum(on_wall * tangential, axis=1) > 0) and derived.shear_stress_on_wall.attrs["units"] == "Pa"


def test_forces_moments_and_coefficients(elbow):
    _, faces, _ = elbow
    force = faces.casgrid.force("wall-elbow", about=(0.1, 0.0, 0.0), reference_pressure=0.5)
    wall = faces.isel(face=slice(0, 2168))
    a, c = wall.face_area.values, wall.face_centroid.values
    pressure = (wall.SV_P.values - 0.5)[:, None] * a
    viscous = -wall.SV_WALL_SHEAR.values
    expected = {"pressure": pressure.sum(0), "viscous": viscous.sum(0), "total": (pressure + viscous).sum(0),
                "moment": np.cross(c - [0.1, 0, 0], pressure + viscous).sum(0)}
    for kind, vector in expected.items():
        np.testing.assert_allclose(force.sel(force=kind).values, list(vector) + [np.linalg.norm(vector)],
                                   rtol=1e-11, err_msg=kind)
    reference = {"area": 2.0, "density": 1.225, "velocity": 0.5, "length": 0.1}
    drag = reports.coefficient(force.sel(force="total").values[:3], (0, 2, 0), reference=reference)
    assert drag == pytest.approx(expected["total"][1] / (0.5 * 1.225 * 0.25 * 2.0), rel=1e-12)
    moment = reports.coefficient(force.sel(force="moment").values[:3], (0, 0, 1), reference=reference, moment=True)
    assert moment == pytest.approx(expected["moment"][2] / (0.5 * 1.225 * 0.25 * 2.0 * 0.1), rel=1e-12)
    for given, message in [({"area": 1.0}, "needs the reference density, velocity"),
                           (dict(reference, velocity=-1.0), "the reference velocity is a finite positive number")]:
        with pytest.raises(ValueError, match=message):
            reports.coefficient([1, 0, 0], (1, 0, 0), reference=given)
    with pytest.raises(ValueError, match="'outlet' is no wall zone"):
        faces.casgrid.force("outlet")


def test_cut_planes_and_iso_surfaces(real_sample):
    """A plane just above the symmetry plane cuts the cells along the
    symmetry zone; a plane across the outlet pipe carries the outlet's
    mass flow, to the discretisation's error (0.24 %: the cut cells'
    values, constant over each cell)."""
    case, data = real_sample("mixing_elbow.cas.h5"), real_sample("mixing_elbow.dat.h5")
    with contextlib.redirect_stdout(io.StringIO()):
        grid = casgrid.read_pyvista_multiblock(case, data=data, point_data=True)["cell_zones"]["elbow-fluid"]
    faces = xr.open_dataset(data, engine="casgrid", group="faces")
    symmetry = float(faces.casgrid.report("area", zones="symmetry-xyplane"))
    assert symmetry == pytest.approx(0.0655677, abs=5e-8)
    above = reports.cut_surface(grid, plane=((0, 0, 1e-9), (0, 0, 1)))
    assert reports.cut_report(above, "area") == pytest.approx(symmetry, rel=1e-8)
    outflow = float(faces.casgrid.report("mass-flow-rate", zones="outlet"))
    for y in (0.12, 0.15, 0.19):
        across = reports.cut_surface(grid, plane=((0, y, 0), (0, 1, 0)))
        assert reports.cut_report(across, "mass-flow-rate") == pytest.approx(outflow, rel=3e-3), y
        # the bulk temperature the plane carries is the outlet's
        assert reports.cut_report(across, "mass-weighted-average", "SV_T") == pytest.approx(294.507, abs=1e-2)
    iso = reports.cut_surface(grid, iso=("SV_T", 300.0))
    assert reports.cut_report(iso, "area-weighted-average", "SV_T") == pytest.approx(300.0, rel=1e-12)
    with pytest.raises(ValueError, match="a plane \\(origin, normal\\) or an iso-surface"):
        reports.cut_surface(grid)
    inside = grid.cell_centers().points[[0, 100]]
    probed = reports.probe(grid, np.r_[inside, [[5.0, 5.0, 5.0]]], ["SV_T"])
    np.testing.assert_array_equal(probed["SV_T"][:2], grid.cell_data["SV_T"][[0, 100]])
    assert np.isnan(probed["SV_T"][2]) and probed["cell_index"][2] == -1


@pytest.mark.parametrize("name", ["mixing_elbow.cas.h5", "mixing_elbow.msh.h5", "elbow_param.cas.h5",
                                  "Static_Mixer_Parameters.cas.h5", "nozzle-2D-WB.cas.h5", "simple-duct.msh.h5",
                                  "sample.cas.h5", "sample-2d.cas.h5"])
def test_exact_sizes_of_every_real_sample(real_sample, name):
    """The blocks' own exact sizes are read_geometry's, on polyhedra,
    hexahedra, tetrahedra, wedges, pyramids and 2D cells (the shipped
    samples hold every shape)."""
    from tests.support.examples import EXAMPLES

    path = EXAMPLES / name if name.startswith("sample") else real_sample(name)
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(path)
    geometry = casgrid.read_geometry(path)
    for block in blocks["cell_zones"]:
        np.testing.assert_allclose(reports.exact_sizes(block), geometry["cell_volume"][block.cell_data["cell_index"]],
                                   rtol=1e-12)
    for block in blocks["face_zones"]:
        area = np.linalg.norm(geometry["face_area"][block.cell_data["face_index"]], axis=1)
        np.testing.assert_allclose(reports.exact_sizes(block), area, rtol=1e-12)


def test_map_parts_resolves_the_data_path_on_the_client(real_sample, tmp_path, monkeypatch):
    dask = pytest.importorskip("dask")
    import casgrid.dask

    case = real_sample("mixing_elbow.cas.h5")
    monkeypatch.chdir(case.parent)
    parts = casgrid.dask.map_parts(lambda blocks: sum(reports.block_report(b, "volume-integral", "SV_T")
                                                      for b in blocks["cell_zones"] if b.n_cells),
                                   "mixing_elbow.cas.h5", 2, data="mixing_elbow.dat.h5")
    monkeypatch.chdir(tmp_path)   # where the workers run: no such file here
    with contextlib.redirect_stdout(io.StringIO()):
        total = sum(dask.compute(*parts, scheduler="synchronous"))
    assert total == pytest.approx(0.735180, abs=5e-7)


def test_the_reports_page_runs_and_says_what_comes_out(real_sample, monkeypatch, capsys):
    """Every example of the reports guide, on the real elbow: its Python
    runs, and each command prints what the page shows."""
    import re
    import shlex

    from casgrid import cli
    from tests.support import ROOT

    monkeypatch.chdir(real_sample("mixing_elbow.dat.h5").parent)
    page = (ROOT / "docs" / "guide" / "reports.md").read_text(encoding="utf-8")
    for block in re.findall(r"```python\n(.*?)```", page, re.S):
        exec(compile(block, "reports.md", "exec"), {})
    commands = 0
    for block in re.findall(r"```text\n(.*?)```", page, re.S):
        lines = block.replace("\\\n", " ").splitlines()
        assert lines[0].startswith("$ casgrid report "), lines[0]
        code = cli.main(shlex.split(lines[0][len("$ casgrid "):]))
        out = capsys.readouterr().out
        assert code == 0
        if lines[1:]:
            assert out.splitlines() == lines[1:], out
        commands += 1
    assert commands >= 3
