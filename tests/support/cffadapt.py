"""Adapted meshes and non-conformal interfaces, written as the solver's case
(and mesh) files, for the tests of casgrid.

Builds on :mod:`cffwriter`: the result is an :class:`AdaptedMesh`, a
``WrittenMesh`` whose ``cells`` are every cell of the file (parents, children
and the cells that were never split, in file order) and whose ``model`` writes
the refinement trees or the interface group through ``model.extra_writers``.
Faces and sides are derived from the cells and, for interfaces, from the
coordinates; the side conventions are those of cffwriter.

Quick use::

    from tests.support.cffadapt import Refinement, stacked_blocks, write_interface_mesh
    from tests.support import meshes
    r = Refinement(*meshes.hex_block(3, 2, 1))
    kids = r.split(1)                     # cell 1 into 8 hexahedra
    truth = r.write(tmp_path / "adapted.cas.h5", children_first=True)

    blocks = stacked_blocks("hex", [(2, 2, 1), (3, 3, 1)])   # 2 x 2 under 3 x 3
    truth = write_interface_mesh(tmp_path / "nci.cas.h5", blocks)

    truth.face_tree = None                # the same file without its face tree
    truth.write(tmp_path / "bare.cas.h5")

Refinement
----------
``Refinement(points, cells)`` takes a conformal mesh as ``write_mesh`` does
(fixed shapes only).  ``split(i)`` splits cell ``i`` through the midpoints of
its edges, the centres of its quadrilateral faces and, for a hexahedron, its
centre: a hexahedron, wedge or tetrahedron into 8, a quadrilateral or
triangle into 4.  It returns the indices of the children, which come after
all cells made so far and may be split in turn.  ``build(kind, **options)``
or ``write(path, **options)`` then give the file:

- every cell stays in the file: the cells never split, then the parents (a
  contiguous id range, the cell tree "/meshes/1/cells/tree/1"), then the
  children that were not split;
- every face of a cell is a face of the file.  A face of a split cell is a
  parent in the face tree ("/meshes/1/faces/tree/1"), its kids the faces of
  the children that lie in it.  A kid that no cell on the far side has as a
  face of its own joins its child to the cell across the parent face (a
  hexahedron next to a split one lists its 5 other faces, the parent face
  and the 4 kids: 10 faces).  Parent faces take a contiguous id range.

Interfaces
----------
``interface_mesh(blocks, **options)`` takes blocks, each ``(points, cells)``
conformal on its own with nodes of its own, that meet face to face without
their faces matching (``stacked_blocks`` makes such stacks).  Boundary faces
of two blocks that lie in one plane (on one line in 2D), facing each other,
and overlap become interface parents, and each overlap (the intersection of
the two polygons, or of the two edges) an interface face joining the two
cells.  Its nodes are those of the first block where there is one, else of
the second, else new nodes at the crossings of edges.  Every pair of blocks
that meets gets one interface zone, whose row in "nciTopology" holds the
zone id, its first and last face id and, with ``n_data`` > 3, the ids of the
two parent face zones and then zeros; "pf0" lists the parent face on the c0
side of each interface face, "pf1" the one on the c1 side.

Options of ``build`` / ``write`` / ``interface_mesh``
-----------------------------------------------------
kind
    "cas" (default) or "msh"; ``write`` takes it from the path.
children_first
    Child faces (the kids that join a child to a coarser cell, the
    interface faces) take the lowest face ids, each with the coarser cell
    (the first block's cell for interfaces) as its c0 (c1 in a 2D mesh file,
    whose sides are stored exchanged).  Such a cell, listed in
    ``child_first_cells``, then has a child face as the first face the file
    gives it.  Default False: faces shuffled within their zones, sides at
    random.
seed, shuffle, rotate
    The random order of faces within zones, the random sides and the
    random first node of every 3D face, from ``numpy.random.default_rng``.
n_data
    Row length of "nciTopology" (at least 3; default 3).

Zones: one cell zone (2) for a refinement, one per block (2, 12, 22, ...)
for interfaces; one node zone (4).  Face zones of a refinement: 8 the kids
put first, 3 interior faces, 6 and 7 the parent faces with two cells and
with one, 5 boundary faces; of interfaces: 3, 13, 23, ... the interior faces
of each block, then for the k-th pair of blocks 100 + 10k the interface
faces and 101 + 10k, 102 + 10k the parents on either side, 5 the walls.

The truth: :class:`AdaptedMesh`
    Everything of ``WrittenMesh``, and ``cell_tree`` and ``face_tree``
    (:class:`Tree`, file ids) or ``interface`` (:class:`InterfaceTable`):
    edit or replace them (None leaves the group out) and write again.
    ``parents`` (cells split), ``child_faces`` (kids and interface faces,
    0-based), ``coarse_cells`` (cells the file gives more faces than their
    shape has) and ``child_first_cells`` (see ``children_first``).
    ``Tree.with_count`` and ``Tree.extended`` give trees with parents that
    have no kids; ``write_tree`` and ``write_interface`` write the groups
    into any mesh group (as extra writers of a cffwriter model).

The meshes the tests read
    ``ADAPTED`` (refinements by name, ``refined(name)`` builds one),
    ``INTERFACES`` (stacked blocks by name, with the options of their
    interface) and ``write_adapted(path, name)``, a mesh of hexahedra or
    quadrilaterals adapted twice over in one corner.
"""

