"""Fields read for ranges of records: read_cell_data and read_face_data with
ranges= give, bit for bit, the whole read's values at those records, read
only the rows inside them (a chunk outside them is never inflated), and
check the file as the whole read does. The engine's lazy arrays, the
multiblock's zones and the parts read their records this way.

The data files come from tests/support/cffdata.py, beside cases written by
cffwriter.py; the real pair is read where ../shared has it."""

import numpy as np
import pytest

import casgrid
from casgrid.fields import ranges_of
from tests.support import SAMPLES
from tests.support.cffadapt import Refinement
from tests.support.cffdata import Field, write_data
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block

STORAGES = ["gzip1:4", "shuffle-gzip:5", "chunked:3", "contiguous"]


def written(folder, storage):
    """A block of 3,000 hexahedra in three cell zones (stored zone by zone),
    with sections out of order, split, partial, vectors and float32."""
    points, cells = hex_block(20, 15, 10)
    zones = [[7, 3, 3, 9][i % 4] for i in range(len(cells))]
    case = write_mesh(folder / "ranges.cas.h5", points, cells, cell_zones=zones, storage=storage,
                      boundary_zones=lambda c: np.where(c[:, 0] < 0.01, 11, np.where(c[:, 2] > 1.99, 12, 13)))
    rng = np.random.default_rng(4)
    n, m = case.n_cells, case.n_faces
    data = write_data(
        folder / "ranges.dat.h5", case,
        cells={"SV_T": Field(rng.normal(size=n), split=3, order="shuffle"),
               "SV_BF_V": Field(rng.normal(size=(n, 3)), order="reverse"),
               "SV_K": Field(rng.normal(size=n), zones=[3, 9]),
               "SV_P": Field(rng.normal(size=n), dtype=np.float32)},
        faces={"SV_FLUX": Field(rng.normal(size=m), split=2, order="shuffle"),
               "SV_WALL_SHEAR": Field(rng.normal(size=(m, 3)), zones=[11, 12])})
    return case, data


