"""Hostile data files and zone tables: values read as stored and checked,
nothing allocated beyond what the file holds, settings read whatever their
string type, names that are not UTF-8 kept apart, fields that must fit the
zones of their case, and only regular files opened.

The files come from tests/support/cffwriter.py and cffdata.py, changed
with h5py (and the mutations of tests/fuzz/cfffuzz.py) to what a careless or
hostile writer leaves."""

import os
import re
import shutil
import subprocess
import sys
import threading

import h5py
import numpy as np
import pytest

import casgrid
from tests.fuzz import cfffuzz
from tests.support.cffdata import Field, write_data
from tests.support.cffwriter import write_mesh
from tests.support.meshes import hex_block

P = "/results/1/phase-1/cells/SV_P"


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """Three hexahedra in cell zones 2 (cells 1, 2) and 6 (cell 3)."""
    folder = tmp_path_factory.mktemp("hostile-data")
    case = write_mesh(folder / "small.cas.h5", *hex_block(3, 1, 1), cell_zones=[2, 2, 6])
    data = write_data(folder / "small.dat.h5", case,
                      cells={"SV_P": [1.0, 2.0, 3.0], "SV_U": Field(np.ones((3, 2)))},
                      faces={"SV_P": np.arange(case.n_faces, dtype=float)}, flow_time=0.25, time_step=10)
    return case, data


@pytest.fixture
def edited(small, tmp_path):
    """A copy of the small data file, edited by the test with h5py."""
    case, data = small

    def edit(change, name="bad.dat.h5"):
        path = tmp_path / name
        shutil.copy(data.path, path)
        with h5py.File(path, "r+") as f:
            change(f)
        return str(case.path), str(path)
    return edit


def attribute(owner, name, value, dtype):
    return lambda f: f[owner].attrs.__setitem__(name, np.array([value], dtype))


def section(name, rows, lo, hi):
    def change(f):
        del f[name]
        ds = f.create_dataset(name, data=np.asarray(rows, float))
        ds.attrs["minId"] = np.array([lo], np.uint64)
        ds.attrs["maxId"] = np.array([hi], np.uint64)
    return change


def values_as_stored(field):
    return rf"holds the value {field}, which the unsigned 64-bit values it is read as cannot hold\.$"


REFUSED = {
    # ids and counts, read at the width they are stored: the value as stored
    "minId 1.5": (attribute(P + "/1", "minId", 1.5, "<f8"), rf"Attribute minId of {P}/1 " + values_as_stored("1.5")),
    "maxId 36.7": (attribute(P + "/1", "maxId", 36.7, "<f8"),
                   rf"Attribute maxId of {P}/1 " + values_as_stored(r"36\.70*\d*")),
    "maxId NaN": (attribute(P + "/1", "maxId", np.nan, "<f8"), rf"Attribute maxId of {P}/1 " + values_as_stored("nan")),
    "minId -1": (attribute(P + "/1", "minId", -1, "<i8"), rf"Attribute minId of {P}/1 " + values_as_stored("-1")),
    "nSections -1": (attribute(P, "nSections", -1, "<i8"), rf"Attribute nSections of {P} " + values_as_stored("-1")),
    "nSections 1.5": (attribute(P, "nSections", 1.5, "<f8"), rf"Attribute nSections of {P} " + values_as_stored("1.5")),
    # a field must cover whole zones of its case
    "a section ends inside a zone": (
        section(P + "/1", [1.0], 1, 1),
        rf"Dataset {P}/1 covers cell ids 1 to 1, 1 of the 2 cells of cell zone 2 \(\"[^\"]+\", ids 1 to 2\) "
        r"of the case file \S+small\.cas\.h5; a field covers whole zones: the data file does not fit this case\.$"),
    # the file must store what a section claims
    "chunks never written": (
        lambda f: (f[P].__delitem__("1"), f[P].create_dataset("1", shape=(2,), dtype="<f8", chunks=(1,)),
                   f[P + "/1"].attrs.update({"minId": np.array([1], np.uint64), "maxId": np.array([2], np.uint64)})),
        rf"Dataset {P}/1 stores 0 of the 2 chunks its 2 rows need; every row of a section is a value of the file\.$"),
    "nbit before deflate": (lambda f: cfffuzz._filters(f, P + "/1", ["nbit", "deflate"]),
                            rf"Dataset {P}/1 is stored through the filters nbit, deflate; deflated values are read "
                            r"only beside shuffle and checksums, which bound what a chunk inflates to\.$"),
    "scaleoffset before deflate": (lambda f: cfffuzz._filters(f, P + "/1", ["scaleoffset", "deflate"]),
                                   rf"Dataset {P}/1 is stored through the filters scaleoffset, deflate"),
}


