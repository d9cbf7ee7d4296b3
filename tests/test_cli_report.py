"""casgrid report: the solver's reports as a table, a row per step, on the
writer's transient run and the real elbow; its one-line errors."""

from __future__ import annotations

import csv
import io

import numpy as np
import pytest

import casgrid
from casgrid import cli

pytest.importorskip("xarray")
pytest.importorskip("dask")


def main(capsys, *args):
    code = cli.main([str(a) for a in args])
    captured = capsys.readouterr()
    return code, captured.out, captured.err


def test_series_as_csv(run, capsys):
    code, out, _ = main(capsys, "report", run.case.path, "--zones", "outlet", "--report", "mass-flow-rate",
                        "facet-average", "--field", "SV_P", "--series", "--csv")
    assert code == 0
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["flow_time", "zone", "mass-flow-rate", "facet-average(SV_P)"]
    assert [float(r[0]) for r in rows[1:]] == [d.flow_time for d in run.steps]
    outlet = [z for z in casgrid.read_zones(run.case.path)["face_zones"] if z["name"] == "outlet"][0]
    for row, d in zip(rows[1:], run.steps):
        faces = casgrid.read_face_data(run.case.path, d.path)
        part = slice(outlet["first"] - 1, outlet["last"])
        assert row[1] == "outlet"
        assert float(row[2]) == pytest.approx(faces["SV_FLUX"][part].sum(), rel=1e-15)
        assert float(row[3]) == pytest.approx(faces["SV_P"][part].mean(), rel=1e-15)


@pytest.mark.parametrize("args, message", [
    (["--zones", "nowhere", "--report", "area"], "has no zone 'nowhere'; its zones: left, right"),
    (["--zones", "left", "outlet", "--report", "area"], "names both cell zones and face zones"),
    (["--zones", "left", "--report", "area"], "'area' is not a report on cell zones; they are: volume"),
    (["--zones", "outlet", "--report", "integral"], "the report 'integral' needs a field: give --field"),
    # the writer's case holds no reference values
    (["--report", "drag-coefficient", "--direction", "1,0,0"],
     "give --reference-area, --reference-density, --reference-velocity"),
])
def test_errors(run, capsys, args, message):
    code, _, err = main(capsys, "report", run.case.path, *args)
    assert code == 1 and message in err and err.count("\n") == 1


def test_real_elbow_table(real_sample, capsys):
    data = real_sample("mixing_elbow.dat.h5")
    code, out, _ = main(capsys, "report", data, "--zones", "outlet", "--report", "mass-weighted-average",
                        "area", "--field", "SV_T")
    assert code == 0
    lines = out.splitlines()
    assert lines[0] == "mixing_elbow.cas.h5: outlet (face zones)"
    assert lines[1].split() == ["flow_time", "zone", "mass-weighted-average(SV_T)", "area"]
    assert lines[2].split() == ["s", "K", "m^2"]
    assert np.isclose(float(lines[3].split()[2]), 294.507, atol=5e-4)
    code, out, _ = main(capsys, "report", data, "--zones", "elbow-fluid", "--report", "volume", "maximum",
                        "--field", "SV_T")
    assert code == 0 and out.splitlines()[3].split()[1:] == ["elbow-fluid", "0.002500655079", "313.1508185"]


def test_rows_per_zone_with_a_net_row(run, capsys):
    code, out, _ = main(capsys, "report", run.case.path, "--zones", "outlet", "outlet", "left", "--report",
                        "volume", "--series", "--csv")
    assert code == 1  # outlet is a face zone, left a cell zone
    code, out, err = main(capsys, "report", run.case.path, "--zones", "left", "right", "left", "--report",
                          "volume", "--series", "--net", "--csv")
    assert code == 0, err
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["flow_time", "zone", "volume"]
    # a row per step and zone, each zone once; a volume for every step
    volumes = casgrid.read_geometry(run.case.path)["cell_volume"]
    zones = {z["name"]: z for z in casgrid.read_zones(run.case.path)["cell_zones"]}
    size = {n: volumes[z["first"] - 1:z["last"]].sum() for n, z in zones.items()}
    assert [r[1] for r in rows[1:]] == ["left", "right", "net"] * len(run.steps)
    for row in rows[1:]:
        expected = size["left"] + size["right"] if row[1] == "net" else size[row[1]]
        assert float(row[2]) == pytest.approx(expected, rel=1e-14)
    # flow times in their shortest form
    assert [r[0] for r in rows[1::3]] == [repr(float(d.flow_time)) for d in run.steps]


