"""The xarray engine "casgrid": data files as lazy datasets of their cell or
face fields, the accessor ds.casgrid, series on a Dask cluster, and the
README's reductions on the real mixing-elbow pair."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import casgrid  # noqa: E402
import casgrid.xarray_backend  # noqa: E402,F401  (the accessor)
from tests.support.cffdata import Field, write_data  # noqa: E402
from tests.support.cffwriter import write_mesh  # noqa: E402
from tests.support.meshes import hex_block  # noqa: E402

TIMES = [0.0, 0.5, 2.0]


def fields(case, k):
    rng = np.random.default_rng(k)
    n, f = case.n_cells, case.n_faces
    walls = sorted(set(case.face_zones[case.face_c1 < 0].tolist()))
    cells = {"SV_T": rng.normal(size=n), "SV_P": rng.normal(size=n),
             "SV_BF_V": Field(rng.normal(size=(n, 3)), zones=[2])}   # NaN in zone 5
    faces = {"SV_P": rng.normal(size=f), "SV_FLUX": Field(rng.normal(size=f), zones=walls)}
    return cells, faces


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    folder = tmp_path_factory.mktemp("xseries")
    points, cells = hex_block(3, 2, 2)
    case = write_mesh(folder / "run.cas.h5", points, cells, cell_zones=[2, 5] * 6)
    written = []
    for k, t in enumerate(TIMES):
        cf, ff = fields(case, k)
        written.append(write_data(folder / f"run-{k:04d}.dat.h5", case, cells=cf, faces=ff,
                                  flow_time=t, time_step=10 * k,
                                  phases=[({"SV_VOF": np.full(case.n_cells, k / 4)}, {})]))
    return case, written


def test_a_data_file_as_a_dataset_of_cells_and_of_faces(series):
    case, written = series
    data = written[1]
    cells = xr.open_dataset(data.path, engine="casgrid")
    faces = xr.open_dataset(data.path, engine="casgrid", group="faces")
    assert set(cells.data_vars) == {"SV_T", "SV_P", "SV_BF_V", "phase-2/SV_VOF"}
    assert set(faces.data_vars) == {"SV_P", "SV_FLUX"}
    for ds, truth, dim in ((cells, data.cells, "cell"), (faces, data.faces, "face")):
        for name, values in truth.items():
            np.testing.assert_array_equal(ds[name].values, values)
        assert ds[next(iter(truth))].dims[0] == dim
        assert float(ds.time) == 0.5 and int(ds.time_step) == 10
        assert ds.attrs["case_file"] == str(case.path) and ds.attrs["data_file"] == str(data.path)
    assert cells.SV_BF_V.dims == ("cell", "component") and np.isnan(cells.SV_BF_V.values[case.cell_zones == 5]).all()
    np.testing.assert_array_equal(cells.cell_zone, case.cell_zones)
    np.testing.assert_array_equal(faces.face_zone, case.face_zones)
    # what read_cell_data gives
    np.testing.assert_array_equal(cells.SV_T, casgrid.read_cell_data(case.path, data.path, fields="SV_T")["SV_T"])
    # both groups as a tree; the engine found by the file's name alone
    tree = xr.open_datatree(data.path, engine="casgrid")
    np.testing.assert_array_equal(tree["faces"].dataset.SV_FLUX, data.faces["SV_FLUX"])
    np.testing.assert_array_equal(tree["cells/phase-2"].dataset.SV_VOF, data.cells["phase-2/SV_VOF"])
    assert "phase-2/SV_VOF" not in tree["cells"].dataset
    np.testing.assert_array_equal(xr.open_dataset(data.path).SV_T, data.cells["SV_T"])
    # a part of a variable, and what is dropped
    np.testing.assert_array_equal(cells.SV_BF_V[3:7, 1].values, data.cells["SV_BF_V"][3:7, 1])
    assert "SV_T" not in xr.open_dataset(data.path, engine="casgrid", drop_variables=["SV_T"])


def test_the_engine_is_registered_and_opens_only_data_files(series):
    engine = xr.backends.list_engines()["casgrid"]
    assert isinstance(engine, casgrid.xarray_backend.CasgridBackendEntrypoint)
    assert engine.guess_can_open("a/run-0010.DAT.h5") and not engine.guess_can_open("run.cas.h5")
    assert not engine.guess_can_open(object())
    with pytest.raises(ValueError, match="'nodes' is not a group"):
        xr.open_dataset(series[1][0].path, engine="casgrid", group="nodes")


def test_the_case_beside_the_file_or_given(series, tmp_path):
    case, written = series
    cf, ff = fields(case, 7)
    # a data file elsewhere names a case that is not beside it
    data = write_data(tmp_path / "moved.dat.h5", case, cells=cf, faces=ff)
    with pytest.raises(FileNotFoundError, match="names the case 'run.cas.h5', which is not beside it"):
        xr.open_dataset(data.path, engine="casgrid")
    ds = xr.open_dataset(data.path, engine="casgrid", case=case.path)
    np.testing.assert_array_equal(ds.SV_P, data.cells["SV_P"])
    # the solver's own name of the case, a path of its machine
    data = write_data(tmp_path / "windows.dat.h5", case, cells=cf, case_file="D:\\runs\\" + case.path.name)
    (tmp_path / case.path.name).symlink_to(case.path)
    np.testing.assert_array_equal(xr.open_dataset(data.path, engine="casgrid").SV_T, data.cells["SV_T"])


def test_fields_are_read_when_computed(series, tmp_path):
    case, _ = series
    (tmp_path / "run.cas.h5").symlink_to(case.path)
    cf, ff = fields(case, 1)
    write_data(tmp_path / "late.dat.h5", case, cells=cf, faces=ff)
    ds = xr.open_dataset(tmp_path / "late.dat.h5", engine="casgrid", group="faces")
    # read when computed: a file written again since raises, never gives the
    # new file's values under the old file's time
    cf, ff = fields(case, 2)
    later = write_data(tmp_path / "late.dat.h5", case, cells=cf, faces=ff)
    with pytest.raises(casgrid.FileChangedError, match="late.dat.h5 changed since it was opened"):
        ds.SV_FLUX.values
    again = xr.open_dataset(tmp_path / "late.dat.h5", engine="casgrid", group="faces")
    np.testing.assert_array_equal(again.SV_FLUX.values, later.faces["SV_FLUX"])


def test_zones_by_name_and_geometry(series):
    case, written = series
    faces = xr.open_dataset(written[0].path, engine="casgrid", group="faces", geometry=True)
    cells = xr.open_dataset(written[0].path, engine="casgrid", geometry=True)
    zones = casgrid.read_zones(case.path)
    table = faces.casgrid.zones
    assert list(table.columns) == ["name", "kind", "id", "group", "first", "last"]
    assert len(table) == len(zones["cell_zones"]) + len(zones["face_zones"])
    for z in zones["face_zones"]:
        part = faces.casgrid.zone(z["name"])
        assert (part.face_zone == z["id"]).all() and part.sizes["face"] == z["last"] - z["first"] + 1
        np.testing.assert_array_equal(part.SV_FLUX, written[0].faces["SV_FLUX"][case.face_zones == z["id"]])
    fluid = zones["cell_zones"][1]
    assert (cells.casgrid.zone(fluid["name"]).cell_zone == fluid["id"]).all()
    with pytest.raises(ValueError, match=r"no zone 'nowhere'; its zones: .*" + zones["face_zones"][0]["name"]):
        faces.casgrid.zone("nowhere")
    with pytest.raises(ValueError, match="is a zone of cells, and this dataset holds faces"):
        faces.casgrid.zone(fluid["name"])
    g = casgrid.read_geometry(case.path)
    np.testing.assert_array_equal(faces.face_area, g["face_area"])
    np.testing.assert_array_equal(faces.face_centroid, g["face_centroid"])
    np.testing.assert_array_equal(cells.cell_volume, g["cell_volume"])
    np.testing.assert_array_equal(cells.cell_centroid, g["cell_centroid"])
    assert list(faces.xyz.values) == ["x", "y", "z"]


def test_importing_casgrid_imports_neither_xarray_nor_pyvista():
    code = "import sys, casgrid; print(sorted(m for m in ('xarray', 'pyvista', 'dask', 'vtk') if m in sys.modules))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "[]"


# The cluster lives in a process of its own, so that none of its threads
# and sockets stays behind in the process of the tests.
SERIES_ON_A_CLUSTER = """
import sys
import numpy as np
import xarray as xr
import distributed
import casgrid

