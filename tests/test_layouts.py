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
