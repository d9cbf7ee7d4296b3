"""The layers of the core, checked by reading the sources.

Three rules keep the layers apart: the HDF5 layer (src/cff/hdf5) names no
path or name of the file layout, which lives in src/cff/format/Layout.h; no
file under src/cff includes a pybind11 or Python header; and the bindings
(src/bindings) hold no format rule: no string of their code names a path or
a name of the layout, nor a kind of file.
"""

import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

# What names the file layout: its groups, the names of its attributes and
# datasets, the kinds of file. Checked against the whole text of the HDF5
# layer (comments too), and against the strings of the bindings' code.
LAYOUT_WORDS = ["/meshes", "/results", "/settings", "zoneTopology", "nSections", "nZones", "minId", "maxId",
                "phase-", "coords", "cell-types", "nnodes", "nkids", "nciTopology", "Case File",
                "Data Variables"]
FILE_KINDS = ['"cas"', '"msh"']

SOURCES = ("*.h", "*.cpp")


def sources(folder):
    return sorted(p for pattern in SOURCES for p in (SRC / folder).rglob(pattern))


# The tokens of C++ that may hide a word: raw strings (the docstrings),
# strings, character literals and comments, in the order they start.
TOKEN = re.compile(r'R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"'
                   r'|(?P<string>"(?:\\.|[^"\\\n])*")'
                   r"|'(?:\\.|[^'\\\n])*'"
                   r"|//[^\n]*|/\*(?:.|\n)*?\*/")


def code_strings(path):
    """The string literals of a file's code: no comment, no raw string."""
    return [m.group("string") for m in TOKEN.finditer(path.read_text()) if m.group("string")]


def layout_strings(path):
    return [s for s in code_strings(path) if any(word in s for word in LAYOUT_WORDS) or s in FILE_KINDS]


def test_the_folders_hold_sources():
    for folder in ("cff/hdf5", "cff/format", "cff/solution", "cff/assembly", "cff/runtime", "bindings"):
        assert sources(folder), folder


@pytest.mark.parametrize("path", sources("cff/hdf5"), ids=lambda p: p.name)
def test_the_hdf5_layer_names_nothing_of_the_file_layout(path):
    text = path.read_text()
    found = [w for w in LAYOUT_WORDS + FILE_KINDS if w in text]
    assert not found, f"{path.relative_to(SRC)} names {found}: the layout belongs in src/cff/format"


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](pybind11/[^>"]*|Python\.h)[>"]', re.M)


@pytest.mark.parametrize("path", sources("cff"), ids=lambda p: str(p.relative_to(SRC / "cff")))
def test_the_core_includes_no_python_header(path):
    assert not INCLUDE.findall(path.read_text())


def test_the_bindings_hold_no_format_rule():
    found = {(p.name, s) for p in sources("bindings") for s in layout_strings(p)}
    assert not found, "strings of the file layout in the bindings: use src/cff/format"


def test_the_strings_of_code_leave_out_comments_and_docstrings(tmp_path):
    source = tmp_path / "a.cpp"
    source.write_text('// "/meshes/1" in a comment\n/* "minId" */ const char* doc = R"(Reads "/results/1")";\n'
                      'f("/meshes/1/faces", \'"\', "a \\" nZones");\nbool m = kind == "msh";\n')
    assert code_strings(source) == ['"/meshes/1/faces"', '"a \\" nZones"', '"msh"']
    assert layout_strings(source) == code_strings(source)