from __future__ import annotations

from dataclasses import dataclass, replace

import numpy as np

from tests.support import meshes
from tests.support.cffwriter import (CCW_EDGES, ELEMENT_CODE, OUTWARD_FACES, VTK_HEXAHEDRON, VTK_QUAD,
                                     VTK_TETRA, VTK_TRIANGLE, VTK_WEDGE, CellZone, CffModel, CtypeSection,
                                     FaceZone, NodeZone, WrittenMesh, file_kind)

#: faces of each fixed shape
FACE_COUNT = {VTK_TRIANGLE: 3, VTK_QUAD: 4, VTK_TETRA: 4, VTK_HEXAHEDRON: 6, VTK_WEDGE: 5, 14: 5}

ZONE_INTERIOR, ZONE_WALL, ZONE_INTERFACE = 2, 3, 24

# --------------------------------------------------------------------------
# How each shape splits: a child corner is named by the parent corners it is
# the mean of (one corner, an edge, a face or the whole cell).

_REFERENCE = {
    VTK_HEXAHEDRON: [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0),
                     (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)],
    VTK_WEDGE: [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1)],
    VTK_TETRA: [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
    VTK_QUAD: [(0, 0), (1, 0), (1, 1), (0, 1)],
    VTK_TRIANGLE: [(0, 0), (1, 0), (0, 1)],
}


def _box_children(corners):
    """Children of a square or cube: the child at corner o spans from o to
    the centre; its corner j sits at (o + corner j) / 2."""
    corners = np.array(corners)
    out = []
    for o in corners:
        child = []
        for c in corners:
            p = (o + c) / 2
            fixed = p == np.round(p)
            child.append(tuple(k for k, q in enumerate(corners) if (q[fixed] == p[fixed]).all()))
        out.append(child)
    return out


# the four triangles of a triangle split at its edge midpoints, the last one
# the middle triangle (same turn as the parent)
_TRIANGLE_CHILDREN = [[(0,), (0, 1), (0, 2)], [(0, 1), (1,), (1, 2)],
                      [(0, 2), (1, 2), (2,)], [(0, 1), (1, 2), (0, 2)]]


def _wedge_children():
    def lift(key, level):   # level 0: bottom triangle, 2: top, 1: between
        return {0: key, 2: tuple(k + 3 for k in key), 1: key + tuple(k + 3 for k in key)}[level]
    return [[lift(k, lo) for k in tri] + [lift(k, lo + 1) for k in tri]
            for lo in (0, 1) for tri in _TRIANGLE_CHILDREN]


def _tet_children():
    # a tetrahedron at each corner, and the octahedron left in the middle
    # split into four around its diagonal from edge 0-2 to edge 1-3
    out = []
    for k in range(4):
        others = [j for j in range(4) if j != k]
        out.append([(k,)] + [tuple(sorted((k, j))) for j in others])
    ring = [(0, 1), (1, 2), (2, 3), (0, 3)]
    for a, b in zip(ring, ring[1:] + ring[:1]):
        out.append([(0, 2), (1, 3), a, b])
    return out


def reference_size(vtk_type, child):
    ref = np.array(_REFERENCE[vtk_type], float)
    p = np.array([ref[list(key)].mean(axis=0) for key in child])
    if vtk_type in CCW_EDGES:
        x, y = p[:, 0], p[:, 1]
        return 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)
    v = 0.0
    for f in OUTWARD_FACES[vtk_type]:
        q = p[list(f)]
        c = q.mean(axis=0)
        for a, b in zip(q, np.roll(q, -1, axis=0)):
            v += np.dot(c, np.cross(a, b)) / 6
    return v


def _oriented(vtk_type, children):
    """Children with positive size in the parent's corner order (a
    tetrahedron the wrong way round gets two corners exchanged)."""
    out = []
    for child in children:
        if reference_size(vtk_type, child) < 0:
            assert vtk_type == VTK_TETRA
            child = [child[0], child[2], child[1], child[3]]
        assert reference_size(vtk_type, child) > 0
        out.append(child)
    return out


CHILDREN = {
    VTK_HEXAHEDRON: _oriented(VTK_HEXAHEDRON, _box_children(_REFERENCE[VTK_HEXAHEDRON])),
    VTK_QUAD: _oriented(VTK_QUAD, _box_children(_REFERENCE[VTK_QUAD])),
    VTK_TRIANGLE: _oriented(VTK_TRIANGLE, _TRIANGLE_CHILDREN),
    VTK_WEDGE: _oriented(VTK_WEDGE, _wedge_children()),
    VTK_TETRA: _oriented(VTK_TETRA, _tet_children()),
}


def outward_faces(vtk_type, corners):
    """The faces of a fixed-shape cell as node tuples, each ordered out of
    the cell (3D: right-hand normal outwards; 2D: the cell on the left)."""
    table = CCW_EDGES.get(vtk_type) or OUTWARD_FACES[vtk_type]
    return [tuple(int(corners[i]) for i in f) for f in table]


