"""Derived face quantities (casgrid.derived) on the multiblock, the reader
and the xarray engine, checked on the real mixing elbow against what the
solver's own fields say."""

from __future__ import annotations

import contextlib
import io

import numpy as np
import pytest

import casgrid


@pytest.fixture(scope="module")
def elbow(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    names = ["wall_shear_stress", "heat_flux_density", "normal_velocity"]
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(case, data=True, derived=names, interior=True)
    return case, blocks


def test_on_the_blocks(elbow):
    case, blocks = elbow
    cells = casgrid.read_cell_data(case)
    vectors = casgrid.read_geometry(case)["face_area"]
    for block in blocks["face_zones"]:
        vector = vectors[block.cell_data["face_index"]]
        area = np.linalg.norm(vector, axis=1)
        normal = vector / area[:, None]
        kind = block.field_data["zone_kind"][0]
        data = block.cell_data
        if kind == "wall":
            stress = data["wall_shear_stress"]
            np.testing.assert_allclose(stress, data["SV_WALL_SHEAR"] / area[:, None], rtol=1e-9)
            # the stress of a no-slip wall: mu |u_t| / d beside it
            u = np.c_[cells["SV_U"], cells["SV_V"], cells["SV_W"]][data["cell_index"]]
            tangential = np.linalg.norm(u - np.sum(u * normal, axis=1)[:, None] * normal, axis=1)
            expected = 1.7894e-5 * tangential / cells["SV_WALL_DIST"][data["cell_index"]]
            assert np.median(np.linalg.norm(stress, axis=1) / expected) == pytest.approx(1.0, abs=0.02)
            assert np.all(data["heat_flux_density"] == 0)
        if kind in ("velocity-inlet", "pressure-outlet"):
            np.testing.assert_allclose(data["heat_flux_density"] * area, data["SV_HEAT_FLUX"], rtol=1e-9)
            # the velocity's normal component on the face
            np.testing.assert_allclose(data["normal_velocity"], np.sum(data["velocity"] * normal, axis=1),
                                       rtol=0, atol=1e-9)
            assert np.all(np.isnan(data["wall_shear_stress"]))
        if kind == "interior":
            # the interior faces hold no density: the cell's beside them
            assert np.all(np.isfinite(data["normal_velocity"]))
            np.testing.assert_allclose(data["normal_velocity"] * 1.225 * area, data["SV_FLUX"], rtol=1e-9)
    with pytest.raises(ValueError, match="'tau' is not a derived quantity casgrid knows"):
        casgrid.read_pyvista_multiblock(case, data=True, derived=["tau"])
    with pytest.raises(ValueError, match="give data as well"):
        casgrid.read_pyvista_multiblock(case, derived=["normal_velocity"])


def test_reader_and_engine(elbow, real_sample):
    import pyvista as pv

    case, blocks = elbow
    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    reader = pv.get_reader(str(case))
    reader.derived = ["normal_velocity"]
    with contextlib.redirect_stdout(io.StringIO()):
        read = reader.read()
        also = pv.read(str(case), derived=["heat_flux_density"])
    np.testing.assert_array_equal(read["face_zones"]["outlet"].cell_data["normal_velocity"],
                                  blocks["face_zones"]["outlet"].cell_data["normal_velocity"])
    np.testing.assert_array_equal(also["face_zones"]["outlet"].cell_data["heat_flux_density"],
                                  blocks["face_zones"]["outlet"].cell_data["heat_flux_density"])
    assert "normal_velocity" not in also["face_zones"]["outlet"].cell_data
    xr = pytest.importorskip("xarray")
    faces = xr.open_dataset(real_sample("mixing_elbow.dat.h5"), engine="casgrid", group="faces",
                            derived=["wall_shear_stress", "normal_velocity"])
    assert faces.wall_shear_stress.attrs["units"] == "Pa" and faces.normal_velocity.attrs["units"] == "m/s"
    block = blocks["face_zones"]["wall-elbow"]
    np.testing.assert_allclose(faces.wall_shear_stress.values[block.cell_data["face_index"]],
                               block.cell_data["wall_shear_stress"], rtol=1e-14)
    block = blocks["face_zones"]["interior--elbow-fluid"]
    np.testing.assert_allclose(faces.normal_velocity.values[block.cell_data["face_index"]],
                               block.cell_data["normal_velocity"], rtol=1e-14)
    with pytest.raises(ValueError, match="open the data file with group='faces'"):
        xr.open_dataset(real_sample("mixing_elbow.dat.h5"), engine="casgrid", derived=["normal_velocity"])