def cases(n, seed):
    """Ranges, each as positions: one run, runs across sections, single
    records, the first and last record, nothing, and most of the records."""
    rng = np.random.default_rng(seed)
    return {
        "one run": np.arange(n // 3, n // 3 + 200),
        "scattered": rng.choice(n, 300, replace=False),
        "single records": np.array([0, 5, n - 1]),
        "none": np.array([], np.int64),
        "most": np.arange(n)[rng.uniform(size=n) < 0.8],
    }


@pytest.fixture(scope="module", params=STORAGES)
def files(request, tmp_path_factory):
    return written(tmp_path_factory.mktemp("ranges"), request.param)


def test_ranges_give_the_whole_reads_values_bit_for_bit(files):
    case, data = files
    for read, count in ((casgrid.read_cell_data, case.n_cells), (casgrid.read_face_data, case.n_faces)):
        whole = read(str(case.path))
        for name, positions in cases(count, seed=count).items():
            ranges, at = ranges_of(positions)
            part = read(str(case.path), ranges=ranges)
            assert list(part) == list(whole), name
            for field, values in whole.items():
                assert part[field].shape == (len(np.unique(positions)),) + values.shape[1:], (name, field)
                assert part[field][at].tobytes() == values[positions].tobytes(), (name, field)


def test_cells_of_an_adapted_mesh_hold_their_parents_means(tmp_path):
    r = Refinement(*hex_block(3, 2, 1))
    kids = r.split(1)
    r.split(kids[2])
    case = r.write(tmp_path / "adapted.cas.h5")
    n = case.n_cells
    write_data(tmp_path / "adapted.dat.h5", case, cells={"SV_P": np.random.default_rng(5).normal(size=n)})
    whole = casgrid.read_cell_data(str(case.path))["SV_P"]
    positions = np.array(sorted(case.parents) + [0, n - 1])
    ranges, at = ranges_of(positions)
    part = casgrid.read_cell_data(str(case.path), ranges=ranges)["SV_P"]
    assert part[at].tobytes() == whole[positions].tobytes()


@pytest.mark.parametrize("ranges, text", [
    ([[3, 2]], "row 0 is [3, 2)"),
    ([[0, 5], [4, 6]], "row 1 is [4, 6)"),
    ([[-1, 2]], "row 0 is [-1, 2)"),
    ([[0.0, 2.0]], "not an array of dtype float64"),
    ([1, 2], "of shape (n, 2)"),
    ([[0, 3001]], "ranges reach cell 3001, past the 3000 cells of the case."),
])
def test_bad_ranges_raise_value_error(files, ranges, text):
    case, _ = files
    with pytest.raises(ValueError) as raised:
        casgrid.read_cell_data(str(case.path), ranges=ranges)
    assert text in str(raised.value)


def broken_chunk(case, data):
    """Garbage in place of the last chunk of the first section of SV_T:
    the whole read fails there; records in the other chunks can be read."""
    import h5py

    name = "results/1/phase-1/cells/SV_T/1"
    with h5py.File(data.path, "r+") as f:
        ds = f[name]
        lo = int(ds.attrs["minId"][0])
        last = (ds.shape[0] - 1) // ds.chunks[0] * ds.chunks[0]
        ds.id.write_direct_chunk((last,), b"\xff" * 64, 0)
        return lo - 1, lo - 1 + ds.chunks[0]   # the records of its first chunk


@pytest.fixture
def broken(tmp_path):
    case, data = written(tmp_path, "gzip1:4")
    return case, data, broken_chunk(case, data)


def test_only_the_rows_inside_the_ranges_are_inflated(broken):
    case, data, (first, stop) = broken
    with pytest.raises(RuntimeError):
        casgrid.read_cell_data(str(case.path), fields=["SV_T"])
    part = casgrid.read_cell_data(str(case.path), fields=["SV_T"], ranges=[[first, stop]])["SV_T"]
    assert part.tobytes() == data.cells["SV_T"][first:stop].tobytes()


def test_the_engines_arrays_read_the_records_indexed(broken):
    pytest.importorskip("xarray")
    import xarray as xr

    case, data, (first, stop) = broken
    ds = xr.open_dataset(data.path, engine="casgrid", group="cells", case=str(case.path))
    want = data.cells["SV_T"]
    assert ds.SV_T[first:stop].values.tobytes() == want[first:stop].tobytes()
    assert ds.SV_T[first:stop:7].values.tobytes() == want[first:stop:7].tobytes()
    assert ds.SV_T[stop - 1].values.tobytes() == want[stop - 1].tobytes()
    assert ds.SV_BF_V[first:stop, 1].values.tobytes() == data.cells["SV_BF_V"][first:stop, 1].tobytes()
    with pytest.raises(RuntimeError):
        ds.SV_T.values


def test_a_zones_blocks_read_their_records_only(files):
    case, _ = files
    # 3 names the cell zone and the interior faces' zone
    one = casgrid.read_pyvista_multiblock(str(case.path), zones=[3, 12], data=True)
    whole = casgrid.read_pyvista_multiblock(str(case.path), data=True, interior=True)
    for group in ("cell_zones", "face_zones"):
        by_zone = {int(b.field_data["zone_id"][0]): b for b in whole[group]}
        blocks = [b for b in one[group] if b.n_cells]
        assert blocks, group
        for block in blocks:
            want = by_zone[int(block.field_data["zone_id"][0])]
            assert block.cell_data.keys() == want.cell_data.keys()
            for name in block.cell_data.keys():
                assert block.cell_data[name].tobytes() == want.cell_data[name].tobytes(), name


def test_the_real_pair_in_ranges():
    case = SAMPLES / "mixing_elbow.cas.h5"
    if not case.exists() or not case.with_name("mixing_elbow.dat.h5").exists():
        pytest.skip("the real sample is not there")
    for read in (casgrid.read_cell_data, casgrid.read_face_data):
        whole = read(str(case))
        count = len(next(iter(whole.values())))
        for name, positions in cases(count, seed=1).items():
            ranges, at = ranges_of(positions)
            part = read(str(case), ranges=ranges)
            for field, values in whole.items():
                assert part[field][at].tobytes() == values[positions].tobytes(), (name, field)