@pytest.mark.parametrize("change", REFUSED, ids=list(REFUSED))
def test_what_a_data_file_cannot_back_is_refused_as_stored(edited, change):
    edit, pattern = REFUSED[change]
    case, path = edited(edit)
    with pytest.raises(RuntimeError) as raised:
        casgrid.read_cell_data(case, path, fields=["SV_P"])
    assert str(raised.value).startswith(f"The data file {path}: ")
    assert re.search(pattern, str(raised.value)), str(raised.value)


def test_a_section_that_is_a_refused_external_link_keeps_its_cause(edited, tmp_path):
    def link(f):
        del f[P + "/1"]
        f[P + "/1"] = h5py.ExternalLink(str(tmp_path / "elsewhere.h5"), "/x")
    case, path = edited(link)
    with pytest.raises(RuntimeError, match=rf"^The data file {path}: The field group {P}: its section 1 cannot "
                                           r"be opened\.$") as raised:
        casgrid.read_cell_data(case, path)
    assert "out of the file" in str(raised.value.__cause__)


def test_filters_that_bound_their_chunks_read_the_values(edited, small):
    # nbit alone (and shuffle beside deflate) unpack into the chunk only.
    case, path = edited(lambda f: cfffuzz._filters(f, P + "/1", ["nbit"]))
    np.testing.assert_array_equal(casgrid.read_cell_data(case, path)["SV_P"], small[1].cells["SV_P"])


def test_empty_sections_give_the_fields_width(edited, small):
    # Every section gives the field's width, an empty one too: a field of
    # empty sections of 64 values an id only is 64 NaN a cell, and an empty
    # section of another width than the sections with rows is refused.
    def empties(f):
        g = f.create_group("/results/1/phase-1/cells/SV_NONE")
        g.attrs["nSections"] = np.array([0], np.uint64)
        cfffuzz._empty_sections(g, 64, 2)
    case, path = edited(empties)
    cells = casgrid.read_cell_data(case, path)
    np.testing.assert_array_equal(cells["SV_P"], small[1].cells["SV_P"])
    assert cells["SV_NONE"].shape == (3, 64) and np.isnan(cells["SV_NONE"]).all()
    fields = casgrid.read_data_info(path)["phases"]["phase-1"]["cell_fields"]
    assert fields["SV_P"] == 1 and fields["SV_NONE"] == 64
    for width in (3, 64):
        case, path = edited(lambda f: cfffuzz._empty_sections(f[P], width, 1), name=f"wide{width}.dat.h5")
        with pytest.raises(RuntimeError, match=rf"Dataset {P}/2 gives each id 1 values, where the field's "
                                               rf"first section gives {width}\.$"):
            casgrid.read_cell_data(case, path, fields=["SV_P"])


def test_names_that_are_not_utf8_are_kept_apart_and_selectable(edited, small):
    # b"T\xff" comes back as "T\udcff" (os.fsdecode's form), beside a field
    # whose name is the text "T\\xff"; each is selected by its own name.
    def names(f):
        cells = f["/results/1/phase-1/cells"]
        cells.copy(cells["SV_P"], b"T\xff")
        cells.copy(cells["SV_U"], "T\\xff")
    case, path = edited(names)
    cells = casgrid.read_cell_data(case, path)
    assert {"T\udcff", "T\\xff"} <= set(cells)
    assert cells["T\udcff"].shape == (3,) and cells["T\\xff"].shape == (3, 2)
    assert list(casgrid.read_cell_data(case, path, fields=["T\udcff"])) == ["T\udcff"]
    assert "T\udcff" in casgrid.read_data_info(path)["phases"]["phase-1"]["cell_fields"]
    for asked in ("NOPE", "SV_T\udcff", "SV\x00T"):
        with pytest.raises(ValueError) as raised:
            casgrid.read_cell_data(case, path, fields=[asked])
        assert str(raised.value).endswith("its cell fields are: SV_P, SV_U, T\\xff, T\udcff.")
        assert f"holds no cell field '{asked}'" in str(raised.value)
    with pytest.raises(ValueError, match=r"The field name '\\ud800' is no name a data file holds"):
        casgrid.read_cell_data(case, path, fields=["\ud800"])
    # the multiblock takes them alike; on its blocks, whose names VTK holds
    # as UTF-8, the surrogate is written out
    blocks = casgrid.read_pyvista_multiblock(case, data=path, fields=["T\udcff", "T\\xff"])
    for block in blocks["cell_zones"]:
        assert {"T\\udcff", "T\\xff"} <= set(block.cell_data.keys())
    for asked in ("NOPE", "SV_T\udcff", "SV\x00T"):
        with pytest.raises(ValueError) as raised:
            casgrid.read_pyvista_multiblock(case, data=path, fields=[asked])
        assert f"holds no field '{asked}'; its cell fields: SV_P, SV_U, T\\xff, T\udcff;" in str(raised.value)