# --------------------------------------------------------------------------
# The extra groups

@dataclass
class Tree:
    """A refinement tree as the file holds it (file ids, 1-based): every id
    from ``min_id`` to ``max_id`` is a parent, ``nkids`` its number of kids
    and ``kids`` the kids of one parent after the other."""
    min_id: int
    max_id: int
    nkids: np.ndarray
    kids: np.ndarray

    @classmethod
    def of(cls, parents: list[int], kids: list[list[int]]) -> "Tree":
        """From consecutive 1-based parent ids and the kids of each."""
        assert parents == list(range(parents[0], parents[0] + len(parents)))
        return cls(parents[0], parents[-1], np.array([len(k) for k in kids], np.int16),
                   np.array([k for ks in kids for k in ks], np.uint32))

    def kids_of(self, parent_id: int) -> list[int]:
        at = int(np.maximum(self.nkids, 0)[:parent_id - self.min_id].sum())
        return self.kids[at:at + max(0, int(self.nkids[parent_id - self.min_id]))].tolist()

    def with_count(self, parent_id: int, count: int) -> "Tree":
        """The tree with one parent's count set to ``count`` (0 or
        negative: no kids) and its kids taken out of the list."""
        assert count <= 0
        i = parent_id - self.min_id
        at = int(np.maximum(self.nkids, 0)[:i].sum())
        nkids = self.nkids.copy()
        gone = max(0, int(nkids[i]))
        nkids[i] = count
        return replace(self, nkids=nkids,
                       kids=np.concatenate([self.kids[:at], self.kids[at + gone:]]))

    def extended(self, before=(), after=()) -> "Tree":
        """The tree with more parents before and after its range, with the
        counts given (0 or negative) and so no kids."""
        assert all(c <= 0 for c in (*before, *after))
        return replace(self, min_id=self.min_id - len(before), max_id=self.max_id + len(after),
                       nkids=np.concatenate([np.array(before, np.int16), self.nkids,
                                             np.array(after, np.int16)]).astype(np.int16))


@dataclass
class InterfaceZone:
    id: int
    min_id: int                     # first interface face id
    max_id: int                     # last interface face id
    pf0: np.ndarray                 # parent face id on the c0 side, per face
    pf1: np.ndarray                 # parent face id on the c1 side
    parent_zones: tuple[int, int] = (0, 0)


@dataclass
class InterfaceTable:
    zones: list[InterfaceZone]
    n_data: int = 3

    def rows(self) -> np.ndarray:
        out = np.zeros((len(self.zones), self.n_data), np.uint64)
        for row, z in zip(out, self.zones):
            values = [z.id, z.min_id, z.max_id, *z.parent_zones][:self.n_data]
            row[:len(values)] = values
        return out


def _attr(model, obj, name, value):
    shape = () if model.attr_form == "scalar" else (1,)
    obj.attrs.create(name, np.full(shape, value, np.uint64))


def _dataset(group, name, data, dtype):
    # as the solver stores its datasets: one chunk, deflate level 1
    data = np.asarray(data, dtype)
    if data.size:
        return group.create_dataset(name, data=data, chunks=data.shape, compression="gzip",
                                    compression_opts=1)
    return group.create_dataset(name, data=data, chunks=(1,), maxshape=(None,))


def write_tree(mesh_group, model, where: str, tree: Tree) -> None:
    """Write ``tree`` as "/meshes/1/<where>/tree/1" (where: "cells" or "faces")."""
    g = mesh_group.require_group(where).create_group("tree").create_group("1")
    _attr(model, g, "minId", tree.min_id)
    _attr(model, g, "maxId", tree.max_id)
    _dataset(g, "nkids", tree.nkids, np.int16)
    _dataset(g, "kids", tree.kids, np.uint32)


def write_interface(mesh_group, model, table: InterfaceTable) -> None:
    """Write ``table`` as "/meshes/1/faces/interface"."""
    g = mesh_group.require_group("faces").create_group("interface")
    _attr(model, g, "nData", table.n_data)
    _attr(model, g, "nZones", len(table.zones))
    _dataset(g, "nciTopology", table.rows().reshape(-1), np.uint64)
    for z in table.zones:
        zg = g.create_group(str(z.id))
        _dataset(zg, "pf0", z.pf0, np.uint64)
        _dataset(zg, "pf1", z.pf1, np.uint64)


# --------------------------------------------------------------------------
# The truth

@dataclass
class AdaptedMesh(WrittenMesh):
    cell_tree: Tree | None = None
    face_tree: Tree | None = None
    interface: InterfaceTable | None = None
    parents: frozenset = frozenset()
    child_faces: frozenset = frozenset()
    coarse_cells: frozenset = frozenset()
    child_first_cells: frozenset = frozenset()

    def write_groups(self, mesh_group, model) -> None:
        """The extra writer of the model: the trees and the interface group
        as they are when the file is written."""
        if self.cell_tree is not None:
            write_tree(mesh_group, model, "cells", self.cell_tree)
        if self.face_tree is not None:
            write_tree(mesh_group, model, "faces", self.face_tree)
        if self.interface is not None:
            write_interface(mesh_group, model, self.interface)

    @property
    def leaves(self) -> list[int]:
        return [i for i in range(self.n_cells) if i not in self.parents]


