"""Every storage layout of the datasets gives the same mesh, bit for bit.

Deflated chunks are inflated by the reader itself (on worker threads, ahead
of the steps that need them); every other layout goes through the HDF5
library's own read. Both must agree exactly.
"""

import zlib

import h5py
import numpy as np
import pytest

import casgrid
from tests.support import meshes
from tests.support.cffwriter import write_mesh

LAYOUTS = ["contiguous", "chunked", "chunked:3", "gzip1", "gzip1:4", "shuffle-gzip", "shuffle-gzip:2",
           "gzip1:4:short-edge", "shuffle-gzip:3:short-edge"]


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
    before = casgrid._casgrid._unfiltered_reads()
    got = casgrid.read_mesh_data(straight)
    assert casgrid._casgrid._unfiltered_reads() > before
    expected = casgrid.read_mesh_data(deflated)
    for key in expected:
        assert got[key].tobytes() == expected[key].tobytes(), key
    np.testing.assert_array_equal(got["points"], _coords_in_id_order(straight))


@pytest.mark.parametrize("form, rows, chunk", [("contiguous-outside", 0, 0), ("contiguous-short", 0, 0),
                                               ("unfiltered-outside", 500, 0), ("unfiltered-outside", 300, 2)])
def test_unfiltered_storage_outside_the_file_is_refused(tmp_path, hex_mesh, form, rows, chunk):
    # The face nodes stored without a filter, their address (or a chunk's)
    # moved past the end of the file, or their storage cut short.
    from tests.fuzz import cfffuzz

    points, cells = hex_mesh
    path = str(tmp_path / "hostile.cas.h5")
    write_mesh(path, points, cells, seed=3)
    cfffuzz.apply_mutation(path, {"op": "storage", "path": "meshes/1/faces/nodes/1/nodes", "form": form,
                                  "rows": rows, "chunk": chunk})
    with pytest.raises(RuntimeError, match="^Dataset /meshes/1/faces/nodes/1/nodes(:| stores| lies)"):
        casgrid.read_mesh_data(path)


# Edge chunks as the meshing mode writes them: the last chunk of a dataset
# holds only the values inside the extent.
SHORT_EDGES = {"meshes/1/nodes/coords/*": "gzip1:3:short-edge", "meshes/1/faces/nodes/*/nodes": "gzip1:7:short-edge",
               "meshes/1/faces/c0/*": "shuffle-gzip:7:short-edge", "*": "gzip1"}
COORDS = "meshes/1/nodes/coords/1"


def edge_chunk(f, name):
    ds = f[name]
    info = ds.id.get_chunk_info(ds.id.get_num_chunks() - 1)
    inside = (ds.shape[0] - info.chunk_offset[0]) * ds.dtype.itemsize * int(np.prod(ds.shape[1:]))
    return ds, info.chunk_offset, inside


@pytest.fixture
def short_edges(tmp_path):
    points, cells = meshes.hex_block(4, 3, 3, jitter=0.1, seed=4)
    written = write_mesh(str(tmp_path / "plain.msh.h5"), points, cells, seed=3, storage="contiguous")
    path = str(tmp_path / "edges.msh.h5")
    write_mesh(path, points, cells, seed=3, storage=SHORT_EDGES)
    return path, str(tmp_path / "plain.msh.h5"), written


def test_short_edge_chunks_read_as_hdf5_reads_them(short_edges):
    path, plain, written = short_edges
    with h5py.File(path, "r") as f, h5py.File(plain, "r") as g:
        for name in (COORDS, "meshes/1/faces/nodes/1/nodes", "meshes/1/faces/c0/1"):
            ds, offset, inside = edge_chunk(f, name)
            chunk = ds.chunks[0] * ds.dtype.itemsize * int(np.prod(ds.shape[1:]))
            assert len(zlib.decompress(ds.id.read_direct_chunk(offset)[1])) == inside < chunk, name
            assert np.array_equal(ds[()], g[name][()]), name  # HDF5's own read takes them
    got, expected = casgrid.read_mesh_data(path), casgrid.read_mesh_data(plain)
    for key in expected:
        assert got[key].tobytes() == expected[key].tobytes(), key
    np.testing.assert_array_equal(got["points"], written.points)


