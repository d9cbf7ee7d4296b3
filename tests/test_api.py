"""One way to call casgrid: the positional path of the file a call is about
(the case, with the data file as data=), zones by name, id or "name:id" on
every surface, cell and face fields named apart, a part read with the
multiblock's options and lengths in a unit asked for. The spellings of the
earlier release keep working, each with a DeprecationWarning naming the new
one and giving the same result."""

from __future__ import annotations

import contextlib
import re
import io
import warnings

import numpy as np
import pytest

import casgrid
import casgrid.examples
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block


def _same(a, b):
    if isinstance(a, dict):
        assert a.keys() == b.keys()
        for key in a:
            _same(a[key], b[key])
    elif hasattr(a, "ranges"):           # a PartitionPlan
        assert (a.ranges, a.cells, a.path) == (b.ranges, b.cells, b.path)
    elif hasattr(a, "keys") and hasattr(a, "n_blocks"):   # a MultiBlock
        assert a.keys() == b.keys()
        for x, y in zip(a, b):
            _same(x, y)
    elif hasattr(a, "cell_data"):
        assert a.n_cells == b.n_cells and a.cell_data.keys() == b.cell_data.keys()
        for name in a.cell_data.keys():
            np.testing.assert_array_equal(a.cell_data[name], b.cell_data[name])
    elif hasattr(a, "data_vars"):        # an xarray Dataset
        assert a.identical(b)
    else:
        np.testing.assert_array_equal(a, b)


def test_every_old_spelling_warns_and_reads_as_the_new(run):
    case, data = str(run.case.path), str(run.steps[1].path)
    plan = casgrid.partition(case, 2)
    # (old call, new call, the new spelling the warning names)
    spellings = [
        (lambda: casgrid.read_cell_data(case_path=case, data_path=data), lambda: casgrid.read_cell_data(case, data),
         "read_cell_data(path"),
        (lambda: casgrid.read_cell_data(case, data_path=data, fields="SV_T"),
         lambda: casgrid.read_cell_data(case, data=data, fields="SV_T"), "data="),
        (lambda: casgrid.read_face_data(case_path=case, data=data), lambda: casgrid.read_face_data(case, data),
         "read_face_data(path"),
        (lambda: casgrid.read_face_data(case, data_path=data), lambda: casgrid.read_face_data(case, data), "data="),
        (lambda: casgrid.read_data_info(data_path=data), lambda: casgrid.read_data_info(data), "read_data_info(path)"),
        (lambda: casgrid.partition(path=case, n=2), lambda: casgrid.partition(case, 2), "partition(path"),
        (lambda: casgrid.read_partition(path=case, plan=plan, k=1, data=data),
         lambda: casgrid.read_partition(case, plan, 1, data=data), "read_partition(path"),
        (lambda: casgrid.open_series(case=case, group="faces").load(),
         lambda: casgrid.open_series(case, group="faces").load(), "open_series(path"),
    ]
    for old, new, named in spellings:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            expected = new()                  # the new spelling warns of nothing
        with pytest.warns(DeprecationWarning, match=r"deprecated .*write .*" + re.escape(named)) as caught:
            got = old()
        # the warning names the caller's line (Python shows a DeprecationWarning of __main__'s code)
        assert {w.filename for w in caught} == {__file__}
        _same(got, expected)
    # an old keyword beside the new one is refused, not silently preferred
    for call in (lambda: casgrid.read_cell_data(case, case_path=case),
                 lambda: casgrid.read_face_data(case, data, data_path=data),
                 lambda: casgrid.read_data_info(data, data_path=data),
                 lambda: casgrid.partition(case, path=case),
                 lambda: casgrid.read_cell_data(case, nonsense=1),
                 lambda: casgrid.read_cell_data()):
        with pytest.raises(TypeError):
            call()


