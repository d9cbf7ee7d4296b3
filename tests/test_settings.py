"""The solver's settings and residual histories: what the writer wrote from
known values comes back the same, hostile text and arrays end in one clear
error or an honest partial answer, and the real files read right."""

from __future__ import annotations

import contextlib
import csv
import io
import subprocess
import sys

import h5py
import numpy as np
import pytest

import casgrid
from casgrid.settings import Pair, Quantity, SettingsError, Symbol, parse
from tests.support import cffdata, cffsettings as cs
from tests.support.cffwriter import build_mesh
from tests.support.meshes import hex_block

INLET, OUTLET, WALL = 5, 6, 7
CRITERIA = {"continuity": 1e-3, "energy": 1e-6}


def _zones():
    profile = [cs.Dot("constant", 0), ["profile", cs.Text("inlet-profile"), cs.Text("temperature")]]
    return [
        (1, "fluid", "box-fluid", {"material": "water"}),
        (INLET, "velocity-inlet", "inlet", {"velocity-spec": 2, "vmag": cs.constant(2.5), "t": profile,
                                             "turb-hydraulic-diam": [cs.Dot("expression", cs.Text("1 [in]")),
                                                                     cs.Dot("constant", 1)]}),
        (OUTLET, "velocity-inlet", "side", {"velocity-spec": 1, "u": cs.constant(0.5), "v": cs.constant(-1.0),
                                            "w": cs.constant(0), "vmag": cs.constant(9.0), "t": cs.constant(300)}),
        (9, "velocity-inlet", "slanted", {"velocity-spec": 0, "vmag": cs.constant(3.0), "ni": cs.constant(0.6),
                                          "nj": cs.constant(0.8), "nk": cs.constant(0)}),
        (WALL, "wall", "wall", {"thermal-bc": 1, "t": cs.constant(350), "q": cs.constant(1000.0),
                                "motion-bc": 0, "vmag": 0}),
    ]


MATERIALS = [("water", "fluid", {"density": 998.2, "viscosity": 0.001003,
                                 "specific-heat": [["polynomial", "piecewise-polynomial", [100, 1000, 1.0, 2.0]]]})]


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """A case with known settings, and its data file with known residuals."""
    where = tmp_path_factory.mktemp("settings")
    points, cells = hex_block(2, 1, 1)
    mesh = build_mesh(points, cells, kind="cas", boundary_zones=[INLET, OUTLET, WALL],
                      zone_names={INLET: "inlet", OUTLET: "side", WALL: "wall"},
                      zone_types={INLET: 10, OUTLET: 10, WALL: 3})
    mesh.model.settings_texts = {
        "Rampant Variables": cs.rampant_variables(operating_pressure=90000.0, gravity=(True, (0, -9.81, 0)),
                                                  reference={"density": 998.2, "area": 0.25},
                                                  criteria=CRITERIA, materials=MATERIALS),
        "Thread Variables": cs.thread_variables(_zones()),
    }
    case = where / "box.cas.h5"
    mesh.write(case)
    data = where / "box.dat.h5"
    cffdata.write_data(data, mesh, cells={"SV_P": np.array([1.0, 2.0])}, faces={"SV_P": np.arange(mesh.n_faces, dtype=float)},
                       flow_time=0.25, time_step=5)
    return case, data, mesh


def test_the_views_give_what_was_written(run):
    case, _, _ = run
    s = casgrid.read_settings(case)
    op = s["operating_pressure"]
    assert op == 90000.0 and isinstance(op, float) and op.units == "Pa"
    assert s["gravity"] == {"enabled": True, "vector": (0.0, -9.81, 0.0)}
    assert s["gravity"]["vector"][1].units == "m/s^2"
    ref = s["reference"]
    assert (ref["area"], ref["density"], ref["length"], ref["viscosity"]) == (0.25, 998.2, 1.0, 1.7894e-05)
    assert (ref["area"].units, ref["density"].units, ref["temperature"].units) == ("m^2", "kg/m^3", "K")
    assert ref["depth"] is None                       # not in these settings: never made up
    assert s["models"]["viscous"] == "k-omega" and s["models"]["k_omega"] == "sst"
    assert s["models"]["solver"] == "pressure-based" and s["models"]["time"] == "steady"
    assert s["residual_criteria"] == CRITERIA
    zones = s["zones"]
    assert zones["box-fluid"]["material"] == "water" and zones["box-fluid"]["kind"] == "fluid"
    inlet = zones["inlet"]
    assert inlet["id"] == INLET and inlet["kind"] == "velocity-inlet"
    assert inlet["velocity_magnitude"] == 2.5 and inlet["velocity_magnitude"].units == "m/s"
    assert inlet["temperature"] == {"profile": ("inlet-profile", "temperature")}
    # an expression in other units than its stored constant is left as the expression
    assert inlet["hydraulic_diameter"] == {"expression": "1 [in]"}
    side = zones["side"]
    assert side["velocity_method"] == "components" and "velocity_magnitude" not in side
    assert side["velocity"] == (0.5, -1.0, 0.0) and side["temperature"] == 300.0
    assert zones["slanted"]["velocity_magnitude"] == 3.0 and zones["slanted"]["flow_direction"] == (0.6, 0.8, 0.0)
    wall = zones["wall"]
    assert wall["thermal_condition"] == "heat flux" and wall["heat_flux"] == 1000.0
    assert "temperature" not in wall and wall["wall_motion"] == "stationary" and "velocity_magnitude" not in wall
    water = s["materials"]["water"]
    assert water["type"] == "fluid" and water["density"] == 998.2 and water["density"].units == "kg/m^3"
    assert water["specific-heat"] == "polynomial"
    assert s["solver"]["version"] == "casgrid-test-1"
    assert s["raw"]["Version"] == "casgrid-test-1"


