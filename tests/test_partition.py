"""A case in parts: the plan of casgrid.partition covers the cells in
contiguous ranges, and the parts read_partition reads, joined in order, are
the whole multiblock: each cell zone's cells in order with the same nodes
and points, each face zone's faces a disjoint cover with the same nodes,
the data file's fields on them; a plan of too many parts, of another file or
of a changed file is refused."""

from __future__ import annotations

import dataclasses
import os
import pickle
import subprocess
import sys

import h5py
import numpy as np
import pytest

import casgrid
from casgrid.partitions import PartitionPlan, partition, read_partition
from tests.support import meshes
from tests.support.cffadapt import INTERFACES, write_adapted, write_interface_mesh
from tests.support.cffwriter import write_mesh
from tests.support.zoned import CASES, NAMES, TYPES

REAL = ["Static_Mixer_Parameters.cas.h5", "elbow_param.cas.h5", "mixing_elbow.cas.h5", "mixing_elbow.msh.h5",
        "nozzle-2D-WB.cas.h5", "simple-duct.msh.h5"]


def _zoned(name, storage=None):
    def write(folder):
        make, kind = CASES[name]
        points, cells, options = make(kind)
        path = folder / f"mesh.{kind}.h5"
        write_mesh(path, points, cells, zone_names=NAMES, zone_types=TYPES, seed=2, storage=storage, **options)
        return path
    return write


def _adapted(folder):
    return write_adapted(folder / "adapted.cas.h5", "hexahedra").path


def _interfaces(folder):
    blocks, options = INTERFACES["hexahedra-three-blocks"]
    return write_interface_mesh(folder / "nci.cas.h5", blocks(), children_first=False, seed=4, **options).path


# a part reads its records straight from the file where the datasets are
# contiguous or in chunks without a filter, and inflates deflated ones whole
WRITTEN = {**{f"zoned-{name}": _zoned(name) for name in CASES},
           **{f"zoned-3d-cas-{storage}": _zoned("3d-cas", storage) for storage in ("contiguous", "chunked:3")},
           "adapted": _adapted, "interfaces": _interfaces}


@pytest.fixture(scope="module", params=list(WRITTEN) + [f"real-{name}" for name in REAL])
def mesh(request, tmp_path_factory, real_sample):
    if request.param.startswith("real-"):
        return str(real_sample(request.param[len("real-"):]))
    return str(WRITTEN[request.param](tmp_path_factory.mktemp("partition")))


def _stream_lists(stream):
    """The id lists of a VTK legacy stream (count, ids..., count, ...)."""
    out, at = [], 0
    while at < len(stream):
        count = int(stream[at])
        out.append(tuple(stream[at + 1:at + 1 + count]))
        at += count + 1
    return out


def _cells(block):
    """The cells of a cell zone block: their cell_index, types, global
    nodes and the coordinates of those nodes."""
    nodes = np.asarray(block.point_data["node_index"]) if block.n_points else np.zeros(0, int)
    return (np.asarray(block.cell_data["cell_index"]), np.asarray(block.celltypes), np.diff(block.cell_offsets),
            nodes[block.cell_connectivity], np.asarray(block.points)[block.cell_connectivity])


def _faces(block):
    """face_index -> (global nodes, their coordinates, the face's cell) of a face zone block."""
    if block.n_cells == 0:
        return {}
    nodes = np.asarray(block.point_data["node_index"])
    points = np.asarray(block.points)
    lists = _stream_lists(block.lines if block.n_lines else block.faces)
    return {int(f): (tuple(nodes[list(ids)]), points[list(ids)].tobytes(), int(c))
            for f, ids, c in zip(block.cell_data["face_index"], lists, block.cell_data["cell_index"])}


@pytest.mark.parametrize("n", [1, 2, 7])
def test_parts_joined_are_the_whole(mesh, n):
    whole = casgrid.read_pyvista_multiblock(mesh)
    cells = casgrid.read_zones(mesh)["cell_zones"]
    total = max(z["last"] for z in cells)
    plan = partition(mesh, min(n, total))
    assert pickle.loads(pickle.dumps(plan)) == plan
    # contiguous ranges over every cell
    assert plan.ranges[0][0] == 1 and plan.ranges[-1][1] == total
    assert all(a[1] + 1 == b[0] and a[0] <= a[1] for a, b in zip(plan.ranges, plan.ranges[1:]))
    parts = [read_partition(mesh, plan, k) for k in range(len(plan))]
    for part, (first, last) in zip(parts, plan.ranges):
        assert part["cell_zones"].keys() == whole["cell_zones"].keys()
        assert part["face_zones"].keys() == whole["face_zones"].keys()
        for block in part["cell_zones"]:
            ids = np.asarray(block.cell_data["cell_index"])
            assert np.all((ids >= first - 1) & (ids <= last - 1))
        for block in part["face_zones"]:
            assert np.all((block.cell_data["cell_index"] >= first - 1) & (block.cell_data["cell_index"] <= last - 1))
    for key in whole["cell_zones"].keys():
        got = [_cells(part["cell_zones"][key]) for part in parts]
        for want, joined in zip(_cells(whole["cell_zones"][key]), zip(*got)):
            np.testing.assert_array_equal(np.concatenate(joined), want)
    for key in whole["face_zones"].keys():
        covered: dict = {}
        for part in parts:
            faces = _faces(part["face_zones"][key])
            assert not covered.keys() & faces.keys()  # each face in one part only
            covered.update(faces)
        assert covered == _faces(whole["face_zones"][key])
        field_data = whole["face_zones"][key].field_data
        for part in parts:
            assert part["face_zones"][key].field_data["zone_id"][0] == field_data["zone_id"][0]


