"""Writer of Fluent CFF mesh and case files (HDF5) for the tests of casgrid.

Everything in a written file is derived from points and cells given in
PyVista's corner order: the unique faces, the side of every face, the zones
and the sections.  The result of a write is a :class:`WrittenMesh` that holds
the truth in file order, so a test can compare what the reader returns cell by
cell (cell ``i`` of the output is file cell id ``i + 1``).

Quick use::

    from tests.support.cffwriter import write_mesh
    from tests.support.meshes import hex_block
    points, cells = hex_block(3, 2, 2)
    truth = write_mesh(tmp_path / "box.cas.h5", points, cells)

Entry points
------------
``write_mesh(path, points, cells, **options) -> WrittenMesh``
    Derives the faces and writes the file.  The file kind ("cas" or "msh")
    follows from the path (``*.cas.h5`` / ``*.msh.h5``) unless ``kind`` is
    given; the dimension follows from the width of ``points`` (2 or 3) unless
    ``dimension`` is given.
``build_mesh(points, cells, *, kind="cas", **options) -> WrittenMesh``
    The same without writing: ``truth.model`` is a :class:`CffModel` that can
    be edited before ``truth.model.write(path)``.
``write_skeleton(path, *, dimension=3, node_count=0, cell_count=0, face_count=0,
settings=True, with_dimension=True, offsets=True, meshes=True, mesh_group=True,
complete=False, kind=None, mesh_attrs=None, storage=None, attr_form="array")``
    The top-level groups and the attributes of "/meshes/1" only, or, with
    ``complete=True``, a complete mesh without nodes, cells and faces.
``rewrite_dataset(path, name, data, ...)``
    Replace one dataset of a written file (its attributes are kept), for tests
    that perturb a file.
``oriented_faces(vtk_type, nodes)``, ``to_pyvista(points, cells)``
    Compare two corner lists up to the rotations of their shape; build the
    pyvista grid of cells given as ``write_mesh`` takes them.

The truth: :class:`WrittenMesh`
    ``points`` (N, 3) float64; per file cell ``cells`` / ``cell(i)`` (VTK type
    with corners, or faces for polyhedra), ``cell_types``, ``element_types``,
    ``cell_zones`` and ``cell_order`` (input index of each file cell); per
    file face ``faces`` / ``face(j)`` (0-based nodes in stored order, or the
    flat ``face_nodes`` with ``face_offsets``), ``face_c0`` and ``face_c1``
    (0-based file cell index as stored in the file's c0 and c1, -1 for none),
    ``face_zones``, ``interior``; and ``model``, the :class:`CffModel` written.

The model: :class:`CffModel`
    Node, cell and face zone tables, ctype sections, face node counts, nodes,
    c0 and c1 in file terms (1-based ids), section ranges, storage and
    attribute choices.  ``extra_writers`` take callables ``f(mesh_group,
    model)`` run after the standard groups, the place for groups added later
    (refinement trees, interfaces).

Speed: uniform and mixed fixed-shape meshes are handled with whole-array
NumPy operations (a million hexahedra take a few seconds, plus the time
deflate needs; ``storage="contiguous"`` writes fastest), and so are blocks
of polyhedra; single polyhedra go through a Python loop.

Cells
-----
``cells`` is a list whose items are either one cell ``(vtk_type, nodes)``
with 0-based node indices in PyVista's corner order, a polyhedron
``(42, [face0_nodes, face1_nodes, ...])`` whose faces are ordered so that
their right-hand normals point out of the cell (as VTK wants them), or a
block of cells of one fixed shape ``(vtk_type, array of shape (M, corners))``
(such a block may also be passed alone, in place of the list), or a block of
polyhedra that share one face structure, ``(42, array of shape (M, faces,
nodes))`` or ``(42, [array (M, k0), array (M, k1), ...])`` (face f of cell
i is row i of the f-th array).
Supported VTK types: 5 triangle, 9 quadrilateral (2D, counter-clockwise in
the x-y plane), 10 tetrahedron, 12 hexahedron, 13 wedge, 14 pyramid,
42 polyhedron (3D).  Fixed shapes are oriented from their corner order alone,
never from coordinates.

Options of ``write_mesh`` / ``build_mesh``
-------------------------------------------
kind
    "cas" or "msh"; decides the file conventions (see below).
dimension
    2 or 3, the "dimension" attribute and the number of values per node.
cell_zones
    One zone id for all cells (default 2) or a sequence with one zone id per
    input cell.  Cells are stored zone by zone, zones in order of first
    appearance, cells of a zone in input order (``WrittenMesh.cell_order``).
mixed_zones
    Zones written with "cellType" 0 and resolved through a "cell-types"
    section: ``None`` (only zones that hold several shapes), ``True`` (all
    zones) or an iterable of zone ids.
ctype_layout
    "zone" (default): one ctype section per cell zone, typed zones with
    their element type and no dataset, mixed zones with elementType 0 and
    "cell-types"; "single": one mixed section with "cell-types" for all cells.
ctype_decoys
    Add sections the reader must not use: before the real ones, for every
    mixed zone a typed section (elementType != 0) that covers the zone with
    wrong "cell-types", and mixed sections that cover only part of the zone;
    after the real ones, a second covering mixed section with wrong values.
extra_ctype_sections
    List of :class:`CtypeSection` written before all others.
node_zones
    List of ``(zone_id, count)`` splitting the node range in order; default
    one zone with id 4.
interior_zones, boundary_zones
    Face zone ids.  Interior faces (two cells) are split in contiguous chunks
    among ``interior_zones`` (default ``[3]``); boundary faces among
    ``boundary_zones`` (default ``[5]``), which may also be a callable taking
    the (M, 3) face centroids and returning one zone id per face.
zone_names, zone_types
    Mappings from zone id to the zone's name and to its zone type code, for
    node, cell and face zones alike.  Zones not named are called
    "nodes-<id>", "fluid-<id>" and "faces-<id>"; face zones not typed are
    interior (2) or wall (3), cell zones fluid (1), node zones 1.
interior_first
    True (default): interior zones come first, then the boundary zones, as in
    most solver files; False puts them last (as some solver files do).
node_sections, c0_sections, c1_sections
    How the face data are split into sections: "zones" (one per face zone),
    an int n (n pieces of nearly equal size), or a list of inclusive 1-based
    ``(min_id, max_id)`` ranges.  Default: "zones" for mesh files, 1 for case
    files, as the solver writes them.
c1_cover
    "interior": c1 sections cover the interior faces only (default for case
    files); "all": they cover all faces with 0 on the boundary (default for
    mesh files).
seed, shuffle_faces, rotate_faces, sides
    Faces are shuffled within their zones and the starting node of every
    face's cyclic order is chosen at random (orientation kept; 2D edges are
    never rotated), both from ``numpy.random.default_rng(seed)``.  ``sides``
    chooses the c0 cell of an interior face: "random" (default), "higher"
    (the cell with the higher id, as the solver files have it) or "lower".
    ``shuffle_faces="c0"`` sorts each zone's faces by their c0 cell instead
    (a mesh the solver has renumbered: faces in the order of their cells).
storage
    Layout of the datasets: a preset name, a :class:`Storage`, or a dict
    mapping glob patterns of dataset paths (as "meshes/1/faces/nodes/*/nodes",
    tried in order, "*" last) to those.  Presets: "contiguous", "chunked"
    (one chunk), "chunked:N" (N chunks along the first axis), "gzip1" (one
    chunk, deflate level 1, no shuffle; the solver's way and the default),
    "shuffle-gzip" (shuffle and deflate 1); a ":N" suffix also splits the
    filtered presets into N chunks, and a further ":short-edge" stores a last
    chunk that reaches past the extent holding only the values inside it, as
    the meshing mode writes it ("gzip1:3:short-edge").
settings
    Write the "/settings" group (default True).
with_dimension
    Write the "dimension" attribute of "/meshes/1" (default True).
mesh_attrs
    Overrides for the attributes of "/meshes/1": name -> value, or None to
    leave the attribute out. A text value (``{"units": "in"}``) is written
    as a fixed-length string scalar, as in the meshing mode's files.
attr_form
    "array" (default): one-value attributes of shape (1,), as the solver
    writes them; "scalar": HDF5 scalar attributes.
chunk_dim
    Write the "chunkDim" attribute on datasets (default: in case files).

File conventions
----------------
The side of a face follows its stored node order.  3D: the right-hand normal
points into the c0 cell.  2D case file: c0 lies to the left of the edge from
its first node to its second.  2D mesh file: c0 lies to the right.  A
boundary face has only a c0 cell (c1 is 0 or absent).  Coordinate datasets
are named by zone id in case files and "1", "2", ... in mesh files; face zone
"flags" only exist in case files.  Ids in the file are 1-based.

Every one-value attribute and every dataset uses the dtype of the solver's
files: uint64 counts, offsets, nZones, nSections, minId and maxId; int32
"dimension" attribute, "id", "cellType", "zoneType", ...; int16 "elementType",
"cell-types" and "nnodes"; uint32 "nodes", c0 and c1; float64 coordinates.
"""

