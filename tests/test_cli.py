"""The command line: casgrid info and casgrid convert on writer-made series
and the real files, their help, and one-line errors."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest
import pyvista as pv

import casgrid
from casgrid import cli


def casgrid_cli(*args, check=True):
    done = subprocess.run([sys.executable, "-m", "casgrid", *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def test_help_and_console_script():
    for args in ([], ["info"], ["convert"]):
        done = casgrid_cli(*args, "--help")
        assert done.stdout.startswith("usage: casgrid") and done.stderr == ""
    script = shutil.which("casgrid", path=str(pathlib.Path(sys.executable).parent))
    assert script and subprocess.run([script, "--help"], capture_output=True).returncode == 0
    assert casgrid_cli(check=False).returncode == 2


def test_info_of_a_case_and_a_data_file(run):
    out = casgrid_cli("info", run.case.path).stdout
    assert f"{run.case.path}: case file, 3D" in out
    assert f"nodes: {len(run.case.points)}, cells: {run.case.n_cells}, faces: {run.case.n_faces}" in out
    assert "units: m (the file names none)" in out
    assert [line.split()[:4] for line in out.splitlines() if line.startswith("    face")] == [
        ["face", "3", "interior", "interior"], ["face", "5", "wall", "wall"],
        ["face", "6", "inlet", "velocity-inlet"], ["face", "7", "outlet", "pressure-outlet"]]
    assert "series: 5 data files, flow time 0.1 to 0.5" in out and "run-0004" not in out
    names = [line.split()[0] for line in out.splitlines()[-5:]]
    assert names == [d.path.name for d in run.steps]
    out = casgrid_cli("info", run.other.path).stdout
    assert "case file: other.cas.h5" in out and "flow time: 0.15" in out and "time step: 15" in out
    assert "phase-1 cell fields (5): SV_P, SV_T, SV_U, SV_V, SV_W" in out
    assert "phase-1 face fields (3): SV_FLUX, SV_P, SV_WALL_SHEAR[3]" in out


def test_convert(run, tmp_path):
    data = run.steps[2]
    casgrid_cli("convert", data.path, tmp_path / "step.vtm", "--units", "mm")
    blocks = pv.read(tmp_path / "step.vtm")
    right = blocks["cell_zones"]["right"]
    np.testing.assert_array_equal(right.cell_data["SV_T"], data.cells["SV_T"][right.cell_data["cell_index"]])
    assert right.field_data["flow_time"][0] == data.flow_time and right.field_data["length_unit"][0] == "mm"
    assert blocks["cell_zones"].bounds[1] == pytest.approx(1000)
    casgrid_cli("convert", run.case.path, tmp_path / "first.vtu", "--time", "0.4")
    grid = pv.read(tmp_path / "first.vtu")
    truth = casgrid.read_pyvista_mesh(run.case.path)
    np.testing.assert_array_equal(grid.points, truth.points)
    np.testing.assert_array_equal(grid.cell_data["SV_T"], run.steps[3].cells["SV_T"])
    np.testing.assert_array_equal(grid.cell_data["cell_zone"], run.case.cell_zones)
    casgrid_cli("convert", run.case.path, tmp_path / "walls.vtkhdf", "--zones", "wall", "5")
    back = pv.read(tmp_path / "walls.vtkhdf")
    assert back["cell_zones"].n_blocks == 0 and back["face_zones"].keys() == ["wall"]
    np.testing.assert_array_equal(back["face_zones"]["wall"].cell_data["SV_WALL_SHEAR"],
                                  run.steps[0].faces["SV_WALL_SHEAR"][back["face_zones"]["wall"]["face_index"]])


@pytest.mark.parametrize("args, message", [
    (["info", "{dir}/missing.cas.h5"], "missing.cas.h5 does not exist or is not a HDF5 file"),
    (["info", "{dir}/run.cas.h5/x"], "is not a HDF5 file"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.stl"], "casgrid convert writes .vtu, .vtm, .vtkhdf files"),
    (["convert", "{dir}/run.cas.h5", "{dir}/no/such/dir/out.vtm"], "cannot write"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--time", "7"], "no data file of time 7.0"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--zones", "nowhere"], "has no zone 'nowhere'"),
    # Only ASCII digits are ids: the Arabic-Indic three and the superscript two are names.
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--zones", "\u0663"], "has no zone '\u0663'"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--zones", "\u00b2"], "has no zone '\u00b2'"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--series", "--parts", "2"], "choose one"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtm", "--series"], "--series writes a .vtkhdf or .pvd"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.pvd"], "casgrid convert writes .vtu, .vtm, .vtkhdf files"),
    (["convert", "{dir}/run.cas.h5", "{dir}/out.vtkhdf", "--parts", "0"], "cannot write"),
    (["convert", "{dir}/run-0004.dat.h5", "{dir}/out.vtm"], "other.cas.h5"),
])
def test_errors_are_one_line(run, args, message):
    done = casgrid_cli(*[a.format(dir=run.case.path.parent) for a in args], check=False)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.startswith("casgrid: ") and done.stderr.count("\n") == 1 and message in done.stderr


def test_real_files(tmp_path, capsys, real_sample):
    case, nozzle, data = (str(real_sample(n)) for n in ("mixing_elbow.cas.h5", "nozzle-2D-WB.cas.h5",
                                                        "mixing_elbow.dat.h5"))
    assert cli.main(["info", case]) == 0
    out = capsys.readouterr().out
    assert "case file, 3D" in out and "cells: 17822, faces: 91581" in out
    assert "face     29  symmetry-xyplane" in out and "series: 1 data file, flow time 0 to 0" in out
    assert cli.main(["info", nozzle]) == 0
    assert "case file, 2D" in capsys.readouterr().out
    assert cli.main(["info", data]) == 0
    assert "phase-1 cell fields (14)" in capsys.readouterr().out
    assert cli.main(["convert", data, str(tmp_path / "elbow.vtkhdf")]) == 0
    back = pv.read(tmp_path / "elbow.vtkhdf")
    assert back["cell_zones"]["elbow-fluid"].n_cells == 17822
    assert "SV_WALL_SHEAR" in back["face_zones"]["wall-elbow"].cell_data


@pytest.mark.parametrize("command", [
    ["info", "{case}"], ["info", "{data}"], ["report", "{data}", "--zones", "wall", "--report", "sum",
                                             "--field", "SV_T", "--series"],
    ["report", "{data}", "--zones", "wall", "--report", "area", "--csv"], ["report", "--help"], ["--help"],
    ["convert", "{case}", "{out}"],
])
def test_a_closed_pipe_ends_quietly(run, tmp_path, command):
    """Output to a pipe its reader closed (`casgrid ... | head -1`): no
    message, status 141 as a tool killed by SIGPIPE, or 0 where nothing
    was written to it (convert) or argparse dropped its text (help)."""
    args = [a.format(case=run.case.path, data=run.steps[0].path, out=tmp_path / "o.vtu") for a in command]
    read, write = os.pipe()
    os.close(read)
    try:
        done = subprocess.run([sys.executable, "-m", "casgrid", *args], stdout=write, stderr=subprocess.PIPE,
                              text=True, timeout=120)
    finally:
        os.close(write)
    assert done.stderr == "" and done.returncode == (0 if {"convert", "--help"} & {*command} else cli.BROKEN_PIPE)
