"""casgrid convert's outputs under hostile command lines: an output is never
an input, never a folder or a file the user did not name, never half written
(faults at the write, SIGTERM and SIGKILL over an earlier good output), the
messages one line, and what it writes reads back cleanly."""

from __future__ import annotations

import errno
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

import h5py
import numpy as np
import pytest
import pyvista as pv

from casgrid import cli, outputs
from tests.support import meshes
from tests.support.cffwriter import write_mesh
from tests.test_cli import casgrid_cli


@pytest.fixture
def own_run(run, tmp_path):
    """A copy of the run's folder this test may try to clobber."""
    folder = tmp_path / "run"
    shutil.copytree(run.case.path.parent, folder)
    return folder


def _digests(folder):
    return {p.relative_to(folder): hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else None
            for p in sorted(folder.rglob("*"))}


def _one_line(done, message):
    assert done.returncode == 1 and done.stdout == "", done.stderr
    assert done.stderr.startswith("casgrid: ") and done.stderr.count("\n") == 1, done.stderr
    assert message in done.stderr, done.stderr


def _make_hard_link(d):
    os.link(d / "run.cas.h5", d / "out.vtu")
    return d / "run.cas.h5", d / "out.vtu"


def _make_case_named_vtu(d):
    shutil.copy(d / "run.cas.h5", d / "case.vtu")
    return d / "case.vtu", d / "case.vtu"


def _make_symlink_to_data(d):
    (d / "out.vtm").symlink_to(d / "run-0002.dat.h5")
    return d / "run.cas.h5", d / "out.vtm"


def _make_data_named_vtkhdf(d):
    os.link(d / "run-0001.dat.h5", d / "x.vtkhdf")
    return d / "run.cas.h5", d / "x.vtkhdf"


def _make_pieces_holding_input(d):
    (d / "out").mkdir()
    shutil.copy(d / "run.cas.h5", d / "out" / "run.cas.h5")
    (d / "out.vtm").write_text('<VTKFile><DataSet file="out/run.cas.h5"/></VTKFile>')
    return d / "out" / "run.cas.h5", d / "out.vtm"


@pytest.mark.parametrize("make, message", [
    (_make_hard_link, "an input of this convert"),
    (_make_case_named_vtu, "an input of this convert"),
    (_make_symlink_to_data, "an input of this convert"),
    (_make_data_named_vtkhdf, "an input of this convert"),
    (_make_pieces_holding_input, "an input"),
])
def test_an_output_is_never_an_input(own_run, make, message):
    case, target = make(own_run)
    before = _digests(own_run)
    _one_line(casgrid_cli("convert", case, target, check=False), message)
    assert _digests(own_run) == before


def _make_folder(d):
    (d / "out.vtu").mkdir()
    return d / "out.vtu"


def _make_file_where_pieces_go(d):
    (d / "o").write_text("mine")
    return d / "o.vtm"


def _make_foreign_pieces_folder(d):
    (d / "o").mkdir()
    (d / "o" / "notes.txt").write_text("mine")
    return d / "o.vtm"


def _make_pieces_with_an_extra_file(d):
    casgrid_cli("convert", d / "run.cas.h5", d / "o.vtm")
    (d / "o" / "notes.txt").write_text("mine")
    return d / "o.vtm"


@pytest.mark.parametrize("make, message", [
    (_make_folder, "it is a folder"),
    (_make_file_where_pieces_go, "which is a file"),
    (_make_foreign_pieces_folder, "is not the pieces folder of"),
    (_make_pieces_with_an_extra_file, "is not the pieces folder of"),
])
def test_targets_that_are_not_replaced(own_run, make, message):
    target = make(own_run)
    before = _digests(own_run)
    _one_line(casgrid_cli("convert", own_run / "run.cas.h5", target, check=False), message)
    assert _digests(own_run) == before


