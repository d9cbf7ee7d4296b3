"""The shipped samples, the example scripts run as a user runs them, and the
type stub as mypy sees it."""

from __future__ import annotations

import ast
import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest
import pyvista as pv

import casgrid
from tests.support import ROOT, SAMPLES, pvseries
from tests.support.examples import EXAMPLES, run_example

SAMPLE_3D = EXAMPLES / "sample.cas.h5"
SAMPLE_2D = EXAMPLES / "sample-2d.cas.h5"
ELBOW = SAMPLES / "elbow_param.cas.h5"
# With the sanitized module (make sanitize) the installed stub and typing are not at stake.
SANITIZED = bool(os.environ.get("CASGRID_SANITIZED"))
TAB10 = {"tab:blue": (31, 119, 180), "tab:orange": (255, 127, 14), "tab:green": (44, 160, 44),
         "tab:red": (214, 39, 40)}


def signed_areas(mesh):
    """Signed area of every polygon in the x-y plane (positive: counter-clockwise)."""
    stream, out, at = mesh["cells"], [], 0
    xy = mesh["points"][:, :2]
    for _ in mesh["cell_types"]:
        n = stream[at]
        p = xy[stream[at + 1:at + 1 + n]]
        out.append(0.5 * np.sum(p[:, 0] * np.roll(p[:, 1], -1) - np.roll(p[:, 0], -1) * p[:, 1]))
        at += n + 1
    return np.array(out)


# --------------------------------------------------------------------------
# The samples shipped in examples/

@pytest.mark.parametrize("path, types, zones", [
    (SAMPLE_3D, {10, 12, 13, 14, 42}, {10, 11, 12}),
    (SAMPLE_2D, {5, 9}, {10, 11}),
], ids=["3d", "2d"])
def test_shipped_sample(path, types, zones):
    assert path.stat().st_size < 200_000
    mesh = casgrid.read_mesh_data(str(path))
    assert set(mesh["cell_types"].tolist()) == types
    assert 200 <= len(mesh["cell_types"]) <= 500
    assert set(mesh["cell_zones"].tolist()) == zones
    # every zone holds several shapes, so that the file needs its "cell-types"
    for z in zones:
        assert len(set(mesh["cell_types"][mesh["cell_zones"] == z].tolist())) > 1
    if types == {5, 9}:
        assert (signed_areas(mesh) > 0).all()
    else:
        grid = pv.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
        volume = grid.compute_cell_sizes(length=False, area=False)["Volume"]
        assert (volume[mesh["cell_types"] != 42] > 0).all()


# --------------------------------------------------------------------------
# The examples, each run as a script

def test_summary_examples(tmp_path):
    out = run_example("demo.py", cwd=tmp_path).stdout
    assert "Cells:  240" in out
    for line in ("tetrahedron    90", "hexahedron     18", "wedge          36",
                 "pyramid        36", "polyhedron     60"):
        assert line in out
    assert "Zones:  10 (80 cells), 11 (80 cells), 12 (80 cells)" in out
    out = run_example("demo.py", SAMPLE_2D, cwd=tmp_path).stdout
    assert "triangle       160" in out and "quadrilateral  80" in out


@pytest.mark.skipif(shutil.which("make") is None or not (ROOT / ".venv" / "bin" / "python").exists(),
                    reason="no make, or no .venv of make's")