# --------------------------------------------------------------------------
# Cells and faces to a model

@dataclass(eq=False)
class _Face:
    nodes: tuple            # ordered out of cells[0]
    cells: list             # one or two cells (file indices)
    lead: int | None = None  # the cell to be read first, if it matters
    index: int = -1         # 0-based file index, once placed


def _face_type(sizes, dim):
    if dim == 2:
        return 2
    lo, hi = min(sizes), max(sizes)
    return lo if lo == hi and lo in (3, 4) else (5 if lo == hi else 0)


def _assemble(points3, dim, kind, cells, cell_zone_ids, zones, *, seed, shuffle, rotate):
    """The model and truth of a file.  ``cells``: (vtk_type, corners) in file
    order; ``zones``: (zone_id, zone_type, [_Face]) in file order (empty
    zones are left out).  Sets every face's ``index``."""
    rng = np.random.default_rng(seed)
    zones = [(z, t, list(fs)) for z, t, fs in zones if fs]
    placed = []
    for _, _, faces in zones:
        if shuffle:
            faces[:] = [faces[i] for i in rng.permutation(len(faces))]
        placed += faces
    for j, f in enumerate(placed):
        f.index = j

    # Sides.  3D: the normal points into c0; 2D case file: c0 on the left;
    # 2D mesh file: c0 on the right, which the reader takes as its second
    # side, so a face's lead cell goes to c1 there.
    swapped = dim == 2 and kind == "msh"
    c0 = np.full(len(placed), -1, np.int64)
    c1 = np.full(len(placed), -1, np.int64)
    stored = []
    for j, f in enumerate(placed):
        if len(f.cells) == 1:
            first = f.cells[0]
        elif f.lead is not None:
            first = f.lead if not swapped else [c for c in f.cells if c != f.lead][0]
        else:
            first = f.cells[int(rng.integers(2))]
        out = f.nodes if first == f.cells[0] else f.nodes[::-1]
        c0[j] = first
        if len(f.cells) == 2:
            c1[j] = [c for c in f.cells if c != first][0]
        if dim == 3:
            nodes = list(out[::-1])
            if rotate:
                r = int(rng.integers(len(nodes)))
                nodes = nodes[r:] + nodes[:r]
        elif kind == "cas":
            nodes = list(out)
        else:
            nodes = list(out[::-1])
        stored.append(nodes)

    sizes = np.array([len(s) for s in stored], np.int64)
    offsets = np.zeros(len(stored) + 1, np.int64)
    np.cumsum(sizes, out=offsets[1:])
    flat = np.array([v for s in stored for v in s], np.int64)

    cell_zone_ids = np.asarray(cell_zone_ids, np.int32)
    types = np.array([t for t, _ in cells], np.int32)
    codes = np.array([ELEMENT_CODE[t] for t in types], np.int16)
    cell_zones, ctype = [], []
    starts = [0, *(np.flatnonzero(np.diff(cell_zone_ids)) + 1).tolist(), len(cells)]
    for lo, hi in zip(starts, starts[1:]):
        z = int(cell_zone_ids[lo])
        assert z not in [c.id for c in cell_zones], "a cell zone must be contiguous"
        mixed = len(set(codes[lo:hi].tolist())) > 1
        cell_zones.append(CellZone(z, lo + 1, hi, 0 if mixed else int(codes[lo])))
        ctype.append(CtypeSection(0, lo + 1, hi, codes[lo:hi].copy()) if mixed
                     else CtypeSection(int(codes[lo]), lo + 1, hi))

    face_zones, face_zone_of, at = [], [], 1
    for z, zt, faces in zones:
        lo, hi = at, at + len(faces) - 1
        def one(side):   # the cell zone of all cells on that side, else 0
            found = {int(cell_zone_ids[c]) for c in side[lo - 1:hi] if c >= 0}
            return found.pop() if len(found) == 1 else 0
        face_zones.append(FaceZone(z, lo, hi, zt, _face_type(sizes[lo - 1:hi], dim),
                                   c0_zone=one(c0), c1_zone=one(c1)))
        face_zone_of += [z] * len(faces)
        at = hi + 1
    ranges = [(z.min_id, z.max_id) for z in face_zones]
    n_faces = len(placed)
    two_sided = np.flatnonzero(c1 >= 0)
    if kind == "msh":
        node_sections = c0_sections = c1_sections = ranges
    else:
        node_sections = c0_sections = [(1, n_faces)] if n_faces else []
        c1_sections = [(1, int(two_sided[-1]) + 1)] if len(two_sided) else []

    n_points = len(points3)
    model = CffModel(
        kind=kind, dimension=dim, points=points3[:, :dim].copy(),
        node_zones=[NodeZone(4, 1, n_points)], element_types=codes, cell_zones=cell_zones,
        ctype_sections=ctype, face_zones=face_zones, face_nnodes=sizes.astype(np.int16),
        face_nodes=(flat + 1).astype(np.uint32), face_c0=(c0 + 1).astype(np.uint32),
        face_c1=(c1 + 1).astype(np.uint32), node_sections=node_sections,
        c0_sections=c0_sections, c1_sections=c1_sections)
    fixed = np.full((len(cells), 8), -1, np.int32)
    for i, (t, c) in enumerate(cells):
        fixed[i, :len(c)] = c
    counts = np.bincount(np.concatenate([c0[c0 >= 0], c1[c1 >= 0]]), minlength=len(cells))
    truth = AdaptedMesh(
        path=None, kind=kind, dimension=dim, points=points3, cell_types=types,
        element_types=codes, cell_zones=cell_zone_ids, cell_order=np.arange(len(cells)),
        face_offsets=offsets, face_nodes=flat, face_c0=c0, face_c1=c1,
        face_zones=np.array(face_zone_of, np.int32), model=model, _fixed=fixed,
        coarse_cells=frozenset(i for i, (t, _) in enumerate(cells)
                               if counts[i] > FACE_COUNT[t]))
    model.extra_writers.append(truth.write_groups)
    return truth