from __future__ import annotations

import fnmatch
import os
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterator, Mapping, Sequence

import h5py
import numpy as np

# --------------------------------------------------------------------------
# Shapes

VTK_TRIANGLE, VTK_QUAD, VTK_TETRA, VTK_HEXAHEDRON = 5, 9, 10, 12
VTK_WEDGE, VTK_PYRAMID, VTK_POLYHEDRON = 13, 14, 42

#: VTK cell type -> element type code of the file
ELEMENT_CODE = {5: 1, 10: 2, 9: 3, 12: 4, 14: 5, 13: 6, 42: 7}
#: element type code of the file -> VTK cell type
VTK_TYPE = {code: vtk for vtk, code in ELEMENT_CODE.items()}
#: corner count of the fixed shapes
CORNERS = {5: 3, 9: 4, 10: 4, 12: 8, 13: 6, 14: 5}
NODE = np.int32          # node indices while deriving faces
_CODE_OF_VTK = np.zeros(VTK_POLYHEDRON + 1, np.int16)
for _vtk, _code in ELEMENT_CODE.items():
    _CODE_OF_VTK[_vtk] = _code

#: Faces of the 3D shapes in VTK corner numbering, each ordered so that its
#: right-hand normal points out of a cell of positive volume.  (A wedge of
#: positive volume has its triangle 0-1-2 counter-clockwise seen from 3-4-5,
#: a pyramid its base counter-clockwise seen from the apex, a tetrahedron
#: node 3 on the side of 0-1-2 that the right-hand normal points to.)
OUTWARD_FACES = {
    VTK_TETRA: ((0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)),
    VTK_HEXAHEDRON: ((0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4),
                     (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)),
    VTK_WEDGE: ((0, 2, 1), (3, 4, 5), (0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)),
    VTK_PYRAMID: ((0, 3, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)),
}
#: Edges of the 2D shapes, walked counter-clockwise: the cell is on the left.
CCW_EDGES = {
    VTK_TRIANGLE: ((0, 1), (1, 2), (2, 0)),
    VTK_QUAD: ((0, 1), (1, 2), (2, 3), (3, 0)),
}

# Zone type numbers used by the solver (interior, wall, fluid).
ZONE_INTERIOR, ZONE_WALL, ZONE_FLUID = 2, 3, 1

DEFAULT_CELL_ZONE = 2
DEFAULT_INTERIOR_ZONE = 3
DEFAULT_NODE_ZONE = 4
DEFAULT_BOUNDARY_ZONE = 5


# --------------------------------------------------------------------------
# Storage layouts

@dataclass(frozen=True)
class Storage:
    """How one dataset is stored."""
    layout: str = "chunked"      # "contiguous" or "chunked"
    n_chunks: int = 1            # chunks along the first axis
    gzip: int | None = 1         # deflate level, None for none
    shuffle: bool = False
    short_edge: bool = False     # the edge chunk holds only the values inside the extent

    @classmethod
    def parse(cls, value: "str | Storage") -> "Storage":
        if isinstance(value, Storage):
            return value
        name, _, count = str(value).partition(":")
        count, _, edge = count.partition(":")
        if edge not in ("", "short-edge"):
            raise ValueError(f"unknown storage layout {value!r}")
        presets = {
            "contiguous": cls("contiguous", 1, None, False),
            "chunked": cls("chunked", 1, None, False),
            "gzip1": cls("chunked", 1, 1, False),
            "shuffle-gzip": cls("chunked", 1, 1, True),
        }
        if name not in presets:
            raise ValueError(f"unknown storage layout {value!r}")
        s = presets[name]
        if count:
            if s.layout == "contiguous":
                raise ValueError("a contiguous dataset has no chunks")
            s = cls(s.layout, int(count), s.gzip, s.shuffle)
        if edge:
            if s.gzip is None:
                raise ValueError("an edge chunk shorter than a chunk is stored deflated")
            s = cls(s.layout, s.n_chunks, s.gzip, s.shuffle, True)
        return s


def _write_short_edge(ds, data: np.ndarray, s: Storage) -> None:
    """Stores the last chunk of ``ds``, when it reaches past the extent, as
    the meshing mode does: only the rows inside the extent, shuffled and
    deflated as the dataset's filters would, through a direct chunk write."""
    rows = ds.chunks[0]
    start = (data.shape[0] - 1) // rows * rows
    if start + rows == data.shape[0]:
        return
    raw = np.ascontiguousarray(data[start:])
    if s.shuffle:
        raw = raw.view(np.uint8).reshape(-1, raw.dtype.itemsize).T
    ds.id.write_direct_chunk((start,) + (0,) * (data.ndim - 1), zlib.compress(raw.tobytes(), s.gzip), 0)


def _storage_for(choice, path: str) -> Storage:
    if isinstance(choice, dict):
        for pattern, value in choice.items():
            if pattern != "*" and fnmatch.fnmatchcase(path, pattern):
                return Storage.parse(value)
        return Storage.parse(choice.get("*", "gzip1"))
    return Storage.parse(choice)


# --------------------------------------------------------------------------
# The model of a file

@dataclass
class NodeZone:
    id: int
    min_id: int
    max_id: int
    name: str = ""
    zone_type: int = 1
    dataset_name: str | None = None   # None: by id (cas) or position (msh)


@dataclass
class CellZone:
    id: int
    min_id: int
    max_id: int
    cell_type: int                    # element type code, 0 for mixed
    name: str = ""
    zone_type: int = ZONE_FLUID
    child_zone_id: int = 0


@dataclass
class FaceZone:
    id: int
    min_id: int
    max_id: int
    zone_type: int
    face_type: int
    name: str = ""
    c0_zone: int = 0
    c1_zone: int = 0
    child_zone_id: int = 0
    shadow_zone_id: int = 0
    flags: int = 0


@dataclass
class CtypeSection:
    element_type: int
    min_id: int
    max_id: int
    cell_types: np.ndarray | None = None   # int16, for mixed sections


def _u32(a) -> np.ndarray:
    return np.asarray(a, dtype=np.uint32)


@dataclass
class CffModel:
    """Everything a file holds, in file terms (1-based ids, 0 = no cell).

    Edit the fields and call :meth:`write`; the file's conventions follow
    ``kind`` and not the name of the path written to.
    """
    kind: str = "cas"
    dimension: int = 3
    points: np.ndarray = field(default_factory=lambda: np.zeros((0, 3)))
    node_zones: list[NodeZone] = field(default_factory=list)
    element_types: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int16))
    cell_zones: list[CellZone] = field(default_factory=list)
    ctype_sections: list[CtypeSection] = field(default_factory=list)
    face_zones: list[FaceZone] = field(default_factory=list)
    face_nnodes: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int16))
    face_nodes: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    face_c0: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    face_c1: np.ndarray = field(default_factory=lambda: np.zeros(0, np.uint32))
    node_sections: list[tuple[int, int]] = field(default_factory=list)
    c0_sections: list[tuple[int, int]] = field(default_factory=list)
    c1_sections: list[tuple[int, int]] = field(default_factory=list)
    settings: bool = True
    #: further "/settings" datasets, name -> text (the solver's variables:
    #: tests.support.cffsettings writes them from known values)
    settings_texts: dict = field(default_factory=dict)
    mesh_attrs: dict = field(default_factory=dict)
    storage: object = "gzip1"
    attr_form: str = "array"
    chunk_dim: bool | None = None
    #: which subgroups of "/meshes/1" are written
    groups: tuple[str, ...] = ("nodes", "cells", "faces")
    #: callables ``f(mesh_group, model)`` run after the standard groups, the
    #: place for later additions (refinement trees, interfaces, ...)
    extra_writers: list[Callable] = field(default_factory=list)

    # counts --------------------------------------------------------------
    @property
    def node_count(self) -> int:
        return len(self.points)

    @property
    def cell_count(self) -> int:
        return len(self.element_types)

    @property
    def face_count(self) -> int:
        return len(self.face_nnodes)

    def face_offsets(self) -> np.ndarray:
        off = np.zeros(self.face_count + 1, np.int64)
        np.cumsum(self.face_nnodes, out=off[1:])
        return off

    # writing -------------------------------------------------------------
    def write(self, path) -> Path:
        path = Path(path)
        with h5py.File(path, "w") as f:
            w = _Writer(self, f)
            w.write()
        return path


