"""Files that change after they were opened: a lazy dataset of the engine
and the PyVista reader raise casgrid.FileChangedError naming the file, never
answer with the new file's values under the old file's zones or times, on
a Dask cluster too."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
import pyvista as pv

import casgrid
from tests.support.cffdata import write_data
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block, write_refinement_chain

xr = pytest.importorskip("xarray")


@pytest.fixture
def pair(tmp_path):
    points, cells = hex_block(2, 2, 1)
    case = write_mesh(tmp_path / "run.cas.h5", points, cells, cell_zones=[2, 5] * 2)
    steps = [write_data(tmp_path / f"run-{k}.dat.h5", case, flow_time=t, time_step=k,
                        cells={"SV_T": np.full(case.n_cells, t)}, faces={"SV_P": np.full(case.n_faces, t)})
             for k, t in enumerate([0.1, 0.5])]
    return case, steps


def rewritten(path, other):
    # written again in place: the same file, another modification time
    content = other.read_bytes()
    with open(path, "r+b") as target:
        target.truncate(0)
        target.write(content)
    # a file system's coarse clock would keep the time
    status = os.stat(path)
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 1_000_000))


def replaced_keeping_time_and_size(path, other):
    # another file under the name, of the same size and modification time:
    # only its identity tells
    twin = path.with_name("twin")
    shutil.copy2(path, twin)
    os.replace(twin, path)


CHANGES = {"rewritten": rewritten, "replaced keeping its time and size": replaced_keeping_time_and_size}


def assert_changed(call, path):
    with pytest.raises(casgrid.FileChangedError, match=f"The file {path} changed since it was opened: open it again"):
        call()


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("which", ["data", "case"])
def test_the_engine_raises_for_a_file_changed_since_opened(pair, change, which):
    case, (first, second) = pair
    faces = xr.open_dataset(first.path, engine="casgrid", group="faces", geometry=True)
    cells = xr.open_dataset(first.path, engine="casgrid")
    changed = first.path if which == "data" else case.path
    CHANGES[change](changed, second.path if which == "data" else changed)
    reads = [lambda: faces.SV_P.values, lambda: cells.SV_T[1].values]
    if which == "case":
        reads += [lambda: faces.face_zone.values, lambda: cells.cell_zone.values, lambda: faces.face_area.values]
    for read in reads:
        assert_changed(read, changed)
    # opened again, it reads what is there now
    again = xr.open_dataset(first.path, engine="casgrid")
    np.testing.assert_array_equal(again.cell_zone, case.cell_zones)
    assert float(again.SV_T[0]) == (0.5 if which == "data" and change == "rewritten" else 0.1)


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("which", ["active data file", "case"])
def test_the_reader_raises_for_a_file_changed_since_it_was_made(pair, change, which):
    found = [r for r in pv.registered_readers() if r.extension == ".h5"]
    assert len(found) == 1 and found[0].handler is casgrid.CaseReader and found[0].override, found
    case, (first, second) = pair
    reader = pv.get_reader(str(case.path))
    assert reader.active_time_value == 0.1
    changed = first.path if which == "active data file" else case.path
    CHANGES[change](changed, second.path if which != "case" else changed)
    assert_changed(reader.read, changed)
    # the other step is still the file it was
    if which != "case":
        reader.set_active_time_point(1)
        assert reader.read()["cell_zones"][0].cell_data["SV_T"][0] == 0.5


HOSTILE_ON_A_CLUSTER = """
import os, shutil, sys
import numpy as np
import xarray as xr
import distributed
import casgrid