def test_a_data_file_and_its_dataset_attributes(run):
    _, data, mesh = run
    s = casgrid.read_settings(data)
    assert (s["flow_time"], s["time_step"], s["operating_pressure"]) == (0.25, 5, 101325.0)
    assert s["zones"] is None and s["reference"]["area"] is None
    xr = pytest.importorskip("xarray")
    ds = xr.open_dataset(data, engine="casgrid", group="faces", derived=["absolute_pressure"])
    assert (ds.attrs["flow_time"], ds.attrs["time_step"], ds.attrs["operating_pressure"]) == (0.25, 5, 101325.0)
    np.testing.assert_array_equal(ds["absolute_pressure"].values, np.arange(mesh.n_faces) + 101325.0)
    assert ds["absolute_pressure"].attrs["units"] == "Pa"


def test_the_residuals_come_back(run):
    case, data, _ = run
    ds = casgrid.read_residuals(data)
    for equation, (iterations, rows) in cffdata.RESIDUALS.items():
        np.testing.assert_array_equal(ds["iteration"].values, iterations.astype(int))
        np.testing.assert_array_equal(ds[equation].values, rows[:, 0] / rows[:, 1])
        np.testing.assert_array_equal(ds[f"{equation}_raw"].values, rows[:, 0])
        assert ds[equation].attrs["convergence_criterion"] == CRITERIA[equation]
    scaled = {e: r[:, 0] / r[:, 1] for e, (_, r) in cffdata.RESIDUALS.items()}
    first = int(np.argmax((scaled["continuity"] < 1e-3) & (scaled["energy"] < 1e-6))) + 1
    assert ds.attrs["converged_at"] == first == 20
    # the criteria come from the case; without one beside the data file, none
    alone = casgrid.read_residuals(data, case=case)
    assert alone.attrs["converged_at"] == first


def test_the_command_line(run, tmp_path):
    case, data, _ = run
    from casgrid.cli import main

    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert main(["residuals", str(data), "--csv"]) == 0
    rows = list(csv.reader(io.StringIO(out.getvalue())))
    assert rows[0][:3] == ["iteration", "continuity", "continuity_raw"]
    assert [float(v) for v in rows[-1][1:3]] == pytest.approx(
        [cffdata.RESIDUALS["continuity"][1][-1, 0] / 0.5, cffdata.RESIDUALS["continuity"][1][-1, 0]])
    pytest.importorskip("matplotlib")
    picture = tmp_path / "residuals.png"
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert main(["residuals", str(data), "--plot", str(picture)]) == 0
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "all below their criteria: from iteration" in out.getvalue()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert main(["info", str(case)]) == 0
    text = out.getvalue()
    assert "operating pressure: 90000 Pa" in text and "k-omega (sst)" in text and "gravity: (0, -9.81, 0) m/s^2" in text
    assert "velocity magnitude 2.5 m/s" in text and "thermal condition heat flux, heat flux 1000 W/m^2" in text


@pytest.mark.parametrize("text, expected", [
    ("(gravity? #f) (rp-kw? #t)", [[Symbol("gravity?"), False], [Symbol("rp-kw?"), True]]),
    ("(vmag (constant . 1) (profile \"\" \"\"))", [["vmag", Pair("constant", 1), ["profile", "", ""]]]),
    ("(a . (b c)) (a b . c)", [["a", "b", "c"], Pair("a", Pair("b", "c"))]),
    (r'("a\"b\\c" "C:\Users\ab\\x.pmdb")', [['a"b\\c', r"C:\Users\ab\x.pmdb"]]),
    ("(0. 1e-06 -3 +2 .5 1.7894e-05 x/y-z? -)", [[0.0, 1e-06, -3, 2, 0.5, 1.7894e-05, "x/y-z?", "-"]]),
    ("(m #(1 0 0) '(x) 'sg-mphase?) ; a comment", [["m", (1, 0, 0), ["quote", ["x"]], ["quote", "sg-mphase?"]]]),
    ('(s "; not a comment (")', [["s", "; not a comment ("]]),
    ("()", [[]]),
])
def test_the_forms_of_the_solver(text, expected):
    assert parse(text) == expected
    assert type(parse("(a)")[0][0]) is Symbol and type(parse('("a")')[0][0]) is str