class _Writer:
    def __init__(self, model: CffModel, f: h5py.File):
        self.m = model
        self.f = f
        self.chunk_dim = model.kind == "cas" if model.chunk_dim is None else model.chunk_dim

    # low-level -------------------------------------------------------------
    def attr(self, obj, name, value, dtype):
        if self.m.attr_form == "scalar":
            obj.attrs.create(name, np.array(value, dtype=dtype))
        else:
            obj.attrs.create(name, np.array([value], dtype=dtype))

    def dataset(self, group, name, data, dtype, *, storage=None):
        data = np.asarray(data, dtype=dtype)
        full = (group.name.rstrip("/") + "/" + name).lstrip("/")
        s = Storage.parse(storage) if storage is not None else _storage_for(self.m.storage, full)
        kw = {}
        if s.layout == "chunked":
            if data.size == 0:
                # A chunk cannot be larger than a fixed extent of 0.
                kw["chunks"] = (1,) + data.shape[1:] if data.ndim else None
                kw["maxshape"] = (None,) + data.shape[1:]
            else:
                n = max(1, min(s.n_chunks, data.shape[0]))
                kw["chunks"] = (-(-data.shape[0] // n),) + data.shape[1:]
            if s.gzip is not None:
                kw["compression"] = "gzip"
                kw["compression_opts"] = s.gzip
            kw["shuffle"] = s.shuffle
        ds = group.create_dataset(name, data=data, **kw)
        if s.short_edge and data.size:
            _write_short_edge(ds, data, s)
        if self.chunk_dim and data.ndim >= 1:
            self.attr(ds, "chunkDim", data.shape[0], np.uint64)
        return ds

    def text(self, group, name, value: str, *, storage=None):
        # Case files end the string with a NUL, mesh files store none.
        raw = value.encode()
        size = len(raw) + (0 if self.m.kind == "msh" else 1)
        data = np.array([raw], dtype=f"S{max(size, 1)}")
        s = Storage.parse(storage) if storage is not None else _storage_for(
            self.m.storage, (group.name + "/" + name).lstrip("/"))
        kw = {}
        if s.layout == "chunked":
            kw = dict(chunks=(1,), shuffle=s.shuffle)
            if s.gzip is not None:
                kw.update(compression="gzip", compression_opts=s.gzip)
        ds = group.create_dataset(name, data=data, **kw)
        if self.m.kind == "msh" or group.name == "/settings":
            self.attr(ds, "version", 3 if self.m.kind == "msh" else 2, np.int32)
        return ds

    # structure -------------------------------------------------------------
    def write(self):
        m = self.m
        meshes = self.f.create_group("meshes")
        mesh = meshes.create_group("1")
        self.mesh_attributes(mesh)
        if "nodes" in m.groups:
            self.nodes(mesh.create_group("nodes"))
        if "cells" in m.groups:
            self.cells(mesh.create_group("cells"))
        if "faces" in m.groups:
            self.faces(mesh.create_group("faces"))
        for extra in m.extra_writers:
            extra(mesh, m)
        if m.settings:
            self.settings_group(self.f.create_group("settings"))

    def mesh_attributes(self, mesh):
        m = self.m
        attrs = {
            "dimension": (m.dimension, np.int32),
            "version": (2, np.int32),
            "nodeOffset": (0, np.uint64), "nodeCount": (m.node_count, np.uint64),
            "cellOffset": (0, np.uint64), "cellCount": (m.cell_count, np.uint64),
            "faceOffset": (0, np.uint64), "faceCount": (m.face_count, np.uint64),
        }
        if m.kind == "msh":
            attrs["edgeCount"] = (0, np.uint64)
        for name, value in m.mesh_attrs.items():
            if value is None:
                attrs.pop(name, None)
            else:
                dtype = attrs.get(name, (None, np.uint64))[1]
                attrs[name] = (value, dtype)
        for name, (value, dtype) in attrs.items():
            if isinstance(value, str):
                # A text attribute ("units" of a mesh file): a fixed-length
                # string scalar, as the meshing mode writes it.
                mesh.attrs.create(name, np.bytes_(value.encode()))
            else:
                self.attr(mesh, name, value, dtype)

    def nodes(self, g):
        m = self.m
        zt = g.create_group("zoneTopology")
        zones = m.node_zones
        self.attr(zt, "nZones", len(zones), np.uint64)
        self.dataset(zt, "minId", [z.min_id for z in zones], np.uint64)
        self.dataset(zt, "maxId", [z.max_id for z in zones], np.uint64)
        self.dataset(zt, "id", [z.id for z in zones], np.int32)
        self.dataset(zt, "dimension", [m.dimension] * len(zones), np.uint64)
        if m.kind == "msh":
            self.dataset(zt, "zoneType", [z.zone_type for z in zones], np.int32)
            self.text(zt, "name", ";".join(z.name or f"nodes-{z.id}" for z in zones))
            self.text(zt, "fields", "zoneType;")
        coords = g.create_group("coords")
        for pos, z in enumerate(zones):
            name = z.dataset_name or (str(z.id) if m.kind == "cas" else str(pos + 1))
            ds = self.dataset(coords, name, m.points[z.min_id - 1:z.max_id], np.float64)
            self.attr(ds, "minId", z.min_id, np.uint64)
            self.attr(ds, "maxId", z.max_id, np.uint64)

    def cells(self, g):
        m = self.m
        zt = g.create_group("zoneTopology")
        zones = m.cell_zones
        self.attr(zt, "nZones", len(zones), np.uint64)
        self.dataset(zt, "minId", [z.min_id for z in zones], np.uint64)
        self.dataset(zt, "maxId", [z.max_id for z in zones], np.uint64)
        self.dataset(zt, "id", [z.id for z in zones], np.int32)
        self.dataset(zt, "dimension", [m.dimension] * len(zones), np.uint64)
        self.dataset(zt, "cellType", [z.cell_type for z in zones], np.int32)
        self.dataset(zt, "childZoneId", [z.child_zone_id for z in zones], np.int32)
        if m.kind == "cas":
            self.dataset(zt, "zoneType", [z.zone_type for z in zones], np.int32)
            self.text(zt, "fields", "cellType;childZoneId;zoneType;name")
        else:
            self.text(zt, "fields", "cellType;childZoneId;")
        self.text(zt, "name", ";".join(z.name or f"fluid-{z.id}" for z in zones))
        ct = g.create_group("ctype")
        self.attr(ct, "nSections", len(m.ctype_sections), np.uint64)
        for k, s in enumerate(m.ctype_sections, start=1):
            sg = ct.create_group(str(k))
            self.attr(sg, "elementType", s.element_type, np.int16)
            self.attr(sg, "minId", s.min_id, np.uint64)
            self.attr(sg, "maxId", s.max_id, np.uint64)
            if s.cell_types is not None:
                self.dataset(sg, "cell-types", s.cell_types, np.int16)

    def faces(self, g):
        m = self.m
        zt = g.create_group("zoneTopology")
        zones = m.face_zones
        self.attr(zt, "nZones", len(zones), np.uint64)

        def column(name, attr, dtype):
            self.dataset(zt, name, [getattr(z, attr) for z in zones], dtype)

        column("minId", "min_id", np.uint64)
        column("maxId", "max_id", np.uint64)
        column("id", "id", np.int32)
        self.dataset(zt, "dimension", [m.dimension] * len(zones), np.uint64)
        column("zoneType", "zone_type", np.int32)
        column("faceType", "face_type", np.int32)
        column("childZoneId", "child_zone_id", np.int32)
        column("shadowZoneId", "shadow_zone_id", np.int32)
        if m.kind == "cas":
            column("flags", "flags", np.int32)
            column("c0", "c0_zone", np.int32)
            column("c1", "c1_zone", np.int32)
            self.text(zt, "fields", "c0;c1;childZoneId;faceType;flags;shadowZoneId;zoneType;name")
        else:
            self.text(zt, "fields", "childZoneId;faceType;shadowZoneId;zoneType;")
        self.text(zt, "name", ";".join(z.name or f"faces-{z.id}" for z in zones))

        off = m.face_offsets()
        nodes = g.create_group("nodes")
        self.attr(nodes, "nSections", len(m.node_sections), np.uint64)
        for k, (lo, hi) in enumerate(m.node_sections, start=1):
            sg = nodes.create_group(str(k))
            self.attr(sg, "minId", lo, np.uint64)
            self.attr(sg, "maxId", hi, np.uint64)
            self.dataset(sg, "nnodes", m.face_nnodes[lo - 1:hi], np.int16)
            self.dataset(sg, "nodes", m.face_nodes[off[lo - 1]:off[hi]], np.uint32)
        for side, values, sections in (("c0", m.face_c0, m.c0_sections),
                                       ("c1", m.face_c1, m.c1_sections)):
            sg = g.create_group(side)
            self.attr(sg, "nSections", len(sections), np.uint64)
            for k, (lo, hi) in enumerate(sections, start=1):
                ds = self.dataset(sg, str(k), values[lo - 1:hi], np.uint32)
                self.attr(ds, "minId", lo, np.uint64)
                self.attr(ds, "maxId", hi, np.uint64)

    def settings_group(self, g):
        # The solver stores its settings as text; case files keep them
        # contiguous and unfiltered.
        storage = "contiguous" if self.m.kind == "cas" else None
        self.text(g, "Version", "casgrid-test-1", storage=storage)
        self.text(g, "Solver", "casgrid test writer", storage=storage)
        self.text(g, "Origin", "tests/support/cffwriter.py", storage=storage)
        for name, text in self.m.settings_texts.items():
            self.text(g, name, text, storage=storage)


# --------------------------------------------------------------------------
# The truth of a written file

@dataclass
class WrittenMesh:
    """What a file holds, in file order (index i is file id i + 1)."""
    path: Path | None
    kind: str
    dimension: int
    points: np.ndarray             # (N, 3) float64, z = 0 in 2D
    cell_types: np.ndarray         # (C,) VTK type per cell
    element_types: np.ndarray      # (C,) file element type code per cell
    cell_zones: np.ndarray         # (C,) int32 zone id per cell
    cell_order: np.ndarray         # (C,) input index of every file cell
    face_offsets: np.ndarray       # (F + 1,) into face_nodes
    face_nodes: np.ndarray         # 0-based node indices, in stored order
    face_c0: np.ndarray            # (F,) file c0 as a 0-based cell index
    face_c1: np.ndarray            # (F,) file c1 as a 0-based cell index, -1 none
    face_zones: np.ndarray         # (F,) int32 zone id per face
    model: CffModel
    _fixed: np.ndarray = field(repr=False, default=None)   # (C, 8) corners, -1 pad
    _poly: Mapping = field(repr=False, default_factory=dict)  # file index -> faces

    @property
    def n_cells(self) -> int:
        return len(self.cell_types)

    @property
    def n_faces(self) -> int:
        return len(self.face_c0)

    @property
    def interior(self) -> np.ndarray:
        """Mask of the faces that have two cells."""
        return self.face_c1 >= 0

    @property
    def cells(self) -> list:
        """Cells in file order: (vtk_type, corners) or (42, [faces...])."""
        out = []
        for i, t in enumerate(self.cell_types.tolist()):
            if t == VTK_POLYHEDRON:
                out.append((t, [list(f) for f in self._poly[i]]))
            else:
                out.append((t, self._fixed[i, :CORNERS[t]].tolist()))
        return out

    def cell(self, i: int):
        t = int(self.cell_types[i])
        if t == VTK_POLYHEDRON:
            return t, [list(f) for f in self._poly[i]]
        return t, self._fixed[i, :CORNERS[t]].tolist()

    @property
    def faces(self) -> list[np.ndarray]:
        off = self.face_offsets
        return [self.face_nodes[off[j]:off[j + 1]] for j in range(self.n_faces)]

    def face(self, j: int) -> np.ndarray:
        return self.face_nodes[self.face_offsets[j]:self.face_offsets[j + 1]]

    def oriented_faces(self, i: int) -> frozenset:
        """The faces of file cell i; see :func:`oriented_faces`."""
        return oriented_faces(*self.cell(i))

    def to_pyvista(self):
        """The cells in file order as a pyvista.UnstructuredGrid."""
        return to_pyvista(self.points, self.cells)

    def write(self, path) -> Path:
        self.path = self.model.write(path)
        return self.path


# --------------------------------------------------------------------------
# Comparing cells

def oriented_faces(vtk_type: int, nodes) -> frozenset:
    """The faces of a cell as node cycles oriented out of it, each starting
    at its smallest node (2D: the edges walked counter-clockwise).  Two
    corner lists give the same set exactly when they describe the same cell
    with the same orientation, whatever corner they start from.  Polyhedra
    are taken with their faces as given."""
    vtk_type = int(vtk_type)
    if vtk_type in CCW_EDGES:
        return frozenset((int(nodes[a]), int(nodes[b])) for a, b in CCW_EDGES[vtk_type])
    if vtk_type == VTK_POLYHEDRON:
        faces = [list(map(int, f)) for f in nodes]
    else:
        faces = [[int(nodes[i]) for i in f] for f in OUTWARD_FACES[vtk_type]]
    out = []
    for f in faces:
        i = f.index(min(f))
        out.append(tuple(f[i:] + f[:i]))
    return frozenset(out)


def to_pyvista(points, cells):
    """Cells as write_mesh takes them, as a pyvista.UnstructuredGrid (2D
    points get z = 0)."""
    import pyvista as pv

    pts = np.asarray(points, float)
    if pts.ndim == 2 and pts.shape[1] == 2:
        pts = np.column_stack([pts, np.zeros(len(pts))])
    stream, types = [], []
    for t, c in _cell_items(cells):
        if isinstance(c, np.ndarray) and c.ndim == 2 and t != VTK_POLYHEDRON:
            for row in c.tolist():
                stream += [len(row), *row]
                types.append(t)
        elif t == VTK_POLYHEDRON:
            block = _polyhedron_block(c)
            for faces in ([c] if block is None else zip(*(f.tolist() for f in block))):
                body = [len(faces)]
                for f in faces:
                    body += [len(f), *map(int, f)]
                stream += [len(body), *body]
                types.append(t)
        else:
            stream += [len(c), *map(int, c)]
            types.append(t)
    return pv.UnstructuredGrid(np.array(stream, np.int64), np.array(types, np.uint8), pts)


def _cell_items(cells):
    """A single block ``(vtk_type, array)`` is accepted for a list of one."""
    if (isinstance(cells, tuple) and len(cells) == 2 and np.isscalar(cells[0])
            and isinstance(cells[1], np.ndarray)
            and cells[1].ndim == (3 if cells[0] == VTK_POLYHEDRON else 2)):
        return [cells]
    return cells


# --------------------------------------------------------------------------
# Cells in, faces out

class _Polyhedra(Mapping):
    """The polyhedra of a mesh by cell index -> list of face arrays: single
    ones, and blocks whose cells share one face structure, kept as one
    (M, k) array per face so that their faces are derived without a Python
    loop."""

    def __init__(self, single=None, blocks=()):
        self.single = dict(single or {})
        #: [(cell indices (M,), [face f of every cell, (M, k_f)])]
        self.blocks = list(blocks)
        self._lookup: list = [None] * len(self.blocks)

    def __len__(self) -> int:
        return len(self.single) + sum(len(ix) for ix, _ in self.blocks)

    def __iter__(self) -> Iterator[int]:
        yield from self.single
        for ix, _ in self.blocks:
            yield from ix.tolist()

    def __getitem__(self, i):
        if i in self.single:
            return self.single[i]
        for b, (ix, faces) in enumerate(self.blocks):
            if self._lookup[b] is None:
                order = np.argsort(ix, kind="stable")
                self._lookup[b] = (ix[order], order)
            keys, order = self._lookup[b]
            at = np.searchsorted(keys, i)
            if at < len(keys) and keys[at] == i:
                row = order[at]
                return [f[row].astype(np.int64) for f in faces]
        raise KeyError(i)

    def face_arrays(self) -> Iterator[np.ndarray]:
        for faces in self.single.values():
            yield from faces
        for _, faces in self.blocks:
            yield from faces

    def renumbered(self, new_index: np.ndarray) -> "_Polyhedra":
        """The same polyhedra with cell i renamed new_index[i]."""
        return _Polyhedra({int(new_index[i]): f for i, f in self.single.items()},
                          [(new_index[ix], faces) for ix, faces in self.blocks])


def _polyhedron_block(nodes):
    """The faces of a block of polyhedra as a list of (M, k) arrays, or None
    when ``nodes`` is a single polyhedron."""
    if isinstance(nodes, np.ndarray):
        return list(np.moveaxis(nodes, 1, 0)) if nodes.ndim == 3 else None
    if (isinstance(nodes, (list, tuple)) and len(nodes)
            and all(isinstance(f, np.ndarray) and f.ndim == 2 for f in nodes)):
        if len({len(f) for f in nodes}) != 1:
            raise ValueError("the face arrays of a polyhedron block need one row per cell")
        return list(nodes)
    return None


def _normalise_cells(cells) -> tuple[np.ndarray, np.ndarray, _Polyhedra]:
    """Return VTK types (C,), corners (C, 8) padded with -1 and the
    polyhedra {input index: [face arrays]}."""
    types, blocks, poly, poly_blocks = [], [], {}, []
    count = 0
    singles_t, singles_c = [], []

    def flush():
        if singles_t:
            c = np.full((len(singles_c), 8), -1, NODE)
            for i, nodes in enumerate(singles_c):
                c[i, :len(nodes)] = nodes
            types.append(np.array(singles_t, np.int32))
            blocks.append(c)
            singles_t.clear()
            singles_c.clear()

    for item in _cell_items(cells):
        t, nodes = item
        t = int(t)
        faces = _polyhedron_block(nodes) if t == VTK_POLYHEDRON else None
        if faces is not None:
            flush()
            m = len(faces[0])
            poly_blocks.append((np.arange(count, count + m),
                                [np.ascontiguousarray(f, NODE) for f in faces]))
            types.append(np.full(m, t, np.int32))
            blocks.append(np.full((m, 8), -1, NODE))
            count += m
        elif t == VTK_POLYHEDRON:
            singles_t.append(t)
            singles_c.append([])
            poly[count] = [np.asarray(f, np.int64) for f in nodes]
            count += 1
        elif t not in CORNERS:
            raise ValueError(f"unsupported VTK cell type {t}")
        elif isinstance(nodes, np.ndarray) and nodes.ndim == 2:
            flush()
            if nodes.shape[1] != CORNERS[t]:
                raise ValueError(f"VTK type {t} needs {CORNERS[t]} corners")
            c = np.full((len(nodes), 8), -1, NODE)
            c[:, :CORNERS[t]] = nodes
            types.append(np.full(len(nodes), t, np.int32))
            blocks.append(c)
            count += len(nodes)
        else:
            nodes = list(nodes)
            if len(nodes) != CORNERS[t]:
                raise ValueError(f"VTK type {t} needs {CORNERS[t]} corners")
            singles_t.append(t)
            singles_c.append(nodes)
            count += 1
    flush()
    poly = _Polyhedra(poly, poly_blocks)
    if not types:
        return np.zeros(0, np.int32), np.zeros((0, 8), NODE), poly
    if len(types) == 1:
        return types[0], blocks[0], poly
    return np.concatenate(types), np.concatenate(blocks), poly


def _check_nodes(types, corners, poly, n_points):
    n_corners = np.zeros(VTK_POLYHEDRON + 1, np.int64)
    for t, n in CORNERS.items():
        n_corners[t] = n
    used = np.arange(8)[None, :] < n_corners[types][:, None]
    bad = used & ((corners < 0) | (corners >= n_points))
    bad_poly = any(f.size and (f.min() < 0 or f.max() >= n_points)
                   for f in poly.face_arrays())
    if bad.any() or bad_poly:
        raise ValueError("a cell names a node that does not exist")


def _half_faces(types, corners, poly, dimension):
    """Every face of every cell as the cell sees it: outward order in 3D,
    counter-clockwise edge in 2D.  Returns rows (H, W) padded with -1, the
    node count of each row and the owning cell (index into ``types``)."""
    tables = CCW_EDGES if dimension == 2 else OUTWARD_FACES
    pieces = []   # (rows, owner)
    uniform = len(types) and not poly and (types == types[0]).all()
    for t, table in tables.items():
        if uniform:
            if t != types[0]:
                continue
            idx, c = np.arange(len(types)), corners
        else:
            idx = np.nonzero(types == t)[0]
            if not len(idx):
                continue
            c = corners[idx]
        for size in sorted({len(f) for f in table}):
            sel = np.array([f for f in table if len(f) == size])
            pieces.append((c[:, sel].reshape(-1, size), np.repeat(idx, len(sel))))
    if poly:
        by_size: dict[int, tuple[list, list]] = {}
        for i, faces in poly.single.items():
            for f in faces:
                rows, owner = by_size.setdefault(len(f), ([], []))
                rows.append(f)
                owner.append(i)
        for size, (rows, owner) in sorted(by_size.items()):
            if size < 3:
                raise ValueError("a polyhedron face needs at least 3 nodes")
            pieces.append((np.array(rows, NODE).reshape(-1, size), np.array(owner, np.int64)))
        # A block gives its faces cell by cell within each size, in the
        # order single polyhedra give them.
        for ix, faces in poly.blocks:
            for size in sorted({f.shape[1] for f in faces}):
                if size < 3:
                    raise ValueError("a polyhedron face needs at least 3 nodes")
                same = [f for f in faces if f.shape[1] == size]
                pieces.append((np.stack(same, axis=1).reshape(-1, size),
                               np.repeat(ix, len(same))))
    width = max([p[0].shape[1] for p in pieces], default=2 if dimension == 2 else 3)
    if len(pieces) == 1:
        rows, owner = pieces[0]
        return rows, np.full(len(rows), width, np.int32), owner
    rows = np.full((sum(len(p[1]) for p in pieces), width), -1, NODE)
    k = np.zeros(len(rows), np.int32)
    owner = np.zeros(len(rows), np.int64)
    at = 0
    for r, o in pieces:
        rows[at:at + len(r), :r.shape[1]] = r
        k[at:at + len(r)] = r.shape[1]
        owner[at:at + len(r)] = o
        at += len(r)
    return rows, k, owner


def _cyclic(rows, k, start, step):
    """Rows rewritten as row[(start + step * j) mod k] for j < k (the rest
    of a row is kept).

    There are few distinct (k, start, step) combinations: each one's column
    permutation goes into a small table, and every row is gathered through
    the permutation of its combination.
    """
    if not len(rows):
        return rows.copy()
    width = rows.shape[1]
    k = np.asarray(k, np.int32)
    start = np.broadcast_to(np.asarray(start, np.int32), k.shape) % np.maximum(k, 1)
    forward = np.broadcast_to(np.asarray(step) > 0, k.shape)
    code = (k * width + start) * 2 + forward
    present = np.nonzero(np.bincount(code))[0]
    table = np.tile(np.arange(width, dtype=np.intp), (present[-1] + 1, 1))
    for c in present.tolist():
        kk, first = divmod(c // 2, width)
        table[c, :kk] = (first + (1 if c % 2 else -1) * np.arange(kk)) % max(kk, 1)
    if len(present) == 1:
        return np.ascontiguousarray(rows[:, table[present[0]]])
    return np.take_along_axis(rows, table[code], axis=1)


def _sorted_columns(rows):
    """The columns of rows sorted within each row (pads of -1 first), by an
    odd-even transposition network: few and cheap whole-column passes."""
    cols = [rows[:, j].copy() for j in range(rows.shape[1])]
    n = len(cols)
    for r in range(n):
        for i in range(r % 2, n - 1, 2):
            lo = np.minimum(cols[i], cols[i + 1])
            np.maximum(cols[i], cols[i + 1], out=cols[i + 1])
            cols[i] = lo
    return cols


def _match_faces(rows, n_points):
    """Group half-faces with the same node set.  Returns the sort order and
    the start and size of each group in it."""
    cols = _sorted_columns(rows)
    for a, b in zip(cols, cols[1:]):
        if ((a == b) & (b >= 0)).any():
            raise ValueError("a face repeats a node")
    order = _lexicographic_order(cols, n_points)
    new = np.ones(len(order), bool)
    same = np.ones(len(order) - 1, bool)
    for col in cols:
        cs = col[order]
        same &= cs[1:] == cs[:-1]
    new[1:] = ~same
    starts = np.nonzero(new)[0]
    sizes = np.diff(np.append(starts, len(order)))
    return order, starts, sizes


def _lexicographic_order(cols, n_points):
    """The order of the rows by their columns, first column first, ties in
    row order: ``np.lexsort(cols[::-1])`` for columns of values -1 to
    n_points - 1.

    A radix sort, least significant columns first: each pass sorts plain
    values that hold the pass's columns above the position of the row in the
    order so far (NumPy sorts values many times faster than it finds the
    order of an index), so that ties keep that order.
    """
    n = len(cols[0])
    pos_bits = max(1, (n - 1).bit_length())
    col_bits = max(1, int(n_points).bit_length())
    per_pass = (63 - pos_bits) // col_bits
    if per_pass < 1:
        return np.lexsort(cols[::-1])
    positions = np.arange(n, dtype=np.int64)
    order = None
    j = len(cols)
    while j > 0:
        packed = np.zeros(n, np.int64)
        for c in cols[max(0, j - per_pass):j]:
            packed <<= col_bits
            packed += (c if order is None else c[order]) + 1
        j -= per_pass
        packed <<= pos_bits
        packed |= positions
        packed.sort()
        packed &= (1 << pos_bits) - 1
        order = packed if order is None else order[packed]
    return order


def _check_opposite(rows, k, a, b):
    """The two half-faces of an interior face must run in opposite senses:
    read backwards from the node where ``a`` starts, ``b`` must be ``a``."""
    ra, rb = rows[a], rows[b]
    pos = (rb == ra[:, :1]).argmax(axis=1)
    ok = (_cyclic(rb, k[a], pos, -1) == ra).all(axis=1)
    if not ok.all():
        raise ValueError(f"{(~ok).sum()} shared faces are not seen in opposite "
                         "orientations by their two cells: inconsistent corner order")


def _ranges(split, n_total, zone_ranges, lo=1, hi=None):
    """Section ranges (inclusive, 1-based) over [lo, hi]."""
    hi = n_total if hi is None else hi
    if hi < lo:
        return []
    if split == "zones":
        out = [(max(a, lo), min(b, hi)) for a, b in zone_ranges]
        return [(a, b) for a, b in out if a <= b]
    if isinstance(split, (int, np.integer)):
        pieces = np.array_split(np.arange(lo, hi + 1), int(split))
        return [(int(p[0]), int(p[-1])) for p in pieces if len(p)]
    return [(int(a), int(b)) for a, b in split]


def _face_type(nnodes: np.ndarray, dimension: int) -> int:
    if dimension == 2:
        return 2
    if not len(nnodes):
        return 0
    lo, hi = int(nnodes.min()), int(nnodes.max())
    if lo != hi:
        return 0
    return lo if lo in (3, 4) else 5


def _one_zone(zones: np.ndarray) -> int:
    """The zone all these cells belong to, 0 if they are from several."""
    if not len(zones):
        return 0
    lo, hi = zones.min(), zones.max()
    return int(lo) if lo == hi else 0


def _cell_zones(f_codes, f_zones, zone_ids, mixed_zones, ctype_layout, ctype_decoys,
                extra_ctype_sections):
    """Cell zone table and ctype sections."""
    n_cells = len(f_codes)
    forced = set() if mixed_zones in (None, False, True) else set(mixed_zones)
    table, ctype, before, after = [], [], [], []
    # Zones are contiguous in file order, in the order of zone_ids.
    edges = [0, *(np.nonzero(np.diff(f_zones))[0] + 1).tolist(), n_cells]
    for z, lo0, hi in zip(zone_ids.tolist(), edges, edges[1:]):
        lo = lo0 + 1
        codes = f_codes[lo - 1:hi]
        mixed = codes.min() != codes.max() or mixed_zones is True or z in forced
        table.append(CellZone(z, lo, hi, 0 if mixed else int(codes[0])))
        if ctype_layout == "zone":
            ctype.append(CtypeSection(0, lo, hi, codes.copy()) if mixed
                         else CtypeSection(int(codes[0]), lo, hi))
        if mixed and ctype_decoys:
            wrong = (codes % 7 + 1).astype(np.int16)      # never the true code
            before.append(CtypeSection(int(codes[0]) or 4, lo, hi, wrong))
            if hi > lo:
                before.append(CtypeSection(0, lo + 1, hi, wrong[1:].copy()))
                before.append(CtypeSection(0, lo, hi - 1, wrong[:-1].copy()))
            after.append(CtypeSection(0, lo, hi, wrong.copy()))
    if ctype_layout == "single":
        if any(z.cell_type == 0 for z in table):
            ctype = [CtypeSection(0, 1, n_cells, f_codes.copy())]
        else:
            ctype = [CtypeSection(z.cell_type, z.min_id, z.max_id) for z in table]
    elif ctype_layout != "zone":
        raise ValueError("ctype_layout must be 'zone' or 'single'")
    return table, list(extra_ctype_sections) + before + ctype + after


def build_mesh(points, cells, *, kind: str = "cas", dimension: int | None = None,
               cell_zones=DEFAULT_CELL_ZONE, mixed_zones=None, ctype_layout: str = "zone",
               ctype_decoys: bool = False, extra_ctype_sections: Sequence[CtypeSection] = (),
               node_zones: Sequence[tuple[int, int]] | None = None,
               interior_zones: Sequence[int] = (DEFAULT_INTERIOR_ZONE,),
               boundary_zones: "Sequence[int] | Callable" = (DEFAULT_BOUNDARY_ZONE,),
               interior_first: bool = True, node_sections=None, c0_sections=None,
               c1_sections=None, c1_cover: str | None = None, seed: int | None = 0,
               shuffle_faces: "bool | str" = True, rotate_faces: bool = True, sides: str = "random",
               storage=None, settings: bool = True, with_dimension: bool = True,
               mesh_attrs: dict | None = None, attr_form: str = "array",
               chunk_dim: bool | None = None, zone_names: Mapping[int, str] | None = None,
               zone_types: Mapping[int, int] | None = None) -> WrittenMesh:
    """Derive the faces of a mesh and build the model of its file (not written)."""
    if kind not in ("cas", "msh"):
        raise ValueError("kind must be 'cas' or 'msh'")
    pts = np.asarray(points, dtype=np.float64)
    if pts.size == 0:
        pts = pts.reshape(0, pts.shape[-1] if pts.ndim == 2 else 3)
    if pts.ndim != 2 or pts.shape[1] not in (2, 3):
        raise ValueError("points must be of shape (N, 2) or (N, 3)")
    dim = pts.shape[1] if dimension is None else int(dimension)
    n_points = len(pts)
    if n_points >= 2**31 - 1:
        raise ValueError("too many points")
    points3 = np.zeros((n_points, 3))
    points3[:, :pts.shape[1]] = pts
    if dim == 2 and pts.shape[1] == 3 and n_points and np.any(pts[:, 2] != 0):
        raise ValueError("a 2D mesh must lie in the plane z = 0")

    types, corners, poly = _normalise_cells(cells)
    n_cells = len(types)
    if n_cells:
        flat = (types == VTK_TRIANGLE) | (types == VTK_QUAD)
        if dim == 2 and not flat.all():
            raise ValueError("a 2D mesh holds triangles and quadrilaterals only")
        if dim == 3 and flat.any():
            raise ValueError("triangles and quadrilaterals make a 2D mesh: pass points "
                             "of shape (N, 2) or dimension=2")
    _check_nodes(types, corners, poly, n_points)
    rng = np.random.default_rng(seed)

    # Cells: zone by zone, zones in order of first appearance.
    if np.isscalar(cell_zones):
        zone_of = np.full(n_cells, int(cell_zones), np.int32)
        zone_ids = np.array([int(cell_zones)] if n_cells else [], np.int64)
        cell_order = np.arange(n_cells)
    else:
        zone_of = np.asarray(cell_zones, np.int32)
        if len(zone_of) != n_cells:
            raise ValueError("cell_zones needs one zone id per cell")
        uniq, first = np.unique(zone_of, return_index=True)
        appearance = np.argsort(first)
        zone_ids = uniq[appearance]
        rank_of = np.empty(len(uniq), np.int64)
        rank_of[appearance] = np.arange(len(uniq))
        cell_order = np.argsort(rank_of[np.searchsorted(uniq, zone_of)], kind="stable")
    identity = bool((cell_order == np.arange(n_cells)).all())
    file_index = np.empty(n_cells, np.int64)
    file_index[cell_order] = np.arange(n_cells)
    f_types = types if identity else types[cell_order]
    f_codes = _CODE_OF_VTK[f_types]
    f_zones = zone_of if identity else zone_of[cell_order]
    f_poly = poly.renumbered(file_index)
    cell_zone_table, ctype = _cell_zones(f_codes, f_zones, zone_ids, mixed_zones, ctype_layout,
                                         ctype_decoys, extra_ctype_sections)

    # Faces: pair up the half-faces of the cells.
    rows, k, owner = _half_faces(types, corners, poly, dim)
    if not identity:
        owner = file_index[owner]
    if len(rows):
        order, starts, sizes = _match_faces(rows, n_points)
    else:
        order = starts = sizes = np.zeros(0, np.int64)
    if (sizes > 2).any():
        raise ValueError(f"{(sizes > 2).sum()} faces are shared by more than two cells")
    pair = sizes == 2
    h0 = order[starts]
    h1 = np.full(len(h0), -1, np.int64)
    h1[pair] = order[starts[pair] + 1]
    ia, ib = h0[pair], h1[pair]
    if (owner[ia] == owner[ib]).any():
        raise ValueError("a cell holds the same face twice")
    _check_opposite(rows, k, ia, ib)

    # c0 of an interior face.
    if sides == "random":
        swap = rng.random(len(ia)) < 0.5
    elif sides in ("higher", "lower"):
        swap = (owner[ib] > owner[ia]) == (sides == "higher")
    else:
        raise ValueError("sides must be 'random', 'higher' or 'lower'")
    h0[pair] = np.where(swap, ib, ia)
    h1[pair] = np.where(swap, ia, ib)
    del ia, ib, swap, order

    # Face zones, each shuffled.
    interior_idx = np.nonzero(pair)[0]
    boundary_idx = np.nonzero(~pair)[0]
    izones = list(interior_zones)
    if len(interior_idx) and not izones:
        raise ValueError("interior faces need an interior zone")
    interior_groups = [(z, p, True) for z, p in
                       zip(izones, np.array_split(interior_idx, max(1, len(izones))))]
    boundary_groups = _boundary_groups(boundary_zones, boundary_idx,
                                       lambda: _centroids(points3, rows[h0[boundary_idx]], k[h0[boundary_idx]]))
    if len(boundary_idx) and not any(len(g[1]) for g in boundary_groups):
        raise ValueError("boundary faces need a boundary zone")
    groups = interior_groups + boundary_groups if interior_first else boundary_groups + interior_groups
    groups = [g for g in groups if len(g[1])]
    if shuffle_faces == "c0":
        parts = [idx[np.argsort(owner[h0[idx]], kind="stable")] for _, idx, _ in groups]
    else:
        parts = [rng.permutation(idx) if shuffle_faces else idx for _, idx, _ in groups]
    perm = np.concatenate(parts) if parts else np.zeros(0, np.int64)
    h0, h1 = h0[perm], h1[perm]
    c0 = owner[h0]
    c1 = np.where(h1 >= 0, owner[np.maximum(h1, 0)], -1)
    kf = k[h0]

    face_zone_table, at = [], 1
    for (z, _, inner), idx in zip(groups, parts):
        lo, hi = at, at + len(idx) - 1
        face_zone_table.append(FaceZone(
            int(z), lo, hi, ZONE_INTERIOR if inner else ZONE_WALL, _face_type(kf[lo - 1:hi], dim),
            c0_zone=_one_zone(f_zones[c0[lo - 1:hi]]),
            c1_zone=_one_zone(f_zones[c1[lo - 1:hi]]) if inner else 0))
        at = hi + 1
    face_zone_of = np.repeat(np.array([z.id for z in face_zone_table], np.int32),
                             [z.max_id - z.min_id + 1 for z in face_zone_table])

    # Stored order, seen from c0.
    flat_nodes = _stored_nodes(rows[h0], kf, kind, dim, rng, rotate_faces)
    del rows, h0, h1

    n_faces = len(kf)
    offsets = np.zeros(n_faces + 1, np.int64)
    np.cumsum(kf, out=offsets[1:])

    node_ranges, c0_ranges, c1_ranges = _sections(kind, face_zone_table, n_faces, node_sections,
                                                  c0_sections, c1_sections, c1_cover)

    # Node zones.
    if node_zones is None:
        node_zones = [(DEFAULT_NODE_ZONE, n_points)] if n_points else []
    if sum(n for _, n in node_zones) != n_points:
        raise ValueError("node_zones must add up to the number of points")
    node_zone_table, at = [], 1
    for z, n in node_zones:
        node_zone_table.append(NodeZone(int(z), at, at + int(n) - 1))
        at += int(n)

    names, codes = dict(zone_names or {}), dict(zone_types or {})
    for table in (node_zone_table, cell_zone_table, face_zone_table):
        for z in table:
            z.name = names.get(z.id, z.name)
            z.zone_type = codes.get(z.id, z.zone_type)

    attrs = dict(mesh_attrs or {})
    if not with_dimension:
        attrs["dimension"] = None
    model = CffModel(
        kind=kind, dimension=dim, points=points3[:, :dim].copy(),
        node_zones=node_zone_table, element_types=f_codes, cell_zones=cell_zone_table,
        ctype_sections=ctype, face_zones=face_zone_table,
        face_nnodes=kf.astype(np.int16), face_nodes=_u32(flat_nodes) + np.uint32(1),
        face_c0=_u32(c0 + 1), face_c1=_u32(c1 + 1),
        node_sections=node_ranges, c0_sections=c0_ranges, c1_sections=c1_ranges, settings=settings, mesh_attrs=attrs,
        storage="gzip1" if storage is None else storage, attr_form=attr_form,
        chunk_dim=chunk_dim)
    return WrittenMesh(
        path=None, kind=kind, dimension=dim, points=points3,
        cell_types=f_types.astype(np.int32), element_types=f_codes, cell_zones=f_zones,
        cell_order=cell_order, face_offsets=offsets, face_nodes=flat_nodes,
        face_c0=c0, face_c1=c1, face_zones=face_zone_of, model=model,
        _fixed=corners if identity else corners[cell_order], _poly=f_poly)


def _boundary_groups(boundary_zones, boundary_idx, centroids):
    """(zone id, faces, False) of the boundary faces ``boundary_idx`` (in
    the order the faces were matched), by ``boundary_zones``: zone ids
    split among them, or a callable of their centroids (``centroids()``)."""
    if callable(boundary_zones):
        bz = np.asarray(boundary_zones(centroids()), np.int64).reshape(-1)
        ids, first = np.unique(bz, return_index=True)
        ids = ids[np.argsort(first)]
        return [(int(z), boundary_idx[bz == z], False) for z in ids]
    bzs = list(boundary_zones)
    return [(z, p, False) for z, p in zip(bzs, np.array_split(boundary_idx, max(1, len(bzs))))]


def _stored_nodes(rows, kf, kind, dim, rng, rotate_faces):
    """The node lists of faces as the file stores them (flat), from their
    c0 cell's rows.  In 3D read backwards (the normal then points into c0)
    from a random node; in 2D as c0 walks it (c0 on the left), backwards in
    mesh files (c0 on the right)."""
    if dim == 3:
        r = rng.integers(0, kf) if rotate_faces and len(kf) else 0
        stored = _cyclic(rows, kf, kf - 1 - r, -1)
    elif kind == "msh":
        stored = _cyclic(rows, kf, kf - 1, -1)
    else:
        stored = rows
    if len(kf) and kf.min() == stored.shape[1]:
        return stored.reshape(-1)
    return stored[np.arange(stored.shape[1])[None, :] < kf[:, None]]


def _sections(kind, face_zones, n_faces, node_sections=None, c0_sections=None, c1_sections=None,
              c1_cover=None):
    """The section ranges of the faces' node lists, c0 and c1."""
    zone_ranges = [(z.min_id, z.max_id) for z in face_zones]
    default = "zones" if kind == "msh" else 1
    c1_cover = c1_cover or ("all" if kind == "msh" else "interior")
    inner_zones = [z for z in face_zones if z.zone_type == ZONE_INTERIOR]
    if c1_cover == "interior":
        ilo = min((z.min_id for z in inner_zones), default=1)
        ihi = max((z.max_id for z in inner_zones), default=0)
        c1_ranges = _ranges(default if c1_sections is None else c1_sections, n_faces,
                            [(z.min_id, z.max_id) for z in inner_zones], ilo, ihi)
    elif c1_cover == "all":
        c1_ranges = _ranges(default if c1_sections is None else c1_sections, n_faces, zone_ranges)
    else:
        raise ValueError("c1_cover must be 'interior' or 'all'")
    return (_ranges(default if node_sections is None else node_sections, n_faces, zone_ranges),
            _ranges(default if c0_sections is None else c0_sections, n_faces, zone_ranges), c1_ranges)


def _centroids(points3, rows, k):
    valid = np.arange(rows.shape[1])[None, :] < k[:, None]
    p = points3[np.where(valid, rows, 0)] * valid[:, :, None]
    return p.sum(axis=1) / k[:, None]


def file_kind(path) -> str:
    """"cas" or "msh" from a name ending in .cas.h5 or .msh.h5."""
    name = os.fspath(path)
    parts = name.rsplit(".", 2)
    if len(parts) == 3 and parts[1] in ("cas", "msh"):
        return parts[1]
    raise ValueError(f"cannot tell the file kind of {name!r}: pass kind=")


def write_mesh(path, points, cells, *, kind: str | None = None, **options) -> WrittenMesh:
    """Derive the faces of a mesh and write its file.  See the module
    docstring for the options."""
    truth = build_mesh(points, cells, kind=kind or file_kind(path), **options)
    truth.write(path)
    return truth


@dataclass
class StreamedMesh:
    """What :func:`stream_mesh` wrote: its counts and zones (the arrays
    themselves are in the file only)."""
    path: Path
    n_points: int
    n_cells: int
    n_faces: int
    shapes: dict            # VTK type -> cells of that shape
    face_zones: list        # the FaceZone rows of the file, in order


#: Width of the half-face rows while faces are streamed: every face of a
#: fixed 3D shape has at most 4 nodes.
_STREAM_WIDTH = 4


def _carry(kept, rows, k, owner):
    """The half-faces ``kept`` + the new ones, as one set of rows."""
    if rows.shape[1] < _STREAM_WIDTH:
        rows = np.hstack([rows, np.full((len(rows), _STREAM_WIDTH - rows.shape[1]), -1, NODE)])
    return (np.concatenate([kept[0], rows]), np.concatenate([kept[1], k]),
            np.concatenate([kept[2], owner]))


def stream_mesh(path, points, slabs, *, kind: str | None = None, cell_zone: int = DEFAULT_CELL_ZONE,
                interior_zone: int = DEFAULT_INTERIOR_ZONE,
                boundary_zones: "Sequence[int] | Callable" = (DEFAULT_BOUNDARY_ZONE,),
                seed: int | None = 0, rotate_faces: bool = True, storage="contiguous",
                chunk_dim: bool | None = None) -> StreamedMesh:
    """Write the file that ``write_mesh(path, points, cells, sides="higher",
    shuffle_faces="c0", ...)`` writes, its cells given slab by slab, for
    meshes too large to derive their faces at once.

    ``slabs`` yields the cells in file order, each slab as ``write_mesh``
    takes cells (fixed 3D shapes: tetrahedra, hexahedra, wedges, pyramids;
    no polyhedra), all in one cell zone ``cell_zone``. The faces of each
    slab's cells are matched among themselves and with the unmatched faces
    of the slabs before: an interior face comes out once its higher cell
    (its c0) is read, in the order of its c0 cell, as a renumbered mesh
    holds them; the faces left unmatched after the last slab are the
    boundary, zoned by ``boundary_zones`` (a callable takes their centroids)
    and written after the one interior zone ``interior_zone``. The faces are
    kept in files beside ``path`` until the mesh is written, so that what is
    held is the points, one slab's faces and the boundary's. A face held by
    more than two cells is only found within a slab and its neighbours.
    """
    import tempfile

    path = Path(path)
    kind = kind or file_kind(path)
    points = np.asarray(points, dtype=np.float64)
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError("points must be of shape (N, 3)")
    n_points = len(points)
    rng = np.random.default_rng(seed)
    empty = (np.zeros((0, _STREAM_WIDTH), NODE), np.zeros(0, np.int32), np.zeros(0, np.int64))
    open_faces = empty
    codes, shapes, k_seen, n_cells, n_inner = [], {}, set(), 0, 0
    with tempfile.TemporaryDirectory(dir=path.parent, prefix=".stream-") as tmp:
        names = {"nnodes": np.int16, "nodes": np.uint32, "c0": np.uint32, "c1": np.uint32}
        out = {name: open(Path(tmp) / name, "wb") for name in names}

        def put(rows, kf, c0, c1):
            out["nnodes"].write(kf.astype(np.int16).tobytes())
            out["nodes"].write(_u32(_stored_nodes(rows, kf, kind, 3, rng, rotate_faces) + 1).tobytes())
            out["c0"].write(_u32(c0 + 1).tobytes())
            out["c1"].write(_u32(c1 + 1).tobytes())

        for slab in slabs:
            types, corners, poly = _normalise_cells(slab)
            flat = (types == VTK_TRIANGLE) | (types == VTK_QUAD)
            if len(poly) or flat.any():
                raise ValueError("stream_mesh takes cells of the fixed 3D shapes only")
            _check_nodes(types, corners, poly, n_points)
            rows, k, owner = _half_faces(types, corners, poly, 3)
            rows, k, owner = _carry(open_faces, rows, k, owner + n_cells)
            codes.append(_CODE_OF_VTK[types])
            n_cells += len(types)
            for t, c in zip(*np.unique(types, return_counts=True)):
                shapes[int(t)] = shapes.get(int(t), 0) + int(c)
            order, starts, sizes = _match_faces(rows, n_points)
            if (sizes > 2).any():
                raise ValueError(f"{(sizes > 2).sum()} faces are shared by more than two cells")
            pair = sizes == 2
            ia, ib = order[starts[pair]], order[starts[pair] + 1]
            if (owner[ia] == owner[ib]).any():
                raise ValueError("a cell holds the same face twice")
            _check_opposite(rows, k, ia, ib)
            # c0 is the higher cell, so every face found here has its c0 in
            # this slab: in c0 order, ties in the order they were matched.
            higher = owner[ib] > owner[ia]
            h0, h1 = np.where(higher, ib, ia), np.where(higher, ia, ib)
            by_c0 = np.argsort(owner[h0], kind="stable")
            h0, h1 = h0[by_c0], h1[by_c0]
            put(rows[h0], k[h0], owner[h0], owner[h1])
            n_inner += len(h0)
            k_seen.update(np.unique(k[h0]).tolist())
            single = order[starts[~pair]]
            open_faces = (rows[single], k[single], owner[single])
            del rows, k, owner, order, starts, sizes, ia, ib, h0, h1

        # What no later cell closed is the boundary, in the order of the
        # matching (by the faces' sorted nodes) as a whole mesh's.
        rows, k, owner = open_faces
        order = _lexicographic_order(_sorted_columns(rows), n_points) if len(rows) else np.zeros(0, np.int64)
        groups = _boundary_groups(boundary_zones, order, lambda: _centroids(points, rows[order], k[order]))
        if len(order) and not any(len(g[1]) for g in groups):
            raise ValueError("boundary faces need a boundary zone")
        f_codes = np.concatenate(codes) if codes else np.zeros(0, np.int16)
        zone = cell_zone if n_cells else 0
        face_zones = []
        if n_inner:
            face_zones.append(FaceZone(interior_zone, 1, n_inner, ZONE_INTERIOR,
                                       _face_type(np.array(sorted(k_seen)), 3), c0_zone=zone, c1_zone=zone))
        at = n_inner + 1
        for z, idx, _ in groups:
            if not len(idx):
                continue
            idx = idx[np.argsort(owner[idx], kind="stable")]
            put(rows[idx], k[idx], owner[idx], np.full(len(idx), -1, np.int64))
            face_zones.append(FaceZone(int(z), at, at + len(idx) - 1, ZONE_WALL, _face_type(k[idx], 3),
                                       c0_zone=zone))
            at += len(idx)
        for f in out.values():
            f.close()
        n_faces = at - 1

        def column(name):
            size = (Path(tmp) / name).stat().st_size
            if not size:
                return np.zeros(0, names[name])
            return np.memmap(Path(tmp) / name, dtype=names[name], mode="r")

        cell_table, ctype = _cell_zones(f_codes, np.full(n_cells, cell_zone, np.int32),
                                        np.array([cell_zone] if n_cells else [], np.int64), None, "zone",
                                        False, ())
        node_ranges, c0_ranges, c1_ranges = _sections(kind, face_zones, n_faces)
        model = CffModel(
            kind=kind, dimension=3, points=points,
            node_zones=[NodeZone(DEFAULT_NODE_ZONE, 1, n_points)] if n_points else [],
            element_types=f_codes, cell_zones=cell_table, ctype_sections=ctype, face_zones=face_zones,
            face_nnodes=column("nnodes"), face_nodes=column("nodes"), face_c0=column("c0"),
            face_c1=column("c1"), node_sections=node_ranges, c0_sections=c0_ranges, c1_sections=c1_ranges,
            storage=storage, chunk_dim=chunk_dim)
        model.write(path)
        del model
    return StreamedMesh(path, n_points, n_cells, n_faces, shapes, face_zones)


def write_skeleton(path, *, dimension: int = 3, node_count: int = 0, cell_count: int = 0,
                   face_count: int = 0, settings: bool = True, with_dimension: bool = True,
                   offsets: bool = True, meshes: bool = True, mesh_group: bool = True,
                   complete: bool = False,
                   kind: str | None = None, mesh_attrs: dict | None = None,
                   storage=None, attr_form: str = "array") -> CffModel:
    """Write the top-level groups and "/meshes/1" with its count attributes.

    ``complete=True`` also writes every group and dataset of a mesh without
    nodes, cells and faces (zone tables with nZones 0, nSections 0), which a
    full read accepts.  ``mesh_group=False`` writes "/meshes" without "1",
    ``meshes=False`` leaves out "/meshes" altogether.
    """
    try:
        kind = kind or file_kind(path)
    except ValueError:
        kind = "cas"
    attrs = {"nodeCount": node_count, "cellCount": cell_count, "faceCount": face_count}
    if not with_dimension:
        attrs["dimension"] = None
    if not offsets:
        attrs.update(nodeOffset=None, cellOffset=None, faceOffset=None)
    attrs.update(mesh_attrs or {})
    model = CffModel(kind=kind, dimension=dimension, points=np.zeros((0, dimension)),
                     settings=settings, mesh_attrs=attrs,
                     storage="gzip1" if storage is None else storage, attr_form=attr_form,
                     groups=("nodes", "cells", "faces") if complete else ())
    model.write(path)
    if not (meshes and mesh_group):
        with h5py.File(path, "r+") as f:
            del f["meshes" if not meshes else "meshes/1"]
    return model


def rewrite_dataset(path, name: str, data, *, dtype=None, storage: "str | Storage" = "gzip1",
                    keep_attrs: bool = True) -> None:
    """Replace the dataset ``name`` of a written file by ``data`` (a scalar
    gives a rank-0 dataset), keeping its attributes."""
    with h5py.File(path, "r+") as f:
        attrs = {}
        if name in f:
            old = f[name]
            attrs = {k: old.attrs[k] for k in old.attrs} if keep_attrs else {}
            dtype = dtype or old.dtype
            del f[name]
        data = np.asarray(data, dtype=dtype)
        s = Storage.parse(storage)
        kw = {}
        if data.ndim and data.size and s.layout == "chunked":
            kw["chunks"] = (-(-data.shape[0] // max(1, min(s.n_chunks, data.shape[0]))),) + data.shape[1:]
            if s.gzip is not None:
                kw.update(compression="gzip", compression_opts=s.gzip)
            kw["shuffle"] = s.shuffle
        ds = f.create_dataset(name, data=data, **kw)
        for key, value in attrs.items():
            ds.attrs[key] = value