# What the edge chunk of the coordinates holds, from the bytes of its values
# inside the extent: taken when it holds at least them and at most a chunk.
EDGE_CASES = [
    ("the values inside and the rest of the chunk", lambda v, chunk: v + bytes(chunk - len(v)), None),
    ("the values inside and part of the rest", lambda v, chunk: v + b"\xff" * 5, None),
    ("one value fewer", lambda v, chunk: v[:-8],
     r"its chunk at offset {row}, 0 inflates to fewer than the {inside} bytes of its values inside the extent\.$"),
    ("no values", lambda v, chunk: b"",
     r"its chunk at offset {row}, 0 inflates to fewer than the {inside} bytes of its values inside the extent\.$"),
    ("a byte more than a chunk", lambda v, chunk: v + bytes(chunk - len(v) + 1),
     r"its chunk at offset {row}, 0 inflates to more than the {chunk} bytes of a chunk\.$"),
]


@pytest.mark.parametrize("what, content, refusal", EDGE_CASES, ids=[c[0] for c in EDGE_CASES])
def test_an_edge_chunk_is_taken_when_it_holds_its_values_inside_the_extent(short_edges, what, content, refusal):
    path, plain, written = short_edges
    with h5py.File(path, "r+") as f:
        ds, offset, inside = edge_chunk(f, COORDS)
        chunk = ds.chunks[0] * 24
        values = np.ascontiguousarray(ds[offset[0]:]).tobytes()
        ds.id.write_direct_chunk(offset, zlib.compress(content(values, chunk), 1), 0)
    if refusal is None:
        np.testing.assert_array_equal(casgrid.read_mesh_data(path)["points"], written.points)
        return
    with pytest.raises(RuntimeError, match="^Dataset /" + COORDS + ": " + refusal.format(
            row=offset[0], inside=inside, chunk=chunk)):
        casgrid.read_mesh_data(path)


def test_the_meshing_mode_s_mesh_file_reads_as_its_case(real_sample):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    path, case_path = real_sample("mixing_elbow.msh.h5"), real_sample("mixing_elbow.cas.h5")
    with h5py.File(path, "r") as f:
        ds, offset, inside = edge_chunk(f, "meshes/1/nodes/coords/2")
        assert (ds.shape, ds.chunks, inside) == ((53153, 3), (43690, 3), 227_112)
        assert len(zlib.decompress(ds.id.read_direct_chunk(offset)[1])) == inside
        coords = np.concatenate([f["meshes/1/nodes/coords"][k][()] for k in sorted(f["meshes/1/nodes/coords"], key=int)])
    mesh = casgrid.read_mesh_data(path)
    np.testing.assert_array_equal(mesh["points"], coords)
    grid = casgrid.read_pyvista_mesh(path)
    case = casgrid.read_pyvista_mesh(case_path)
    # The same cells as the case's, in inches where the case has metres.
    np.testing.assert_array_equal(grid.celltypes, case.celltypes)
    volumes = grid.compute_cell_sizes()["Volume"]
    assert (volumes > 0).all()
    np.testing.assert_allclose(np.sort(volumes) * 0.0254 ** 3, np.sort(case.compute_cell_sizes()["Volume"]),
                               rtol=1e-9)
    # VTK's validator passes every hexahedron (it flags some of the
    # solver's polyhedra, whose faces are not planar, in the case file too).
    validator = vtk.vtkCellValidator()
    validator.SetInputData(grid.extract_cells(np.flatnonzero(grid.celltypes == 12)))
    validator.Update()
    assert not vtk_to_numpy(validator.GetOutput().GetCellData().GetArray("ValidityState")).any()