@pytest.mark.parametrize("text, message", [
    ("(37 ((a 1) (b 2)", "ends with 2 lists left open .* truncated"),
    ("(a))", r"unbalanced '\)' at offset 3"),
    ('(a "open)', "a string left open at offset 3"),
    ("(. a)", "misplaced dot"),
    ("(a . b c)", "a dot not followed by exactly one value"),
    ("#(a . b)", "misplaced dot"),
    ("(a 'b ')", r"unbalanced '\)'"),
    ("(" * 5000 + ")" * 5000, "nests deeper than 1000 levels"),
    ("(" * (100 << 20), "more than the 67108864 read"),
])
def test_hostile_text(text, message):
    with pytest.raises(SettingsError, match=message):
        parse(text, source="test")


def test_the_values_are_counted():
    assert len(parse("(" + "a " * 999 + ")", max_values=1000)[0]) == 999
    with pytest.raises(SettingsError, match="holds more than 1000 values"):
        parse("(" + "a " * 1000 + ")", max_values=1000)


def test_bytes_that_are_not_utf8_stay_visible():
    assert parse(b'(name "caf\xe9" \xff)') == [["name", "caf\\xe9", "\\xff"]]


def _hostile_data(path, mesh, change):
    cffdata.write_data(path, mesh)
    with h5py.File(path, "r+") as f:
        change(f, "results/residuals/phase-1/continuity")
    return path


def _replace(name, values):
    def change(f, group):
        del f[f"{group}/{name}"]
        f[f"{group}/{name}"] = values
    return change


@pytest.mark.parametrize("change, message", [
    (_replace("data", np.ones(20)), "continuity/data of .*hostile.dat.h5 is not of 2 dimensions"),
    (_replace("data", np.array([b"x"] * 20)), "continuity/data of .*hostile.dat.h5 holds no numbers"),
    (_replace("data", np.ones((19, 4))), "hold 19 rows for 20 iterations"),
    (_replace("data", np.ones((20, 1))), r"hold 1 column\(s\)"),
    (_replace("iterations", np.r_[1.0, 3.0, 2.0, np.arange(4.0, 21.0)]), "iteration 2 follows 3"),
    (_replace("iterations", np.r_[1.0, 1.0, np.arange(3.0, 21.0)]), "iteration 1 follows 1"),
    (_replace("iterations", np.r_[np.nan, np.arange(2.0, 21.0)]), "not whole numbers"),
    (_replace("iterations", np.r_[np.arange(1.0, 20.0), 1e300]), "not whole numbers"),
    (lambda f, g: f.move(g, "results/residuals/phase-1/kept") or f.create_dataset(g, data=[1.0]),
     "Unable to open the dataset .*continuity/iterations"),
])
def test_hostile_residuals(run, tmp_path, change, message):
    _, _, mesh = run
    path = _hostile_data(tmp_path / "hostile.dat.h5", mesh, change)
    with pytest.raises((ValueError, RuntimeError), match=message):
        casgrid.read_residuals(path)


def test_nan_and_zero_scales_are_nan(run, tmp_path):
    case, _, mesh = run
    rows = np.array([[1.0, 2.0], [np.nan, 2.0], [3.0, 0.0], [1e-9, 1.0]])
    path = tmp_path / "nan.dat.h5"
    cffdata.write_data(path, mesh, residuals={"continuity": (np.array([1.0, 2.0, 3.0, 5.0]), rows)})
    assert "converged_at" not in casgrid.read_residuals(path).attrs     # no case beside it: no criteria
    ds = casgrid.read_residuals(path, case=case)
    np.testing.assert_array_equal(ds["continuity"].values, [0.5, np.nan, np.nan, 1e-9])
    np.testing.assert_array_equal(ds["iteration"].values, [1, 2, 3, 5])
    assert ds.attrs["converged_at"] == 5


def test_a_malformed_case_text(run, tmp_path):
    """One clear error from read_settings; casgrid info still tells the rest."""
    _, _, mesh = run
    mesh.model.settings_texts = {"Rampant Variables": "(37 ((operating-pressure 101325)"}
    case = tmp_path / "bad.cas.h5"
    mesh.write(case)
    with pytest.raises(SettingsError, match="'Rampant Variables' of .*bad.cas.h5 ends with 2 lists left open"):
        casgrid.read_settings(case)
    result = subprocess.run([sys.executable, "-m", "casgrid", "info", str(case)], capture_output=True, text=True)
    assert result.returncode == 0 and "zones:" in result.stdout
    assert "the settings are left out" in result.stderr


