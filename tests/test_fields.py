"""field_info: the meaning and unit of each field in the table, checked
against the real solution of the mixing elbow (air, steady, k-omega)."""

from __future__ import annotations

import contextlib
import io

import numpy as np
import pytest

import casgrid
from casgrid.fields import FIELDS


def test_lookup():
    info = casgrid.field_info("SV_FLUX")
    assert (info.unit, info.per) == ("kg/s", "face")
    assert casgrid.field_info("phase-2/SV_T") is FIELDS["SV_T"]
    with pytest.raises(KeyError, match="casgrid knows no field 'SV_NOPE'; it knows: SV_ARTIFICIAL_WALL_FLAG, SV_BF_V"):
        casgrid.field_info("SV_NOPE")


@pytest.fixture(scope="module")
def elbow(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(case)
    cells, faces = casgrid.read_cell_data(case), casgrid.read_face_data(case)
    assert set(FIELDS) <= set(cells) | set(faces)
    return blocks, cells, faces


def geometry(block):
    """Each face's area, unit normal (as the block turns it: out of the
    domain) and centre."""
    area = block.compute_cell_sizes(length=False, volume=False).cell_data["Area"]
    normal = block.compute_normals(cell_normals=True, point_normals=False, auto_orient_normals=False,
                                   consistent_normals=False, split_vertices=False).cell_data["Normals"]
    return area, normal, block.cell_centers().points


def velocity(values, index):
    return np.c_[values["SV_U"][index], values["SV_V"][index], values["SV_W"][index]]


def test_flux_is_mass_flow_per_face(elbow):
    blocks, cells, faces = elbow
    inflow, total = 0.0, 0.0
    for block in blocks["face_zones"]:
        index = block.cell_data["face_index"]
        flux = faces["SV_FLUX"][index]
        total += flux.sum()
        kind = block.field_data["zone_kind"][0]
        if kind in ("velocity-inlet", "pressure-outlet"):
            area, normal, _ = geometry(block)
            mass = faces["SV_DENSITY"][index] * np.sum(velocity(faces, index) * normal, axis=1) * area
            np.testing.assert_allclose(flux, mass, rtol=0, atol=1e-12 * np.abs(flux).max())
            assert np.all(faces["SV_HEAT_FLUX"][index] == pytest.approx(-flux * faces["SV_H"][index], abs=1e-12))
        if kind == "velocity-inlet":
            inflow += flux.sum()
        if kind == "wall":
            assert np.all(faces["SV_HEAT_FLUX"][index] == 0)
    assert inflow < 0 and abs(total / inflow) < 5e-6
    assert np.all(cells["SV_DENSITY"] == 1.225) and np.all(cells["SV_MU_LAM"] == 1.7894e-5)


def test_wall_shear_is_a_force_per_face(elbow):
    blocks, cells, faces = elbow
    for name in ("wall-elbow", "wall-inlet"):
        block = blocks["face_zones"][name]
        index, cell = block.cell_data["face_index"], block.cell_data["cell_index"]
        area, normal, centre = geometry(block)
        u = velocity(cells, cell)
        tangential = u - np.sum(u * normal, axis=1)[:, None] * normal
        expected = cells["SV_MU_LAM"][cell][:, None] * tangential / cells["SV_WALL_DIST"][cell][:, None]
        stress = faces["SV_WALL_SHEAR"][index] / area[:, None]
        ratio = np.linalg.norm(stress, axis=1) / np.linalg.norm(expected, axis=1)
        assert 0.99 < np.median(ratio) < 1.02 and np.quantile(ratio, 0.05) > 0.98 and np.quantile(ratio, 0.95) < 1.06
        cosine = np.sum(stress * expected, axis=1) / np.linalg.norm(stress, axis=1) / np.linalg.norm(expected, axis=1)
        assert np.all(cosine < -0.999)
        # The wall distance of the cell beside the wall: its centre's distance
        # from the wall face's plane.
        cz = blocks["cell_zones"]["elbow-fluid"]
        centres = np.empty((len(cells["SV_T"]), 3))
        centres[cz.cell_data["cell_index"]] = cz.cell_centers().points
        plane = np.abs(np.sum((centres[cell] - centre) * normal, axis=1))
        assert np.median(cells["SV_WALL_DIST"][cell] / plane) == pytest.approx(1.0, abs=3e-3)
        y_plus = cells["SV_WALL_DIST"][cell] * np.sqrt(1.225 * np.linalg.norm(stress, axis=1)) / 1.7894e-5
        ratio = y_plus / faces["SV_WALL_YPLUS"][index]
        assert np.quantile(ratio, 0.05) > 0.85 and np.quantile(ratio, 0.95) < 1.02


def test_enthalpy_temperature_and_eddy_viscosity(elbow):
    _, cells, _ = elbow
    np.testing.assert_allclose(cells["SV_H"], 1006.43 * (cells["SV_T"] - 298.15), rtol=0, atol=1e-6)
    alpha = cells["SV_MU_T"] / (cells["SV_DENSITY"] * cells["SV_K"] / cells["SV_O"])
    assert alpha.min() > 0.3 and alpha.max() <= 1 + 1e-12


def test_every_field_of_the_real_file_is_in_the_table(elbow):
    blocks, cells, faces = elbow
    assert set(cells) | set(faces) <= set(FIELDS)
    # The new entries' checks: the sensible heat is the whole heat; the
    # inner wall temperature is the wall's on adiabatic walls; the fields
    # marked "not checked" for being zero are zero wherever they are given.
    heat, sensible = faces["SV_HEAT_FLUX"], faces["SV_HEAT_FLUX_SENSIBLE"]
    given = np.isfinite(sensible)
    assert given.sum() == sum(blocks["face_zones"][z].n_cells for z in ("outlet", "cold-inlet", "hot-inlet"))
    np.testing.assert_allclose(sensible[given], heat[given], rtol=0, atol=1e-15)
    walls = np.concatenate([blocks["face_zones"][z].cell_data["face_index"] for z in ("wall-elbow", "wall-inlet")])
    np.testing.assert_array_equal(faces["SV_WALL_T_INNER"][walls], faces["SV_T"][walls])
    values = {**cells, **faces}
    for name, info in FIELDS.items():
        if info.checked.startswith("not checked") and "zero" in info.checked and "round-off" not in info.checked:
            assert np.nanmax(np.abs(values[name])) == 0, name
