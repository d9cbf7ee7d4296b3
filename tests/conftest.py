"""The fixtures that several test modules take: the real sample files (a
test is skipped when its file is absent), a small case file of named face
zones, a writer-made transient run, and whether VTK can render off screen.
"""

import os
import subprocess
import sys

import pytest

# The checks in the test tools report their values as the tests' own do.
pytest.register_assert_rewrite("tests.support")

from tests.support import ROOT, SAMPLES, pvseries  # noqa: E402

# casgrid.examples takes the real mixing elbow from the samples beside the
# project (never downloading it in a test), and makes its series in a cache
# of the build's own.
if SAMPLES.is_dir():
    os.environ.setdefault("CASGRID_DATA", str(SAMPLES))
os.environ.setdefault("CASGRID_CACHE", str(ROOT / "build" / "casgrid-cache"))
from tests.support.cffwriter import write_mesh  # noqa: E402
from tests.support.meshes import hex_block  # noqa: E402


@pytest.fixture(scope="session")
def real_sample():
    """The path of a real sample file by its name; the test is skipped when
    the file is not here."""
    def path(name):
        found = SAMPLES / name
        if not found.exists():
            pytest.skip(f"the real sample file {name} is not here")
        return found
    return path


@pytest.fixture
def case_file(tmp_path):
    """Two hexahedra, their boundary in the face zones a (5), b (6) and c (7)."""
    points, cells = hex_block(2, 1, 1)
    path = tmp_path / "box.cas.h5"
    write_mesh(path, points, cells, boundary_zones=[5, 6, 7], zone_names={5: "a", 6: "b", 7: "c"})
    return str(path)


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """The transient run of tests.support.pvseries: a case and its data files."""
    return pvseries.write_series(tmp_path_factory.mktemp("series"))


RENDER_PROBE = """
import os, sys
if sys.platform.startswith("linux") and not os.environ.get("DISPLAY"):
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")
import pyvista as pv
p = pv.Plotter(off_screen=True, window_size=[64, 64])
p.add_mesh(pv.Sphere())
assert p.screenshot(return_img=True).std() > 0
"""


@pytest.fixture(scope="session")
def can_render():
    """Skips the test where VTK cannot draw off screen (fails it on CI)."""
    probe = subprocess.run([sys.executable, "-c", RENDER_PROBE], capture_output=True, text=True,
                           timeout=120)
    if probe.returncode != 0:
        reason = ("VTK cannot render off screen here (scripts/setup.sh installs Mesa's EGL on "
                  "Debian and Ubuntu): " + probe.stderr.strip()[-300:])
        if os.environ.get("CI"):
            pytest.fail(reason)
        pytest.skip(reason)