@pytest.mark.parametrize("form, flow_time, time_step, case_file", [
    ("vlen-utf8", 0.25, 10, "case.cas.h5"),
    ("fixed-utf8", 0.25, 10, "case.cas.h5"),
    ("vlen-ascii", 0.25, 10, "case.cas.h5"),
    ("nested", None, None, None),         # only entries of the run's own list count
    ("quoted", 0.25, 10, None),           # "(flow-time 9)" inside a string is text
])
def test_settings_of_every_string_type(edited, form, flow_time, time_step, case_file):
    _, path = edited(lambda f: cfffuzz._settings(f, form))
    info = casgrid.read_data_info(path)
    assert (info["flow_time"], info["time_step"]) == (flow_time, time_step)
    if case_file is not None:
        assert info["case_file"] == case_file


@pytest.mark.parametrize("form, held", [
    ("oversized", "1 string of 67108880 bytes, more than the 67108864 bytes"),
    ("many-empty", "3000000 strings, more than the 1048576 strings"),    # a few kilobytes of chunks
])
def test_oversized_settings_are_reported(edited, form, held):
    _, path = edited(lambda f: cfffuzz._settings(f, form))
    with pytest.raises(RuntimeError, match=rf"^The data file \S+: Dataset /settings/Data Variables holds {held} "
                                           r"of settings text the reader reads\.$"):
        casgrid.read_data_info(path)


def test_numbers_of_the_settings_do_not_follow_the_locale(small, tmp_path):
    # A locale with a decimal comma, built for a process of its own.
    if shutil.which("localedef") is None:
        pytest.skip("no localedef to build a locale with")
    (tmp_path / "locales").mkdir()
    built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "locales" / "de_DE.UTF-8")],
                           capture_output=True)
    if built.returncode not in (0, 1) or not (tmp_path / "locales" / "de_DE.UTF-8").exists():
        pytest.skip("the de_DE locale cannot be built here")
    code = ("import locale, casgrid, sys; locale.setlocale(locale.LC_ALL, 'de_DE.UTF-8'); "
            "assert locale.localeconv()['decimal_point'] == ','; "
            "print(casgrid.read_data_info(sys.argv[1])['flow_time'])")
    out = subprocess.run([sys.executable, "-c", code, str(small[1].path)], capture_output=True, text=True,
                         env={**os.environ, "LOCPATH": str(tmp_path / "locales")})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0.25"


def test_the_companion_is_found_in_any_letter_case(small, tmp_path):
    case, data = small
    shutil.copy(case.path, tmp_path / "UPPER.CAS.H5")
    shutil.copy(data.path, tmp_path / "UPPER.DAT.H5")
    np.testing.assert_array_equal(casgrid.read_cell_data(str(tmp_path / "UPPER.CAS.H5"))["SV_P"], data.cells["SV_P"])


@pytest.fixture
def odd_paths(small, tmp_path):
    fifo = tmp_path / "pipe.cas.h5"
    os.mkfifo(fifo)
    (tmp_path / "link.cas.h5").symlink_to(fifo)
    (tmp_path / "folder.cas.h5").mkdir()
    # A read that opened the pipe would wait for a writer for ever: one
    # comes by now and then, so that such a read fails instead of hanging.
    done = threading.Event()

    def writer():
        while not done.wait(0.2):
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    yield {"pipe": str(fifo), "link to a pipe": str(tmp_path / "link.cas.h5"), "device": "/dev/zero",
            "folder": str(tmp_path / "folder.cas.h5"), "missing": str(tmp_path / "missing.cas.h5"),
            "data file": str(small[1].path)}
    done.set()
    thread.join()