def test_make_demo_takes_a_path_with_spaces(tmp_path):
    # The command that `make demo` runs, as make gives it to the shell (-n:
    # without building anything in the middle of the tests).
    path = tmp_path / "a path with spaces.cas.h5"
    shutil.copy(SAMPLE_3D, path)
    planned = subprocess.run(["make", "--no-print-directory", "-n", "demo", f"FILE={path}"], cwd=ROOT,
                             capture_output=True, text=True, check=True).stdout.splitlines()[-1]
    assert planned.split()[-1].endswith('.cas.h5"')
    done = subprocess.run(planned, shell=True, cwd=ROOT, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"File:   {path}" in done.stdout and "Cells:  240" in done.stdout


def test_extract_zone(tmp_path):
    mesh = casgrid.read_mesh_data(str(SAMPLE_3D))
    grid = casgrid.read_pyvista_mesh(str(SAMPLE_3D))
    for zone, args in ((10, ()), (11, (SAMPLE_3D, 11)), (12, (SAMPLE_3D, 12)), (11, (SAMPLE_3D, "fluid-b"))):
        cells = np.flatnonzero(mesh["cell_zones"] == zone)
        nodes = sorted({n for i in cells for n in grid.get_cell(int(i)).point_ids})
        bounds = np.column_stack([mesh["points"][nodes].min(0), mesh["points"][nodes].max(0)])
        out = run_example("extract_zone.py", *args, cwd=tmp_path).stdout.splitlines()[-1]
        assert out == (f"{len(cells)} cells on {len(nodes)} points, "
                       f"bounds {np.round(bounds.ravel(), 4).tolist()}")
    missing = run_example("extract_zone.py", SAMPLE_3D, 99, cwd=tmp_path, check=False)
    assert missing.returncode == 1
    assert "has no cell zone 99; its zones: [10, 11, 12]" in missing.stderr
    unnamed = run_example("extract_zone.py", SAMPLE_3D, "fluid-z", cwd=tmp_path, check=False)
    assert unnamed.returncode == 1
    assert "has no cell zone named 'fluid-z'; its zones: fluid-a (10), fluid-b (11), fluid-c (12)" in unnamed.stderr


@pytest.mark.parametrize("path", [SAMPLE_3D, SAMPLE_2D], ids=["3d", "2d"])
def test_save_vtu(tmp_path, path):
    run_example("save_vtu.py", path, "out.vtu", cwd=tmp_path)
    saved = pv.read(tmp_path / "out.vtu")
    mesh = casgrid.read_mesh_data(str(path))
    assert np.array_equal(saved.points, mesh["points"])
    assert np.array_equal(saved.celltypes, mesh["cell_types"])
    assert np.array_equal(saved.cell_data["zone"], mesh["cell_zones"])
    grid = casgrid.read_pyvista_mesh(str(path))
    assert all(saved.get_cell(i).point_ids == grid.get_cell(i).point_ids
               for i in range(grid.n_cells))
    # polyhedra keep their faces
    sizes = [g.compute_cell_sizes(length=False)["Volume" if path == SAMPLE_3D else "Area"]
             for g in (saved, grid)]
    assert np.array_equal(*sizes) and (sizes[0] > 0).all()


@pytest.mark.parametrize("path, colours", [
    (SAMPLE_3D, ["tab:blue", "tab:orange", "tab:green"]),
    (SAMPLE_2D, ["tab:blue", "tab:orange"]),
    pytest.param(ELBOW, ["tab:blue"], marks=pytest.mark.skipif(
        not ELBOW.is_file(), reason="the real sample files are not here")),
], ids=["3d", "2d", "elbow"])
def test_plot_zones(tmp_path, can_render, path, colours):
    run_example("plot_zones.py", path, "zones.png", cwd=tmp_path)
    image = pv.read(tmp_path / "zones.png")
    assert image.dimensions[:2] == (800, 480)
    rgb = image.point_data[image.point_data.keys()[0]][:, :3].astype(float)
    # Pixels of each palette colour, shaded: each zone shows in its own colour.
    hue = rgb / np.maximum(np.linalg.norm(rgb, axis=1, keepdims=True), 1)
    shown = set()
    for name, c in TAB10.items():
        count = (np.linalg.norm(hue - np.divide(c, np.linalg.norm(c)), axis=1) < 0.02).sum()
        assert count > 5000 or count < 100, (name, count)
        shown |= {name} if count > 5000 else set()
    assert shown == set(colours)
    # the mesh fills a good part of the picture
    assert 0.1 < np.mean((rgb != 255).any(axis=1)) < 0.9


MIXING = ELBOW.with_name("mixing_elbow.cas.h5")


@pytest.mark.parametrize("path, walls", [
    (SAMPLE_3D, ["wall"]),
    pytest.param(MIXING, ["wall-elbow", "wall-inlet"], marks=pytest.mark.skipif(
        not MIXING.is_file(), reason="the real sample files are not here")),
], ids=["sample", "mixing-elbow"])
def test_boundary_zones(tmp_path, can_render, path, walls):
    out = run_example("boundary_zones.py", path, "walls.png", cwd=tmp_path).stdout.splitlines()
    zones = casgrid.read_zones(str(path))
    table = [line.split() for line in out if line.startswith(("cell ", "face ", "node "))]
    assert table == [[group, str(z["id"]), z["name"], z["kind"] or "-", f"{z['first']}..{z['last']}"]
                     for group in ("cell", "face", "node") for z in zones[f"{group}_zones"]]
    assert out[-1] == "wrote walls.png: " + ", ".join(walls)
    image = pv.read(tmp_path / "walls.png")
    rgb = image.point_data[image.point_data.keys()[0]][:, :3].astype(int)
    # the walls, light gray and shaded, fill a good part of the picture, and
    # nothing else is drawn
    drawn = rgb.min(axis=1) < 245
    grey = drawn & (np.ptp(rgb, axis=1) < 25)
    assert 0.05 < grey.mean() < 0.9
    assert (drawn & ~grey).mean() < 0.01
    missing = run_example("boundary_zones.py", SAMPLE_3D, "x.png", "axis", cwd=tmp_path, check=False)
    assert missing.returncode == 1 and "has no face zone of kind axis" in missing.stderr


def test_plot_series(tmp_path):
    # A writer-made run: the steps in flow-time order, each mean that of its own file.
    series = pvseries.write_series(tmp_path)
    out = run_example("plot_series.py", series.case.path, "SV_T", "series.png", cwd=tmp_path).stdout.splitlines()
    grid = casgrid.read_pyvista_mesh(str(series.case.path))
    volume = grid.compute_cell_sizes(length=False, area=False).cell_data["Volume"]
    expected = [f"{d.flow_time:.6g} {np.sum(d.cells['SV_T'] * volume) / volume.sum():.9g}" for d in series.steps]
    assert out == expected + ["wrote series.png"]
    assert pv.read(tmp_path / "series.png").dimensions[:2] == (600, 350)


def test_plot_step(tmp_path, can_render):
    series = pvseries.write_series(tmp_path)
    out = run_example("plot_step.py", series.steps[1].path, "SV_WALL_SHEAR", "step.png", cwd=tmp_path).stdout
    assert out == "wrote step.png\n"
    image = pv.read(tmp_path / "step.png")
    rgb = image.point_data[image.point_data.keys()[0]][:, :3].astype(int)
    # the coloured wall fills a good part of the picture beside the grey inlet and outlet
    drawn = rgb.min(axis=1) < 245
    assert 0.05 < drawn.mean() < 0.9 and (drawn & (np.ptp(rgb, axis=1) > 40)).mean() > 0.02


def test_plot_plane_report(tmp_path, can_render):
    case = SAMPLES / "mixing_elbow.cas.h5"
    if not case.exists():
        pytest.skip("the real sample file mixing_elbow.cas.h5 is not here")
    out = run_example("plot_plane_report.py", case, "0,0.1,0", "0,1,0", "SV_T", "plane.png", cwd=tmp_path).stdout
    lines = dict(line.rsplit(None, 1) for line in out.splitlines()[:-1])
    # the plane across the outlet pipe carries the outlet's mass flow
    assert float(lines["mass-flow-rate (kg/s)"]) == pytest.approx(0.0051142, rel=3e-3)
    assert out.splitlines()[-1] == "wrote plane.png"
    image = pv.read(tmp_path / "plane.png")
    rgb = image.point_data[image.point_data.keys()[0]][:, :3].astype(int)
    # the cut in the colours of the temperature, warm and cold
    assert ((rgb[:, 0] > 150) & (rgb[:, 2] < 120)).mean() > 1e-4 and ((rgb[:, 2] > 150) & (rgb[:, 0] < 120)).mean() > 0.005


# --------------------------------------------------------------------------
# The type stub

STUB = ROOT / "src" / "casgrid" / "__init__.pyi"


def test_stub_matches_the_module():
    tree = ast.parse(STUB.read_text())
    assert ast.get_docstring(tree) == casgrid.__doc__
    functions = sorted(n.name for n in tree.body if isinstance(n, ast.FunctionDef))
    # (the submodules and the reader class are no functions)
    assert functions == [n for n in dir(casgrid) if not n.startswith("_")
                         and not inspect.ismodule(getattr(casgrid, n)) and not isinstance(getattr(casgrid, n), type)]
    imported = {a.asname for n in tree.body if isinstance(n, ast.ImportFrom) for a in n.names}
    assert {"CaseReader", "FieldInfo"} <= imported
    (mesh_data,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "MeshData"]
    fields = [(n.target.id, ast.unparse(n.annotation))
              for n in mesh_data.body if isinstance(n, ast.AnnAssign)]
    mesh = casgrid.read_mesh_data(str(SAMPLE_2D))
    assert [(key, f"npt.NDArray[np.{a.dtype}]") for key, a in mesh.items()] == fields


@pytest.mark.skipif(SANITIZED, reason="the sanitized module is not installed")
def test_stub_is_installed_beside_the_module():
    package = pathlib.Path(casgrid.__file__).parent
    assert (package / "__init__.pyi").read_text() == STUB.read_text()
    assert (package / "py.typed").is_file()


# Uses of the module and what mypy must say about each line (a regular expression).
STUB_USE = [
    ("import pathlib", None),
    ("import casgrid", None),
    ("mesh = casgrid.read_mesh_data('a.cas.h5')", None),
    ("reveal_type(mesh['points'])", r'Revealed type is "numpy.ndarray\[.*numpy.float64\]\]"'),
    ("reveal_type(mesh['cell_zones'])",
     r'Revealed type is "numpy.ndarray\[.*(int32|_32Bit)\]\]\]?"'),
    ("reveal_type(casgrid.read_pyvista_mesh(b'a.cas.h5'))",
     'Revealed type is "pyvista.core.pointset.UnstructuredGrid"'),
    ("mesh['zones']", 'TypedDict "MeshData" has no key "zones"'),
    ("casgrid.read_mesh_data(pathlib.Path('a.cas.h5'))", None),
    ("casgrid.read_mesh_data(12)", r'incompatible type "int".*\[arg-type\]'),
    ("reveal_type(casgrid.__version__)", 'Revealed type is "(builtins.)?str"'),
    ("casgrid.read_pyvista_mesh(path='a.cas.h5')", 'Unexpected keyword argument "path"'),
    ("reveal_type(casgrid.read_zones('a.cas.h5')['face_zones'][0]['kind'])",
     r'Revealed type is "(Union\[builtins.str, None\]|(builtins\.)?str \| None)"'),
    ("reveal_type(casgrid.read_pyvista_multiblock('a.cas.h5', zones=['wall', 3]))",
     r'Revealed type is "pyvista.core.composite.MultiBlock"'),
    ("casgrid.read_pyvista_multiblock('a.msh.h5', units=3)", r'incompatible type "int".*\[arg-type\]'),
    ("reveal_type(casgrid.CaseReader('a.cas.h5').time_values)", r'Revealed type is "(builtins\.)?list\[(builtins\.)?float\]"'),
    ("case = casgrid.Case('a.cas.h5')", None),
    ("reveal_type(casgrid.read_pyvista_multiblock(case, data=True))",
     r'Revealed type is "pyvista.core.composite.MultiBlock"'),
    ("reveal_type(casgrid.field_info('SV_FLUX').unit)",
     r'Revealed type is "(Union\[builtins.str, None\]|(builtins\.)?str \| None)"'),
]


@pytest.mark.skipif(SANITIZED, reason="typing does not depend on how the module is built")
def test_mypy_passes_on_the_examples_and_knows_the_stub(tmp_path):
    use = tmp_path / "stub_use.py"
    use.write_text("\n".join(line for line, _ in STUB_USE) + "\n")
    cache = ROOT / "build" / "mypy-cache"
    done = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(cache),
                           "--no-error-summary", "examples", str(use)],
                          cwd=ROOT, capture_output=True, text=True, timeout=280)
    said = {}
    for line in done.stdout.splitlines():
        where, _, message = line.partition(": ")
        file, _, number = where.rpartition(":")
        assert pathlib.Path(file).name == use.name, line    # nothing about the examples
        said.setdefault(int(number), []).append(message)
    for number, (line, expected) in enumerate(STUB_USE, start=1):
        messages = " | ".join(said.get(number, []))
        if expected is None:
            assert not messages, (line, messages)
        else:
            assert re.search(expected, messages), (line, messages)
