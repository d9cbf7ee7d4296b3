"""Files made to attack the HDF5 layer beneath the mesh: what reads must
read as HDF5's own read of the same values, the fast path that inflates
the chunks must be the one that ran, and a worker that fails must not end
the process.

The refusals themselves (chunk indexes that lie, short and overlong chunks,
external storage, virtual layouts, links out of the file, values that do
not fit their fields) are cases of the regression corpus (test_corpus.py).
"""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import casgrid
from tests.fuzz import cfffuzz

MESH_DATASETS = ["meshes/1/nodes/coords/4", "meshes/1/faces/nodes/1/nnodes", "meshes/1/faces/nodes/1/nodes",
                 "meshes/1/faces/c0/1", "meshes/1/faces/c1/1"]


@pytest.fixture
def base(tmp_path):
    """hex-cas of the fuzzer, its mesh datasets in one deflated chunk each."""
    return cfffuzz.write_base("hex-cas", tmp_path / "base.cas.h5")


def _contiguous_copy(path, out):
    """The same values with every dataset stored contiguously: read by HDF5's own read."""
    with h5py.File(path, "r") as src, h5py.File(out, "w") as dst:
        def copy(name, obj):
            if isinstance(obj, h5py.Group):
                g = dst.require_group(name)
            else:
                g = dst.create_dataset(name, data=obj[()])
            for k in obj.attrs:
                g.attrs[k] = obj.attrs[k]
        src.visititems(copy)
    return out


@pytest.mark.parametrize("form, rows", [("rechunk", 1), ("rechunk", 7), ("shuffle-checksum", 3), ("raw-edges", 7),
                                        ("raw-edges", 3)])
def test_chunked_forms_read_as_the_library_reads_them(base, tmp_path, form, rows):
    for path in MESH_DATASETS:
        cfffuzz.apply_mutation(base, {"op": "storage", "path": path, "form": form, "rows": rows})
    plain = _contiguous_copy(base, tmp_path / "plain.cas.h5")
    expected, got = casgrid.read_mesh_data(str(plain)), casgrid.read_mesh_data(str(base))
    for key in expected:
        assert got[key].tobytes() == expected[key].tobytes(), key


def test_unfiltered_edge_chunks_are_taken_as_stored(base):
    # The option leaves a partial edge chunk as raw values: inflating it
    # would fail, and taking a whole chunk's bytes as filtered would not.
    path = "meshes/1/nodes/coords/4"
    cfffuzz.apply_mutation(base, {"op": "storage", "path": path, "form": "raw-edges", "rows": 7})
    with h5py.File(base, "r") as f:
        ds = f[path]
        edge = ds.id.get_chunk_info(ds.id.get_num_chunks() - 1)
        assert edge.size == 7 * 3 * 8  # a whole chunk of doubles, not deflated
        truth = ds[()]
    np.testing.assert_array_equal(casgrid.read_mesh_data(str(base))["points"], truth)


def test_the_fast_path_inflates_the_mesh_datasets(base):
    # The large datasets are inflated from raw chunks, fetched ahead; every
    # other deflated dataset is inflated from raw chunks when it is read.
    datasets, ahead = casgrid._casgrid._chunk_reads()
    casgrid.read_mesh_data(str(base))
    datasets_now, ahead_now = casgrid._casgrid._chunk_reads()
    assert ahead_now - ahead == len(MESH_DATASETS)
    # the zone table datasets the steps read (nodes 4, cells 6, faces 9), the
    # cell types, the mesh datasets, and the node zone ids once more: the
    # read-ahead names the coordinate datasets by them
    assert datasets_now - datasets == 4 + 6 + 9 + 1 + len(MESH_DATASETS) + 1


READ_IN_A_CHILD = """
import sys, casgrid
try:
    casgrid.read_mesh_data(sys.argv[1])
except RuntimeError as e:
    print(e)
"""


@pytest.mark.parametrize("how", ["fifo", "link to a fifo", "device"])
def test_only_regular_files_are_opened(tmp_path, how):
    # A pipe never answers: opening one would wait for ever.
    if how == "device":
        path = "/dev/zero"
    else:
        fifo = tmp_path / "pipe.cas.h5"
        os.mkfifo(fifo)
        path = str(fifo)
        if how == "link to a fifo":
            path = str(tmp_path / "mesh.cas.h5")
            os.symlink(fifo, path)
    run = subprocess.run([sys.executable, "-c", READ_IN_A_CHILD, path], capture_output=True, text=True, timeout=60)
    assert run.stdout.strip() == f"The file {path} is not a regular file; the reader opens only regular files."


OUT_OF_MEMORY_IN_A_WORKER = """
import os, resource, sys
import casgrid
# Address space for what the read needs, not for the 400 MB chunk.
vm = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (vm + (200 << 20), resource.RLIM_INFINITY))
try:
    casgrid.read_mesh_data(sys.argv[1])
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers reserve the address space")
def test_a_worker_out_of_memory_is_the_read_s_memory_error(base):
    # The c1 values in one chunk of 400 MB, fetched ahead: the worker that
    # inflates it runs out of memory, and the read raises MemoryError on the
    # calling thread instead of ending the process.
    with h5py.File(base, "r+") as f:
        old = f["meshes/1/faces/c1/1"]
        attrs = {k: old.attrs[k] for k in old.attrs}
        del f["meshes/1/faces/c1/1"]
        ds = f.create_dataset("meshes/1/faces/c1/1", shape=(4,), maxshape=(None,), dtype="u4",
                              chunks=(100_000_000,), compression="gzip")
        for k, v in attrs.items():
            ds.attrs[k] = v
        ds.id.write_direct_chunk((0,), os.urandom(300_000), 0)  # enough bytes to inflate that far
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_IN_A_WORKER, str(base)], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip().splitlines()[-1] == "MemoryError"


def test_a_refused_link_is_the_cause_of_the_specified_error(base, tmp_path):
    # The step's fixed text stays; the traceback names the link it refused.
    with h5py.File(base, "r+") as f:
        del f["meshes/1/faces/zoneTopology/minId"]
        f["meshes/1/faces/zoneTopology/minId"] = h5py.ExternalLink(str(tmp_path / "other.h5"), "/x")
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF dataset \(GetFaces\)\.$") as failure:
        casgrid.read_mesh_data(base)
    cause = failure.value.__cause__
    assert isinstance(cause, RuntimeError)
    assert "external link in /meshes/1/faces/zoneTopology" in str(cause) and "other.h5:/x" in str(cause)