def _points3(points):
    p = np.asarray(points, float)
    if p.ndim != 2 or p.shape[1] not in (2, 3):
        raise ValueError("points must be of shape (N, 2) or (N, 3)")
    out = np.zeros((len(p), 3))
    out[:, :p.shape[1]] = p
    return out, p.shape[1]


def _fixed_cells(cells):
    out = []
    for t, c in cells:
        c = np.asarray(c)
        rows = c if c.ndim == 2 else c[None, :]
        for row in rows.tolist():
            if int(t) not in CHILDREN and int(t) != 14:
                raise ValueError(f"VTK type {t} is not a fixed shape this writer handles")
            out.append((int(t), [int(v) for v in row]))
    return out


def _write(build, path, options):
    truth = build(kind=options.pop("kind", None) or file_kind(path), **options)
    truth.write(path)
    return truth


# --------------------------------------------------------------------------
# Refinement

class Refinement:
    """A conformal mesh whose cells can be split; see the module docstring."""

    def __init__(self, points, cells):
        pts, self.dimension = _points3(points)
        self.points = [tuple(p) for p in pts.tolist()]
        self.cells = _fixed_cells(cells)
        self.kids: dict[int, list[int]] = {}
        self.parent: dict[int, int] = {}
        self._made: dict[frozenset, int] = {}
        self._key: dict[int, frozenset] = {}   # made node -> the nodes it is the mean of

    def _node(self, key: frozenset) -> int:
        if len(key) == 1:
            return next(iter(key))
        if key not in self._made:
            self._made[key] = len(self.points)
            self._key[len(self.points)] = key
            self.points.append(tuple(np.mean([self.points[v] for v in key], axis=0)))
        return self._made[key]

    def split(self, i: int) -> list[int]:
        """Split cell ``i``; returns the indices of its children."""
        t, c = self.cells[i]
        if i in self.kids:
            raise ValueError(f"cell {i} is split already")
        if t not in CHILDREN:
            raise ValueError(f"cells of VTK type {t} are not split here")
        kids = []
        for child in CHILDREN[t]:
            kids.append(len(self.cells))
            self.cells.append((t, [self._node(frozenset(c[k] for k in key)) for key in child]))
            self.parent[kids[-1]] = i
        self.kids[i] = kids
        return kids

    def _ancestors(self, i: int) -> set:
        out = set()
        while i in self.parent:
            i = self.parent[i]
            out.add(i)
        return out

    def _on(self, v: int, face: set) -> bool:
        return v in face or (v in self._key and self._key[v] <= face)

    def build(self, kind: str = "cas", *, children_first: bool = False, seed: int | None = 0,
              shuffle: bool = True, rotate: bool = True) -> AdaptedMesh:
        """The model and truth of the file, not written; see the module
        docstring for the options."""
        n = len(self.cells)
        split = sorted(self.kids)
        order = ([i for i in range(n) if i not in self.kids and i not in self.parent] + split +
                 [i for i in range(n) if i not in self.kids and i in self.parent])
        file_of = {cell: pos for pos, cell in enumerate(order)}

        halves: dict[frozenset, list] = {}
        for i, (t, c) in enumerate(self.cells):
            for f in outward_faces(t, c):
                halves.setdefault(frozenset(f), []).append((i, f))
        if any(len(h) > 2 for h in halves.values()):
            raise ValueError("a face is shared by more than two cells")
        # The kids of a split cell's face: its children's faces lying in it.
        kids_of: dict[frozenset, set] = {}
        for p in split:
            for f in outward_faces(*self.cells[p]):
                on_f = set(f)
                for k in self.kids[p]:
                    for g in outward_faces(*self.cells[k]):
                        if all(self._on(v, on_f) for v in g):
                            kids_of.setdefault(frozenset(f), set()).add(frozenset(g))
        parent_of = {}
        for f, gs in kids_of.items():
            for g in gs:
                assert parent_of.get(g, f) == f, "a face with two parents"
                parent_of[g] = f

        def depth(key):
            return 0 if key not in parent_of else 1 + depth(parent_of[key])

        faces: dict[frozenset, _Face] = {}
        hanging = set()
        for key in sorted(halves, key=depth):
            h = halves[key]
            face = _Face(h[0][1], [file_of[h[0][0]]])
            if len(h) == 2:
                face.cells.append(file_of[h[1][0]])
            elif key in parent_of:
                # one cell has it: across the parent face lies the cell that
                # is no ancestor of it
                mine = self._ancestors(h[0][0]) | {h[0][0]}
                other = [c for c in faces[parent_of[key]].cells if order[c] not in mine]
                if other:
                    face.cells.append(other[0])
                    face.lead = other[0] if children_first else None
                    hanging.add(key)
            faces[key] = face

        first = [faces[k] for k in faces if k in hanging and k not in kids_of] \
            if children_first else []
        taken = {id(f) for f in first}
        rest = [f for f in faces.values() if id(f) not in taken]
        two = lambda f: len(f.cells) == 2
        split_face = {id(faces[k]) for k in kids_of}
        zones = [(8, ZONE_INTERIOR, first),
                 (3, ZONE_INTERIOR, [f for f in rest if two(f) and id(f) not in split_face]),
                 (6, ZONE_INTERIOR, [f for f in rest if two(f) and id(f) in split_face]),
                 (7, ZONE_WALL, [f for f in rest if not two(f) and id(f) in split_face]),
                 (5, ZONE_WALL, [f for f in rest if not two(f) and id(f) not in split_face])]
        pts, _ = _points3(np.array(self.points)[:, :self.dimension])
        truth = _assemble(pts, self.dimension, kind, [self.cells[i] for i in order],
                          [2] * n, zones, seed=seed, shuffle=shuffle, rotate=rotate)

        if split:
            parents = [file_of[p] + 1 for p in split]
            truth.cell_tree = Tree.of(parents, [[file_of[k] + 1 for k in self.kids[p]]
                                                for p in split])
            by_id = sorted(kids_of, key=lambda k: faces[k].index)
            truth.face_tree = Tree.of([faces[k].index + 1 for k in by_id],
                                      [sorted(faces[g].index + 1 for g in kids_of[k])
                                       for k in by_id])
        truth.parents = frozenset(file_of[p] for p in split)
        truth.child_faces = frozenset(faces[g].index for g in parent_of)
        truth.child_first_cells = frozenset(f.lead for f in first)
        return truth

    def write(self, path, **options) -> AdaptedMesh:
        """``build`` with the kind taken from the path, and write the file."""
        return _write(self.build, path, options)