# ---------------------------------------------------------------- real files

CASES = ["mixing_elbow.cas.h5", "elbow_param.cas.h5", "Static_Mixer_Parameters.cas.h5", "nozzle-2D-WB.cas.h5",
         "mixing_elbow.msh.h5", "simple-duct.msh.h5", "mixing_elbow.dat.h5"]


@pytest.mark.parametrize("name", CASES)
def test_every_real_file_parses(real_sample, name):
    s = casgrid.read_settings(real_sample(name))
    assert s["solver"]["version"] and s["raw"]
    if name.endswith(".cas.h5"):
        assert s["operating_pressure"] is not None and s["models"]["viscous"] == "k-omega"
        assert s["zones"] and s["materials"] and s["residual_criteria"]


def test_the_real_elbow(real_sample):
    case = real_sample("mixing_elbow.cas.h5")
    data = real_sample("mixing_elbow.dat.h5")
    s = casgrid.read_settings(case)
    assert s["operating_pressure"] == 101325 and s["gravity"]["enabled"] is False
    assert s["models"]["viscous"] == "k-omega" and s["reference"]["density"] == 1.225
    with contextlib.redirect_stdout(io.StringIO()):
        faces = casgrid.read_face_data(case, data, ["SV_U", "SV_V", "SV_W", "SV_T"])
        cells = casgrid.read_cell_data(case, data, ["SV_DENSITY"])
    tables = casgrid.read_zones(case)
    inlets = [z for z in tables["face_zones"] if z["kind"] == "velocity-inlet"]
    temperatures = set()
    for z in inlets:
        at = slice(z["first"] - 1, z["last"])
        zone = s["zones"][z["name"]]
        speed = np.linalg.norm(np.c_[faces["SV_U"][at], faces["SV_V"][at], faces["SV_W"][at]], axis=1)
        np.testing.assert_allclose(speed, zone["velocity_magnitude"], rtol=1e-12)
        np.testing.assert_allclose(faces["SV_T"][at], zone["temperature"], rtol=1e-12)
        temperatures.add(float(zone["temperature"]))
    assert temperatures == {293.15, 313.15}
    fluid = next(z["name"] for z in tables["cell_zones"])
    material = s["materials"][s["zones"][fluid]["material"]]
    np.testing.assert_allclose(cells["SV_DENSITY"], material["density"], rtol=1e-12)
    ds = casgrid.read_residuals(data)
    assert ds.attrs["converged_at"] == 294 == int(ds["iteration"][-1])
    from casgrid.cli import main
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert main(["info", str(case)]) == 0
    text = out.getvalue()
    assert "  solver: ANSYS_FLUENT 22.2 (ANSYS_FLUENT 22.2 Build 10212)" in text
    assert "  models: pressure-based, steady, k-omega (sst)" in text and "  gravity: off" in text
    assert "operating pressure: 101325 Pa" in text
    assert "velocity magnitude 1.2 m/s, temperature 313.15 K" in text
    assert set(ds[e].attrs["convergence_criterion"] for e in s["residual_criteria"]) == {1e-3, 1e-6}


def test_absolute_pressure_on_the_real_elbow(real_sample):
    xr = pytest.importorskip("xarray")
    data = real_sample("mixing_elbow.dat.h5")
    ds = xr.open_dataset(data, engine="casgrid", group="faces", derived=["absolute_pressure"])
    assert ds.attrs["operating_pressure"] == 101325.0 and ds.attrs["flow_time"] == 0.0
    np.testing.assert_array_equal(ds["absolute_pressure"].values, ds["SV_P"].values + 101325.0)


@pytest.fixture(scope="module")
def run_series(tmp_path_factory):
    from tests.support import pvseries
    return pvseries.write_series(tmp_path_factory.mktemp("series"))


def test_a_series_keeps_the_settings_its_steps_share(run_series):
    pytest.importorskip("xarray")
    with contextlib.redirect_stdout(io.StringIO()):
        ds = casgrid.open_series(run_series.case.path, group="faces")
    assert ds.attrs["operating_pressure"] == 101325.0
    assert "flow_time" not in ds.attrs and "time_step" not in ds.attrs      # each step its own: on "time"
    with contextlib.redirect_stdout(io.StringIO()):
        blocks = casgrid.read_pyvista_multiblock(run_series.case.path, data=run_series.steps[0].path,
                                                 derived=["absolute_pressure"])
    faces = run_series.steps[0].faces["SV_P"]
    for block in blocks["face_zones"]:
        if block.n_cells:
            np.testing.assert_array_equal(block.cell_data["absolute_pressure"],
                                          faces[block.cell_data["face_index"]] + 101325.0)