def test_a_vtm_replaces_its_own_pieces(own_run):
    target = own_run / "o.vtm"
    casgrid_cli("convert", own_run / "run.cas.h5", target)
    casgrid_cli("convert", own_run / "run.cas.h5", target, "--zones", "wall")
    back = pv.read(target)
    assert back["face_zones"].keys() == ["wall"] and back["cell_zones"].n_blocks == 0
    assert sorted(p.name for p in (own_run / "o").rglob("*.vtp")) == sorted(
        p.name for p in (own_run / "o").rglob("*") if p.is_file())
    assert not list(own_run.glob(".*.part"))


class _FullDisk:
    """A VTK writer whose write fails as on a full file system, after
    writing part of its file."""

    def __init__(self, writer):
        self._writer = writer

    def __getattr__(self, name):
        return getattr(self._writer, name)

    def SetFileName(self, name):  # noqa: N802
        self._name = name
        self._writer.SetFileName(name)

    def Write(self):  # noqa: N802
        with open(self._name, "wb") as f:
            f.write(b"<VTKFile half")
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


class _VtkFails(_FullDisk):
    def Write(self):  # noqa: N802
        self._writer.SetFileName(os.path.join(self._name, "no", "such", "folder"))
        return self._writer.Write()


@pytest.mark.parametrize("fault, suffix, message", [
    (_FullDisk, ".vtu", "No space left on device"),
    (_FullDisk, ".vtkhdf", "No space left on device"),
    (_VtkFails, ".vtm", "cannot write"),
    (_VtkFails, ".vtu", "cannot write"),
])
def test_a_failed_write_leaves_the_earlier_output(own_run, monkeypatch, capfd, fault, suffix, message):
    target = own_run / f"good{suffix}"
    assert cli.main(["convert", str(own_run / "run.cas.h5"), str(target)]) == 0
    before = _digests(own_run)
    real = outputs._writer
    monkeypatch.setattr(outputs, "_writer", lambda s: fault(real(s)))
    capfd.readouterr()
    assert cli.main(["convert", str(own_run / "run.cas.h5"), str(target), "--time", "0.4"]) == 1
    err = capfd.readouterr().err
    assert err.startswith("casgrid: cannot write") and err.count("\n") == 1 and message in err, err
    assert _digests(own_run) == before and not list(own_run.glob(".*.part"))


def test_ctrl_c_is_one_line_and_exit_130(own_run, monkeypatch, capfd):
    def interrupted(data, target):
        with outputs.replacing(target) as scratch:
            scratch.write_bytes(b"half")
            raise KeyboardInterrupt

    monkeypatch.setattr(outputs, "write_dataset", interrupted)
    assert cli.main(["convert", str(own_run / "run.cas.h5"), str(own_run / "o.vtu")]) == 130
    assert capfd.readouterr().err == "casgrid: interrupted\n"
    assert not (own_run / "o.vtu").exists() and not list(own_run.glob(".*.part"))