# --------------------------------------------------------------------------
# Non-conformal interfaces

def _newell(p):
    return np.cross(p, np.roll(p, -1, axis=0)).sum(axis=0)


def _clip(subject, clip, eps):
    """The part of convex polygon ``subject`` inside convex polygon ``clip``
    (both counter-clockwise, 2D)."""
    out = list(subject)
    for a, b in zip(clip, clip[1:] + clip[:1]):
        inp, out = out, []
        side = lambda p: (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])
        for p, q in zip(inp[-1:] + inp[:-1], inp):
            sp, sq = side(p), side(q)
            if sq >= -eps:
                if sp < -eps:
                    t = sp / (sp - sq)
                    out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
                out.append(q)
            elif sp >= -eps:
                t = sp / (sp - sq)
                out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
        if not out:
            break
    return out


def _overlap(points, a, b, dim, tol):
    """The overlap of face ``a`` with face ``b`` of another block, as points
    in the order of ``a`` (ordered out of a's cell), or None."""
    pa, pb = points[list(a)], points[list(b)]
    if dim == 2:
        p0, d = pa[0], pa[1] - pa[0]
        e = pb[1] - pb[0]
        cross = lambda u, v: u[0] * v[1] - u[1] * v[0]
        length = np.dot(d, d)
        if abs(cross(d, e)) > tol * length or np.dot(d, e) >= 0:
            return None
        if abs(cross(d, pb[0] - p0)) > tol * length:
            return None
        t = sorted(np.dot(q - p0, d) / length for q in pb)
        lo, hi = max(0.0, t[0]), min(1.0, t[1])
        if hi - lo <= tol:
            return None
        return [p0 + lo * d, p0 + hi * d]
    na, nb = _newell(pa), _newell(pb)
    n = na / np.linalg.norm(na)
    if np.dot(n, nb / np.linalg.norm(nb)) > -1 + 1e-9:
        return None
    size = np.sqrt(np.linalg.norm(na))
    if np.abs((pb - pa[0]) @ n).max() > tol * size:
        return None
    u = pa[1] - pa[0]
    u = u - np.dot(u, n) * n
    u /= np.linalg.norm(u)
    v = np.cross(n, u)
    flat = lambda p: [(float(np.dot(q - pa[0], u)), float(np.dot(q - pa[0], v))) for q in p]
    piece = _clip(flat(pa), flat(pb[::-1]), tol * size * size)
    if len(piece) < 3:
        return None
    x, y = np.array(piece).T
    if 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y) <= tol * np.linalg.norm(na):
        return None
    return [pa[0] + s * u + t * v for s, t in piece]


