"""The package as a user gets it: an sdist built from the tree, a wheel built
from that sdist, installed into a fresh virtual environment.

Compiles the module once more (under a minute on two cores); set
CASGRID_SKIP_PACKAGING=1 to skip it locally. CI always runs it."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import sysconfig
import tarfile

import pytest

from tests.support import ROOT


pytestmark = [
    pytest.mark.skipif(bool(os.environ.get("CASGRID_SKIP_PACKAGING")) and not os.environ.get("CI"),
                       reason="CASGRID_SKIP_PACKAGING is set"),
    pytest.mark.skipif(bool(os.environ.get("CASGRID_SANITIZED")),
                       reason="packaging does not depend on the sanitized build"),
]

SITE = "import sysconfig; print(sysconfig.get_paths()['platlib'])"

# Run inside the fresh environment.
CHECK = """
import importlib.metadata as md, json, pathlib, sys
import casgrid
where = pathlib.Path(casgrid.__file__).parent
assert where == pathlib.Path(sys.argv[1]) / "casgrid", where
assert pathlib.Path(casgrid._casgrid.__file__).parent == where
assert (where / "__init__.pyi").is_file() and (where / "py.typed").is_file()
mesh = casgrid.read_mesh_data(sys.argv[2])
grid = casgrid.read_pyvista_mesh(sys.argv[2].encode())
assert grid.n_cells == len(mesh["cell_types"]) == 240
meta = md.metadata("casgrid")
print(json.dumps({
    "license": meta["License-Expression"],
    "requires-python": meta["Requires-Python"],
    "requires": sorted(r for r in meta.get_all("Requires-Dist") if "extra ==" not in r),
    "classifiers": meta.get_all("Classifier"),
    "licence files": sorted(p.name for p in md.files("casgrid") if "licenses" in str(p)),
}))
"""


def sh(*args, **kw):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=280, **kw)
    assert done.returncode == 0, f"{args}\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


def fresh_venv(path: pathlib.Path) -> pathlib.Path:
    """A virtual environment that sees what the project's environment has
    installed (numpy, pyvista, pip, ...) except casgrid itself, so that pip
    installs with its dependencies satisfied and without downloads."""
    sh(sys.executable, "-m", "venv", "--without-pip", path)
    python = path / "bin" / "python"
    site = pathlib.Path(sh(python, "-c", SITE).strip())
    shared = path / "shared-site"
    shared.mkdir()
    for entry in pathlib.Path(sysconfig.get_paths()["purelib"]).iterdir():
        if not entry.name.startswith(("casgrid", "_")) and entry.suffix != ".pth":
            (shared / entry.name).symlink_to(entry)
    (site / "shared.pth").write_text(str(shared) + "\n")
    return python


def test_sdist_and_wheel_install_and_work(tmp_path):
    dist = tmp_path / "dist"
    sh(sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", dist, ROOT)
    (sdist,) = dist.glob("casgrid-*.tar.gz")
    with tarfile.open(sdist) as tar:
        names = {n.split("/", 1)[1] for n in tar.getnames() if "/" in n}
    for needed in ("pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "src/casgrid/__init__.pyi", "src/casgrid/__init__.py",
                   "src/bindings/casgrid.cpp", "examples/sample.cas.h5", "examples/demo.py"):
        assert needed in names
    assert not {n for n in names if n.startswith((".venv/", "build/", ".git/", "bench/"))}

    # pip builds the wheel from the unpacked sdist, as `pip install casgrid-*.tar.gz` does
    sh(sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
       "--wheel-dir", dist, sdist)
    (wheel,) = dist.glob("casgrid-*.whl")

    python = fresh_venv(tmp_path / "venv")
    sh(python, "-m", "pip", "install", "-q", "--no-index", wheel)
    site = sh(python, "-c", SITE).strip()
    out = sh(python, "-c", CHECK, site, ROOT / "examples" / "sample.cas.h5", cwd=tmp_path)
    facts = json.loads(out.splitlines()[-1])
    assert facts["license"] == "MIT"
    assert facts["requires-python"] == ">=3.10"
    assert facts["requires"] == ["numpy", "pyvista"]
    for minor in range(10, 15):
        assert f"Programming Language :: Python :: 3.{minor}" in facts["classifiers"]
    assert facts["licence files"] == ["LICENSE"]


# Run inside the fresh environment: the shared libraries the module loaded.
LOADED = """
import json, sys
import casgrid
mesh = casgrid.read_mesh_data(sys.argv[1])
assert len(mesh["cell_types"]) == 240
maps = {line.split()[-1] for line in open("/proc/self/maps") if ".so" in line}
print(json.dumps({"info": casgrid.build_info(), "module": casgrid.__file__,
                  "libraries": sorted(p for p in maps if "hdf5" in p or "deflate" in p or "libz" in p)}))
"""


@pytest.mark.skipif(not (pathlib.Path(sys.executable).parent / "auditwheel").exists(),
                    reason="auditwheel is not installed (scripts/setup.sh installs it)")
def test_a_repaired_wheel_runs_with_its_own_hdf5_and_libdeflate(tmp_path):
    # What cibuildwheel does in the manylinux images, on this machine's
    # libraries: auditwheel copies the libraries the module links into the
    # wheel (casgrid.libs/), and the installed module loads those copies.
    dist = tmp_path / "dist"
    sh(sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps", "--wheel-dir", dist, ROOT)
    (wheel,) = dist.glob("casgrid-*.whl")
    sh(pathlib.Path(sys.executable).parent / "auditwheel", "repair", "--wheel-dir", tmp_path / "repaired", wheel,
       env={**os.environ, "PATH": f"{pathlib.Path(sys.executable).parent}{os.pathsep}{os.environ['PATH']}"})
    (repaired,) = (tmp_path / "repaired").glob("casgrid-*.whl")
    python = fresh_venv(tmp_path / "venv")
    sh(python, "-m", "pip", "install", "-q", "--no-index", repaired)
    site = pathlib.Path(sh(python, "-c", SITE).strip())
    facts = json.loads(sh(python, "-c", LOADED, ROOT / "examples" / "sample.cas.h5", cwd=tmp_path).splitlines()[-1])
    own = site / "casgrid.libs"
    assert site in pathlib.Path(facts["module"]).parents
    hdf5 = [p for p in facts["libraries"] if "libhdf5" in p]
    assert hdf5 and all(pathlib.Path(p).parent == own for p in hdf5), facts["libraries"]
    if facts["info"]["inflater"] == "libdeflate":
        deflate = [p for p in facts["libraries"] if "libdeflate" in p]
        assert deflate and all(pathlib.Path(p).parent == own for p in deflate), facts["libraries"]
    assert facts["info"]["inflater"] == casgrid_inflater()


def casgrid_inflater() -> str:
    import casgrid
    return casgrid.build_info()["inflater"]
