"""The module built with zlib's inflater (-DCASGRID_LIBDEFLATE=OFF) beside the
installed one: the same arrays, bit for bit, from the writer's layouts and a
real file, through the same raw-chunk reads; and build_info() telling which
is which.

`make test` builds the zlib module into build/zlib and points
CASGRID_ZLIB_BUILD at it; without it the comparison is skipped."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import casgrid
from tests.fuzz import cfffuzz
from tests.support import SAMPLES, meshes
from tests.support.cffwriter import write_mesh

ZLIB_BUILD = os.environ.get("CASGRID_ZLIB_BUILD", "")

# Run by both modules: a digest of every array of every file, and what the
# module says of itself.
READ_ALL = """
import contextlib, hashlib, io, json, sys
import casgrid
out = {"info": casgrid.build_info(), "files": {}}
for path in sys.argv[1:]:
    with contextlib.redirect_stdout(io.StringIO()):
        mesh = casgrid.read_mesh_data(path)
    out["files"][path] = {k: [str(v.dtype), v.shape, hashlib.sha256(v.tobytes()).hexdigest()] for k, v in mesh.items()}
out["chunk_reads"] = casgrid._casgrid._chunk_reads()
print(json.dumps(out))
"""


def run_module(build_dir, paths):
    env = dict(os.environ)
    if build_dir:
        env["PYTHONPATH"] = os.pathsep.join([build_dir, env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", READ_ALL, *map(str, paths)], capture_output=True, text=True,
                          timeout=240, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


def test_build_info_tells_the_module_it_is():
    info = casgrid.build_info()
    assert set(info) >= {"version", "hdf5_version", "hdf5_threadsafe", "inflater", "threads"}
    assert info["version"] == casgrid.__version__
    assert info["inflater"] in ("libdeflate", "zlib")
    assert isinstance(info["hdf5_threadsafe"], bool)
    assert info["threads"] == len(os.sched_getaffinity(0))
    # The HDF5 library the module loaded, by its file name (libhdf5*.so.N...).
    major, minor, release = (int(p) for p in info["hdf5_version"].split("."))
    assert (major, minor) >= (1, 10)
    if info["inflater"] == "libdeflate":
        assert "libdeflate" in pathlib.Path("/proc/self/maps").read_text()


@pytest.mark.skipif(not ZLIB_BUILD, reason="CASGRID_ZLIB_BUILD names no zlib build (make test builds one)")
@pytest.mark.skipif(bool(os.environ.get("CASGRID_SANITIZED")), reason="the zlib build is not sanitized")
def test_the_zlib_build_reads_what_the_libdeflate_build_reads(tmp_path):
    paths = []
    points, cells = meshes.hybrid_mesh(2, jitter=0.1, seed=3)
    for layout in ("gzip1", "gzip1:5", "shuffle-gzip:3", "gzip1:4:short-edge", "shuffle-gzip:3:short-edge"):
        for kind in ("cas", "msh"):
            paths.append(tmp_path / f"hybrid-{layout.replace(':', '_')}.{kind}.h5")
            write_mesh(str(paths[-1]), points, cells, storage=layout, seed=1, mixed_zones=True)
    # Checksums and unfiltered edge chunks, as the fuzzer stores them.
    for form, rows in (("shuffle-checksum", 3), ("raw-edges", 7)):
        path = cfffuzz.write_base("hex-cas", tmp_path / f"hex-{form}.cas.h5")
        for name in ("meshes/1/nodes/coords/4", "meshes/1/faces/nodes/1/nodes", "meshes/1/faces/c0/1"):
            cfffuzz.apply_mutation(path, {"op": "storage", "path": name, "form": form, "rows": rows})
        paths.append(path)
    paths += [SAMPLES / n for n in ("mixing_elbow.msh.h5", "elbow_param.cas.h5") if (SAMPLES / n).exists()]
    zlib_build, installed = run_module(ZLIB_BUILD, paths), run_module("", paths)
    assert zlib_build["info"]["inflater"] == "zlib"
    assert installed["info"]["inflater"] == casgrid.build_info()["inflater"]
    assert zlib_build["files"] == installed["files"]
    # Both went the raw-chunk way, ahead of the steps too.
    assert zlib_build["chunk_reads"] == installed["chunk_reads"]
    assert zlib_build["chunk_reads"][1] > 0