folder = sys.argv[1]
join = lambda *names: os.path.join(folder, *names)
with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
    opened = {how: casgrid.open_series(join(how, "run.cas.h5"), geometry=True)
              for how in ("truncated", "replaced", "case gone")}
    os.truncate(join("truncated", "run-0.dat.h5"), os.path.getsize(join("truncated", "run-0.dat.h5")) // 2)
    shutil.copyfile(join("replaced", "run-1.dat.h5"), join("replaced", "new"))
    os.replace(join("replaced", "new"), join("replaced", "run-0.dat.h5"))
    os.remove(join("case gone", "run.cas.h5"))
    for how, ds in opened.items():
        try:
            ds.compute()
            print(how, "computed")
        except Exception as error:
            print(how, type(error).__name__, error)
    chain = xr.open_dataset(join("chain", "chain.dat.h5"), engine="casgrid", geometry=True, chunks={})
    volume = client.compute(chain.cell_volume.data).result()
    print("chain", volume.size, bool(np.allclose(volume, 1.0, rtol=1e-12)))
"""


def test_a_hostile_series_on_a_dask_cluster_ends_in_a_clear_error(tmp_path):
    # changed after opening, read on the workers: the client gets the error,
    # never a hang or a killed worker; a deep refinement chain's geometry is
    # computed on a worker
    pytest.importorskip("distributed")
    points, cells = hex_block(2, 2, 1)
    for how in ("truncated", "replaced", "case gone"):
        (tmp_path / how).mkdir()
        case = write_mesh(tmp_path / how / "run.cas.h5", points, cells)
        for k, t in enumerate([0.1, 0.5]):
            write_data(tmp_path / how / f"run-{k}.dat.h5", case, flow_time=t, time_step=k,
                       cells={"SV_T": np.full(case.n_cells, t)})
    (tmp_path / "chain").mkdir()
    n = 30_001
    chain = write_refinement_chain(tmp_path / "chain" / "chain.cas.h5", n)
    write_data(tmp_path / "chain" / "chain.dat.h5", chain, cells={"SV_T": np.zeros(chain.n_cells)})
    done = subprocess.run([sys.executable, "-c", HOSTILE_ON_A_CLUSTER, str(tmp_path)],
                          capture_output=True, text=True, timeout=240, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(" ", 1) for line in done.stdout.splitlines() if line.split(" ")[0] in
                 ("truncated", "replaced", "chain"))
    gone = next(line for line in done.stdout.splitlines() if line.startswith("case gone"))
    changed = "FileChangedError The file {} changed since it was opened: open it again"
    assert lines["truncated"] == changed.format(tmp_path / "truncated" / "run-0.dat.h5")
    assert lines["replaced"] == changed.format(tmp_path / "replaced" / "run-0.dat.h5")
    assert gone == "case gone " + changed.format(tmp_path / "case gone" / "run.cas.h5")
    assert lines["chain"] == f"{n} True"


def edited_in_place_keeping_time(path, other):
    # written over in place, its size and modification time as they were:
    # only the inode's change time tells
    status = os.stat(path)
    content = other.read_bytes()
    assert len(content) == status.st_size
    with open(path, "r+b") as target:
        target.write(content)
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))


def test_an_edit_in_place_keeping_size_and_time_is_another_case(pair, tmp_path):
    case, (first, _) = pair
    before = xr.open_dataset(first.path, engine="casgrid")
    other = write_mesh(tmp_path / "other.cas.h5", *hex_block(2, 2, 1), cell_zones=[3, 6] * 2)
    edited_in_place_keeping_time(case.path, other.path)
    assert_changed(lambda: before.cell_zone.values, case.path)
    again = xr.open_dataset(first.path, engine="casgrid")
    np.testing.assert_array_equal(again.cell_zone, other.cell_zones)


def twin_of_the_same_size_and_time(path, other):
    # another file, of the same size and modification time as the plan's
    status = os.stat(path)
    twin = path.with_name("twin.cas.h5")
    shutil.copy(other, twin)
    assert os.stat(twin).st_size == status.st_size
    os.utime(twin, ns=(status.st_atime_ns, status.st_mtime_ns))
    return twin


PLAN_CHANGES = {
    "another file of the same size and time": twin_of_the_same_size_and_time,
    "replaced keeping its time and size": lambda path, other: replaced_keeping_time_and_size(path, other) or path,
    "edited in place keeping its size and time": lambda path, other: edited_in_place_keeping_time(path, other) or path,
}


def _cells_of_parts(path, plan):
    return sum(block.n_cells for k in range(len(plan)) for block in casgrid.read_partition(path, plan, k)["cell_zones"])


@pytest.mark.parametrize("change", PLAN_CHANGES)
def test_a_plan_is_refused_on_any_other_file(pair, tmp_path, change):
    case, _ = pair
    plan = casgrid.partition(case.path, 2)
    link = tmp_path / "link.cas.h5"
    link.symlink_to(case.path)  # the same file by another name: its plan
    assert _cells_of_parts(link, plan) == case.n_cells
    other = write_mesh(tmp_path / "other.cas.h5", *hex_block(2, 2, 1), cell_zones=[3, 6] * 2)
    read = PLAN_CHANGES[change](case.path, other.path)
    with pytest.raises(ValueError, match="The plan was made for .*: make a new plan of this file"):
        casgrid.read_partition(read, plan, 0)
    again = casgrid.partition(read, 2)
    assert _cells_of_parts(read, again) == case.n_cells
