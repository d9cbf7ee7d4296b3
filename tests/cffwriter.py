"""Writer of Fluent CFF mesh and case files (HDF5) for the tests of casgrid.

Everything in a written file is derived from points and cells given in
PyVista's corner order: the unique faces, the side of every face, the zones
and the sections.  The result of a write is a :class:`WrittenMesh` that holds
the truth in file order, so a test can compare what the reader returns cell by
cell (cell ``i`` of the output is file cell id ``i + 1``).

Quick use::

    from cffwriter import write_mesh
    from meshes import hex_block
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
settings=True, with_dimension=True, ...)``
    The top-level groups and the attributes of "/meshes/1" only, or, with
    ``complete=True``, a complete mesh without nodes, cells and faces.
``rewrite_dataset(path, name, data, ...)``
    Replace one dataset of a written file (its attributes are kept), for tests
    that perturb a file.

Cells
-----
``cells`` is a list whose items are either one cell ``(vtk_type, nodes)``
with 0-based node indices in PyVista's corner order, a polyhedron
``(42, [face0_nodes, face1_nodes, ...])`` whose faces are ordered so that
their right-hand normals point out of the cell (as VTK wants them), or a
block of cells of one fixed shape ``(vtk_type, array of shape (M, corners))``.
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
storage
    Layout of the datasets: a preset name, a :class:`Storage`, or a dict
    mapping glob patterns of dataset paths (as "meshes/1/faces/nodes/*/nodes",
    tried in order, "*" last) to those.  Presets: "contiguous", "chunked"
    (one chunk), "chunked:N" (N chunks along the first axis), "gzip1" (one
    chunk, deflate level 1, no shuffle; the solver's way and the default),
    "shuffle-gzip" (shuffle and deflate 1); a ":N" suffix also splits the
    filtered presets into N chunks.
settings
    Write the "/settings" group (default True).
with_dimension
    Write the "dimension" attribute of "/meshes/1" (default True).
mesh_attrs
    Overrides for the attributes of "/meshes/1": name -> value, or None to
    leave the attribute out.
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
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Sequence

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
TWO_D = (VTK_TRIANGLE, VTK_QUAD)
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

    @classmethod
    def parse(cls, spec: "str | Storage") -> "Storage":
        if isinstance(spec, Storage):
            return spec
        name, _, count = str(spec).partition(":")
        presets = {
            "contiguous": cls("contiguous", 1, None, False),
            "chunked": cls("chunked", 1, None, False),
            "gzip1": cls("chunked", 1, 1, False),
            "shuffle-gzip": cls("chunked", 1, 1, True),
        }
        if name not in presets:
            raise ValueError(f"unknown storage layout {spec!r}")
        s = presets[name]
        if count:
            if s.layout == "contiguous":
                raise ValueError("a contiguous dataset has no chunks")
            s = cls(s.layout, int(count), s.gzip, s.shuffle)
        return s


StorageSpec = "str | Storage | dict[str, str | Storage]"


def _storage_for(spec, path: str) -> Storage:
    if isinstance(spec, dict):
        for pattern, value in spec.items():
            if pattern != "*" and fnmatch.fnmatchcase(path, pattern):
                return Storage.parse(value)
        return Storage.parse(spec.get("*", "gzip1"))
    return Storage.parse(spec)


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
        if self.chunk_dim and data.ndim >= 1:
            self.attr(ds, "chunkDim", data.shape[0], np.uint64)
        return ds

    def text(self, group, name, value: str, *, storage=None):
        raw = value.encode()
        data = np.array([raw], dtype=f"S{len(raw) + 1}")
        s = Storage.parse(storage) if storage is not None else _storage_for(
            self.m.storage, (group.name + "/" + name).lstrip("/"))
        kw = {}
        if s.layout == "chunked":
            kw = dict(chunks=(1,), shuffle=s.shuffle)
            if s.gzip is not None:
                kw.update(compression="gzip", compression_opts=s.gzip)
        ds = group.create_dataset(name, data=data, **kw)
        self.attr(ds, "version", 3, np.int32)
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
        self.attr(zt, "nZones", len(zones), np.uint32)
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
        self.text(g, "Origin", "tests/cffwriter.py", storage=storage)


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
    face_nodes: np.ndarray         # 0-based node indices, stored order
    face_c0: np.ndarray            # (F,) 0-based file cell index, -1 none
    face_c1: np.ndarray            # (F,) as stored in the file's c1
    face_zones: np.ndarray         # (F,) int32 zone id per face
    model: CffModel
    _fixed: np.ndarray = field(repr=False, default=None)   # (C, 8) corners, -1 pad
    _poly: dict = field(repr=False, default_factory=dict)  # file index -> faces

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

    def write(self, path) -> Path:
        self.path = self.model.write(path)
        return self.path


# --------------------------------------------------------------------------
# Cells in, faces out

def _normalise_cells(cells) -> tuple[np.ndarray, np.ndarray, dict]:
    """Return VTK types (C,), corners (C, 8) padded with -1 and the
    polyhedra {input index: [face arrays]}."""
    types, blocks, poly = [], [], {}
    count = 0
    singles_t, singles_c = [], []

    def flush():
        if singles_t:
            t = np.array(singles_t, np.int64)
            c = np.full((len(singles_c), 8), -1, np.int64)
            for i, nodes in enumerate(singles_c):
                c[i, :len(nodes)] = nodes
            types.append(t)
            blocks.append(c)
            singles_t.clear()
            singles_c.clear()

    for item in cells:
        t, nodes = item
        t = int(t)
        if t == VTK_POLYHEDRON:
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
            c = np.full((len(nodes), 8), -1, np.int64)
            c[:, :CORNERS[t]] = nodes
            types.append(np.full(len(nodes), t, np.int64))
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
    if not types:
        return np.zeros(0, np.int64), np.zeros((0, 8), np.int64), {}
    return np.concatenate(types), np.concatenate(blocks), poly


def _half_faces(types, corners, poly, dimension):
    """Every face of every cell as the cell sees it: outward order in 3D,
    counter-clockwise edge in 2D.  Returns rows (H, W) padded with -1, the
    node count of each row and the owning cell (index into ``types``)."""
    tables = CCW_EDGES if dimension == 2 else OUTWARD_FACES
    pieces = []   # (rows, owner)
    for t, table in tables.items():
        idx = np.nonzero(types == t)[0]
        if not len(idx):
            continue
        c = corners[idx]
        for size in sorted({len(f) for f in table}):
            sel = np.array([f for f in table if len(f) == size])
            rows = c[:, sel].reshape(-1, size)
            owner = np.repeat(idx, len(sel))
            pieces.append((rows, owner))
    if poly:
        by_size: dict[int, tuple[list, list]] = {}
        for i, faces in poly.items():
            for f in faces:
                rows, owner = by_size.setdefault(len(f), ([], []))
                rows.append(f)
                owner.append(i)
        for size, (rows, owner) in by_size.items():
            if size < 3:
                raise ValueError("a polyhedron face needs at least 3 nodes")
            pieces.append((np.array(rows, np.int64).reshape(-1, size), np.array(owner, np.int64)))
    width = max([p[0].shape[1] for p in pieces], default=2 if dimension == 2 else 3)
    rows = np.full((sum(len(p[1]) for p in pieces), width), -1, np.int64)
    k = np.zeros(len(rows), np.int64)
    owner = np.zeros(len(rows), np.int64)
    at = 0
    for r, o in pieces:
        rows[at:at + len(r), :r.shape[1]] = r
        k[at:at + len(r)] = r.shape[1]
        owner[at:at + len(r)] = o
        at += len(r)
    return rows, k, owner


def _cyclic(rows, k, start, step):
    """Rows rewritten as row[(start + step * j) mod k] for j < k."""
    j = np.arange(rows.shape[1])
    valid = j[None, :] < k[:, None]
    src = (start[:, None] + step[:, None] * j[None, :]) % np.maximum(k, 1)[:, None]
    src = np.where(valid, src, j[None, :])
    return np.take_along_axis(rows, src, axis=1)


def _reverse(rows, k):
    return _cyclic(rows, k, k - 1, np.full(len(k), -1))


def _match_faces(rows, k, n_points):
    """Group half-faces with the same node set.  Returns the sort order and
    the start and size of each group in it."""
    srt = np.sort(rows, axis=1)          # pads (-1) come first
    if (np.diff(srt, axis=1)[srt[:, 1:] >= 0] == 0).any():
        raise ValueError("a face repeats a node")
    base = n_points + 1
    keys = []
    for j in range(0, rows.shape[1], 2):
        a = srt[:, j] + 1
        b = srt[:, j + 1] + 1 if j + 1 < rows.shape[1] else 0
        keys.append(a * base + b)
    order = np.lexsort(keys[::-1])
    ks = np.stack([key[order] for key in keys], axis=1)
    new = np.ones(len(order), bool)
    new[1:] = (ks[1:] != ks[:-1]).any(axis=1)
    starts = np.nonzero(new)[0]
    sizes = np.diff(np.append(starts, len(order)))
    return order, starts, sizes


def _check_opposite(rows, k, a, b, dimension):
    """The two half-faces of an interior face must run in opposite senses."""
    ra, rb = rows[a], rows[b]
    if dimension == 2:
        ok = (ra[:, 0] == rb[:, 1]) & (ra[:, 1] == rb[:, 0])
    else:
        # Walk each row from its smallest node towards its smaller
        # neighbour: the walks must agree and go opposite ways.
        def canon(r, kk):
            big = np.iinfo(np.int64).max
            m = np.where(np.arange(r.shape[1])[None, :] < kk[:, None], r, big)
            p = m.argmin(axis=1)
            i = np.arange(len(r))
            nxt = r[i, (p + 1) % kk]
            prv = r[i, (p - 1) % kk]
            fwd = nxt < prv
            return _cyclic(r, kk, p, np.where(fwd, 1, -1)), fwd
        ca, fa = canon(ra, k[a])
        cb, fb = canon(rb, k[b])
        ok = (ca == cb).all(axis=1) & (fa != fb)
    if not ok.all():
        raise ValueError(f"{(~ok).sum()} shared faces are not seen in opposite "
                         "orientations by their two cells: inconsistent corner order")


def _ranges(spec, n_total, zone_ranges, lo=1, hi=None):
    """Section ranges (inclusive, 1-based) over [lo, hi]."""
    hi = n_total if hi is None else hi
    if hi < lo:
        return []
    if spec == "zones":
        out = [(max(a, lo), min(b, hi)) for a, b in zone_ranges]
        return [(a, b) for a, b in out if a <= b]
    if isinstance(spec, (int, np.integer)):
        pieces = np.array_split(np.arange(lo, hi + 1), int(spec))
        return [(int(p[0]), int(p[-1])) for p in pieces if len(p)]
    return [(int(a), int(b)) for a, b in spec]


def _face_type(nnodes: np.ndarray, dimension: int) -> int:
    if dimension == 2:
        return 2
    sizes = set(np.unique(nnodes).tolist())
    if len(sizes) != 1:
        return 0
    n = sizes.pop()
    return n if n in (3, 4) else 5


def build_mesh(points, cells, *, kind: str = "cas", dimension: int | None = None,
               cell_zones=DEFAULT_CELL_ZONE, mixed_zones=None, ctype_layout: str = "zone",
               ctype_decoys: bool = False, extra_ctype_sections: Sequence[CtypeSection] = (),
               node_zones: Sequence[tuple[int, int]] | None = None,
               interior_zones: Sequence[int] = (DEFAULT_INTERIOR_ZONE,),
               boundary_zones: "Sequence[int] | Callable" = (DEFAULT_BOUNDARY_ZONE,),
               interior_first: bool = True, node_sections=None, c0_sections=None,
               c1_sections=None, c1_cover: str | None = None, seed: int | None = 0,
               shuffle_faces: bool = True, rotate_faces: bool = True, sides: str = "random",
               storage=None, settings: bool = True, with_dimension: bool = True,
               mesh_attrs: dict | None = None, attr_form: str = "array",
               chunk_dim: bool | None = None) -> WrittenMesh:
    """Derive the faces of a mesh and build the model of its file (not written)."""
    if kind not in ("cas", "msh"):
        raise ValueError("kind must be 'cas' or 'msh'")
    pts = np.asarray(points, dtype=np.float64)
    if pts.ndim != 2 or pts.shape[1] not in (2, 3):
        pts = pts.reshape(-1, 3) if pts.size == 0 else pts
        if pts.ndim != 2 or pts.shape[1] not in (2, 3):
            raise ValueError("points must be of shape (N, 2) or (N, 3)")
    dim = pts.shape[1] if dimension is None else int(dimension)
    n_points = len(pts)
    points3 = np.zeros((n_points, 3))
    points3[:, :pts.shape[1]] = pts
    if dim == 2 and pts.shape[1] == 3 and n_points and np.any(pts[:, 2] != 0):
        raise ValueError("a 2D mesh must lie in the plane z = 0")

    types, corners, poly = _normalise_cells(cells)
    n_cells = len(types)
    if n_cells:
        flat = np.isin(types, TWO_D)
        if dim == 2 and not flat.all() or dim == 3 and flat.any():
            raise ValueError(f"cells do not match dimension {dim}")
    rng = np.random.default_rng(seed)

    # Cells: zone by zone, zones in order of first appearance.
    zone_of = (np.full(n_cells, int(cell_zones), np.int64) if np.isscalar(cell_zones)
               else np.asarray(cell_zones, np.int64))
    if len(zone_of) != n_cells:
        raise ValueError("cell_zones needs one zone id per cell")
    uniq, first = np.unique(zone_of, return_index=True)
    appearance = np.argsort(first)
    zone_ids = uniq[appearance]
    rank_of = np.empty(len(uniq), np.int64)
    rank_of[appearance] = np.arange(len(uniq))
    cell_order = np.argsort(rank_of[np.searchsorted(uniq, zone_of)], kind="stable")
    file_index = np.empty(n_cells, np.int64)
    file_index[cell_order] = np.arange(n_cells)
    f_types = types[cell_order]
    f_codes = _CODE_OF_VTK[f_types]
    f_zones = zone_of[cell_order].astype(np.int32)
    f_poly = {int(file_index[i]): faces for i, faces in poly.items()}

    cell_zone_table, ctype = [], []
    decoys_before, decoys_after = [], []
    for z in zone_ids.tolist():
        members = np.nonzero(f_zones == z)[0]
        lo, hi = int(members[0]) + 1, int(members[-1]) + 1
        codes = f_codes[lo - 1:hi]
        mixed = (len(np.unique(codes)) > 1 or mixed_zones is True
                 or (mixed_zones not in (None, False, True) and z in set(mixed_zones)))
        cell_zone_table.append(CellZone(z, lo, hi, 0 if mixed else int(codes[0])))
        if ctype_layout == "zone":
            ctype.append(CtypeSection(0, lo, hi, codes.copy()) if mixed
                         else CtypeSection(int(codes[0]), lo, hi))
        if mixed and ctype_decoys:
            wrong = (codes % 7 + 1).astype(np.int16)      # never the true code
            decoys_before.append(CtypeSection(int(codes[0]) or 4, lo, hi, wrong))
            if hi > lo:
                decoys_before.append(CtypeSection(0, lo + 1, hi, wrong[1:].copy()))
                decoys_before.append(CtypeSection(0, lo, hi - 1, wrong[:-1].copy()))
            decoys_after.append(CtypeSection(0, lo, hi, wrong.copy()))
    if ctype_layout == "single":
        if n_cells:
            if any(z.cell_type == 0 for z in cell_zone_table):
                ctype = [CtypeSection(0, 1, n_cells, f_codes.copy())]
            else:
                ctype = [CtypeSection(z.cell_type, z.min_id, z.max_id) for z in cell_zone_table]
    elif ctype_layout != "zone":
        raise ValueError("ctype_layout must be 'zone' or 'single'")
    ctype = list(extra_ctype_sections) + decoys_before + ctype + decoys_after

    # Faces.
    rows, k, owner = _half_faces(types, corners, poly, dim)
    used = rows[np.arange(rows.shape[1])[None, :] < k[:, None]]
    if len(used) and (used.min() < 0 or used.max() >= n_points):
        raise ValueError("a cell names a node that does not exist")
    owner = file_index[owner]
    if len(rows):
        order, starts, sizes = _match_faces(rows, k, n_points)
    else:
        order = starts = sizes = np.zeros(0, np.int64)
    if (sizes > 2).any():
        raise ValueError(f"{(sizes > 2).sum()} faces are shared by more than two cells")
    a = order[starts]
    pair = sizes == 2
    b = np.where(pair, order[np.minimum(starts + 1, len(order) - 1)], -1)
    ia, ib = a[pair], b[pair]
    if (owner[ia] == owner[ib]).any():
        raise ValueError("a cell holds the same face twice")
    _check_opposite(rows, k, ia, ib, dim)

    # c0 of an interior face.
    if sides == "random":
        swap = rng.random(len(ia)) < 0.5
    elif sides in ("higher", "lower"):
        swap = (owner[ib] > owner[ia]) == (sides == "higher")
    else:
        raise ValueError("sides must be 'random', 'higher' or 'lower'")
    h0 = a.copy()
    h0[pair] = np.where(swap, ib, ia)
    h1 = np.full(len(a), -1, np.int64)
    h1[pair] = np.where(swap, ia, ib)
    c0 = owner[h0]
    c1 = np.where(h1 >= 0, owner[np.maximum(h1, 0)], -1)
    # Stored order from c0's own view of the face.
    stored = rows[h0]
    kf = k[h0]
    if dim == 3 or kind == "msh":
        stored = _reverse(stored, kf)

    # Face zones.
    faces_per_zone = []       # (zone, face indices, is interior)
    interior_idx = np.nonzero(pair)[0]
    boundary_idx = np.nonzero(~pair)[0]
    izones = list(interior_zones)
    if len(interior_idx) and not izones:
        raise ValueError("interior faces need an interior zone")
    interior_groups = [(z, p, True) for z, p in zip(izones, np.array_split(interior_idx, max(1, len(izones))))]
    if callable(boundary_zones):
        cent = _centroids(points3, stored[boundary_idx], kf[boundary_idx])
        bz = np.asarray(boundary_zones(cent), np.int64).reshape(-1)
        ids, first = np.unique(bz, return_index=True)
        ids = ids[np.argsort(first)]
        boundary_groups = [(int(z), boundary_idx[bz == z], False) for z in ids]
    else:
        bzs = list(boundary_zones)
        boundary_groups = [(z, p, False) for z, p in zip(bzs, np.array_split(boundary_idx, max(1, len(bzs))))]
    groups = interior_groups + boundary_groups if interior_first else boundary_groups + interior_groups
    groups = [g for g in groups if len(g[1])]
    if len(boundary_idx) and not any(len(g[1]) for g in boundary_groups):
        raise ValueError("boundary faces need a boundary zone")

    perm_parts, face_zone_table, at = [], [], 1
    for z, idx, inner in groups:
        if shuffle_faces:
            idx = rng.permutation(idx)
        perm_parts.append(idx)
        lo, hi = at, at + len(idx) - 1
        zc0 = np.unique(f_zones[c0[idx]])
        zc1 = np.unique(f_zones[c1[idx]]) if inner else np.zeros(0)
        face_zone_table.append(FaceZone(
            int(z), lo, hi, ZONE_INTERIOR if inner else ZONE_WALL,
            _face_type(kf[idx], dim),
            c0_zone=int(zc0[0]) if len(zc0) == 1 else 0,
            c1_zone=int(zc1[0]) if len(zc1) == 1 else 0))
        at = hi + 1
    perm = np.concatenate(perm_parts) if perm_parts else np.zeros(0, np.int64)
    stored, kf, c0, c1 = stored[perm], kf[perm], c0[perm], c1[perm]
    face_zone_of = np.concatenate([np.full(len(p), z.id, np.int32)
                                   for p, z in zip(perm_parts, face_zone_table)]) if perm_parts else np.zeros(0, np.int32)
    if rotate_faces and dim == 3 and len(kf):
        stored = _cyclic(stored, kf, rng.integers(0, kf), np.ones(len(kf), np.int64))

    n_faces = len(kf)
    flat_nodes = stored[np.arange(stored.shape[1])[None, :] < kf[:, None]]
    offsets = np.zeros(n_faces + 1, np.int64)
    np.cumsum(kf, out=offsets[1:])

    # Sections.
    zone_ranges = [(z.min_id, z.max_id) for z in face_zone_table]
    default = "zones" if kind == "msh" else 1
    c1_cover = c1_cover or ("all" if kind == "msh" else "interior")
    inner_zones = [z for z in face_zone_table if z.zone_type == ZONE_INTERIOR]
    if c1_cover == "interior":
        ilo = min((z.min_id for z in inner_zones), default=1)
        ihi = max((z.max_id for z in inner_zones), default=0)
        c1_ranges = _ranges(default if c1_sections is None else c1_sections, n_faces,
                            [(z.min_id, z.max_id) for z in inner_zones], ilo, ihi)
    elif c1_cover == "all":
        c1_ranges = _ranges(default if c1_sections is None else c1_sections, n_faces, zone_ranges)
    else:
        raise ValueError("c1_cover must be 'interior' or 'all'")

    # Node zones.
    if node_zones is None:
        node_zones = [(DEFAULT_NODE_ZONE, n_points)] if n_points else []
    if sum(n for _, n in node_zones) != n_points:
        raise ValueError("node_zones must add up to the number of points")
    node_zone_table, at = [], 1
    for z, n in node_zones:
        node_zone_table.append(NodeZone(int(z), at, at + int(n) - 1))
        at += int(n)

    attrs = dict(mesh_attrs or {})
    if not with_dimension:
        attrs["dimension"] = None
    model = CffModel(
        kind=kind, dimension=dim, points=points3[:, :dim].copy(),
        node_zones=node_zone_table, element_types=f_codes, cell_zones=cell_zone_table,
        ctype_sections=ctype, face_zones=face_zone_table,
        face_nnodes=kf.astype(np.int16), face_nodes=_u32(flat_nodes + 1),
        face_c0=_u32(c0 + 1), face_c1=_u32(c1 + 1),
        node_sections=_ranges(default if node_sections is None else node_sections, n_faces, zone_ranges),
        c0_sections=_ranges(default if c0_sections is None else c0_sections, n_faces, zone_ranges),
        c1_sections=c1_ranges, settings=settings, mesh_attrs=attrs,
        storage="gzip1" if storage is None else storage, attr_form=attr_form,
        chunk_dim=chunk_dim)
    return WrittenMesh(
        path=None, kind=kind, dimension=dim, points=points3,
        cell_types=f_types.astype(np.int32), element_types=f_codes, cell_zones=f_zones,
        cell_order=cell_order, face_offsets=offsets, face_nodes=flat_nodes,
        face_c0=c0, face_c1=c1, face_zones=face_zone_of, model=model,
        _fixed=corners[cell_order], _poly=f_poly)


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


def write_skeleton(path, *, dimension: int = 3, node_count: int = 0, cell_count: int = 0,
                   face_count: int = 0, settings: bool = True, with_dimension: bool = True,
                   offsets: bool = True, mesh_group: bool = True, complete: bool = False,
                   kind: str | None = None, mesh_attrs: dict | None = None,
                   storage=None, attr_form: str = "array") -> CffModel:
    """Write the top-level groups and "/meshes/1" with its count attributes.

    ``complete=True`` also writes every group and dataset of a mesh without
    nodes, cells and faces (zone tables with nZones 0, nSections 0), which a
    full read accepts.  ``mesh_group=False`` writes "/meshes" without "1".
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
    if not mesh_group:
        with h5py.File(path, "r+") as f:
            del f["meshes/1"]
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