NOT_REGULAR = r"^The file \S+ is not a regular file; the reader opens only regular files\.$"
ZONE_TABLES = {
    "pipe": (NOT_REGULAR, None),
    "link to a pipe": (NOT_REGULAR, None),
    "device": (NOT_REGULAR, None),
    "folder": (r"^The file \S+ does not exist or is not a HDF5 file\.$", IsADirectoryError),
    "missing": (r"^The file \S+ does not exist or is not a HDF5 file\.$", FileNotFoundError),
    "data file": (r"^Unable to open HDF group \(ReadZoneTables\)\.$", "is a solution data file: read it with its case file"),
}


@pytest.mark.parametrize("which", ZONE_TABLES, ids=list(ZONE_TABLES))
def test_zone_tables_open_only_regular_files(odd_paths, which):
    pattern, cause = ZONE_TABLES[which]
    for call in (casgrid.read_zones, lambda p: casgrid.read_pyvista_multiblock(p)):
        with pytest.raises(RuntimeError) as raised:
            call(odd_paths[which])
        if call is casgrid.read_zones:
            assert re.match(pattern, str(raised.value)), str(raised.value)
        if isinstance(cause, str):
            assert str(raised.value.__cause__).endswith(cause)
        elif cause is not None:
            assert isinstance(raised.value.__cause__, cause)


@pytest.mark.parametrize("which, message, cause", [
    ("pipe", "is not a HDF5 file.", "is not a regular file; the reader opens only regular files"),
    ("folder", "cannot be opened.", IsADirectoryError),
    ("missing", "does not exist.", FileNotFoundError),
])
def test_a_data_file_that_is_no_regular_file(odd_paths, which, message, cause):
    with pytest.raises(RuntimeError, match=re.escape(f"The data file {odd_paths[which]} {message}")) as raised:
        casgrid.read_data_info(odd_paths[which])
    if isinstance(cause, str):
        assert str(raised.value.__cause__).endswith(cause)
    else:
        assert isinstance(raised.value.__cause__, cause)


def test_the_data_of_another_case_is_refused_naming_both_files(real_sample):
    case, data = str(real_sample("Static_Mixer_Parameters.cas.h5")), str(real_sample("mixing_elbow.dat.h5"))
    for read, kind, zone in ((casgrid.read_cell_data, "cell", 97), (casgrid.read_face_data, "face", 96)):
        with pytest.raises(RuntimeError) as raised:
            read(case, data)
        message = str(raised.value)
        assert message.startswith(f"The data file {data}: Dataset /results/1/phase-1/{kind}s/")
        assert f"of {kind} zone {zone} (" in message and f"of the case file {case};" in message
    # its own case reads every field
    own = str(real_sample("mixing_elbow.cas.h5"))
    assert len(casgrid.read_cell_data(own, data)) == 14 and len(casgrid.read_face_data(own, data)) == 24


def test_the_multiblock_refuses_the_data_of_another_case(real_sample):
    case, data = str(real_sample("Static_Mixer_Parameters.cas.h5")), str(real_sample("mixing_elbow.dat.h5"))
    with pytest.raises(RuntimeError, match=r"of cell zone 97 \(.*Static_Mixer_Parameters\.cas\.h5;"):
        casgrid.read_pyvista_multiblock(case, data=data)


@pytest.mark.parametrize("dtype, chunks", [("<f8", None), ("<f4", (4096, 64))], ids=["one chunk", "float chunks"])
def test_a_large_field_inflated_beside_the_read_gives_its_values(tmp_path, dtype, chunks):
    # Over 16 MiB of values: inflated on a thread of their own while the
    # read asks for Ctrl-C, converted from the stored type where it differs.
    case = write_mesh(tmp_path / "large.cas.h5", *hex_block(40, 30, 28))
    values = np.random.default_rng(5).random((case.n_cells, 64)).astype(dtype)
    write_data(tmp_path / "large.dat.h5", case, cells={"SV_MANY": np.zeros((case.n_cells, 64))})
    with h5py.File(tmp_path / "large.dat.h5", "r+") as f:
        g = f["/results/1/phase-1/cells/SV_MANY"]
        del g["1"]
        ds = g.create_dataset("1", data=values, chunks=chunks or values.shape, compression="gzip", compression_opts=1)
        ds.attrs.update({"minId": np.array([1], np.uint64), "maxId": np.array([case.n_cells], np.uint64)})
    assert values.size * 8 > 16 << 20
    cells = casgrid.read_cell_data(str(case.path), str(tmp_path / "large.dat.h5"))
    np.testing.assert_array_equal(cells["SV_MANY"], values.astype(np.float64))