def test_case_of_a_moved_data_file(run, capsys, tmp_path):
    import shutil

    moved = tmp_path / "elsewhere.dat.h5"
    shutil.copy(run.steps[0].path, moved)
    code, _, err = main(capsys, "report", moved, "--zones", "outlet", "--report", "area")
    assert code == 1 and "give --case" in err
    code, out, err = main(capsys, "report", moved, "--case", run.case.path, "--zones", "outlet", "--report",
                          "mass-flow-rate", "--csv")
    assert code == 0, err
    outlet = [z for z in casgrid.read_zones(run.case.path)["face_zones"] if z["name"] == "outlet"][0]
    flux = casgrid.read_face_data(run.case.path, run.steps[0].path)["SV_FLUX"][outlet["first"] - 1:outlet["last"]]
    assert float(list(csv.reader(io.StringIO(out)))[1][2]) == flux.sum()


def test_help_shows_the_options(capsys):
    with pytest.raises(SystemExit):
        cli.main(["report", "--help"])
    out = capsys.readouterr().out
    for option in ("--net", "--case", "--derived", "--plane", "--iso", "--about", "--direction",
                   "--reference-area", "--reference-pressure", "force", "drag-coefficient"):
        assert option in out, option


def test_real_elbow_forces_planes_and_vectors(real_sample, capsys):
    data = real_sample("mixing_elbow.dat.h5")
    code, out, err = main(capsys, "report", data, "--zones", "outlet", "--report", "area-weighted-average",
                          "--field", "SV_WALL_SHEAR")
    # the outlet holds no wall shear: NaN, and a line saying so
    assert code == 0 and "has no value on 465 of its 465 values" in err and err.count("\n") == 1
    assert out.splitlines()[1].split()[2:] == [f"area-weighted-average(SV_WALL_SHEAR)[{c}]"
                                               for c in ("x", "y", "z", "magnitude")]
    code, out, err = main(capsys, "report", data, "--report", "force", "drag-coefficient", "--direction", "1,0,0",
                          "--reference-area", "0.01", "--reference-density", "1.225", "--reference-velocity",
                          "0.4", "--net", "--csv")
    assert code == 0, err
    rows = {r["zone"]: r for r in csv.DictReader(io.StringIO(out))}
    assert list(rows) == ["wall-elbow", "wall-inlet", "net"]
    net = rows["net"]
    total = [float(net[f"force(total)[{c}]"]) for c in "xyz"]
    assert total == pytest.approx([float(net[f"force(pressure)[{c}]"]) + float(net[f"force(viscous)[{c}]"])
                                   for c in "xyz"], rel=1e-12)
    assert float(net["drag-coefficient"]) == pytest.approx(total[0] / (0.5 * 1.225 * 0.16 * 0.01), rel=1e-12)
    # not given, the reference values are the case's (area 1 m², density 1.225 kg/m³, velocity 1 m/s)
    code, out, err = main(capsys, "report", data, "--report", "drag-coefficient", "--direction", "1,0,0",
                          "--net", "--csv")
    assert code == 0, err
    rows = {r["zone"]: r for r in csv.DictReader(io.StringIO(out))}
    assert float(rows["net"]["drag-coefficient"]) == pytest.approx(total[0] / (0.5 * 1.225), rel=1e-12)
    code, _, err = main(capsys, "report", data, "--report", "moment")
    assert code == 1 and "give --about X,Y,Z" in err
    code, out, err = main(capsys, "report", data, "--plane", "0,0,1e-9", "0,0,1", "--report", "area", "--csv")
    assert code == 0, err
    assert float(list(csv.reader(io.StringIO(out)))[1][2]) == pytest.approx(0.0655677, abs=5e-8)
    code, out, err = main(capsys, "report", data, "--zones", "wall-elbow", "--report", "area-weighted-average",
                          "--derived", "shear_stress_on_wall")
    assert code == 0 and out.splitlines()[2].split()[-1] == "Pa", out
