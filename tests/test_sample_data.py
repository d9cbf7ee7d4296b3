"""casgrid.examples: the mixing elbow from CASGRID_DATA or downloaded with
pooch (from a local HTTP server serving the real files), its hashes checked
either way, and the series made from it."""

import functools
import hashlib
import http.server
import shutil
import threading

import numpy as np
import pytest

import casgrid
import casgrid.series
from tests.support import SAMPLES

examples = pytest.importorskip("casgrid.examples")
NAMES = ("mixing_elbow.cas.h5", "mixing_elbow.dat.h5")


@pytest.fixture
def samples():
    if not all((SAMPLES / name).exists() for name in NAMES):
        pytest.skip("the real mixing elbow is not here")
    return SAMPLES


@pytest.fixture
def served(tmp_path):
    """A folder served over HTTP on 127.0.0.1: its base URL and the folder."""
    folder = tmp_path / "served"
    folder.mkdir()
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/", folder
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture
def offline(monkeypatch, tmp_path):
    """No CASGRID_DATA, an empty cache of the test's own."""
    monkeypatch.delenv("CASGRID_DATA", raising=False)
    monkeypatch.setenv("CASGRID_CACHE", str(tmp_path / "cache"))


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def test_the_hashes_are_those_of_the_real_files(samples):
    for name in NAMES:
        assert examples.FILES[name] == "sha256:" + sha256(samples / name)


def test_from_casgrid_data_the_real_files_read_right(samples, monkeypatch):
    monkeypatch.setenv("CASGRID_DATA", str(samples))
    case, data = examples.mixing_elbow()
    assert (case, data) == (str(samples / NAMES[0]), str(samples / NAMES[1]))
    assert [z["name"] for z in casgrid.read_zones(case)["cell_zones"]] == ["elbow-fluid"]
    assert casgrid.read_cell_data(case, data, ["SV_T"])["SV_T"].shape == (17822,)


def test_downloaded_into_the_cache_once(samples, served, offline, monkeypatch, tmp_path):
    url, folder = served
    for name in NAMES:
        shutil.copyfile(samples / name, folder / name)
    monkeypatch.setattr(examples, "BASE_URL", url)
    case, data = examples.mixing_elbow()
    assert case == str(tmp_path / "cache" / NAMES[0]) and sha256(case) == sha256(samples / NAMES[0])
    assert sha256(data) == sha256(samples / NAMES[1])
    # the second call finds them in the cache: the server may be gone
    monkeypatch.setattr(examples, "BASE_URL", "http://127.0.0.1:9/")
    assert examples.mixing_elbow() == (case, data)


@pytest.mark.parametrize("where", ["served", "casgrid_data", "nowhere"])
def test_a_file_neither_found_nor_right_is_refused_clearly(samples, served, offline, monkeypatch, tmp_path, where):
    url, folder = served
    wrong = tmp_path / "wrong"
    wrong.mkdir()
    for name in NAMES:
        (folder / name).write_bytes(b"not the elbow")
        (wrong / name).write_bytes(b"not the elbow")
    monkeypatch.setattr(examples, "BASE_URL", url if where != "nowhere" else "http://127.0.0.1:9/")
    if where == "casgrid_data":
        monkeypatch.setenv("CASGRID_DATA", str(wrong))
    with pytest.raises(examples.SampleDataError) as raised:
        examples.mixing_elbow()
    message = str(raised.value)
    assert isinstance(raised.value, casgrid.CasgridError) and "mixing_elbow.cas.h5" in message
    assert "CASGRID_DATA" in message
    if where == "casgrid_data":
        assert sha256(wrong / NAMES[0]) in message
    else:
        assert url in message or "127.0.0.1:9" in message
        assert not (tmp_path / "cache" / NAMES[0]).exists()


def test_the_series_scales_the_fields_and_sets_the_flow_times(samples, monkeypatch, tmp_path):
    monkeypatch.setenv("CASGRID_DATA", str(samples))
    monkeypatch.setenv("CASGRID_CACHE", str(tmp_path / "cache"))
    case, data = examples.mixing_elbow_series(3)
    real = casgrid.read_cell_data(samples / NAMES[0], samples / NAMES[1], ["SV_T", "SV_U"])
    real_flux = casgrid.read_face_data(samples / NAMES[0], samples / NAMES[1], ["SV_FLUX"])["SV_FLUX"]
    for k, path in enumerate(data):
        info = casgrid.read_data_info(path)
        assert (info["flow_time"], info["time_step"], info["case_file"]) == (0.5 * (k + 1), 50 * (k + 1),
                                                                              "mixing_elbow.cas.h5")
        fields = casgrid.read_cell_data(case, path, ["SV_T", "SV_U"])
        for name in fields:
            np.testing.assert_allclose(fields[name], real[name] * (1 + 0.05 * k), rtol=1e-15)
        np.testing.assert_allclose(casgrid.read_face_data(case, path, ["SV_FLUX"])["SV_FLUX"],
                                   real_flux * (1 + 0.05 * k), rtol=1e-15)
    # the series as the readers find it: the data files beside the case that name it
    assert [str(step.path) for step in casgrid.series.find_series(case)] == data
    assert examples.mixing_elbow_series(3) == (case, data)   # made once
    with pytest.raises(ValueError, match="from 1 to 20"):
        examples.mixing_elbow_series(0)


def test_importing_casgrid_imports_no_pooch():
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", "import sys, casgrid; casgrid.read_zones; "
                           "print('pooch' in sys.modules, 'h5py' in sys.modules)"],
                          capture_output=True, text=True, check=True)
    assert done.stdout.split() == ["False", "False"]