def interface_mesh(blocks, *, kind: str = "cas", children_first: bool = False, n_data: int = 3,
                   seed: int | None = 0, shuffle: bool = True, rotate: bool = True,
                   tol: float = 1e-9) -> AdaptedMesh:
    """Blocks that meet at non-conformal interfaces; see the module docstring."""
    if n_data < 3:
        raise ValueError("a row of nciTopology has at least 3 values")
    all_points, cells, block_of, dim = [], [], [], None
    for b, (p, cs) in enumerate(blocks):
        p3, d = _points3(p)
        if dim not in (None, d):
            raise ValueError("all blocks need the same dimension")
        dim = d
        off = sum(len(q) for q in all_points)
        for t, c in _fixed_cells(cs):
            cells.append((t, [v + off for v in c]))
            block_of.append(b)
        all_points.append(p3)
    points = np.vstack(all_points)
    new_points = []

    halves: dict[frozenset, list] = {}
    for i, (t, c) in enumerate(cells):
        for f in outward_faces(t, c):
            halves.setdefault(frozenset(f), []).append((i, f))
    if any(len(h) > 2 for h in halves.values()):
        raise ValueError("a face is shared by more than two cells")
    interior = {b: [] for b in range(len(blocks))}
    boundary = []
    for h in halves.values():
        if len(h) == 2:
            interior[block_of[h[0][0]]].append(_Face(h[0][1], [h[0][0], h[1][0]]))
        else:
            boundary.append(_Face(h[0][1], [h[0][0]]))

    def node_at(q, a, b):
        # a node of the first block's face, else of the second's, else new
        scale = tol * (1 + np.abs(q).max())
        for v in (*a, *b):
            if np.abs(points[v] - q).max() <= scale:
                return v
        for j, p in enumerate(new_points):
            if np.abs(p - q).max() <= scale:
                return len(points) + j
        new_points.append(q)
        return len(points) + len(new_points) - 1

    pairs: dict[tuple, list] = {}
    parent_pair: dict[int, tuple] = {}
    lo_hi = [(points[list(f.nodes)].min(axis=0), points[list(f.nodes)].max(axis=0))
             for f in boundary]
    for i, fa in enumerate(boundary):
        for j, fb in enumerate(boundary):
            ba, bb = block_of[fa.cells[0]], block_of[fb.cells[0]]
            if ba >= bb:
                continue
            if ((lo_hi[i][0] > lo_hi[j][1] + tol) | (lo_hi[j][0] > lo_hi[i][1] + tol)).any():
                continue
            piece = _overlap(points, fa.nodes, fb.nodes, dim, tol)
            if piece is None:
                continue
            nodes = []
            for q in piece:
                v = node_at(np.asarray(q), fa.nodes, fb.nodes)
                if v not in nodes:
                    nodes.append(v)
            if len(nodes) < dim:
                continue
            for f in (fa, fb):
                if parent_pair.setdefault(id(f), (ba, bb)) != (ba, bb):
                    raise ValueError("a face meets two other blocks")
            child = _Face(tuple(nodes), [fa.cells[0], fb.cells[0]],
                          lead=fa.cells[0] if children_first else None)
            pairs.setdefault((ba, bb), []).append((child, fa, fb))

    zones_first, zones_last, parent_zones = [], [], []
    table = []
    for k, pair in enumerate(sorted(pairs)):
        items = pairs[pair]
        zid = 100 + 10 * k
        kids = [c for c, _, _ in items]
        (zones_first if children_first else zones_last).append((zid, ZONE_INTERIOR, kids))
        for side, zone in ((1, zid + 1), (2, zid + 2)):
            seen = {}
            for item in items:
                seen.setdefault(id(item[side]), item[side])
            parent_zones.append((zone, ZONE_INTERFACE, list(seen.values())))
        table.append((zid, items))
    walls = [f for f in boundary if id(f) not in parent_pair]
    zones = (zones_first + [(3 + 10 * b, ZONE_INTERIOR, interior[b]) for b in interior] +
             zones_last + parent_zones + [(5, ZONE_WALL, walls)])
    if new_points:
        points = np.vstack([points, np.array(new_points)])
    truth = _assemble(points, dim, kind, cells, [2 + 10 * b for b in block_of], zones,
                      seed=seed, shuffle=shuffle, rotate=rotate)

    izones = []
    for zid, items in table:
        items = sorted(items, key=lambda it: it[0].index)
        pf0, pf1 = [], []
        for child, fa, fb in items:
            a_first = truth.face_c0[child.index] == fa.cells[0]
            pf0.append((fa if a_first else fb).index + 1)
            pf1.append((fb if a_first else fa).index + 1)
        ids = [c.index + 1 for c, _, _ in items]
        assert ids == list(range(ids[0], ids[-1] + 1))
        izones.append(InterfaceZone(zid, ids[0], ids[-1], np.array(pf0, np.uint64),
                                    np.array(pf1, np.uint64), (zid + 1, zid + 2)))
    truth.interface = InterfaceTable(izones, n_data)
    truth.child_faces = frozenset(c.index for _, items in table for c, _, _ in items)
    truth.child_first_cells = frozenset(
        c.lead for zones_ in zones_first for c in zones_[2])
    return truth


def write_interface_mesh(path, blocks, **options) -> AdaptedMesh:
    """``interface_mesh`` with the kind taken from the path, and write the file."""
    return _write(lambda **kw: interface_mesh(blocks, **kw), path, options)