def test_every_old_key_warns_and_gives_the_new_ones_value(run, real_sample):
    case, data = str(run.case.path), str(run.steps[1].path)
    inlet = casgrid.read_settings(real_sample("mixing_elbow.cas.h5"))["zones"]["cold-inlet"]
    assert inlet["kind"] == "velocity-inlet" and "type" not in list(inlet)
    with casgrid.Case(case) as held:
        zones = [casgrid.read_zones(case), held.read_zones()]
        for tables in zones:
            assert list(tables) == ["cell_zones", "face_zones", "node_zones", "units"]
            assert [z["name"] for z in tables["face_zones"]] == [z.name for z in run.case.model.face_zones]
        # (result, old key, new key, the spelling the warning names)
        renamed = [(t, old, new, f"read_zones()['{new}']") for t in zones
                   for old, new in (("cells", "cell_zones"), ("faces", "face_zones"), ("nodes", "node_zones"))]
        renamed.append((inlet, "type", "kind", "read_settings()['zones'][name]['kind']"))
        for result, old, new, named in renamed:
            for lookup in (lambda r: r[old], lambda r: r.get(old), lambda r: old in r):
                with pytest.warns(DeprecationWarning, match=re.escape(f"['{old}'] is deprecated") +
                                  ".*" + re.escape(f"write {named}")) as caught:
                    got = lookup(result)
                assert {w.filename for w in caught} == {__file__}
                assert got is True or got is result[new]
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                with pytest.raises(KeyError):
                    result["nothing"]
                assert "nothing" not in result and result.get("nothing", 0) == 0 and new in result
    # the blocks' flow time under its name, and under the earlier one beside it
    blocks = casgrid.read_pyvista_multiblock(case, data=data)
    for dataset in (blocks, *blocks["cell_zones"], *blocks["face_zones"]):
        assert dataset.field_data["flow_time"].tolist() == dataset.field_data["time"].tolist() == \
            [run.steps[1].flow_time]


@pytest.fixture(scope="module")
def elbow():
    return casgrid.examples.mixing_elbow()


def test_zones_by_name_id_or_key_on_every_surface(elbow, capsys, tmp_path):
    import xarray as xr

    case, data = elbow
    outlet = next(z for z in casgrid.read_zones(case)["face_zones"] if z["name"] == "outlet")
    fluid = casgrid.read_zones(case)["cell_zones"][0]
    count = outlet["last"] - outlet["first"] + 1
    faces = xr.open_dataset(data, engine="casgrid", group="faces")
    plan = casgrid.partition(case, 3)
    expected = float(faces.casgrid.report("area", zones="outlet"))
    for form in ("outlet", outlet["id"], np.int64(outlet["id"]), f"outlet:{outlet['id']}"):
        blocks = casgrid.read_pyvista_multiblock(case, zones=[form, fluid["id"]])
        assert blocks["face_zones"].keys() == ["outlet"] and blocks["face_zones"]["outlet"].n_cells == count
        assert blocks["cell_zones"].keys() == [fluid["name"]]
        parts = [casgrid.read_partition(case, plan, k, zones=form)["face_zones"] for k in range(3)]
        assert all(p.keys() == ["outlet"] for p in parts)
        assert sum(p["outlet"].n_cells for p in parts) == count
        assert float(faces.casgrid.report("area", zones=form)) == pytest.approx(expected, rel=1e-12)
        assert faces.casgrid.zone(form).sizes["face"] == count
    # the command line: an id as digits, a key as text
    from casgrid.cli import main

    rows = []
    for form in (str(outlet["id"]), f"outlet:{outlet['id']}"):
        assert main(["report", str(data), "--zones", form, "--report", "area", "--csv"]) == 0
        rows.append(capsys.readouterr().out)
    assert rows[0] == rows[1] and "outlet" in rows[0]
    import pyvista as pv

    for k, form in enumerate((str(outlet["id"]), f"outlet:{outlet['id']}")):
        out = tmp_path / f"outlet{k}.vtm"
        assert main(["convert", str(case), str(out), "--zones", form]) == 0
        written = pv.read(out)     # VTK's own .vtm reader
        assert written["face_zones"].keys() == ["outlet"] and written["face_zones"][0].n_cells == count
    # a key whose id is not the zone's names no zone
    with pytest.raises(casgrid.UnknownNameError, match="has no zone 'outlet:1'"):
        casgrid.read_pyvista_multiblock(case, zones="outlet:1")
    with pytest.raises(TypeError):
        casgrid.read_partition(case, plan, 0, zones=b"outlet")


def test_cell_and_face_fields_read_only_what_they_name(elbow):
    case, data = elbow
    own = {"cell_index", "face_index", "cell_zone"}
    mixed = casgrid.read_pyvista_multiblock(case, data=data, fields=["SV_T", "SV_FLUX"])
    apart = casgrid.read_pyvista_multiblock(case, data=data, cell_fields="SV_T", face_fields=["SV_FLUX"])
    fluid, outlet = apart["cell_zones"]["elbow-fluid"], apart["face_zones"]["outlet"]
    assert set(fluid.cell_data.keys()) - own == {"SV_T"} and set(outlet.cell_data.keys()) - own == {"SV_FLUX"}
    np.testing.assert_array_equal(fluid.cell_data["SV_T"], mixed["cell_zones"]["elbow-fluid"].cell_data["SV_T"])
    np.testing.assert_array_equal(outlet.cell_data["SV_FLUX"], mixed["face_zones"]["outlet"].cell_data["SV_FLUX"])
    # one kind alone reads none of the other
    only = casgrid.read_pyvista_multiblock(case, data=True, face_fields="SV_FLUX")
    assert set(only["cell_zones"]["elbow-fluid"].cell_data.keys()) == {"cell_index"}
    # a face field asked for as a cell field names what the file holds of cells
    with pytest.raises(casgrid.UnknownNameError, match="holds no cell field 'SV_FLUX'; its cell fields: .*SV_T"):
        casgrid.read_pyvista_multiblock(case, data=True, cell_fields="SV_FLUX")
    with pytest.raises(TypeError, match="not both"):
        casgrid.read_pyvista_multiblock(case, data=True, fields="SV_T", cell_fields="SV_T")