def test_fields_of_the_parts_are_the_whole_reads(run):
    case, step = str(run.case.path), str(run.steps[0].path)
    whole = casgrid.read_pyvista_multiblock(case, data=step, units="mm")
    plan = partition(case, 3)
    parts = [read_partition(case, plan, k, data=step, units="mm") for k in range(3)]
    for group, index in (("cell_zones", "cell_index"), ("face_zones", "face_index")):
        for key in whole[group].keys():
            want = whole[group][key]
            blocks = [part[group][key] for part in parts]
            order = np.argsort(np.concatenate([b.cell_data[index] for b in blocks]), kind="stable")
            for name in want.cell_data.keys():
                joined = np.concatenate([b.cell_data[name] for b in blocks])[order]
                np.testing.assert_array_equal(joined, np.asarray(want.cell_data[name])[np.argsort(
                    want.cell_data[index], kind="stable")], err_msg=f"{key} {name}")
            for b in blocks:
                assert b.field_data["flow_time"][0] == want.field_data["flow_time"][0]
                assert b.field_data["length_unit"][0] == "mm"


def test_the_plan_follows_zones_chunks_and_work(tmp_path):
    # one mixed zone whose types lie in 12 chunks: the cuts on chunk ends
    points, cells = meshes.hybrid_block(6, 4, 3)
    path = tmp_path / "mixed.cas.h5"
    truth = write_mesh(path, points, cells, storage={"meshes/1/cells/ctype/*/cell-types": "chunked:12",
                                                     "*": "contiguous"})
    chunk = -(-truth.n_cells // 12)
    plan = partition(path, 3)
    assert all(last % chunk == 0 for _, last in plan.ranges[:-1]), (plan.ranges, chunk)
    # hexahedra then tetrahedra: a tetrahedron weighs less, so the first
    # part holds fewer cells than half
    hexes, hex_cells = meshes.hex_block(2, 2, 2)
    tets, tet_cells = meshes.tet_block(2, 2, 2, origin=(10, 0, 0))
    joined = hex_cells + [(t, [i + len(hexes) for i in c]) for t, c in tet_cells]
    path = tmp_path / "two.cas.h5"
    write_mesh(path, np.vstack([hexes, tets]), joined, cell_zones=[1] * len(hex_cells) + [2] * len(tet_cells))
    plan = partition(path, 2)
    assert plan.ranges[0][1] < (len(hex_cells) + len(tet_cells)) // 2
    assert plan.work[0] == pytest.approx(plan.work[1], rel=0.05)
    # zones of 12 and 14 hexahedra: the cut moves to the zones' boundary
    points, cells = meshes.hex_block(26, 1, 1)
    path = tmp_path / "zones.cas.h5"
    write_mesh(path, points, cells, cell_zones=[1] * 12 + [2] * 14)
    assert partition(path, 2).ranges == ((1, 12), (13, 26))


def test_plans_refused(tmp_path, case_file):
    with pytest.raises(ValueError, match=r"has 2 cells: it cannot be split into 3 parts"):
        partition(case_file, 3)
    with pytest.raises(ValueError, match="1 part or more, not 0"):
        partition(case_file, 0)
    plan = partition(case_file, 2)
    with pytest.raises(IndexError, match="has 2 parts .0 to 1.: it has no part 2"):
        read_partition(case_file, plan, 2)
    with pytest.raises(TypeError, match="PartitionPlan"):
        read_partition(case_file, tuple(plan.ranges), 0)
    points, cells = meshes.hex_block(2, 1, 1)
    other = tmp_path / "other.cas.h5"
    write_mesh(other, points, cells, boundary_zones=[5])
    with pytest.raises(ValueError, match="The plan was made for .*box.cas.h5 .*other.cas.h5"):
        read_partition(other, plan, 0)
    status = os.stat(case_file)
    os.utime(case_file, ns=(status.st_atime_ns, status.st_mtime_ns + 10**9))
    with pytest.raises(ValueError, match="make a new plan of this file"):
        read_partition(case_file, plan, 0)
    assert isinstance(partition(case_file, 2), PartitionPlan)


def _sides(path):
    """Each face's c0 and c1 cell (1-based, 0 for none), from the file."""
    with h5py.File(path, "r") as f:
        faces = int(np.ravel(f["meshes/1"].attrs["faceCount"])[0])
        out = np.zeros((2, faces), np.int64)
        for side, group in enumerate(("c0", "c1")):
            for dataset in f["meshes/1/faces"][group].values():
                lo, hi = (int(np.ravel(dataset.attrs[a])[0]) for a in ("minId", "maxId"))
                out[side, lo - 1:hi] = dataset[()]
    return out


def _node_starts(path):
    """face id -> the values of its node section's "nodes" before its own."""
    out = {}
    with h5py.File(path, "r") as f:
        for section in f["meshes/1/faces/nodes"].values():
            lo = int(np.ravel(section.attrs["minId"])[0])
            before = np.concatenate([[0], np.cumsum(section["nnodes"][()].astype(np.int64))])
            out.update(zip(range(lo, lo + len(before) - 1), before[:-1].tolist()))
    return out


def _blocks_arrays(blocks):
    """Every array of a part's blocks, by block and name."""
    out = {}
    for group in ("cell_zones", "face_zones"):
        for key, block in zip(blocks[group].keys(), blocks[group]):
            out[group, key, "points"] = np.asarray(block.points)
            for attr in ("celltypes", "cell_connectivity", "cell_offsets", "faces", "lines"):
                if hasattr(block, attr):
                    out[group, key, attr] = np.asarray(getattr(block, attr))
            for data in (block.cell_data, block.point_data):
                for name in data.keys():
                    out[group, key, name] = np.asarray(data[name])
    return out


@pytest.mark.parametrize("order", ["shuffled", "cell order"])
def test_a_plan_knows_where_each_parts_faces_lie(tmp_path, order):
    # a mesh large enough that a part's faces in cell order lie in a few
    # windows of a fraction of the faces, with their zones' sections apart
    points, cells = meshes.hex_block(40, 20, 20)
    path = tmp_path / "mesh.cas.h5"
    write_mesh(path, points, cells, shuffle_faces=True if order == "shuffled" else "c0", storage="contiguous",
               boundary_zones=[5, 6, 7])
    plan = partition(path, 8)
    sides, starts = _sides(path), _node_starts(path)
    for k, (first, last) in enumerate(plan.ranges):
        windows = np.array(plan.windows[k])
        # where the node lists of the windows' first faces start
        assert {face for face, _ in plan.node_starts[k]} >= {int(lo) for lo in windows[:, 0]}
        assert all(starts[face] == start for face, start in plan.node_starts[k]), k
        mine = np.flatnonzero(((sides >= first) & (sides <= last)).any(axis=0)) + 1
        # every face with a cell of the part on a side lies in a window
        at = np.searchsorted(windows[:, 0], mine, side="right") - 1
        assert np.all((at >= 0) & (mine <= windows[np.maximum(at, 0), 1])), k
        if order == "cell order":
            assert np.sum(windows[:, 1] - windows[:, 0] + 1) < sides.shape[1] / 3, (k, windows)
        # the part read through its windows is the part read through every side
        got = _blocks_arrays(read_partition(path, plan, k))
        want = _blocks_arrays(read_partition(path, dataclasses.replace(plan, windows=None), k))
        assert got.keys() == want.keys()
        for name in want:
            np.testing.assert_array_equal(got[name], want[name], err_msg=str((k, name)))
    # the read looks through the plan's windows only: without them a part finds none of its faces
    with pytest.raises(casgrid.ReadError):
        read_partition(path, dataclasses.replace(plan, windows=tuple(() for _ in plan.ranges)), 1)


def _spoil_side(f):
    dataset = f["meshes/1/faces/c1/1"]
    dataset[len(dataset) - 1] = 10**6
    return r"cell id 1000000, outside 1 to 96\.$"


def _spoil_count(f):
    counts = f["meshes/1/faces/nodes/1/nnodes"]
    counts[len(counts) - 1] = -3
    return r"a negative node count -3\.$"


def _spoil_counts_sum(f):
    counts = f["meshes/1/faces/nodes/1/nnodes"]
    counts[len(counts) - 1] += 1
    return r"fewer than the node counts of its faces need\.$"


@pytest.mark.parametrize("spoil, kept", [(_spoil_side, None), (_spoil_count, "windows"),
                                         (_spoil_counts_sum, "windows")])
def test_a_plan_of_a_file_a_read_refuses_leaves_each_part_to_find_it(tmp_path, spoil, kept):
    # every part fails as the file's read does, whichever face is wrong
    points, cells = meshes.hex_block(6, 4, 4)
    path = tmp_path / "mesh.cas.h5"
    write_mesh(path, points, cells, shuffle_faces="c0", storage="contiguous")
    with h5py.File(path, "r+") as f:
        message = spoil(f)
    plan = partition(path, 3)
    assert plan.node_starts is None and (plan.windows is not None) == (kept == "windows")
    for k in range(3):
        with pytest.raises(RuntimeError, match=message):
            read_partition(path, plan, k)


def test_a_plan_pickled_before_plans_held_windows_reads_the_same(case_file):
    plan = partition(case_file, 2)
    state = {name: value for name, value in vars(plan).items() if name != "windows"}
    old = PartitionPlan.__new__(PartitionPlan)
    old.__dict__.update(state)
    old = pickle.loads(pickle.dumps(old))
    assert old.windows is None
    for k in range(2):
        got, want = _blocks_arrays(read_partition(case_file, old, k)), _blocks_arrays(read_partition(case_file, plan, k))
        assert got.keys() == want.keys() and all(np.array_equal(got[n], want[n]) for n in want)


PARTS_ON_A_CLUSTER = """
import sys
import dask
import distributed
import numpy as np
import xarray as xr
import casgrid
from casgrid.dask import map_parts, to_bag

case, data = sys.argv[1], sys.argv[2]


def sums(blocks):
    # the volume integral of SV_T, the mass flow through each boundary zone
    # and the area of the wall, of one part
    cells = [b.compute_cell_sizes(length=False, area=False) for b in blocks["cell_zones"] if b.n_cells]
    integral = sum(float(np.sum(c.cell_data["Volume"] * c.cell_data["SV_T"])) for c in cells)
    flows = {key: float(np.sum(blocks["face_zones"][key].cell_data["SV_FLUX"])) for key in blocks["face_zones"].keys()}
    wall = blocks["face_zones"]["wall"]
    area = float(np.sum(wall.compute_cell_sizes(length=False, volume=False).cell_data["Area"])) if wall.n_cells else 0.0
    return integral, flows, area


def close(a, b):
    assert abs(a - b) <= 1e-12 * max(abs(a), abs(b), 1e-300), (a, b)


with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
    plan = casgrid.partition(case, 5)
    parts = dask.compute(*map_parts(sums, case, plan, data=data))
    whole = sums(casgrid.read_pyvista_multiblock(case, data=data))
    close(sum(p[0] for p in parts), whole[0])
    for key, flow in whole[1].items():
        close(sum(p[1][key] for p in parts), flow)
    close(sum(p[2] for p in parts), whole[2])
    bag = to_bag(case, plan, data=data).map(lambda blocks: sum(b.n_cells for b in blocks["cell_zones"]))
    assert sum(bag.compute()) == sum(b.n_cells for b in casgrid.read_pyvista_multiblock(case)["cell_zones"])
    # the cell fields chunked by the plan on the same workers
    ds = xr.open_dataset(data, engine="casgrid", geometry=True, partition=plan, chunks={})
    assert ds.SV_T.chunks == (tuple(b - a + 1 for a, b in plan.ranges),), ds.SV_T.chunks
    fields, geometry = casgrid.read_cell_data(case, data), casgrid.read_geometry(case)
    close(float((ds.SV_T * ds.cell_volume).sum().compute()), float(np.sum(fields["SV_T"] * geometry["cell_volume"])))
    print("workers", len(client.scheduler_info()["workers"]))
"""


def test_parts_on_a_distributed_cluster(run, tmp_path):
    pytest.importorskip("distributed")
    done = subprocess.run([sys.executable, "-c", PARTS_ON_A_CLUSTER, str(run.case.path), str(run.steps[0].path)],
                          capture_output=True, text=True, timeout=240, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "workers 2" in done.stdout


@pytest.mark.parametrize("number, refused", [(np.int64(1), False), (np.uint8(1), False), (np.True_, True),
                                             (True, True), (1.0, True), (np.float64(1), True)])
def test_a_count_is_any_integer_but_a_bool(case_file, number, refused):
    # n and k alike, as `for k in np.arange(len(plan))` gives them
    plan = partition(case_file, 2)
    if refused:
        with pytest.raises(TypeError, match=r"\(int\), not"):
            partition(case_file, number)
        with pytest.raises(TypeError, match=r"\(int\), not"):
            read_partition(case_file, plan, number)
        return
    assert partition(case_file, number + 1) == plan
    blocks = read_partition(case_file, plan, number)
    assert sum(b.n_cells for b in blocks["cell_zones"]) == plan.ranges[1][1] - plan.ranges[1][0] + 1
