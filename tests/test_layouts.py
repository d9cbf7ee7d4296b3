"""Every storage layout of the datasets gives the same mesh, bit for bit.

Deflated chunks are inflated by the reader itself (on worker threads, ahead
of the steps that need them); every other layout goes through the HDF5
library's own read. Both must agree exactly.
"""

import numpy as np
import pytest

import casgrid
from cffwriter import write_mesh
import meshes

LAYOUTS = ["contiguous", "chunked", "chunked:3", "gzip1", "gzip1:4", "shuffle-gzip", "shuffle-gzip:2"]


@pytest.mark.parametrize("name, build", [
    ("hybrid", lambda: meshes.hybrid_mesh(2, jitter=0.1, seed=3)),
    ("polyhedra", lambda: meshes.hex_prism_block(3, 2, 2)),
    ("quads", lambda: meshes.mixed_2d(5, 4, jitter=0.1, seed=2)),
])
def test_layouts_read_identically(tmp_path, name, build):
    points, cells = build()
    reads = {}
    for layout in LAYOUTS:
        for kind in ("cas", "msh"):
            path = str(tmp_path / f"{name}-{layout.replace(':', '_')}.{kind}.h5")
            write_mesh(path, points, cells, storage=layout, seed=1, mixed_zones=True,
                       node_zones=[(4, len(points) // 3), (7, len(points) - len(points) // 3)],
                       c0_sections=2)
            reads[layout, kind] = casgrid.read_mesh_data(path)
    for kind in ("cas", "msh"):
        reference = reads["contiguous", kind]
        for layout in LAYOUTS[1:]:
            for key, array in reads[layout, kind].items():
                assert array.dtype == reference[key].dtype
                assert array.tobytes() == reference[key].tobytes(), (layout, kind, key)


def test_mixed_layouts_in_one_file(tmp_path):
    # Some datasets deflated, some not, some split into chunks.
    points, cells = meshes.hex_block(3, 3, 2, jitter=0.1, seed=5)
    plain = str(tmp_path / "plain.cas.h5")
    mixed = str(tmp_path / "mixed.cas.h5")
    write_mesh(plain, points, cells, storage="contiguous", seed=2)
    write_mesh(mixed, points, cells, seed=2, storage={
        "meshes/1/faces/nodes/*/nodes": "gzip1:5",
        "meshes/1/faces/c0/*": "shuffle-gzip",
        "meshes/1/nodes/coords/*": "chunked:2",
        "*": "gzip1",
    })
    a, b = casgrid.read_mesh_data(plain), casgrid.read_mesh_data(mixed)
    for key in a:
        np.testing.assert_array_equal(a[key], b[key])


# --------------------------------------------------------------------------
# Values read straight from the file: contiguous datasets and chunks without
# a filter are read with pread at the offsets the library gives.

STRAIGHT = ["contiguous", "chunked", "chunked:3", "chunked:4"]


def _coords_in_id_order(path):
    """The node coordinates as h5py reads them, placed by their id ranges."""
    import h5py

    with h5py.File(path, "r") as f:
        parts = []
        for ds in f["meshes/1/nodes/coords"].values():
            parts.append((int(ds.attrs["minId"][0]), ds[()]))
    return np.concatenate([a for _, a in sorted(parts, key=lambda x: x[0])])


@pytest.fixture(scope="module")
def hex_mesh():
    # Large enough that the node lists, coordinates and sides are read
    # straight (thousands of bytes each); 7³ nodes split into 3 or 4 chunks
    # leave a short last chunk.
    return meshes.hex_block(6, 6, 6, jitter=0.1, seed=4)


@pytest.mark.parametrize("layout", STRAIGHT)
def test_unfiltered_layouts_read_straight_as_the_library_reads_them(tmp_path, hex_mesh, layout):
    points, cells = hex_mesh
    straight = str(tmp_path / f"straight-{layout.replace(':', '_')}.cas.h5")
    deflated = str(tmp_path / "deflated.cas.h5")
    options = dict(seed=3, node_zones=[(4, 150), (7, len(points) - 150)])
    write_mesh(straight, points, cells, storage=layout, **options)
    write_mesh(deflated, points, cells, storage="gzip1", **options)
    before = casgrid._unfiltered_reads()
    got = casgrid.read_mesh_data(straight)
    assert casgrid._unfiltered_reads() > before
    expected = casgrid.read_mesh_data(deflated)
    for key in expected:
        assert got[key].tobytes() == expected[key].tobytes(), key
    np.testing.assert_array_equal(got["points"], _coords_in_id_order(straight))


@pytest.mark.parametrize("form, rows, chunk", [("contiguous-outside", 0, 0), ("contiguous-short", 0, 0),
                                               ("unfiltered-outside", 500, 0), ("unfiltered-outside", 300, 2)])
def test_unfiltered_storage_outside_the_file_is_refused(tmp_path, hex_mesh, form, rows, chunk):
    # The face nodes stored without a filter, their address (or a chunk's)
    # moved past the end of the file, or their storage cut short.
    import cfffuzz

    points, cells = hex_mesh
    path = str(tmp_path / "hostile.cas.h5")
    write_mesh(path, points, cells, seed=3)
    cfffuzz.apply_mutation(path, {"op": "storage", "path": "meshes/1/faces/nodes/1/nodes", "form": form,
                                  "rows": rows, "chunk": chunk})
    with pytest.raises(RuntimeError, match="^Dataset /meshes/1/faces/nodes/1/nodes(:| stores| lies)"):
        casgrid.read_mesh_data(path)