case, files = sys.argv[1], sys.argv[2:]
with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
    ds = xr.open_mfdataset(files, engine="casgrid", combine="nested", concat_dim="time",
                           coords=["time_step"], compat="override", parallel=True)
    faces = xr.open_mfdataset(files, engine="casgrid", group="faces", combine="nested",
                              concat_dim="time", coords=["time_step"], compat="override", parallel=True,
                              geometry=True)
    assert faces.face_area.dims == ("face", "xyz")
    assert ds.SV_T.dims == ("time", "cell") and ds.SV_BF_V.dims == ("time", "cell", "component")
    assert ds.SV_T.chunks is not None
    computed = ds.compute()
    for k, path in enumerate(files):
        want = casgrid.read_cell_data(case, path)
        for name, values in want.items():
            np.testing.assert_array_equal(computed[name].values[k], values)
        np.testing.assert_array_equal(faces.SV_FLUX.values[k], casgrid.read_face_data(case, path)["SV_FLUX"])
    print("times", list(computed.time.values), list(computed.time_step.values))
    # the reading ran on the workers: they hold the tables of the case
    held = client.run(lambda: casgrid.xarray_backend._case_tables.cache_info().currsize)
    print("workers", len(held), all(n > 0 for n in held.values()))
"""


def test_a_series_on_a_distributed_cluster(series, tmp_path):
    pytest.importorskip("distributed")
    case, written = series
    done = subprocess.run([sys.executable, "-c", SERIES_ON_A_CLUSTER, str(case.path),
                           *(str(d.path) for d in written)],
                          capture_output=True, text=True, timeout=240, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "times [np.float64(0.0), np.float64(0.5), np.float64(2.0)] [np.int64(0), np.int64(10), np.int64(20)]" \
        in done.stdout
    assert "workers 2 True" in done.stdout


def test_the_readme_reductions_on_the_real_elbow(real_sample):
    data = real_sample("mixing_elbow.dat.h5")
    case = real_sample("mixing_elbow.cas.h5")
    faces = xr.open_dataset(data, engine="casgrid", group="faces", geometry=True)
    # mass flow through each boundary
    flows = {z: float(faces.casgrid.zone(z).SV_FLUX.sum("face"))
             for z in ("outlet", "cold-inlet", "hot-inlet", "wall-elbow")}
    assert flows["outlet"] > 0 > flows["cold-inlet"] and flows["hot-inlet"] < 0 and flows["wall-elbow"] == 0
    assert abs(sum(flows.values())) < 1e-5 * flows["outlet"]
    # the area-weighted mean temperature of the outlet
    outlet = faces.casgrid.zone("outlet")
    area = np.sqrt((outlet.face_area ** 2).sum("xyz"))
    mean_t = float(outlet.SV_T.weighted(area).mean("face"))
    zone = next(z for z in casgrid.read_zones(case)["face_zones"] if z["name"] == "outlet")
    s = slice(zone["first"] - 1, zone["last"])
    a = np.linalg.norm(casgrid.read_geometry(case)["face_area"][s], axis=1)
    t = casgrid.read_face_data(case, fields="SV_T")["SV_T"][s]
    assert mean_t == pytest.approx((a * t).sum() / a.sum(), rel=1e-12)
    assert 290 < mean_t < 320    # between the two inlets' water
    # the time mean of a wall field over a series (the one file twice)
    series = xr.open_mfdataset([data, data], engine="casgrid", group="faces", combine="nested",
                               concat_dim="time", coords=["time_step"], compat="override")
    shear = series.casgrid.zone("wall-elbow").SV_WALL_SHEAR.mean("time")
    np.testing.assert_array_equal(shear, faces.casgrid.zone("wall-elbow").SV_WALL_SHEAR)
