"""Structure-aware fuzzing of casgrid over the project's CFF writer.

A case is a recipe: the name of a base file that the writer makes (all
shapes, 2D and 3D, case and mesh files, mixed zones, sections, trees,
interfaces) and a list of mutations of its CFF structure (delete a group,
attribute or dataset; change a type, a rank or an extent; set ids and counts
to the values that break 32-bit and range arithmetic; swap or duplicate
sections; give faces 0, 1, 2 or 300 nodes; make cells whose faces do not
close; make the cell tree deep or cyclic; and the HDF5 storage beneath the datasets: chunk indexes that lie,
short, corrupt or overlong chunks, unfiltered edge chunks, checksums,
external storage, virtual layouts, links out of the file).  Every mutation
is stored with its concrete parameters, so a recipe
replays without the random generator that made it.

Cases run in worker subprocesses, so that a crash (a signal, a sanitizer
report) or a hang is seen as such and the campaign goes on with a fresh
worker.  A case is a finding when the read crashes, hangs, leaves a file
descriptor open, raises anything but RuntimeError, returns arrays that do
not describe a valid grid, or fails with a message that does not say what is
wrong.  Findings are confirmed in a fresh process and minimised (mutations
that are not needed are dropped).

Command line, from the project's root (the fuzzer imports the test tools
as ``tests.support``)::

    python -m tests.fuzz.cfffuzz run --cases 3000 --seed 1 [--jobs N] [--findings DIR]
    python -m tests.fuzz.cfffuzz replay recipe.json      # one recipe, prints the outcome
    python -m tests.fuzz.cfffuzz adopt finding.json --name "what it shows"
                                                         # a fixed finding into corpus.json
    python -m tests.fuzz.cfffuzz bases                   # the base files and their reads

Run it under the sanitizers with ``make fuzz`` (``make fuzz-ci`` is the short
round that ``make test`` runs).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

from tests.support import ROOT, SAMPLES

# --------------------------------------------------------------------------
# Base files

def _tree_writer(mesh, model):
    """A cell tree and a face tree that mark records without changing the
    grid: the parents keep the faces of their shape, so nothing is pruned."""
    def attr(obj, name, value):
        obj.attrs.create(name, np.array([value], np.uint64))
    cells = mesh.require_group("cells")
    tree = cells.create_group("tree").create_group("1")
    attr(tree, "minId", 1)
    attr(tree, "maxId", 2)
    tree.create_dataset("nkids", data=np.array([1, 2], np.int16))
    tree.create_dataset("kids", data=np.array([3, 4, 2], np.uint32))
    faces = mesh.require_group("faces")
    ftree = faces.create_group("tree").create_group("1")
    attr(ftree, "minId", 2)
    attr(ftree, "maxId", 3)
    ftree.create_dataset("nkids", data=np.array([2, -1], np.int16))
    ftree.create_dataset("kids", data=np.array([4, 5, 6], np.uint32))


def _interface_writer(mesh, model):
    """A non-conformal interface zone over the last two faces, each with
    two parents; the cells keep the faces of their shape."""
    n = model.face_count
    iface = mesh.require_group("faces").create_group("interface")
    iface.attrs.create("nData", np.array([4], np.uint64))
    iface.attrs.create("nZones", np.array([1], np.uint64))
    iface.create_dataset("nciTopology", data=np.array([[12, n - 1, n, 0]], np.uint64))
    zone = iface.create_group("12")
    zone.create_dataset("pf0", data=np.array([1, 2], np.uint64))
    zone.create_dataset("pf1", data=np.array([3, n - 2], np.uint64))


def _bases():
    from tests.support import meshes as m
    return {
        "hex-cas": (m.hex_block(2, 2, 1), dict(kind="cas", mixed_zones=True)),
        "hex-msh": (m.hex_block(2, 1, 1), dict(kind="msh", node_zones=[(4, 6), (7, 6)])),
        "tet-cas": (m.tet_block(1, 1, 1), dict(kind="cas", storage="contiguous")),
        "wedge-msh": (m.wedge_block(1, 1, 1), dict(kind="msh", storage="chunked:2")),
        "pyramid-cas": (m.pyramid_block(1, 1, 1), dict(kind="cas", attr_form="scalar")),
        "hybrid-cas": (m.hybrid_mesh(), dict(kind="cas", ctype_decoys=True)),
        "hybrid-msh": (m.hybrid_mesh(), dict(kind="msh", ctype_layout="single")),
        "poly-cas": (m.polyhedral_hex_block(2, 1, 1), dict(kind="cas", storage="shuffle-gzip")),
        "prism-msh": (m.polygon_prisms(), dict(kind="msh")),
        "zones-cas": (m.hex_block(2, 2, 1), dict(
            kind="cas", cell_zones=[2, 2, 7, 7], interior_zones=[3, 6], boundary_zones=[5, 8],
            node_sections=2, c0_sections=2, c1_sections=2, node_zones=[(4, 9), (9, 9)])),
        "tree-cas": (m.hex_block(2, 2, 1), dict(kind="cas", extra=[_tree_writer])),
        "iface-cas": (m.hex_block(2, 1, 1), dict(kind="cas", extra=[_interface_writer])),
        "quad-cas": (m.quad_grid(2, 2), dict(kind="cas")),
        "tri-msh": (m.tri_grid(2, 1), dict(kind="msh")),
        "mixed2d-cas": (m.mixed_2d(3, 2), dict(kind="cas")),
        "mixed2d-msh": (m.mixed_2d(3, 2), dict(kind="msh", c1_cover="interior")),
    }


def _adapted_bases():
    """Refined meshes (cell and face trees, coarse cells listing parent and
    kid faces) and non-conformal interfaces, where the project can make them."""
    try:
        from tests.support import cffadapt
    except ImportError:
        return {}
    from tests.support import meshes as m

    def refined(points_cells, kind, split, **options):
        def build():
            r = cffadapt.Refinement(*points_cells)
            for i in split:
                r.split(i)
            return r.build(kind, **options)
        return build

    def interface(shape, grids, kind, **options):
        return lambda: cffadapt.interface_mesh(cffadapt.stacked_blocks(shape, grids), kind=kind, **options)

    return {
        "refined-cas": refined(m.hex_block(2, 1, 1), "cas", [0], children_first=True),
        "refined-msh": refined(m.tet_block(1, 1, 1), "msh", [0]),
        "refined2d-cas": refined(m.quad_grid(2, 1), "cas", [1]),
        "nci-cas": interface("hex", [(1, 1, 1), (2, 2, 1)], "cas", n_data=5),
        "nci-msh": interface("hex", [(2, 1, 1), (1, 1, 1)], "msh", children_first=True),
    }


def _data_bases():
    """Data files (names ending in "-dat"): the fields of a solution over a
    case of the writer, which is written beside the data file and read
    unchanged, so that the mutations hit the data file alone."""
    try:
        from tests.support import cffdata
    except ImportError:
        return {}
    from tests.support import meshes as m
    from tests.support.cffwriter import build_mesh

    def zoned():
        case = build_mesh(*m.hex_block(3, 2, 1), kind="cas", cell_zones=[2, 2, 7, 7, 9, 9],
                          boundary_zones=lambda c: np.where(c[:, 0] < 0.01, 5, 8))
        n, f = case.n_cells, case.n_faces
        fields = dict(
            cells={"SV_P": np.arange(n, dtype=float),
                   "SV_T": cffdata.Field(np.linspace(0, 1, n), split=2, order="shuffle"),
                   "SV_BF_V": cffdata.Field(np.ones((n, 3)), zones=[2, 9], order="reverse")},
            faces={"SV_FLUX": cffdata.Field(np.arange(f, dtype=float), split=2),
                   "SV_WALL_SHEAR": cffdata.Field(np.ones((f, 3)), zones=[5])},
            phases=[({"SV_VOF": cffdata.Field(np.full(n, 0.5), zones=[7])}, {})])
        return case, fields

    def adapted():
        r = cffadapt.Refinement(*m.hex_block(2, 1, 1))
        r.split(0)
        case = r.build("cas")
        n = case.n_cells
        return case, dict(cells={"SV_P": cffdata.Field(np.arange(n, dtype=float), leaves_only=True),
                                 "SV_U": np.ones(n)},
                          faces={"SV_P": np.zeros(case.n_faces)})

    try:
        from tests.support import cffadapt
    except ImportError:
        return {"zones-dat": zoned}
    return {"zones-dat": zoned, "adapted-dat": adapted}


def data_case(name: str, folder: Path, cache: dict) -> Path | None:
    """The case file a data base belongs to, None for other bases."""
    if not name.endswith("-dat"):
        return None
    return base_path(name, folder, cache).with_name(f"base-{name}.cas.h5")


def _large_bases():
    """Bases for the corpus alone, too large to write for every round: a
    block of 30,720 hexahedra (a cell tree through all of them is deeper
    than a thread's stack would allow a recursive walk)."""
    from tests.support import meshes as m
    return {"large-cas": (m.hex_block(32, 32, 30), dict(kind="cas"))}


BASE_NAMES = list(_bases().keys()) + list(_adapted_bases().keys()) + list(_data_bases().keys())
REAL_NAMES = ["real-duct", "real-nozzle", "real-elbow-dat"]


def write_base(name: str, path: Path) -> Path:
    """Write the base file `name` to `path`."""
    if name == "real-elbow-dat":
        case = path.with_name(f"base-{name}.cas.h5")
        for source, to in (("mixing_elbow.dat.h5", path), ("mixing_elbow.cas.h5", case)):
            shutil.copy(SAMPLES / source, to)
            os.chmod(to, 0o644)
        return path
    if name.startswith("real-"):
        source = {"real-duct": "simple-duct.msh.h5", "real-nozzle": "nozzle-2D-WB.cas.h5",
                  "real-elbow": "elbow_param.cas.h5"}[name]
        shutil.copy(SAMPLES / source, path)
        os.chmod(path, 0o644)
        return path
    data = _data_bases()
    if name in data:
        from tests.support import cffdata
        case, fields = data[name]()
        case.write(path.with_name(f"base-{name}.cas.h5"))
        cffdata.write_data(path, case, **fields)
        return path
    adapted = _adapted_bases()
    if name in adapted:
        truth = adapted[name]()
        truth.write(path)
        return path
    from tests.support.cffwriter import build_mesh
    (points, cells), options = {**_bases(), **_large_bases()}[name]
    options = dict(options)
    extra = options.pop("extra", [])
    truth = build_mesh(points, cells, **options)
    truth.model.extra_writers.extend(extra)
    truth.write(path)
    return path


def base_path(name: str, folder: Path, cache: dict) -> Path:
    if name not in cache:
        kind = "msh" if name.endswith("-msh") or name == "real-duct" else "dat" if name.endswith("-dat") else "cas"
        cache[name] = write_base(name, folder / f"base-{name}.{kind}.h5")
    return cache[name]


# --------------------------------------------------------------------------
# What a file holds

class Inventory:
    """The groups, datasets and attributes of a file below /meshes."""

    def __init__(self, f):
        import h5py
        self.groups, self.datasets, self.attrs = [], {}, []
        self.links = []

        # A data file: its results and settings (a case file's settings are
        # not read, so they are left out there).
        data = "results" in f
        roots = ("results", "settings") if data else ("meshes",)

        def visit(name, obj):
            if not name.startswith(roots):
                return
            if isinstance(obj, h5py.Dataset):
                self.datasets[name] = (obj.dtype, obj.shape)
            else:
                self.groups.append(name)
            for a in obj.attrs:
                try:
                    v = obj.attrs.get_id(a)
                    self.attrs.append((name, a, np.dtype(v.dtype), v.shape))
                except Exception:
                    pass

        f.visititems(visit)
        mesh = f.get("meshes/1")
        self.counts = {}
        for key in ("node", "cell", "face"):
            try:
                self.counts[key] = int(np.asarray(mesh.attrs[key + "Count"]).reshape(-1)[0])
            except Exception:
                self.counts[key] = 8
        self.dimension = 3
        try:
            self.dimension = int(np.asarray(mesh.attrs["dimension"]).reshape(-1)[0])
        except Exception:
            pass
        if data:  # the counts of the case, as far as the sections tell them
            for key in ("cell", "face"):
                ids = [int(np.asarray(f[o].attrs[a]).reshape(-1)[0]) for o, a, _, _ in self.attrs
                       if a == "maxId" and f"/{key}s/" in o]
                self.counts[key] = max(ids, default=8)

    def count_for(self, path: str, attr: str | None = None) -> int:
        """The record count that the ids of an object range over."""
        if path.startswith("results"):
            return self.counts["cell" if "/cells/" in path else "face"]
        if path.startswith("meshes/1/nodes") or (path.endswith("/nodes") and attr is None):
            return self.counts["node"]
        if path.startswith("meshes/1/cells") or (re.match(r"meshes/1/faces/c[01]/", path) and attr is None):
            return self.counts["cell"]
        return self.counts["face"]


ID_NAMES = ("minId", "maxId", "nodes", "kids", "pf0", "pf1", "nciTopology")
COUNT_ATTRS = ("nodeCount", "cellCount", "faceCount", "nZones", "nSections", "nData")
SECTION_GROUPS = ("meshes/1/faces/nodes", "meshes/1/faces/c0", "meshes/1/faces/c1",
                  "meshes/1/cells/ctype")


# --------------------------------------------------------------------------
# Generating mutations: each returns a dict with concrete parameters

def _pick(rng, items):
    items = list(items)
    return items[rng.randrange(len(items))] if items else None


def _reader_objects(inv):
    """Datasets the reader reads, weighted towards them over the rest."""
    return [p for p in inv.datasets if not p.endswith(("/name", "/fields", "/zoneType", "/c0", "/c1"))
            or re.search(r"faces/c[01]/\d+$", p)]


def gen_delete(rng, inv):
    choice = rng.random()
    if choice < 0.4 and inv.attrs:
        owner, name, _, _ = _pick(rng, inv.attrs)
        return {"op": "delete", "path": owner, "attr": name}
    if choice < 0.7:
        return {"op": "delete", "path": _pick(rng, _reader_objects(inv) or inv.datasets)}
    return {"op": "delete", "path": _pick(rng, inv.groups)}


TYPES = ["str", "vlstr", "f8", "f4", "i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "compound", "array"]


def _target(rng, inv, attr_share=0.4):
    if rng.random() < attr_share and inv.attrs:
        owner, name, _, _ = _pick(rng, inv.attrs)
        return {"path": owner, "attr": name}
    return {"path": _pick(rng, _reader_objects(inv) or inv.datasets)}


def gen_retype(rng, inv):
    return {"op": "retype", **_target(rng, inv), "to": _pick(rng, TYPES)}


def gen_reshape(rng, inv):
    return {"op": "reshape", **_target(rng, inv), "form": _pick(rng, ["scalar", "column", "row", "pairs", "null"])}


def gen_extent(rng, inv):
    t = _target(rng, inv, attr_share=0.25)
    changes = ["shorter", "longer", "empty", "double"]
    if "attr" not in t:
        changes.append("unallocated")
    return {"op": "extent", **t, "change": _pick(rng, changes)}


def _special_ids(count):
    return [0, count, count + 1, 2**32 - 1, 2**32 + 1, 2**31 - 1, 2**31, 1431655766, 2**40, 2**63]


def gen_ids(rng, inv):
    """An id (a minId or maxId, a node, cell, face or kid id) set to one of
    the values that break the range or the 32-bit arithmetic."""
    attrs = [(o, n) for o, n, _, _ in inv.attrs if n in ("minId", "maxId")]
    datasets = [p for p in inv.datasets if p.rsplit("/", 1)[-1] in ID_NAMES
                or re.search(r"faces/c[01]/\d+$", p) or p.endswith("zoneTopology/id")]
    if attrs and (rng.random() < 0.45 or not datasets):
        owner, name = _pick(rng, attrs)
        count = inv.count_for(owner, name)
        return {"op": "set", "path": owner, "attr": name, "index": 0,
                "value": _pick(rng, _special_ids(count))}
    path = _pick(rng, datasets)
    if path is None:
        return None
    size = int(np.prod(inv.datasets[path][1])) or 1
    count = inv.count_for(path)
    return {"op": "set", "path": path, "index": rng.randrange(size), "value": _pick(rng, _special_ids(count))}


def gen_counts(rng, inv):
    """A count set negative, huge or inconsistent with the sections."""
    targets = [(o, n) for o, n, _, _ in inv.attrs if n in COUNT_ATTRS]
    if not targets:
        return None
    owner, name = _pick(rng, targets)
    current = 4
    if name.endswith("Count"):
        current = inv.counts[name[:-5]]
    value = _pick(rng, [-1, -2**31, 0, 1, current - 1, current + 1, 2 * current + 3, 2**31 - 1,
                        2**31, 2**32 + 1, 2**40, 2**64 - 1, 10**9])
    return {"op": "set", "path": owner, "attr": name, "index": 0, "value": value}


def gen_section(rng, inv):
    """Sections swapped, duplicated, linked many times or renumbered."""
    groups = [g for g in SECTION_GROUPS if g in inv.groups] + \
        [g for g in inv.groups if re.fullmatch(r"results/1/phase-\d+/(cells|faces)/[^/]+", g)]
    if not groups:
        return None
    group = _pick(rng, groups)
    members = sorted((p.rsplit("/", 1)[-1] for p in list(inv.datasets) + inv.groups
                      if p.startswith(group + "/") and p.count("/") == group.count("/") + 1),
                     key=lambda s: (len(s), s))
    if not members:
        return None
    how = _pick(rng, ["swap", "duplicate", "links", "rename", "zero"])
    a = _pick(rng, members)
    if how == "swap":
        return {"op": "swap", "group": group, "a": a, "b": _pick(rng, members)}
    if how == "duplicate":
        return {"op": "duplicate", "group": group, "member": a}
    if how == "links":
        return {"op": "links", "group": group, "member": a, "n": _pick(rng, [2, 50, 2000])}
    if how == "zero":
        return {"op": "rename", "group": group, "member": a, "to": "0"}
    return {"op": "rename", "group": group, "member": a, "to": _pick(rng, ["01", "-1", "4294967297", "x"])}


def gen_face_nodes(rng, inv):
    """A face given 0, 1, 2 or 300 nodes, the node list kept in step."""
    sections = [p[:-len("/nnodes")] for p in inv.datasets if p.startswith("meshes/1/faces/nodes/")
                and p.endswith("/nnodes")]
    section = _pick(rng, sections)
    if section is None:
        return None
    size = int(np.prod(inv.datasets[section + "/nnodes"][1])) or 1
    return {"op": "face_nodes", "section": section, "face": rng.randrange(size),
            "count": _pick(rng, [0, 1, 2, 300, 32767])}


def gen_open_cell(rng, inv):
    """A cell whose faces do not close: a face handed to another cell, or a
    face node moved to another node."""
    sides = [p for p in inv.datasets if re.search(r"faces/c[01]/\d+$", p)]
    nodes = [p for p in inv.datasets if re.search(r"faces/nodes/\d+/nodes$", p)]
    if sides and (rng.random() < 0.5 or not nodes):
        path = _pick(rng, sides)
        size = int(np.prod(inv.datasets[path][1])) or 1
        return {"op": "set", "path": path, "index": rng.randrange(size),
                "value": rng.randrange(0, max(inv.counts["cell"], 1) + 1)}
    path = _pick(rng, nodes)
    if path is None:
        return None
    size = int(np.prod(inv.datasets[path][1])) or 1
    return {"op": "set", "path": path, "index": rng.randrange(size),
            "value": rng.randrange(1, max(inv.counts["node"], 1) + 1)}


def gen_element_type(rng, inv):
    targets = [p for p in inv.datasets if p.endswith(("cellType", "cell-types"))]
    attrs = [(o, n) for o, n, _, _ in inv.attrs if n == "elementType"]
    value = _pick(rng, [-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 127, -32768, 32767])
    if attrs and (rng.random() < 0.3 or not targets):
        owner, name = _pick(rng, attrs)
        return {"op": "set", "path": owner, "attr": name, "index": 0, "value": value}
    path = _pick(rng, targets)
    if path is None:
        return None
    size = int(np.prod(inv.datasets[path][1])) or 1
    return {"op": "set", "path": path, "index": rng.randrange(size), "value": value}


def gen_zone_rows(rng, inv):
    """A zone table with a row repeated (overlapping zones) or swapped."""
    tables = [g for g in inv.groups if g.endswith("zoneTopology")]
    table = _pick(rng, tables)
    if table is None:
        return None
    return {"op": "zone_rows", "table": table, "row": rng.randrange(4),
            "how": _pick(rng, ["repeat", "repeat-many", "reverse"])}


ZONE_DATASETS = ("name", "zoneType", "c0", "c1")
#: texts of a zone table's "name" dataset that a reader of the names must survive
NAME_TEXTS = ["", ";", ";;;;", "a;b", "a;b;c;d;e;f;g;h;i;j;k;l", " a ; b ;", "w\u00e4ll;x",
              "a\x01b;c", "a\x00b;c", "x" * 70000, ";".join(["n"] * 5000), "a/b;.;..;%2F"]


def gen_zone_table(rng, inv):
    """A zone table's names, types or side zones made wrong: another text,
    another type, rank or extent of the dataset, or the dataset gone."""
    paths = [p for p in inv.datasets if p.endswith(tuple("zoneTopology/" + d for d in ZONE_DATASETS))]
    tables = [g for g in inv.groups if g.endswith("zoneTopology")]
    choice = rng.random()
    if choice < 0.45 and tables:
        return {"op": "names", "path": _pick(rng, tables) + "/name", "text": _pick(rng, NAME_TEXTS),
                "form": _pick(rng, ["nul", "bare", "vlen"])}
    if choice < 0.55:
        return {"op": "names", "path": "meshes/1", "attr": "units", "text": _pick(rng, ["in", "", " ", "m\u00e8tre"]),
                "form": _pick(rng, ["nul", "bare", "vlen"])}
    path = _pick(rng, paths)
    if path is None:
        return None
    how = rng.random()
    if how < 0.3:
        return {"op": "retype", "path": path, "to": _pick(rng, TYPES)}
    if how < 0.55:
        return {"op": "reshape", "path": path, "form": _pick(rng, ["scalar", "column", "row", "pairs", "null"])}
    if how < 0.85:
        return {"op": "extent", "path": path, "change": _pick(rng, ["shorter", "longer", "empty", "double"])}
    return {"op": "delete", "path": path}


def gen_link(rng, inv):
    """An object replaced by a link that leads nowhere, to itself or out of the file."""
    path = _pick(rng, inv.groups + list(inv.datasets))
    if path in (None, "meshes"):
        return None
    return {"op": "link", "path": path, "to": _pick(rng, ["dangling", "cycle", "external", "group", "dataset"])}


def gen_storage(rng, inv):
    """One of the hostile storage forms (chunk indexes that lie, short or
    overlong chunks, unfiltered edge chunks, checksums, external storage,
    virtual layouts, links out of the file, transposed values) on a dataset
    the reader reads."""
    targets = [p for p in _reader_objects(inv) if inv.datasets[p][1] and np.prod(inv.datasets[p][1]) > 0
               and inv.datasets[p][0].kind in "iuf"]
    path = _pick(rng, targets)
    if path is None:
        return None
    return {"op": "storage", "path": path, "form": _pick(rng, STORAGE_FORMS),
            "rows": _pick(rng, [1, 2, 3, 7]), "chunk": rng.randrange(8)}


def gen_decoy(rng, inv):
    """Members of a group that are no sections: a dataset of many values
    (a decoy for the counts), or many links (a group walked by position)."""
    groups = [g for g in SECTION_GROUPS + ("meshes/1/nodes/coords",) if g in inv.groups]
    group = _pick(rng, groups)
    if group is None:
        return None
    if rng.random() < 0.5:
        return {"op": "decoy", "group": group, "values": _pick(rng, [10**5, 10**6, 10**7])}
    return {"op": "members", "group": group, "n": _pick(rng, [100, 5000])}


def gen_wide(rng, inv):
    """A value stored in a type wider than its field and outside its range:
    a negative 64-bit id, a count beyond 16 bits, an id beyond 32 bits."""
    targets = [p for p in _reader_objects(inv) if inv.datasets[p][1] and np.prod(inv.datasets[p][1]) > 0
               and inv.datasets[p][0].kind in "iu"]
    path = _pick(rng, targets)
    if path is None:
        return None
    size = int(np.prod(inv.datasets[path][1]))
    return {"op": "set", "path": path, "index": rng.randrange(size),
            "value": _pick(rng, [-1, -2**40, 40000, 2**32 + 5, 2**63 + 1])}


def _field_sections(inv):
    return [p for p in inv.datasets if re.fullmatch(r"results/1/phase-\d+/(cells|faces)/[^/]+/\d+", p)]


def gen_data(rng, inv):
    """What a data file may hold that a mesh holds not: ids and counts
    stored as doubles or negative, settings in every string type and at
    every size, sections through filter chains, empty wide sections, field
    names that are not UTF-8."""
    sections = _field_sections(inv)
    if not sections:
        return None
    choice = rng.random()
    if choice < 0.3:
        section = _pick(rng, sections)
        owner, attr = _pick(rng, [(section, "minId"), (section, "maxId"), (section.rsplit("/", 1)[0], "nSections")])
        value, dtype = _pick(rng, [(1.5, "<f8"), (36.7, "<f8"), (float("nan"), "<f8"), (-1, "<i8"),
                                   (2.0, "<f8"), (2**64 - 1, "<u8")])
        return {"op": "write", "path": owner, "attr": attr, "values": [value], "dtype": dtype}
    if choice < 0.47:
        return {"op": "settings", "form": _pick(rng, SETTINGS_FORMS)}
    if choice < 0.55:
        return {"op": "residuals", "form": _pick(rng, RESIDUAL_FORMS)}
    if choice < 0.7:
        return {"op": "filters", "path": _pick(rng, sections), "chain": _pick(rng, [["nbit", "deflate"],
                                                                                   ["scaleoffset", "deflate"],
                                                                                   ["nbit"], ["scaleoffset"]])}
    if choice < 0.85:
        return {"op": "empty_sections", "group": _pick(rng, sections).rsplit("/", 1)[0],
                "components": _pick(rng, [3, 64]), "n": _pick(rng, [1, 3])}
    field = _pick(rng, sections).rsplit("/", 1)[0]
    return {"op": "rename_bytes", "group": field.rsplit("/", 1)[0], "member": field.rsplit("/", 1)[1],
            "to": _pick(rng, ["54ff", "5c78ff", "53565f54ff", "c3a9"])}


TREE_SHAPES = ["chain", "cycle", "self", "loop", "shared", "repeated"]


def gen_cell_tree(rng, inv):
    """The cell tree made over: a chain of parents as deep as the cells
    (each cell the parent of the next), a cycle through every cell, a cell
    its own kid, two cells each other's kid, a kid of two parents, a kid
    listed twice by its parent."""
    if "meshes/1" not in inv.groups or not 2 <= inv.counts["cell"] <= 1 << 20:
        return None
    return {"op": "cell_tree", "shape": _pick(rng, TREE_SHAPES)}


def _cell_tree(f, shape, depth=None):
    """Writes "/meshes/1/cells/tree/1" in the form `shape` over the mesh's
    cells (a chain of `depth` parents where given: cells 1 to depth + 1)."""
    n = int(np.asarray(f["meshes/1"].attrs["cellCount"]).reshape(-1)[0])
    cells = f.require_group("meshes/1/cells")
    if "tree" in cells:
        del cells["tree"]
    if shape == "chain":
        last = n - 1 if depth is None else min(int(depth), n - 1)
        parents, kids = range(1, last + 1), [[j + 1] for j in range(1, last + 1)]
    elif shape == "cycle":
        parents, kids = range(1, n + 1), [[j % n + 1] for j in range(1, n + 1)]
    elif shape == "self":
        parents, kids = range(1, 2), [[1]]
    elif shape == "loop":
        parents, kids = range(1, 3), [[2], [1]]
    elif shape == "shared":
        parents, kids = range(1, 3), [[n], [n]]
    elif shape == "repeated":
        parents, kids = range(1, 2), [[n, n, n]]
    else:
        raise ValueError(f"unknown tree shape {shape!r}")
    tree = cells.create_group("tree").create_group("1")
    tree.attrs["minId"] = np.array([parents[0]], np.uint64)
    tree.attrs["maxId"] = np.array([parents[-1]], np.uint64)
    tree.create_dataset("nkids", data=np.array([len(k) for k in kids], np.int16), chunks=True, compression="gzip")
    tree.create_dataset("kids", data=np.array([c for k in kids for c in k], np.uint32), chunks=True,
                        compression="gzip")


GENERATORS = [
    (gen_delete, 3), (gen_retype, 3), (gen_reshape, 2), (gen_extent, 3), (gen_ids, 4),
    (gen_counts, 3), (gen_section, 2), (gen_face_nodes, 2), (gen_open_cell, 2),
    (gen_element_type, 2), (gen_zone_rows, 1), (gen_link, 1), (gen_storage, 4), (gen_wide, 1), (gen_decoy, 1),
    (gen_zone_table, 2), (gen_data, 3), (gen_cell_tree, 1),
]
_GEN_TABLE = [g for g, w in GENERATORS for _ in range(w)]


def generate(seed: int, case: int, bases: list[str], folder: Path, cache: dict):
    """The recipe of case `case` of a round: a base and 1 to 3 mutations,
    each generated from the file as the earlier ones left it."""
    import h5py
    rng = random.Random(seed * 1_000_003 + case)
    base = bases[rng.randrange(len(bases))]
    path = folder / ("case." + base_path(base, folder, cache).name.split(".", 1)[1])
    shutil.copy(base_path(base, folder, cache), path)
    mutations = []
    for step in range(rng.choice([1, 1, 1, 2, 2, 3])):
        if step == 0 and ("inventory", base) in cache:  # the base, as every case starts
            inv = cache[("inventory", base)]
        else:
            with h5py.File(path, "r") as f:
                inv = Inventory(f)
            if step == 0:
                cache[("inventory", base)] = inv
        for _attempt in range(5):
            m = rng.choice(_GEN_TABLE)(rng, inv)
            if m is not None and m.get("path", "") is not None:
                break
        else:
            continue
        apply_mutation(path, m)
        mutations.append(m)
        if m["op"] == "storage":
            break  # HDF5's own read (h5py's too) is not safe on what it leaves
    return {"base": base, "mutations": mutations}, path


# --------------------------------------------------------------------------
# Applying mutations

def _dtype_for(value, dtype):
    """`dtype` when it holds `value`, else the 64-bit integer type that does."""
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        if info.min <= value <= info.max:
            return dtype
    elif dtype.kind == "f":
        return dtype
    return np.dtype("<i8") if value < 0 else np.dtype("<u8")


#: Datasets larger than this are not read back to be mutated (an earlier
#: mutation may have given one an extent of 2^32 values).
MAX_MUTATED_VALUES = 1 << 22


def _data(ds):
    if ds.size is not None and ds.size > MAX_MUTATED_VALUES:
        raise ValueError(f"{ds.name} is too large to mutate")
    return ds[()]


def _read(f, path, attr):
    if attr is not None:
        return np.asarray(f[path].attrs[attr])
    return _data(f[path])


def _storage(ds):
    kw = {}
    if ds.chunks is not None:
        kw["chunks"] = True
        if ds.compression:
            kw["compression"] = ds.compression
            kw["compression_opts"] = ds.compression_opts
        kw["shuffle"] = ds.shuffle
    return kw


def _write(f, path, attr, data, *, unallocated=None):
    """Replace a dataset (keeping its attributes and filters where the new
    data allows them) or an attribute."""
    if attr is not None:
        obj = f[path]
        if attr in obj.attrs:
            del obj.attrs[attr]
        if data is None:
            return
        obj.attrs.create(attr, data)
        return
    old = f[path]
    attrs = {k: old.attrs[k] for k in old.attrs}
    kw = _storage(old)
    dtype = old.dtype
    del f[path]
    if unallocated is not None:
        ds = f.create_dataset(path, shape=(unallocated,), dtype=dtype, chunks=(1 << 16,),
                              maxshape=(None,), **({"compression": "gzip"} if kw.get("compression") else {}))
    else:
        if not (isinstance(data, np.ndarray) and data.ndim >= 1 and data.size > 0 and data.dtype.kind in "iufS"):
            kw = {}
        ds = f.create_dataset(path, data=data, **kw)
    for k, v in attrs.items():
        ds.attrs[k] = v


def _retyped(data, to):
    data = np.asarray(data)
    flat = data.reshape(-1)
    if to == "str":
        return np.array([b"text"] * flat.size, "S8").reshape(data.shape)
    if to == "vlstr":
        import h5py
        return np.array(["text"] * flat.size, dtype=h5py.string_dtype()).reshape(data.shape)
    if to == "compound":
        out = np.zeros(data.shape, dtype=[("a", "<u8"), ("b", "<f8")])
        if data.dtype.kind in "iuf":
            out["a"] = np.clip(data, 0, None).astype("<u8")
        return out
    if to == "array":
        return np.repeat(data[..., None], 2, axis=-1).astype("<u8") if data.dtype.kind in "iu" \
            else np.zeros(data.shape + (2,), "<u8")
    if data.dtype.kind not in "iuf":
        return np.zeros(data.shape, to)
    with np.errstate(all="ignore"):
        return data.astype(to)


def _reshaped(data, form):
    data = np.asarray(data)
    flat = data.reshape(-1)
    if form == "scalar":
        return flat[0] if flat.size else np.zeros((), data.dtype)
    if form == "column":
        return flat.reshape(-1, 1)
    if form == "row":
        return flat.reshape(1, -1)
    if form == "pairs":
        return np.stack([flat, flat], axis=1)
    return None  # "null"


def _resized(data, change):
    data = np.asarray(data)
    flat = data.reshape(-1)
    if change == "shorter":
        return flat[:-1] if flat.size else flat
    if change == "longer":
        return np.concatenate([flat, flat[-1:] if flat.size else np.ones(1, flat.dtype)])
    if change == "double":
        return np.concatenate([flat, flat])
    return flat[:0]


def apply_mutation(path, m):
    import h5py
    op = m["op"]
    with h5py.File(path, "r+") as f:
        p, attr = m.get("path"), m.get("attr")
        if op == "delete":
            if attr is not None:
                del f[p].attrs[attr]
            else:
                del f[p]
        elif op == "retype":
            _write(f, p, attr, _retyped(_read(f, p, attr), m["to"]))
        elif op == "reshape":
            data = _reshaped(_read(f, p, attr), m["form"])
            if data is None:  # an empty (null) dataspace
                if attr is not None:
                    dtype = f[p].attrs.get_id(attr).dtype
                    del f[p].attrs[attr]
                    f[p].attrs.create(attr, h5py.Empty(dtype))
                else:
                    old = f[p]
                    attrs, dtype = {k: old.attrs[k] for k in old.attrs}, old.dtype
                    del f[p]
                    ds = f.create_dataset(p, data=h5py.Empty(dtype))
                    for k, v in attrs.items():
                        ds.attrs[k] = v
            else:
                _write(f, p, attr, data)
        elif op == "extent":
            if m["change"] == "unallocated":
                _write(f, p, None, None, unallocated=int(m.get("values", 2**32 + 8)))
            else:
                _write(f, p, attr, _resized(_read(f, p, attr), m["change"]))
        elif op == "set":
            data = np.array(_read(f, p, attr))
            if data.dtype.kind not in "iuf":
                data = np.zeros(data.shape or (1,), "<u8")
            if data.ndim == 0:
                data = data.reshape(1) if attr is None or f[p].attrs.get_id(attr).shape != () else data
            value = int(m["value"])
            data = data.astype(_dtype_for(value, data.dtype))
            flat = data.reshape(-1)
            if flat.size:
                flat[m["index"] % flat.size] = value
            else:
                data = np.array([value], data.dtype)
            if attr is not None and f[p].attrs.get_id(attr).shape == ():
                data = data.reshape(())
            _write(f, p, attr, data)
        elif op == "write":  # given values, for hand-made cases
            data = np.array(m["values"], dtype=m.get("dtype", "<u8"))
            if attr is None and p not in f:
                f.create_dataset(p, data=data)
            else:
                _write(f, p, attr, data)
        elif op == "swap":
            g = f[m["group"]]
            a, b = m["a"], m["b"]
            if a != b:
                g.move(a, a + ".swap")
                g.move(b, a)
                g.move(a + ".swap", b)
        elif op == "duplicate":
            g = f[m["group"]]
            n = int(np.asarray(g.attrs.get("nSections", [len(g)])).reshape(-1)[0]) if "nSections" in g.attrs else len(g)
            g.copy(g[m["member"]], str(n + 1))
            _bump(g, n + 1)
        elif op == "links":
            g = f[m["group"]]
            n = int(np.asarray(g.attrs["nSections"]).reshape(-1)[0]) if "nSections" in g.attrs else len(g)
            for k in range(n + 1, n + 1 + m["n"]):
                if str(k) not in g:
                    g[str(k)] = g[m["member"]]
            _bump(g, n + m["n"])
        elif op == "rename":
            g = f[m["group"]]
            if m["to"] not in g:
                g.move(m["member"], m["to"])
        elif op == "face_nodes":
            _face_nodes(f, m["section"], m["face"], m["count"])
        elif op == "zone_rows":
            _zone_rows(f, m["table"], m["row"], m["how"], m.get("n", 5000))
        elif op == "link":
            _link(f, p, m["to"])
        elif op == "storage":
            pass  # below, on the closed file
        elif op == "decoy":  # a member that is no section, holding many values
            g = f[m["group"]]
            name = m.get("name", "decoy")
            if name in g:
                del g[name]
            g.create_dataset(name, data=np.zeros(int(m["values"]), np.uint32), chunks=True, compression="gzip")
        elif op == "kids":
            _many_kids(f, int(m["n"]))
        elif op == "cell_tree":
            _cell_tree(f, m["shape"], m.get("depth"))
        elif op == "members":  # many links in a group, none of them a section
            g = f[m["group"]]
            target = m.get("to") or next(iter(g), None)
            if target is None:
                raise ValueError(f"{m['group']} is empty")
            for k in range(int(m["n"])):
                g[f"member{k}"] = h5py.SoftLink(f"/{m['group']}/{target}")
        elif op == "names":
            _names(f, p, attr, m["text"], m["form"])
        elif op == "settings":
            _settings(f, m["form"])
        elif op == "residuals":
            _residuals(f, m["form"])
        elif op == "filters":
            _filters(f, p, m["chain"])
        elif op == "empty_sections":
            _empty_sections(f[m["group"]], int(m["components"]), int(m["n"]))
        elif op == "rename_bytes":
            g = f[m["group"]]
            to = bytes.fromhex(m["to"])
            if to not in {n if isinstance(n, bytes) else n.encode() for n in g.keys()}:
                g.move(m["member"], to)
        else:
            raise ValueError(f"unknown mutation {op!r}")
    if op == "storage":
        _storage_mutation(path, m)


#: The forms of "/settings/Data Variables" (and "Case File") a data file
#: may hold: h5py's UTF-8 strings, variable or fixed length; the entries
#: nested in another entry or inside a quoted string before the real ones;
#: millions of empty strings; a text past what the reader reads; text cut
#: short, closed once too often, nested 4 MB deep, or holding bytes that are
#: not UTF-8.
SETTINGS_FORMS = ["vlen-utf8", "fixed-utf8", "vlen-ascii", "nested", "quoted", "many-empty", "oversized",
                  "truncated", "unbalanced", "deep", "non-utf8"]

#: What a residual history may hold in place of its iterations and rows:
#: rows of one dimension, strings, iterations out of order or NaN, fewer
#: rows than iterations, an equation that is a dataset, not a group.
RESIDUAL_FORMS = ["1-d", "strings", "disorder", "nan", "short-rows", "dataset"]


def _residuals(f, form):
    group = "results/residuals/phase-1/continuity"
    if group not in f:
        return
    if form == "dataset":
        del f[group]
        f[group] = np.ones(3)
        return
    name, values = {
        "1-d": ("data", np.ones(20)),
        "strings": ("data", np.array([b"1e-3"] * 20)),
        "disorder": ("iterations", np.r_[2.0, 1.0, np.arange(3.0, 21.0)]),
        "nan": ("iterations", np.r_[np.nan, np.arange(2.0, 21.0)]),
        "short-rows": ("data", np.ones((3, 4))),
    }[form]
    del f[f"{group}/{name}"]
    f[f"{group}/{name}"] = values


def _settings(f, form):
    import h5py
    from tests.support import cffdata
    s = f.require_group("settings")
    for name in ("Data Variables", "Case File"):
        if name in s:
            del s[name]
    text = cffdata.data_variables(0.25, 10)
    if form == "nested":
        text = text.replace("(physical-time-step 1.)", "(physical-time-step 1. (flow-time 9) (time-step 9))")
        text = text.replace("(flow-time 0.25)", "").replace("(time-step 10)", "")
    elif form == "quoted":
        text = text.replace("(dpm/flow-time 0.)", '(comment "(flow-time 9)\\" (time-step 9)")')
    if form in ("vlen-utf8", "nested", "quoted"):
        s.create_dataset("Data Variables", data=np.array([text], dtype=h5py.string_dtype("utf-8")))
        s.create_dataset("Case File", data=np.array(["case.cas.h5"], dtype=h5py.string_dtype("utf-8")))
    elif form == "vlen-ascii":
        s.create_dataset("Data Variables", data=np.array([text.encode()], dtype=h5py.string_dtype("ascii")))
        s.create_dataset("Case File", data=np.array([b"case.cas.h5"], dtype=h5py.string_dtype("ascii")))
    elif form == "fixed-utf8":
        raw = text.encode()
        for name, value in (("Data Variables", raw), ("Case File", b"case.cas.h5")):
            ds = s.create_dataset(name, shape=(1,), dtype=h5py.string_dtype("utf-8", len(value)))
            ds[0] = value
    elif form == "many-empty":
        # Millions of empty strings stored in a few kilobytes.
        n = 3_000_000
        ds = s.create_dataset("Data Variables", shape=(n,), dtype=h5py.string_dtype(), chunks=(1 << 16,),
                              compression="gzip")
        ds[n - 1] = text
    elif form in ("truncated", "unbalanced", "deep", "non-utf8"):
        raw = text.encode()
        if form == "truncated":
            raw = raw[: len(raw) // 2]
        elif form == "unbalanced":
            raw += b"))"
        elif form == "deep":
            raw = raw.replace(b"(solvertime 0.)", b"(" * (4 << 20) + b")" * (4 << 20))
        else:
            raw = raw.replace(b"(solvertime 0.)", b'(solvertime "\xff\xfe" \xc3)')
        s.create_dataset("Data Variables", data=np.array([raw]))
        s.create_dataset("Case File", data=np.array([b"case.cas.h5"]))
    elif form == "oversized":
        ds = s.create_dataset("Data Variables", shape=(1,), dtype=f"S{(64 << 20) + 16}", chunks=(1,),
                              compression="gzip")
        ds[0] = text.encode()


def _filters(f, path, chain):
    """Rewrite a section through the filters `chain`, in the order applied."""
    import h5py
    old = f[path]
    data, attrs = old[()], {k: old.attrs[k] for k in old.attrs}
    del f[path]
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(data.shape or (1,))
    for name in chain:
        if name == "nbit":
            import ctypes
            _hdf5_library().H5Pset_nbit(ctypes.c_int64(dcpl.id))
        elif name == "scaleoffset":
            dcpl.set_scaleoffset(h5py.h5z.SO_FLOAT_DSCALE, 3)
        else:
            dcpl.set_deflate(9)
    space = h5py.h5s.create_simple(data.shape or (1,))
    dsid = h5py.h5d.create(f.id, path.encode(), h5py.h5t.py_create(data.dtype), space, dcpl=dcpl)
    ds = h5py.Dataset(dsid)
    ds[...] = data
    for k, v in attrs.items():
        ds.attrs[k] = v


def _empty_sections(group, components, n):
    """Sections of no rows and `components` values each, put first."""
    count = int(np.asarray(group.attrs["nSections"]).reshape(-1)[0])
    for k in range(count, 0, -1):
        group.move(str(k), str(k + n))
    for k in range(1, n + 1):
        ds = group.create_dataset(str(k), shape=(0, components), dtype="<f8")
        ds.attrs.create("minId", np.array([1], np.uint64))
        ds.attrs.create("maxId", np.array([0], np.uint64))
    _bump(group, count + n)


def _names(f, path, attr, text, form):
    """A one-string dataset (or attribute) holding `text` as UTF-8: with a
    NUL at its end ("nul", as case files store it), without ("bare", as
    mesh files do) or as a variable-length string ("vlen")."""
    import h5py
    raw = text.encode()
    if form == "vlen":
        data = np.array([text.replace("\x00", "")], dtype=h5py.string_dtype())
    else:
        data = np.array([raw], dtype=f"S{max(1, len(raw) + (form == 'nul'))}")
    if attr is not None:
        _write(f, path, attr, data)
        return
    if path in f:
        del f[path]
    f.create_dataset(path, data=data)


def _bump(g, n):
    if "nSections" in g.attrs:
        shape = g.attrs.get_id("nSections").shape
        g.attrs["nSections"] = np.array(n, "<u8").reshape(shape)


def _face_nodes(f, section, face, count):
    g = f[section]
    nnodes = np.asarray(_data(g["nnodes"])).reshape(-1).astype(np.int64)
    nodes = np.asarray(_data(g["nodes"])).reshape(-1).astype(np.int64)
    if not len(nnodes):
        return
    face %= len(nnodes)
    counts = np.clip(nnodes, 0, None)
    start = int(counts[:face].sum())
    end = start + int(counts[face])
    if end > len(nodes):
        return
    node_total = 1
    try:
        node_total = max(1, int(np.asarray(f["meshes/1"].attrs["nodeCount"]).reshape(-1)[0]))
    except Exception:
        pass
    new = (np.arange(count) + face) % min(node_total, 2**31) + 1
    nodes = np.concatenate([nodes[:start], new, nodes[end:]])
    nnodes[face] = count
    _write(f, section + "/nnodes", None, nnodes.astype(np.int16))
    _write(f, section + "/nodes", None, nodes.astype(np.uint32))


def _many_kids(f, n):
    """Gives cell 1 `n` more faces without nodes, kids of a few parent faces
    that cell 1 lists too, after them (one face of a refinement tree holds at
    most 32767 kids): pruning then removes every kid, and the cell keeps its
    own faces."""
    mesh = f["meshes/1"]
    faces = int(np.asarray(mesh.attrs["faceCount"]).reshape(-1)[0])
    per = 32767
    parents = -(-n // per)
    first, last = faces + 1, faces + parents + n
    mesh.attrs["faceCount"] = np.array([last], np.uint64)
    def section(group, data):
        g = f[group]
        k = int(np.asarray(g.attrs["nSections"]).reshape(-1)[0]) + 1
        g.attrs["nSections"] = np.array([k], np.uint64)
        return g, str(k)
    g, k = section("meshes/1/faces/nodes", None)
    sec = g.create_group(k)
    sec.attrs["minId"], sec.attrs["maxId"] = np.array([first], np.uint64), np.array([last], np.uint64)
    sec.create_dataset("nnodes", data=np.zeros(last - first + 1, np.int16), chunks=True, compression="gzip")
    sec.create_dataset("nodes", data=np.zeros(0, np.uint32))
    g, k = section("meshes/1/faces/c0", None)
    side = g.create_dataset(k, data=np.ones(last - first + 1, np.uint32), chunks=True, compression="gzip")
    side.attrs["minId"], side.attrs["maxId"] = np.array([first], np.uint64), np.array([last], np.uint64)
    tree = f.require_group("meshes/1/faces/tree").create_group("1")
    tree.attrs["minId"] = np.array([last - parents + 1], np.uint64)
    tree.attrs["maxId"] = np.array([last], np.uint64)
    counts = [min(per, n - i * per) for i in range(parents)]
    tree.create_dataset("nkids", data=np.array(counts, np.int16))
    tree.create_dataset("kids", data=np.arange(first, first + n, dtype=np.uint32), chunks=True,
                        compression="gzip")


def _zone_rows(f, table, row, how, many=5000):
    g = f[table]
    names = [k for k in g if isinstance(g[k], __import__("h5py").Dataset) and g[k].dtype.kind in "iuf"
             and g[k].ndim == 1]
    if not names:
        return
    n = min(len(g[k]) for k in names)
    if n == 0:
        return
    row %= n
    for k in names:
        data = _data(g[k])
        if how == "repeat":
            data = np.concatenate([data, data[row:row + 1]])
        elif how == "repeat-many":
            data = np.concatenate([data, np.repeat(data[row:row + 1], many)])
        else:
            data = data[::-1].copy()
        _write(f, f"{table}/{k}", None, data)
    if how != "reverse" and "nZones" in g.attrs:
        shape = g.attrs.get_id("nZones").shape
        extra = 1 if how == "repeat" else many
        g.attrs["nZones"] = np.array(n + extra, "<u8").reshape(shape)


def _link(f, path, to):
    import h5py
    parent, _, name = path.rpartition("/")
    g = f[parent] if parent else f
    del g[name]
    if to == "dangling":
        g[name] = h5py.SoftLink("/meshes/1/nowhere")
    elif to == "cycle":
        g[name] = h5py.SoftLink("/" + path)
    elif to == "external":
        g[name] = h5py.ExternalLink("no-such-file.h5", "/meshes")
    elif to == "group":
        g.create_group(name)
    else:
        g.create_dataset(name, data=np.arange(3, dtype=np.uint64))


# --------------------------------------------------------------------------
# Hostile storage: the HDF5 features beneath the mesh's datasets (chunk
# indexes, filters, links, external storage, virtual layouts), each made the
# way an attacker would make it.

STORAGE_FORMS = ["rechunk", "duplicate-offset", "offset-outside", "sparse", "short-deflate", "short-raw",
                 "bomb", "corrupt", "raw-edges", "shuffle-checksum", "bad-checksum", "external-storage",
                 "virtual-self", "external-link", "fifo-link", "transpose", "foreign-filter", "foreign-filter-needed",
                 "contiguous-outside", "contiguous-short", "unfiltered-outside"]

#: A filter no HDF5 library has: optional, so that a write skips it.
FOREIGN_FILTER = 32123


def _hdf5_library():
    """The HDF5 library h5py runs on, for the few calls h5py does not offer."""
    import ctypes
    import glob
    import h5py
    here = Path(h5py.__file__).resolve().parent
    found = sorted(glob.glob(str(here.parent / "h5py.libs" / "libhdf5-*"))) or ["libhdf5.so"]
    return ctypes.CDLL(found[0])


def _rechunk(f, path, rows, *, raw_edges=False, shuffle=False, fletcher32=False, foreign=False, skip=()):
    """The dataset at `path` stored anew in deflated chunks of `rows` rows,
    with its values and attributes; the chunks in `skip` are never written."""
    import h5py
    old = f[path]
    data = _data(old)
    attrs = {k: old.attrs[k] for k in old.attrs}
    del f[path]
    chunk = (max(1, min(rows, data.shape[0])),) + data.shape[1:]
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunk)
    if foreign:
        dcpl.set_filter(FOREIGN_FILTER, h5py.h5z.FLAG_OPTIONAL)
    if shuffle:
        dcpl.set_shuffle()
    dcpl.set_deflate(6)
    if fletcher32:
        dcpl.set_fletcher32()
    if raw_edges:  # H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS
        if _hdf5_library().H5Pset_chunk_opts(ctypes_id(dcpl), 2) < 0:
            raise RuntimeError("H5Pset_chunk_opts failed")
    parent, _, name = path.rpartition("/")
    space = h5py.h5s.create_simple(data.shape)
    tid = h5py.h5t.py_create(data.dtype)
    h5py.h5d.create(f[parent].id, name.encode(), tid, space, dcpl=dcpl)
    ds = f[path]
    if skip:
        for k in range(-(-data.shape[0] // chunk[0])):
            if k not in skip:
                ds[k * chunk[0]:(k + 1) * chunk[0]] = data[k * chunk[0]:(k + 1) * chunk[0]]
    else:
        ds[...] = data
    for k, v in attrs.items():
        ds.attrs[k] = v
    return ds, chunk


def ctypes_id(obj):
    import ctypes
    return ctypes.c_int64(obj.id)


def _patch_chunk_key(filename, ds, index, offset):
    """Rewrites the offset that the chunk index (a version 1 B-tree) gives
    chunk `index` of `ds`, in the file's bytes."""
    import struct
    info = ds.id.get_chunk_info(index)
    rank = len(info.chunk_offset)
    key = struct.pack("<II", info.size, info.filter_mask) + struct.pack(f"<{rank + 1}Q", *info.chunk_offset, 0)
    entry = key + struct.pack("<Q", info.byte_offset)
    raw = Path(filename).read_bytes()
    at = raw.find(entry)
    if at < 0 or raw.find(entry, at + 1) >= 0:
        raise ValueError(f"the index entry of chunk {index} of {ds.name} is not found once")
    new = struct.pack("<II", info.size, info.filter_mask) + struct.pack(f"<{rank + 1}Q", *offset, 0)
    with open(filename, "r+b") as out:
        out.seek(at)
        out.write(new)


def _storage_mutation(path, m):
    """Applies one hostile storage form to the dataset m["path"]."""
    import zlib
    import h5py
    form, p = m["form"], m["path"]
    rows = int(m.get("rows", 2))
    index = int(m.get("chunk", 0))
    with h5py.File(path, "r+") as f:
        if form == "rechunk":
            _rechunk(f, p, rows)
        elif form in ("duplicate-offset", "offset-outside"):
            ds, chunk = _rechunk(f, p, rows)
            n = ds.id.get_num_chunks()
            if n < 2:
                raise ValueError(f"{p} has fewer than two chunks")
            index %= n
            other = 0 if index else 1
            if form == "duplicate-offset":
                offset = ds.id.get_chunk_info(other).chunk_offset
            else:
                offset = (ds.shape[0] + chunk[0] * 3,) + (0,) * (ds.ndim - 1)
            f.flush()
            _patch_chunk_key(path, ds, index, offset)
        elif form == "sparse":
            ds, chunk = _rechunk(f, p, rows, skip={index})
        elif form == "raw-edges":
            _rechunk(f, p, rows, raw_edges=True)
        elif form in ("foreign-filter", "foreign-filter-needed"):
            ds, chunk = _rechunk(f, p, rows, foreign=True)
            if form == "foreign-filter-needed":  # a chunk that claims to have been through it
                info = ds.id.get_chunk_info(index % ds.id.get_num_chunks())
                mask, raw = ds.id.read_direct_chunk(info.chunk_offset)
                # (HDF5 keeps the old mask of a chunk rewritten at its old size)
                ds.id.write_direct_chunk(info.chunk_offset, raw + b"\0", mask & ~1)
        elif form in ("shuffle-checksum", "bad-checksum"):
            ds, chunk = _rechunk(f, p, rows, shuffle=True, fletcher32=True)
            if form == "bad-checksum":
                info = ds.id.get_chunk_info(index % ds.id.get_num_chunks())
                mask, raw = ds.id.read_direct_chunk(info.chunk_offset)
                raw = bytearray(raw)
                raw[-1] ^= 0x5A
                ds.id.write_direct_chunk(info.chunk_offset, bytes(raw), mask)
        elif form in ("short-deflate", "short-raw", "bomb", "corrupt"):
            ds, chunk = _rechunk(f, p, rows)
            info = ds.id.get_chunk_info(index % ds.id.get_num_chunks())
            mask, raw = ds.id.read_direct_chunk(info.chunk_offset)
            values = zlib.decompress(raw)
            if form == "short-deflate":  # a stream that ends before the chunk does
                new, mask = zlib.compress(values[:len(values) // 2]), 0
            elif form == "short-raw":  # stored without deflating, and short
                new, mask = values[:len(values) - 1], 1
            elif form == "bomb":  # a stream far longer than the chunk
                new, mask = zlib.compress(values + bytes(64 << 20), 9), 0
            else:
                new = bytearray(raw)
                new[len(new) // 2] ^= 0xFF
                new, mask = bytes(new), 0
            ds.id.write_direct_chunk(info.chunk_offset, new, mask)
        elif form == "external-storage":
            old = f[p]
            attrs, shape, dtype = {k: old.attrs[k] for k in old.attrs}, old.shape, old.dtype
            del f[p]
            ds = f.create_dataset(p, shape=shape, dtype=dtype, external=[("/dev/zero", 0, h5py.h5f.UNLIMITED)])
            for k, v in attrs.items():
                ds.attrs[k] = v
        elif form == "virtual-self":
            old = f[p]
            attrs, shape, dtype = {k: old.attrs[k] for k in old.attrs}, old.shape, old.dtype
            del f[p]
            layout = h5py.VirtualLayout(shape=shape, dtype=dtype)
            layout[...] = h5py.VirtualSource(".", "/" + p, shape=shape)
            ds = f.create_virtual_dataset(p, layout)
            for k, v in attrs.items():
                ds.attrs[k] = v
        elif form in ("external-link", "fifo-link"):
            target = Path(path).with_name("other.h5" if form == "external-link" else "pipe.h5")
            if form == "external-link":
                shutil.copy(path, target)
                with h5py.File(target, "r+") as other:  # another mesh's values
                    if other[p].dtype.kind == "f":
                        other[p][...] = other[p][...] + 1000.0
            else:
                if target.exists():
                    target.unlink()
                os.mkfifo(target)
            parent, _, name = p.rpartition("/")
            del f[p]
            f[parent][name] = h5py.ExternalLink(target.name, "/" + p)
        elif form == "transpose":
            data = _data(f[p])
            _write(f, p, None, np.ascontiguousarray(data.T))
        elif form in ("contiguous-outside", "contiguous-short", "unfiltered-outside"):
            _unfiltered_storage(f, p, rows if form == "unfiltered-outside" else None)
        else:
            raise ValueError(f"unknown storage form {form!r}")
    if form in ("contiguous-outside", "contiguous-short", "unfiltered-outside"):
        _patch_raw_address(path, p, form, index)


def _unfiltered_storage(f, path, rows):
    """The dataset at `path` stored anew without a filter: contiguous
    (`rows` None) or in chunks of `rows` rows, with its values and attributes."""
    old = f[path]
    data = _data(old)
    attrs = {k: old.attrs[k] for k in old.attrs}
    del f[path]
    if data.size == 0:
        raise ValueError(f"{path} holds no values to store")
    chunks = None if rows is None else (max(1, min(rows, data.shape[0])),) + data.shape[1:]
    ds = f.create_dataset(path, data=data, chunks=chunks)
    for k, v in attrs.items():
        ds.attrs[k] = v


def _patch_raw_address(filename, path, form, index):
    """Points the values of the unfiltered dataset at `path` outside the
    file ("-outside": a contiguous address or chunk `index`'s address past
    the end of the file) or gives a contiguous dataset's storage fewer bytes
    than its extent ("contiguous-short"), in the file's bytes."""
    import struct
    import h5py
    with h5py.File(filename, "r") as f:
        ds = f[path]
        if form == "unfiltered-outside":
            info = ds.id.get_chunk_info(index % ds.id.get_num_chunks())
            at, size = info.byte_offset, info.size
            old = struct.pack("<Q", at)
        else:
            at, size = ds.id.get_offset(), ds.id.get_storage_size()
            old = struct.pack("<QQ", at, size)
    end = Path(filename).stat().st_size
    new = struct.pack("<QQ", at, max(0, size - 1)) if form == "contiguous-short" else \
        struct.pack("<Q", end - size // 2) + old[8:]
    raw = Path(filename).read_bytes()
    found = raw.find(old)
    if found < 0 or raw.find(old, found + 1) >= 0:
        raise ValueError(f"the address of {path} is not found once")
    with open(filename, "r+b") as out:
        out.seek(found)
        out.write(new)


def replay(recipe, folder: Path, cache: dict) -> Path:
    """The file of a recipe, written into `folder`."""
    base = base_path(recipe["base"], folder, cache)
    path = folder / ("case." + base.name.split(".", 1)[1])
    shutil.copy(base, path)
    for m in recipe["mutations"]:
        apply_mutation(path, m)
    return path


# --------------------------------------------------------------------------
# Judging a read

#: Messages the reader gives: the fixed texts of the reading steps, the call
#: site errors, and the messages that name an object of the file (or a cell)
#: and what is wrong with it.
MESSAGE_FORMS = [
    re.compile(r"^Unable to open HDF (group|attribute|dataset) \(\w+( [^()]*)?\)\.$"),
    re.compile(r"^HDF5 error in nuxFLUENTCFFReader: \w+ at \d+$"),
    re.compile(r"^Some cells of the domain are incompatible with this reader\.$"),
    re.compile(r"^[A-Z][^\n]* /meshes/1[^\n]*\.$"),  # names the object of the file
    re.compile(r"^Cell \d+ .*\.$"),
    re.compile(r"^The connectivity stream .*\.$"),
]

CORNERS = {5: 3, 9: 4, 10: 4, 12: 8, 13: 6, 14: 5, 0: 0}


def check_mesh(mesh) -> str | None:
    """What is wrong with a returned dict, or None."""
    if list(mesh) != ["points", "cells", "cell_types", "cell_zones"]:
        return f"keys {list(mesh)}"
    pts, cells, types, zones = (mesh[k] for k in mesh)
    if pts.dtype != np.float64 or pts.ndim != 2 or pts.shape[1] != 3:
        return f"points {pts.dtype} {pts.shape}"
    for name, a in (("cells", cells), ("cell_types", types), ("cell_zones", zones)):
        if a.dtype != np.int32 or a.ndim != 1:
            return f"{name} {a.dtype} {a.shape}"
    if len(types) != len(zones):
        return "cell_types and cell_zones differ in length"
    n = len(pts)
    at = 0
    stream = cells.tolist()
    for i, t in enumerate(types.tolist()):
        if at >= len(stream):
            return f"stream ends before cell {i}"
        size = stream[at]
        if size < 0 or at + 1 + size > len(stream):
            return f"cell {i}: entry of {size} values runs past the stream"
        entry = stream[at + 1:at + 1 + size]
        at += 1 + size
        if t == 42:
            if not entry:
                return f"polyhedron {i} without a face count"
            nf, k = entry[0], 1
            for _ in range(nf):
                if k >= len(entry) or entry[k] < 0 or k + 1 + entry[k] > len(entry):
                    return f"polyhedron {i}: bad face stream"
                ids = entry[k + 1:k + 1 + entry[k]]
                if any(v < 0 or v >= n for v in ids):
                    return f"polyhedron {i}: node index outside the points"
                k += 1 + entry[k]
            if k != len(entry):
                return f"polyhedron {i}: {len(entry) - k} values left over"
        else:
            if t not in CORNERS:
                return f"cell {i}: unknown type {t}"
            if len(entry) != CORNERS[t]:
                return f"cell {i}: {len(entry)} corners for type {t}"
            if any(v < 0 or v >= n for v in entry):
                return f"cell {i}: node index outside the points"
    if at != len(stream):
        return f"{len(stream) - at} values after the last cell"
    return None


#: Messages about a data file: the file itself, or an object of it.
DATA_MESSAGE_FORMS = [
    re.compile(r"^The data file \S.* (does not exist|is not a HDF5 file|cannot be opened"
               r"|holds no results \(no group /results/1\))\.$"),
    re.compile(r"^The data file \S.*: [^\n]*/(results|settings)[^\n]*\.$"),
]


def _placed(path: str, case: str) -> tuple[dict, dict, set]:
    """The fields of a data file placed by minId/maxId with h5py (NaN
    elsewhere, later sections over earlier ones), with the parent cells of
    the case, whose values the reader replaces by means."""
    import h5py
    with h5py.File(case, "r") as c:
        counts = {k: int(np.asarray(c["meshes/1"].attrs[k + "Count"]).reshape(-1)[0]) for k in ("cell", "face")}
        parents = set()
        if "meshes/1/cells/tree/1" in c:
            t = c["meshes/1/cells/tree/1"]
            lo, hi = (int(np.asarray(t.attrs[a]).reshape(-1)[0]) for a in ("minId", "maxId"))
            parents = set(range(lo - 1, hi))
    placed: dict = {"cell": {}, "face": {}}
    with h5py.File(path, "r") as f:
        phases = sorted((g for g in f["results/1"] if re.fullmatch(r"phase-\d+", g)), key=lambda g: int(g[6:]))
        for phase in phases:
            for key in ("cell", "face"):
                group = f.get(f"results/1/{phase}/{key}s")
                if not isinstance(group, h5py.Group):
                    continue
                for name, g in group.items():
                    if not isinstance(g, h5py.Group):
                        continue
                    if isinstance(name, bytes):   # not UTF-8: the reader's surrogate escapes
                        name = name.decode("utf-8", "surrogateescape")
                    sections = [g[str(k)] for k in range(1, int(np.asarray(g.attrs["nSections"]).reshape(-1)[0]) + 1)]
                    width = sections[0].shape[1:] if sections else ()
                    width = () if width == (1,) else width   # one component: a scalar
                    values = np.full((counts[key],) + width, np.nan)
                    for s in sections:
                        lo, hi = (int(np.asarray(s.attrs[a]).reshape(-1)[0]) for a in ("minId", "maxId"))
                        values[lo - 1:hi] = s[()].reshape((hi - lo + 1,) + width)
                    placed[key][name if phase == "phase-1" else f"{phase}/{name}"] = values
    return placed["cell"], placed["face"], parents


def check_fields(path: str, case: str, cells: dict, faces: dict) -> str | None:
    """What is wrong with the fields a data file read to, or None: every
    value must be where h5py places it."""
    try:
        want_cells, want_faces, parents = _placed(path, case)
    except Exception:  # noqa: BLE001 - h5py cannot place them: nothing to compare
        return None
    keep = np.array([i not in parents for i in range(len(next(iter(want_cells.values()), [])))], bool)
    for kind, got, want in (("cell", cells, want_cells), ("face", faces, want_faces)):
        if list(got) != list(want):
            return f"{kind} fields {list(got)}, not {list(want)}"
        for name, values in want.items():
            a = got[name]
            if a.dtype != np.float64 or a.shape != values.shape:
                return f"{kind} field {name}: {a.dtype} {a.shape}, not {values.shape}"
            if kind == "cell" and parents:
                a, values = a[keep], values[keep]
            if not np.array_equal(a, values, equal_nan=True):
                return f"{kind} field {name}: values not where the sections put them"
    return None


def _judged(read, forms, accept, after=None) -> dict:
    """Run read() and say what happened: "error" with its message (a
    finding when no form of `forms` matches it), MemoryError and any other
    exception as findings, or accept(result), the outcome of a read that
    returned; then after(out), the seconds taken and a descriptor left open."""
    fds = len(os.listdir("/proc/self/fd"))
    started = time.perf_counter()
    try:
        result = read()
    except RuntimeError as e:
        out = {"outcome": "error", "message": str(e)}
        if not any(form.match(str(e)) for form in forms):
            out["finding"] = "unclear message"
    except MemoryError as e:
        out = {"outcome": "memory", "message": str(e), "finding": "MemoryError"}
    except BaseException as e:  # noqa: BLE001 - every other exception is a finding
        out = {"outcome": "exception", "message": f"{type(e).__name__}: {e}",
               "finding": type(e).__name__}
    else:
        out = accept(result)
    if after is not None:
        after(out)
    out["seconds"] = round(time.perf_counter() - started, 4)
    if len(os.listdir("/proc/self/fd")) != fds:
        out["finding"] = "file descriptor left open"
    return out


#: The growth of the process a read of a data file may cost (its fields
#: over the cells of the case, the text of its settings).
MAX_DATA_GROWTH_MB = 300


def judge_data(path: str, case: str) -> dict:
    """Read a data file (with its unchanged case) and say what happened."""
    import casgrid

    def read():
        return (casgrid.read_cell_data(case, path), casgrid.read_face_data(case, path),
                casgrid.read_data_info(path))

    def accept(result):
        cells, faces, info = result
        out = {"outcome": "ok", "cells": len(cells), "faces": len(faces)}
        problem = check_fields(path, case, cells, faces) or settings_and_residuals(out)
        if problem is None and sorted(n for p in info["phases"].values() for n in p["cell_fields"]) != sorted(cells):
            problem = "read_data_info lists other cell fields"
        if problem is not None:
            out["finding"] = "bad result"
            out["message"] = problem
        return out

    def settings_and_residuals(out):
        # The settings as data and the residual histories: one clear error
        # (kept as "settings") or values, never another exception.
        from casgrid import residuals, settings
        for call in (lambda: settings.read_settings(path), lambda: residuals.read_histories(path)):
            try:
                call()
            except (RuntimeError, ValueError) as e:
                if not str(e):
                    return f"{type(e).__name__} without a message"
                out.setdefault("settings", str(e).replace(str(Path(path).parent) + "/", ""))
            except Exception as e:  # noqa: BLE001 - every other exception is a finding
                return f"{type(e).__name__}: {e}"
        return None

    def bounded(out):
        # The files of the writer hold kilobytes: a read that grows the
        # process by hundreds of megabytes allocated what the file does not back.
        grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak) >> 10
        if grown > MAX_DATA_GROWTH_MB:
            out.setdefault("finding", "memory beyond the file")
            out["message"] = f"the read grew the process by {grown} MB"

    import resource
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    out = _judged(read, DATA_MESSAGE_FORMS, accept, after=bounded)
    if "message" in out:   # the messages name the files without the folder of the run
        out["message"] = out["message"].replace(str(Path(path).parent) + "/", "")
    return out


def judge(path: str, case: str | None = None) -> dict:
    """Read a file and say what happened (a data file with its `case`)."""
    if case is not None:
        return judge_data(path, case)
    import casgrid

    def accept(mesh):
        out = {"outcome": "ok", "cells": int(len(mesh["cell_types"])), "points": int(len(mesh["points"]))}
        problem = check_mesh(mesh)
        if problem is None:
            # The grid may refuse what the dict holds (a polyhedron without
            # faces): that is its own exception, but it must not crash.
            try:
                import pyvista
                pyvista.UnstructuredGrid(mesh["cells"], mesh["cell_types"], mesh["points"])
            except Exception as e:  # noqa: BLE001
                out["outcome"] = "ok, grid refused"
                out["message"] = f"pyvista: {type(e).__name__}: {e}"
        if problem is not None:
            out["finding"] = "bad result"
            out["message"] = problem
        return out

    return _judged(lambda: casgrid.read_mesh_data(path), MESSAGE_FORMS, accept,
                   after=lambda out: _judge_zones(path, out))


def _judge_zones(path: str, out: dict) -> None:
    """The zone tables must read or fail with a clear RuntimeError; where
    the mesh made a grid, the multiblock must be built from it (or fail so)
    and hold no more cells and points than the mesh."""
    import casgrid
    calls = [("zones", lambda: casgrid.read_zones(path))]
    if out["outcome"] == "ok":
        calls.append(("multiblock", lambda: casgrid.read_pyvista_multiblock(path, interior=True)))
        calls.append(("geometry", lambda: casgrid.read_geometry(path)))
        calls.append(("selection", lambda: _one_zone(path)))
    else:
        # the default arguments leave the interior zones out, which a
        # broken mesh must not reach
        calls.append(("multiblock default", lambda: casgrid.read_pyvista_multiblock(path)))
    for what, call in calls:
        try:
            result = call()
        except RuntimeError as e:
            out[what] = "error: " + str(e)
            if not any(form.match(str(e)) for form in MESSAGE_FORMS):
                out.setdefault("finding", f"unclear {what} message")
                out.setdefault("message", str(e))
            continue
        except BaseException as e:  # noqa: BLE001 - every other exception is a finding
            out.setdefault("finding", f"{what}: {type(e).__name__}")
            out["message"] = f"{what}: {type(e).__name__}: {e}"
            continue
        out[what] = "ok"
        if what in ("multiblock", "selection"):
            cells = sum(b.n_cells for b in result["cell_zones"])
            points = max([b.n_points for g in ("cell_zones", "face_zones") for b in result[g]],
                         default=0)
            if cells > out["cells"] or points > out["points"]:
                out.setdefault("finding", "bad multiblock")
                out["message"] = f"multiblock of {cells} cells and {points} points"


def _one_zone(path: str):
    """The multiblock of the last zone the tables list under an id of its
    own (an id many zones share asks for a block of each)."""
    import collections
    import casgrid
    zones = casgrid.read_zones(path)
    listed = zones["cell_zones"] + zones["face_zones"]
    uses = collections.Counter(z["id"] for z in listed)
    alone = [z["id"] for z in listed if uses[z["id"]] == 1]
    return casgrid.read_pyvista_multiblock(path, zones=alone[-1:])


# --------------------------------------------------------------------------
# Worker processes

def worker_main(folder: str):
    """Reads commands (one JSON object a line) on stdin and answers on the
    original stdout; the module's own output goes to /dev/null (stdout) and
    to a log file that the parent reads after a crash (stderr)."""
    folder = Path(folder)
    replies = os.fdopen(os.dup(1), "w", buffering=1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    log = os.open(folder / "stderr.log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(log, 2)
    if not _sanitized():
        try:
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        except (ImportError, ValueError, OSError):
            pass
    import casgrid
    import pyvista  # noqa: F401 - loaded once, not per case
    replies.write(json.dumps({"ready": casgrid.__file__}) + "\n")
    cache: dict = {}
    for line in sys.stdin:
        job = json.loads(line)
        os.ftruncate(2, 0)
        os.lseek(2, 0, os.SEEK_SET)
        try:
            if "recipe" in job:
                recipe = job["recipe"]
                path = replay(recipe, folder, cache)
            else:
                recipe, path = generate(job["seed"], job["case"], job["bases"], folder, cache)
        except Exception as e:  # noqa: BLE001 - a mutation that cannot be made
            replies.write(json.dumps({"case": job.get("case"), "skipped": f"{type(e).__name__}: {e}"}) + "\n")
            continue
        replies.write(json.dumps({"case": job.get("case"), "recipe": recipe}) + "\n")
        case = data_case(recipe["base"], folder, cache)
        result = judge(str(path), None if case is None else str(case))
        replies.write(json.dumps({"case": job.get("case"), "result": result}) + "\n")


def _sanitized() -> bool:
    return "libasan" in os.environ.get("LD_PRELOAD", "")


class Worker:
    """One worker subprocess with its own folder."""

    def __init__(self, timeout: float):
        self.timeout = timeout
        self.folder = Path(tempfile.mkdtemp(prefix="cfffuzz-"))
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "tests.fuzz.cfffuzz", "worker", str(self.folder)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
            start_new_session=True, cwd=ROOT)
        self.pending = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stdout, selectors.EVENT_READ)
        ready = self._line(120)
        if ready is None or "ready" not in ready:
            raise RuntimeError(f"the fuzzing worker did not start: {self.stderr()}")
        self.module = ready["ready"]

    def _line(self, timeout):
        """The next reply, None on a time-out or when the worker is gone.
        Replies are split here, not by a buffered reader, so that a line
        already read is never left waiting behind select()."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            if not self.selector.select(max(0.0, deadline - time.monotonic())):
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:  # the worker is gone: let it finish exiting
                try:
                    self.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    pass
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def stderr(self) -> str:
        try:
            return (self.folder / "stderr.log").read_text(errors="replace")
        except OSError:
            return ""

    def run(self, job) -> dict:
        """The recipe and result of one job; a crash or a hang ends the worker."""
        self.proc.stdin.write(json.dumps(job) + "\n")
        self.proc.stdin.flush()
        recipe = None
        deadline = time.monotonic() + self.timeout
        while True:
            msg = self._line(max(0.0, deadline - time.monotonic()))
            if msg is None:
                hang = self.proc.poll() is None
                self.kill()
                code = self.proc.returncode
                err = self.stderr()
                kind = "hang" if hang else _crash_kind(code, err)
                first = re.search(r"^.*(ERROR: AddressSanitizer|runtime error|CHECK failed).*$", err, re.M)
                return {"recipe": recipe, "result": {
                    "outcome": kind, "finding": kind, "returncode": code,
                    "message": first.group(0).strip() if first else f"no reply within {self.timeout:.0f} s" if hang else "",
                    "stderr": err if len(err) < 6000 else err[:4000] + "\n...\n" + err[-2000:]}}
            if "skipped" in msg:
                return {"recipe": None, "result": {"outcome": "skipped", "message": msg["skipped"]}}
            if "recipe" in msg:
                recipe = msg["recipe"]
            if "result" in msg:
                return {"recipe": recipe, "result": msg["result"]}

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def _crash_kind(code, stderr: str) -> str:
    m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", stderr)
    if m:
        return "asan: " + m.group(1)
    m = re.search(r"runtime error: (.{0,60})", stderr)
    if m:
        return "ubsan: " + m.group(1)
    if code is not None and code < 0:
        return "crash: " + signal.Signals(-code).name
    return f"crash: exit {code}"


def run_isolated(recipe, timeout=120.0) -> dict:
    """One recipe in a fresh worker."""
    w = Worker(timeout)
    try:
        return w.run({"recipe": recipe})["result"]
    finally:
        w.close()


def same_finding(a: dict, b: dict) -> bool:
    return a.get("finding") is not None and a.get("finding") == b.get("finding")


def minimise(recipe, result, timeout) -> tuple[dict, dict]:
    """Drop the mutations the finding does not need."""
    mutations = list(recipe["mutations"])
    i = 0
    while i < len(mutations) and len(mutations) > 1:
        trial = {"base": recipe["base"], "mutations": mutations[:i] + mutations[i + 1:]}
        r = run_isolated(trial, timeout)
        if same_finding(r, result):
            mutations, result = trial["mutations"], r
        else:
            i += 1
    return {"base": recipe["base"], "mutations": mutations}, result


def pool_run(jobs, n_workers: int, timeout: float, progress=None):
    """Run jobs on n workers; yields (job, recipe, result) as they finish."""
    queue = list(reversed(jobs))
    lock = threading.Lock()
    out = []
    modules = set()

    def loop():
        w = Worker(timeout)
        modules.add(w.module)
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    job = queue.pop()
                r = w.run(job)
                with lock:
                    out.append((job, r["recipe"], r["result"]))
                    if progress:
                        progress(len(out))
                if w.proc.poll() is not None:
                    w.close()
                    w = Worker(timeout)
        finally:
            w.close()

    threads = [threading.Thread(target=loop) for _ in range(max(1, n_workers))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return out, modules


def _default_jobs():
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 1
    return max(1, min(cores, 8))


def check_module(modules):
    """Under `make fuzz` the sanitized build must be the module read."""
    expected = os.environ.get("CASGRID_SANITIZED")
    if expected:
        for m in modules:
            if not str(Path(m).resolve()).startswith(str(Path(expected).resolve())):
                sys.exit(f"cfffuzz: the workers imported {m}, not the sanitized module in {expected}")


def command_run(args):
    bases = BASE_NAMES + ([n for n in REAL_NAMES] if args.real_samples and SAMPLES.is_dir() else [])
    jobs = [{"case": i, "seed": args.seed, "bases": bases} for i in range(args.cases)]
    started = time.monotonic()
    last = [0.0]

    def progress(done):
        now = time.monotonic()
        if now - last[0] > 30:
            last[0] = now
            print(f"cfffuzz: {done}/{args.cases} cases, {now - started:.0f} s", flush=True)

    results, modules = pool_run(jobs, args.jobs or _default_jobs(), args.timeout, progress)
    check_module(modules)
    tally: dict[str, int] = {}
    findings = []
    for job, recipe, result in sorted(results, key=lambda r: r[0]["case"]):
        tally[result["outcome"]] = tally.get(result["outcome"], 0) + 1
        if result.get("finding"):
            findings.append((job, recipe, result))
    elapsed = time.monotonic() - started
    tried = sum(v for k, v in tally.items() if k != "skipped")
    print(f"cfffuzz: seed {args.seed}: tried {tried} cases in {elapsed:.0f} s on {modules and sorted(modules)[0]}")
    print("cfffuzz: outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(tally.items())))
    slowest = max(results, key=lambda r: r[2].get("seconds", 0.0), default=None)
    if slowest:
        print(f"cfffuzz: slowest read: case {slowest[0]['case']}, {slowest[2].get('seconds', 0.0)} s")
    kept = []
    for job, recipe, result in findings:
        if recipe is None:
            print(f"cfffuzz: case {job['case']}: the worker ended while making the file: {result['finding']}")
            kept.append({"case": job["case"], "seed": args.seed, "finding": "fuzzer: " + result["finding"],
                         "message": result.get("message", ""), "recipe": None,
                         "stderr": result.get("stderr", "")})
            continue
        confirmed = run_isolated(recipe, args.timeout)
        if not confirmed.get("finding"):
            print(f"cfffuzz: case {job['case']}: {result['finding']} did not repeat in a fresh process")
            continue
        small, final = minimise(recipe, confirmed, args.timeout)
        kept.append({"case": job["case"], "seed": args.seed, "finding": final["finding"],
                     "message": final.get("message", ""), "recipe": small,
                     "stderr": final.get("stderr", "")})
    groups: dict[str, int] = {}
    for k in kept:
        groups[k["finding"]] = groups.get(k["finding"], 0) + 1
    print(f"cfffuzz: {len(kept)} findings" + (": " + ", ".join(f"{k} {v}" for k, v in groups.items()) if kept else ""))
    for k in kept:
        print(f"  case {k['case']}: {k['finding']}: {k['message'][:200]}")
        print(f"    recipe: {json.dumps(k['recipe'])}")
    if args.findings and kept:
        folder = Path(args.findings)
        folder.mkdir(parents=True, exist_ok=True)
        for k in kept:
            (folder / f"seed{args.seed}-case{k['case']}.json").write_text(json.dumps(k, indent=1))
        print(f"cfffuzz: findings written to {folder}")
    return 1 if kept else 0


def command_replay(args):
    recipe = json.loads(Path(args.recipe).read_text())
    recipe = recipe.get("recipe", recipe)
    result = run_isolated(recipe, args.timeout)
    print(json.dumps(result, indent=1))
    return 1 if result.get("finding") else 0


CORPUS = Path(__file__).with_name("corpus.json")


def command_adopt(args):
    """Add a finding (once fixed) to the regression corpus, with the outcome
    its read has now."""
    finding = json.loads(Path(args.finding).read_text())
    recipe = finding.get("recipe", finding)
    result = run_isolated(recipe, args.timeout)
    if result.get("finding") or result["outcome"] not in ("ok", "ok, grid refused", "error"):
        print(json.dumps(result, indent=1))
        sys.exit("cfffuzz: the case still fails; fix it before adding it to the corpus")
    entry = {"name": args.name, "recipe": recipe, "outcome": "error" if result["outcome"] == "error" else "ok"}
    if result["outcome"] == "error":
        entry["message"] = result["message"]
    entries = json.loads(CORPUS.read_text()) if CORPUS.exists() else []
    entries.append(entry)
    CORPUS.write_text("[\n" + ",\n".join(" " + json.dumps(e) for e in entries) + "\n]\n")
    print(f"cfffuzz: added {args.name!r} to {CORPUS.name}: {entry['outcome']} {entry.get('message', '')}")
    return 0


def command_bases(args):
    recipes = [{"base": b, "mutations": []} for b in BASE_NAMES + REAL_NAMES
               if not b.startswith("real-") or SAMPLES.is_dir()]
    results, _ = pool_run([{"recipe": r, "case": i} for i, r in enumerate(recipes)], 1, args.timeout)
    bad = 0
    for job, _, result in sorted(results, key=lambda r: r[0]["case"]):
        ok = result["outcome"] == "ok" and not result.get("finding")
        bad += not ok
        print(f"{job['recipe']['base']:14} {result['outcome']} {result.get('message', '')}")
    return 1 if bad else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("worker")
    w.add_argument("folder")
    r = sub.add_parser("run", help="a fuzzing round")
    r.add_argument("--cases", type=int, default=3000)
    r.add_argument("--seed", type=int, default=1)
    r.add_argument("--jobs", type=int, default=0)
    r.add_argument("--timeout", type=float, default=60.0, help="seconds one case may take")
    r.add_argument("--findings", help="folder for the minimised findings")
    r.add_argument("--real-samples", action="store_true", help="also mutate the real sample files")
    p = sub.add_parser("replay", help="replay one recipe (JSON file)")
    p.add_argument("recipe")
    p.add_argument("--timeout", type=float, default=120.0)
    a = sub.add_parser("adopt", help="add a fixed finding to the regression corpus")
    a.add_argument("finding", help="a finding (or recipe) JSON file")
    a.add_argument("--name", required=True, help="what the case shows")
    a.add_argument("--timeout", type=float, default=120.0)
    b = sub.add_parser("bases", help="read every base file")
    b.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args(argv)
    if args.command == "worker":
        return worker_main(args.folder)
    commands = {"run": command_run, "replay": command_replay, "adopt": command_adopt, "bases": command_bases}
    return commands[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