def _cells(blocks):
    return sum(block.n_cells for block in blocks["cell_zones"])


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL])
def test_a_killed_convert_never_leaves_a_truncated_output(own_run, sig):
    target = own_run / "o.vtm"
    casgrid_cli("convert", own_run / "run.cas.h5", target)
    whole = pv.read(target)
    # Killed at times from start-up to the write's end: the final name holds
    # the earlier output or the new one, whole, every time.
    for delay in (0.3, 0.8, 1.3, 1.8, 2.5):
        child = subprocess.Popen([sys.executable, "-m", "casgrid", "convert", str(own_run / "run.cas.h5"),
                                  str(target)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(delay)
        child.send_signal(sig)
        _, err = child.communicate(timeout=60)
        assert child.returncode in (0, -sig, 128 + sig), err
        back = pv.read(target)
        assert _cells(back) == _cells(whole)
        assert back["face_zones"].keys() == whole["face_zones"].keys()
    if sig == signal.SIGTERM:
        assert not list(own_run.glob(".*.part"))


READ_BACK = """
import sys, pyvista as pv
blocks = pv.read(sys.argv[1])
print(sum(block.n_cells for block in blocks["cell_zones"]))
"""


def test_a_vtm_reads_back_without_vtk_errors(run, tmp_path):
    target = tmp_path / "o.vtm"
    casgrid_cli("convert", run.steps[0].path, target)
    done = subprocess.run([sys.executable, "-c", READ_BACK, str(target)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert int(done.stdout) == run.case.n_cells


def test_vtkhdf_is_compressed(tmp_path):
    points, cells = meshes.hex_block(10, 10, 10, spacing=0.1)
    case = write_mesh(tmp_path / "m.cas.h5", points, cells, interior_zones=[3],
                      boundary_zones=lambda centroids: np.full(len(centroids), 5))
    target = tmp_path / "o.vtkhdf"
    casgrid_cli("convert", case.path, target)
    datasets = []
    with h5py.File(target, "r") as f:
        f.visititems(lambda name, obj: datasets.append(obj) if isinstance(obj, h5py.Dataset) else None)
        large = [d for d in datasets if d.size * d.dtype.itemsize > outputs.SMALL_DATASET]
        assert large and all(d.compression == "gzip" and d.compression_opts == outputs.VTKHDF_COMPRESSION
                             for d in large)
    back = pv.read(target)
    assert sum(b.n_cells for b in back["cell_zones"]) == case.n_cells


def test_many_zones_stay_within_a_few_times_the_vtm(tmp_path):
    # 96 face zones of one face each: VTK's own HDF writer made this 20 times its .vtm.
    points, cells = meshes.hex_block(4, 4, 4, spacing=0.25)
    case = write_mesh(tmp_path / "m.cas.h5", points, cells, interior_zones=[3],
                      boundary_zones=lambda centroids: 100 + np.arange(len(centroids))).path
    casgrid_cli("convert", case, tmp_path / "m.vtm")
    casgrid_cli("convert", case, tmp_path / "m.vtkhdf")
    vtm = (tmp_path / "m.vtm").stat().st_size + sum(p.stat().st_size for p in (tmp_path / "m").iterdir())
    assert (tmp_path / "m.vtkhdf").stat().st_size < 5 * vtm
    back = pv.read(tmp_path / "m.vtkhdf")
    assert len(back["face_zones"]) == 96 and back["face_zones"].keys() == pv.read(tmp_path / "m.vtm")[
        "face_zones"].keys()


def test_info_says_a_left_out_data_file_in_one_line(own_run):
    (own_run / "run-0099.dat.h5").write_bytes(b"not a data file")
    done = casgrid_cli("info", own_run / "run.cas.h5")
    assert done.stderr.startswith("casgrid: warning: ") and done.stderr.count("\n") == 1, done.stderr
    assert "run-0099.dat.h5" in done.stderr and "series: 5 data files" in done.stdout


def _strace_can_inject():
    if shutil.which("strace") is None:
        return False
    done = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "inject=getpid:error=ENOSPC", "true"],
                          capture_output=True)
    return done.returncode == 0


def _convert_under_strace(args, *, inject=None, log=os.devnull):
    # -y: the path of each written file in the log
    """casgrid convert under strace; with ``inject``, every write syscall from
    the inject-th on fails as the kernel fails it on a full disk (stderr's too)."""
    calls = "write,writev,pwrite64"
    faults = ["-e", f"inject={calls}:error=ENOSPC:when={inject}+"] if inject else []
    return subprocess.run(["strace", "-f", "-qq", "-y", "-o", str(log), "-e", f"trace={calls}", *faults,
                           sys.executable, "-m", "casgrid", "convert", *map(str, args)],
                          capture_output=True, timeout=300)


@pytest.mark.skipif(not _strace_can_inject(), reason="strace cannot inject faults here")
@pytest.mark.parametrize("suffix", [".vtu", ".vtm", ".vtkhdf"])
def test_a_full_disk_leaves_the_earlier_output(own_run, tmp_path, suffix):
    """The kernel's write fails (ENOSPC) from the first call, a third, two
    thirds or the last of those a good write makes: the convert exits 1 (never
    a signal), with the earlier output as it was and no temporary left."""
    target = own_run / f"good{suffix}"
    args = (own_run / "run.cas.h5", target, "--time", "0.4")
    assert _convert_under_strace(args, log=tmp_path / "writes").returncode == 0
    before = _digests(own_run)
    # strace counts each system call of the set on its own, in each process:
    # those of the one writing the output (its children write too).
    calls = [line.split("(")[0].split() for line in (tmp_path / "writes").read_text().splitlines()
             if ".part/" in line]
    writes = max(sum(1 for pid, call in calls if call == name) for name in ("write", "writev", "pwrite64"))
    assert writes > 3 and len({pid for pid, _ in calls}) == 1
    for first in (1, writes // 3, 2 * writes // 3, writes):
        done = _convert_under_strace(args, inject=first)
        assert done.returncode == 1, (first, done.returncode, done.stderr[-2000:])
        assert _digests(own_run) == before and not list(own_run.glob(".*.part")), first


def _full_tmpfs_convert(args, folder, size):
    """casgrid convert onto a tmpfs of ``size`` mounted at ``folder`` in a
    namespace of its own (None where the machine allows no such mount)."""
    script = 'mount -t tmpfs -o size="$1" none "$2" || exit 99; shift 2; exec "$@"'
    try:
        done = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", size, str(folder), sys.executable,
                               "-m", "casgrid", "convert", *map(str, args)],
                              capture_output=True, text=True, timeout=300)
    except FileNotFoundError:
        return None
    return None if done.returncode == 99 or "unshare:" in done.stderr else done


@pytest.mark.parametrize("suffix, extra", [(".vtu", ()), (".vtm", ()), (".vtkhdf", ()),
                                           (".vtkhdf", ("--series",)), (".pvd", ("--series",))])
def test_a_full_file_system_is_one_line(run, tmp_path, suffix, extra):
    """On a file system that is full (a tmpfs of 4 KB), every format ends in
    one line saying so, exit 1, and leaves nothing behind (no HDF5 dump, no
    diagnostics at exit)."""
    source = run.case.path
    if not extra:  # a mesh whose every output outgrows the disk
        source = tmp_path / "box.cas.h5"
        write_mesh(source, *meshes.hex_block(12, 12, 12))
    folder = tmp_path / "full"
    folder.mkdir()
    done = _full_tmpfs_convert((source, folder / f"o{suffix}", *extra), folder, "4k")
    if done is None:
        pytest.skip("no tmpfs can be mounted here")
    _one_line(done, "No space left on device")
    assert not os.listdir(folder)


def test_a_zone_name_that_is_no_hdf5_name_survives_in_a_vtkhdf(tmp_path):
    """Names with "/", "." and ".." are escaped in the .vtkhdf's assembly (what
    VTK's reader reads back), the real name in the group's "Name"; every zone
    keeps its faces."""
    names = {5: "a/b", 6: ".", 7: "..", 8: "50%/", 9: "c"}
    escaped = ["a%2Fb", "%2E", "%2E%2E", "50%25%2F", "c"]
    case = tmp_path / "names.cas.h5"
    write_mesh(case, *meshes.hex_block(3, 2, 1), boundary_zones=list(names), zone_names=names)
    casgrid_cli("convert", case, tmp_path / "o.vtm")
    done = casgrid_cli("convert", case, tmp_path / "o.vtkhdf")
    assert done.stderr == ""
    vtm, vtkhdf = pv.read(tmp_path / "o.vtm")["face_zones"], pv.read(tmp_path / "o.vtkhdf")["face_zones"]
    assert vtm.keys() == list(names.values()) and vtkhdf.keys() == escaped
    assert [b.n_cells for b in vtkhdf] == [b.n_cells for b in vtm] and all(b.n_cells for b in vtm)
    with h5py.File(tmp_path / "o.vtkhdf") as f:
        kept = {k: g.attrs.get("Name") for k, g in f["VTKHDF/Assembly/face_zones"].items()}
    assert kept == {e: (n.encode() if e != n else None) for e, n in zip(escaped, names.values())}
