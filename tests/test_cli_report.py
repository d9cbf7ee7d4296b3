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
    assert rows[0] == ["flow_time", "mass-flow-rate", "facet-average(SV_P)"]
    assert [float(r[0]) for r in rows[1:]] == [d.flow_time for d in run.steps]
    outlet = [z for z in casgrid.read_zones(run.case.path)["faces"] if z["name"] == "outlet"][0]
    for row, d in zip(rows[1:], run.steps):
        faces = casgrid.read_face_data(run.case.path, d.path)
        part = slice(outlet["first"] - 1, outlet["last"])
        assert float(row[1]) == pytest.approx(faces["SV_FLUX"][part].sum(), rel=1e-15)
        assert float(row[2]) == pytest.approx(faces["SV_P"][part].mean(), rel=1e-15)


@pytest.mark.parametrize("args, message", [
    (["--zones", "nowhere", "--report", "area"], "has no zone 'nowhere'; its zones: left, right"),
    (["--zones", "left", "outlet", "--report", "area"], "names both cell zones and face zones"),
    (["--zones", "left", "--report", "area"], "'area' is not a report on cell zones; they are: volume"),
    (["--zones", "outlet", "--report", "integral"], "the report 'integral' needs a field: give --field"),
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
    assert lines[1].split() == ["flow_time", "mass-weighted-average(SV_T)", "area"]
    assert lines[2].split() == ["s", "K", "m^2"]
    assert np.isclose(float(lines[3].split()[1]), 294.507, atol=5e-4)
    code, out, _ = main(capsys, "report", data, "--zones", "elbow-fluid", "--report", "volume", "maximum",
                        "--field", "SV_T")
    assert code == 0 and out.splitlines()[3].split()[1:] == ["0.002500655079", "313.1508185"]