def test_a_part_reads_with_the_multiblocks_options(elbow):
    case, data = elbow
    options = dict(data=data, cell_fields="SV_T", face_fields=["SV_FLUX", "SV_WALL_SHEAR"], interior=True,
                   derived="wall_shear_stress", point_data=True, weighting="inverse-volume")
    whole = casgrid.read_pyvista_multiblock(case, **options)
    # a plan of one part is the whole mesh: the same blocks, fields, node values
    one = casgrid.read_partition(case, casgrid.partition(case, 1), 0, **options)
    _same(one, whole)
    for group in ("cell_zones", "face_zones"):
        for a, b in zip(one[group], whole[group]):
            for name in b.point_data.keys():
                np.testing.assert_array_equal(a.point_data[name], b.point_data[name])
    assert "interior--elbow-fluid" in one["face_zones"].keys()
    # parts of a plan hold the whole's derived values at their faces
    plan = casgrid.partition(case, 2)
    walls = whole["face_zones"]["wall-elbow"]
    for k in range(2):
        part = casgrid.read_partition(case, plan, k, **options)["face_zones"]["wall-elbow"]
        at = np.searchsorted(walls.cell_data["face_index"], part.cell_data["face_index"])
        np.testing.assert_array_equal(part.cell_data["wall_shear_stress"], walls.cell_data["wall_shear_stress"][at])


def test_mesh_reads_in_a_unit_and_unchanged_without(tmp_path, capfd):
    points, cells = hex_block(2, 1, 1)
    path = str(tmp_path / "box.cas.h5")
    write_mesh(path, points, cells, mesh_attrs={"units": "mm"})   # stored in mm
    plain = casgrid.read_mesh_data(path)
    lines = capfd.readouterr().out
    inches = casgrid.read_mesh_data(path, units="in")
    assert capfd.readouterr().out == lines          # the same progress lines
    np.testing.assert_allclose(inches["points"], plain["points"] / 25.4, rtol=1e-15)
    for key in ("cells", "cell_types", "cell_zones"):
        np.testing.assert_array_equal(inches[key], plain[key])
    grid = casgrid.read_pyvista_mesh(path, units="m")
    np.testing.assert_allclose(grid.points, plain["points"] / 1000, rtol=1e-15)
    assert grid.field_data["length_unit"][0] == "m"
    assert "length_unit" not in casgrid.read_pyvista_mesh(path).field_data
    capfd.readouterr()
    # a unit not known is refused before the mesh is read
    with pytest.raises(casgrid.UnknownNameError):
        casgrid.read_mesh_data(path, units="furlong")
    assert capfd.readouterr().out == ""
    with pytest.raises(TypeError):
        casgrid.read_mesh_data(path, "mm")        # the unit is a keyword
    with contextlib.redirect_stdout(io.StringIO()):
        held = casgrid.Case(path)
        try:
            np.testing.assert_allclose(casgrid.read_mesh_data(held, units="cm")["points"], plain["points"] / 10)
        finally:
            held.close()


@pytest.mark.parametrize("name", ["Static_Mixer_Parameters.cas.h5", "elbow_param.cas.h5", "mixing_elbow.cas.h5",
                                  "mixing_elbow.msh.h5", "nozzle-2D-WB.cas.h5", "simple-duct.msh.h5"])
def test_every_zone_of_the_real_files_by_its_key_and_its_id(real_sample, name):
    path = str(real_sample(name))
    tables = casgrid.read_zones(path)
    every = tables["cell_zones"] + tables["face_zones"]
    whole = casgrid.read_pyvista_multiblock(path, interior=True)
    for forms in ([f"{z['name']}:{z['id']}" for z in every], [z["id"] for z in every]):
        _same(casgrid.read_pyvista_multiblock(path, zones=forms), whole)
    plan = casgrid.partition(path, 2)
    part = casgrid.read_partition(path, plan, 1, zones=[f"{z['name']}:{z['id']}" for z in every])
    _same(part, casgrid.read_partition(path, plan, 1, interior=True))