def stacked_blocks(shape: str, grids, *, size=(1.0, 1.0), heights=None, warp=None):
    """Blocks stacked along the last axis over the same base, each with its
    own subdivision and nodes: ``shape`` "hex" or "wedge" with grids
    (nx, ny, nz) over size[0] x size[1], or "quad" with grids (nx, ny) over
    a width size[0].  ``heights`` gives each block's height (default 1).
    Wedge blocks split their squares along one diagonal in even blocks and
    along the other in odd ones.  ``warp`` gives each block an amplitude
    (as a fraction of the base) by which its nodes move within the planes
    of constant height, the base's outline kept: the grid lines of the
    blocks then cross at angles, and the faces stay plane."""
    heights = heights or [1.0] * len(grids)
    warp = warp or [0.0] * len(grids)
    blocks, base = [], 0.0
    for b, (grid, h, a) in enumerate(zip(grids, heights, warp)):
        if shape == "quad":
            nx, ny = grid
            p, c = meshes.quad_grid(nx, ny, spacing=(size[0] / nx, h / ny))
            p = p + [0.0, base]
            p[:, 0] += a * size[0] * np.sin(np.pi * p[:, 0] / size[0])
        else:
            nx, ny, nz = grid
            p, c = meshes.hex_block(nx, ny, nz, spacing=(size[0] / nx, size[1] / ny, h / nz),
                                    origin=(0, 0, base))
            if shape == "wedge":
                halves = [[0, 1, 2, 4, 5, 6], [0, 2, 3, 4, 6, 7]] if b % 2 == 0 else \
                    [[0, 1, 3, 4, 5, 7], [1, 2, 3, 5, 6, 7]]
                c = [(VTK_WEDGE, [corners[k] for k in half]) for _, corners in c
                     for half in halves]
            elif shape != "hex":
                raise ValueError("shape must be 'hex', 'wedge' or 'quad'")
            s = np.sin(np.pi * p[:, 0] / size[0]) * np.sin(np.pi * p[:, 1] / size[1])
            p[:, 0] += a * size[0] * s
            p[:, 1] += a * size[1] * s
        blocks.append((p, c))
        base += h
    return blocks


# --------------------------------------------------------------------------
# The adapted meshes and interfaces the tests read

# name -> (points and cells for a jitter, cells to split, split their children too)
ADAPTED = {
    "hexahedra": (lambda j: meshes.hex_block(3, 2, 2, jitter=j, seed=1), [0, 1, 4], False),
    "hexahedra-two-levels": (lambda j: meshes.hex_block(2, 1, 1, jitter=j, seed=2), [0], True),
    "wedges": (lambda j: meshes.wedge_block(2, 1, 2, jitter=j, seed=3), [0, 5], False),
    "tetrahedra": (lambda j: meshes.tet_block(1, 1, 1, jitter=j, seed=4), [0, 2], False),
    # a hexahedron beside pyramids and a hexahedron, a wedge above tetrahedra
    "hybrid": (lambda j: meshes.hybrid_mesh(1, jitter=j, seed=5), [0, 17], False),
    "quadrilaterals": (lambda j: meshes.quad_grid(3, 3, jitter=j, seed=6), [4, 0], False),
    "quadrilaterals-two-levels": (lambda j: meshes.quad_grid(2, 2, jitter=j, seed=7), [0], True),
    "triangles": (lambda j: meshes.tri_grid(2, 2, jitter=j, seed=8), [3], False),
}


def refined(name, jitter=0.1, shear=None):
    """The mesh ``name`` of ADAPTED as a Refinement with its cells split
    (its points first mapped by the matrix ``shear``)."""
    make, split, again = ADAPTED[name]
    points, cells = make(jitter)
    r = Refinement(points if shear is None else points @ shear.T, cells)
    for i in split:
        kids = r.split(i)
        if again:
            for k in kids:
                r.split(k)
    return r


# name -> (blocks, options)
INTERFACES = {
    "hexahedra": (lambda: stacked_blocks("hex", [(2, 2, 1), (3, 3, 1)], warp=[0.1, 0.05]), {}),
    # two interface zones, rows of 5 values
    "hexahedra-three-blocks": (lambda: stacked_blocks(
        "hex", [(2, 2, 1), (3, 3, 1), (2, 3, 2)], heights=[1, 0.5, 1], warp=[0, 0.1, 0.05]),
        {"n_data": 5}),
    # interface faces of 3 to 5 nodes
    "wedges": (lambda: stacked_blocks("wedge", [(2, 2, 1), (3, 3, 1)], warp=[0.05, 0]),
               {"n_data": 4}),
    "quadrilaterals": (lambda: stacked_blocks("quad", [(2, 1), (3, 2)], warp=[0, 0.1]), {}),
}


def write_adapted(path, name):
    """A mesh of hexahedra or quadrilaterals adapted twice over in one corner
    and once elsewhere."""
    points, cells = meshes.hex_block(3, 2, 2) if name == "hexahedra" else meshes.quad_grid(3, 3)
    r = Refinement(points, cells)
    for kid in r.split(0)[:1]:
        r.split(kid)
    r.split(4)
    return r.write(path)
