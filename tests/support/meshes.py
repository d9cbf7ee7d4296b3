"""Small conforming meshes for the tests, in PyVista's corner order.

Every generator returns ``(points, cells)``: points of shape (N, 3) (or
(N, 2) for the 2D ones) and cells as ``cffwriter.write_mesh`` takes them, a
list of ``(vtk_type, corners)`` or ``(42, [faces...])`` with faces ordered so
that their right-hand normals point out of the cell.  All cells have positive
volumes (positive areas, counter-clockwise in the x-y plane, in 2D).

``jitter`` moves every node by up to that fraction of the spacing (seeded),
so that nothing can rely on axis-aligned geometry; keep it below 0.2.
``blocks=True`` on the structured generators returns ``[(vtk_type, array)]``
blocks, which the writer handles without a Python loop (for benchmarks).
``write_refinement_chain`` writes a case whose cell tree is one deep chain.
"""

from __future__ import annotations

import itertools

import numpy as np

from tests.support.cffwriter import OUTWARD_FACES, VTK_HEXAHEDRON, VTK_POLYHEDRON, VTK_PYRAMID
from tests.support.cffwriter import to_pyvista  # noqa: F401  (the tests take it from here too)
from tests.support.cffwriter import VTK_QUAD, VTK_TETRA, VTK_TRIANGLE, VTK_WEDGE

# Unit cube corners in VTK hexahedron order.
CUBE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0],
                 [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
_CORNER_OF_BITS = {tuple(int(v) for v in c): i for i, c in enumerate(CUBE)}


def _positive(tet, coords=CUBE):
    """Corner order of a tetrahedron of the cube with a positive volume."""
    a, b, c, d = (coords[i] for i in tet)
    if np.dot(np.cross(b - a, c - a), d - a) < 0:
        tet = (tet[0], tet[2], tet[1], tet[3])
    return tuple(tet)


def _kuhn_tets():
    """Six tetrahedra along the paths from corner (0,0,0) to (1,1,1); the
    same split in every cube is conforming."""
    out = []
    for axes in itertools.permutations(range(3)):
        p = [0, 0, 0]
        path = [_CORNER_OF_BITS[tuple(p)]]
        for ax in axes:
            p[ax] = 1
            path.append(_CORNER_OF_BITS[tuple(p)])
        out.append(_positive(path))
    return np.array(out)


def _five_tets(central):
    """Five tetrahedra: one on the four corners ``central`` and one at each
    other corner.  Neighbouring cubes must use the other set of corners."""
    out = [_positive(tuple(central))]
    for corner in sorted(set(range(8)) - set(central)):
        near = [i for i in range(8) if np.abs(CUBE[i] - CUBE[corner]).sum() == 1]
        out.append(_positive((corner, *near)))
    return np.array(out)


KUHN_TETS = _kuhn_tets()
FIVE_TETS_EVEN = _five_tets((1, 3, 4, 6))
FIVE_TETS_ODD = _five_tets((0, 2, 5, 7))
# Two wedges per cube, split along the diagonal from corner 0 to corner 2
# (the same diagonal the Kuhn split uses on the z faces); the base triangle
# of a VTK wedge turns counter-clockwise seen from its top.
CUBE_WEDGES = np.array([[0, 1, 2, 4, 5, 6], [0, 2, 3, 4, 6, 7]])


def _grid_points(nx, ny, nz, spacing, origin, jitter, seed):
    x = np.arange(nx + 1) * spacing[0]
    y = np.arange(ny + 1) * spacing[1]
    z = np.arange(nz + 1) * spacing[2]
    zz, yy, xx = np.meshgrid(z, y, x, indexing="ij")
    pts = np.stack([xx.ravel(), yy.ravel(), zz.ravel()], axis=1) + np.asarray(origin, float)
    if jitter:
        rng = np.random.default_rng(seed)
        pts += rng.uniform(-jitter, jitter, pts.shape) * np.asarray(spacing, float)
    return pts


def _cube_corners(nx, ny, nz):
    """(nx*ny*nz, 8) node ids of every cube in VTK hexahedron order, and the
    (i, j, k) of each cube."""
    i, j, k = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing="ij")
    i, j, k = (a.transpose(2, 1, 0).ravel() for a in (i, j, k))
    node = lambda a, b, c: a + (nx + 1) * (b + (ny + 1) * c)
    corners = np.stack([node(i + dx, j + dy, k + dz) for dx, dy, dz in CUBE.astype(int)], axis=1)
    return corners, np.stack([i, j, k], axis=1)


def _spacing(spacing):
    return (spacing,) * 3 if np.isscalar(spacing) else tuple(spacing)


def _as_list(vtk_type, conn, blocks):
    conn = np.asarray(conn, np.int64)
    if blocks:
        return [(vtk_type, conn)]
    return [(vtk_type, row) for row in conn.tolist()]


def hex_block(nx, ny, nz, *, spacing=1.0, origin=(0, 0, 0), jitter=0.0, seed=0, blocks=False):
    """nx * ny * nz hexahedra."""
    sp = _spacing(spacing)
    pts = _grid_points(nx, ny, nz, sp, origin, jitter, seed)
    corners, _ = _cube_corners(nx, ny, nz)
    return pts, _as_list(VTK_HEXAHEDRON, corners, blocks)


def tet_block(nx, ny, nz, *, split=6, spacing=1.0, origin=(0, 0, 0), jitter=0.0, seed=0,
              blocks=False):
    """Every cube of a block split into 6 (the same in every cube) or 5
    (alternating with the parity of the cube) tetrahedra."""
    sp = _spacing(spacing)
    pts = _grid_points(nx, ny, nz, sp, origin, jitter, seed)
    corners, ijk = _cube_corners(nx, ny, nz)
    if split == 6:
        conn = corners[:, KUHN_TETS].reshape(-1, 4)
    elif split == 5:
        even = (ijk.sum(axis=1) % 2 == 0)[:, None, None]
        conn = np.where(even, corners[:, FIVE_TETS_EVEN], corners[:, FIVE_TETS_ODD]).reshape(-1, 4)
    else:
        raise ValueError("split must be 5 or 6")
    return pts, _as_list(VTK_TETRA, conn, blocks)


def wedge_block(nx, ny, nz, *, spacing=1.0, origin=(0, 0, 0), jitter=0.0, seed=0, blocks=False):
    """Every cube split into two wedges (prisms along z)."""
    sp = _spacing(spacing)
    pts = _grid_points(nx, ny, nz, sp, origin, jitter, seed)
    corners, _ = _cube_corners(nx, ny, nz)
    return pts, _as_list(VTK_WEDGE, corners[:, CUBE_WEDGES].reshape(-1, 6), blocks)


def pyramid_block(nx, ny, nz, *, spacing=1.0, origin=(0, 0, 0), jitter=0.0, seed=0, blocks=False):
    """Every cube split into six pyramids around a node at its centre; the
    bases are the cube's faces."""
    sp = _spacing(spacing)
    pts = _grid_points(nx, ny, nz, sp, origin, jitter, seed)
    corners, _ = _cube_corners(nx, ny, nz)
    centres = pts[corners].mean(axis=1)
    centre_ids = len(pts) + np.arange(len(corners))
    pts = np.vstack([pts, centres])
    # A pyramid's base turns counter-clockwise seen from its apex: the
    # cube's outward face read backwards.
    bases = np.array([f[::-1] for f in OUTWARD_FACES[VTK_HEXAHEDRON]])
    conn = np.concatenate([corners[:, bases], np.repeat(centre_ids[:, None, None], 6, axis=1)], axis=2)
    return pts, _as_list(VTK_PYRAMID, conn.reshape(-1, 5), blocks)


def _transition_cube(c, centre, split_faces):
    """Cells filling one cube around its centre node: a pyramid on every
    face, except faces listed in ``split_faces`` (face index of
    OUTWARD_FACES[hex] -> the two corners of the diagonal, as cube corner
    numbers), which get two tetrahedra each."""
    cells = []
    for fi, face in enumerate(OUTWARD_FACES[VTK_HEXAHEDRON]):
        if fi in split_faces:
            p, q = split_faces[fi]
            i = face.index(p)
            a, b, cc, d = (face[(i + s) % 4] for s in range(4))
            assert cc == q, "the diagonal must join opposite corners"
            for tri in ((a, b, cc), (a, cc, d)):
                # outward triangle read backwards, apex at the centre
                cells.append((VTK_TETRA, [c[tri[0]], c[tri[2]], c[tri[1]], centre]))
        else:
            cells.append((VTK_PYRAMID, [c[n] for n in face[::-1]] + [centre]))
    return cells


def hybrid_mesh(ny=1, *, jitter=0.0, seed=0):
    """Hexahedra, wedges, pyramids and tetrahedra that share faces.

    A block of 3 x ny x 2 cubes; in the lower layer a hexahedron, a cube of
    pyramids and tetrahedra around its centre, a cube of six tetrahedra; in
    the upper layer a hexahedron and two cubes of two wedges each.  Quads
    are shared hex-hex, hex-pyramid and hex-wedge, triangles tet-tet,
    tet-pyramid and tet-wedge.
    """
    nx, nz = 3, 2
    pts = _grid_points(nx, ny, nz, (1.0, 1.0, 1.0), (0, 0, 0), jitter, seed)
    corners, ijk = _cube_corners(nx, ny, nz)
    cells = []
    extra = []
    for c, (i, j, k) in zip(corners.tolist(), ijk.tolist()):
        if i == 0:
            cells.append((VTK_HEXAHEDRON, c))
        elif k == 1:
            cells.extend((VTK_WEDGE, [c[n] for n in w]) for w in CUBE_WEDGES)
        elif i == 2:
            cells.extend((VTK_TETRA, [c[n] for n in t]) for t in KUHN_TETS)
        else:
            centre = len(pts) + len(extra)
            extra.append(pts[c].mean(axis=0))
            # face 3 (x = 1) meets the six-tet cube, diagonal corners 1-6;
            # face 1 (z = 1) meets the wedges, diagonal corners 4-6.
            cells.extend(_transition_cube(c, centre, {3: (1, 6), 1: (4, 6)}))
    return np.vstack([pts, np.array(extra).reshape(-1, 3)]), cells


def hybrid_block(nx, ny, nz, *, jitter=0.0, seed=0):
    """A block of nx * ny * nz cubes of every 3D shape, as blocks
    ``[(vtk_type, array)]``, for meshes of any size.

    The same arrangement as :func:`hybrid_mesh` on a larger scale (nx >= 3,
    nz >= 2): below height nz // 2, hexahedra for x < nx // 3, then one
    layer of cubes of pyramids and tetrahedra around their centre nodes,
    then cubes of six tetrahedra; above, hexahedra and cubes of two wedges.
    """
    if nx < 3 or nz < 2:
        raise ValueError("a hybrid block needs nx >= 3 and nz >= 2")
    a, b = nx // 3, nz // 2
    pts = _grid_points(nx, ny, nz, (1.0, 1.0, 1.0), (0, 0, 0), jitter, seed)
    corners, ijk = _cube_corners(nx, ny, nz)
    i, k = ijk[:, 0], ijk[:, 2]
    lower = k < b
    out = []

    def add(vtk_type, conn):
        if len(conn):
            out.append((vtk_type, np.ascontiguousarray(conn).reshape(-1, conn.shape[-1])))

    add(VTK_HEXAHEDRON, corners[lower & (i < a)])
    # The transition layer: a pyramid on every face, except the face towards
    # the tetrahedra (and, in its top cubes, the face under the wedges),
    # split in two tetrahedra.  Cell templates on a cube numbered 0-7 with
    # its centre 8 are gathered from the corners and the centre of each cube.
    trans = np.nonzero(lower & (i == a))[0]
    centre_ids = len(pts) + np.arange(len(trans))
    pts = np.vstack([pts, pts[corners[trans]].mean(axis=1)])
    ext = np.column_stack([corners[trans], centre_ids])
    top = k[trans] == b - 1
    for where, split in ((~top, {3: (1, 6)}), (top, {3: (1, 6), 1: (4, 6)})):
        cells = _transition_cube(list(range(8)), 8, split)
        for vtk_type in (VTK_PYRAMID, VTK_TETRA):
            template = np.array([c for t, c in cells if t == vtk_type])
            add(vtk_type, ext[where][:, template])
    add(VTK_TETRA, corners[lower & (i > a)][:, KUHN_TETS])
    add(VTK_HEXAHEDRON, corners[~lower & (i < a)])
    add(VTK_WEDGE, corners[~lower & (i >= a)][:, CUBE_WEDGES])
    return pts, out


def as_polyhedra(cells, which=None):
    """Write 3D fixed-shape cells as polyhedra made of their faces.
    ``which`` (a boolean mask or indices) selects the cells; default all."""
    out = list(cells)
    idx = range(len(out)) if which is None else (
        np.nonzero(which)[0] if np.asarray(which).dtype == bool else which)
    for i in idx:
        t, c = out[i]
        out[i] = (VTK_POLYHEDRON, [[c[n] for n in f] for f in OUTWARD_FACES[t]])
    return out


def polyhedral_hex_block(nx, ny, nz, *, blocks=False, **kw):
    """A block of hexahedra written as polyhedra (``blocks=True``: one block
    of polyhedra, an array of shape (M, 6, 4))."""
    pts, cells = hex_block(nx, ny, nz, blocks=blocks, **kw)
    if blocks:
        faces = np.array(OUTWARD_FACES[VTK_HEXAHEDRON])
        return pts, [(VTK_POLYHEDRON, cells[0][1][:, faces])]
    return pts, as_polyhedra(cells)


def extrude_polygons(points2d, polygons, nz=1, height=1.0):
    """Prisms over counter-clockwise polygons, nz layers high, as polyhedra."""
    points2d = np.asarray(points2d, float)
    n = len(points2d)
    pts = np.vstack([np.column_stack([points2d, np.full(n, l * height)]) for l in range(nz + 1)])
    cells = []
    for l in range(nz):
        lo, hi = l * n, (l + 1) * n
        for poly in polygons:
            faces = [[lo + p for p in poly[::-1]], [hi + p for p in poly]]
            for a, b in zip(poly, poly[1:] + poly[:1]):
                faces.append([lo + a, lo + b, hi + b, hi + a])
            cells.append((VTK_POLYHEDRON, faces))
    return pts, cells


def hex_prism_block(nx, ny, nz=1, *, radius=1.0, height=1.0):
    """A honeycomb of nx * ny hexagonal prisms, nz layers high: faces with
    4 and 6 nodes."""
    verts: dict[tuple, int] = {}
    coords, polygons = [], []
    w = np.sqrt(3.0) * radius
    for j in range(ny):
        for i in range(nx):
            cx, cy = w * (i + 0.5 * (j % 2)), 1.5 * radius * j
            poly = []
            for a in range(6):
                ang = np.radians(30 + 60 * a)
                p = (cx + radius * np.cos(ang), cy + radius * np.sin(ang))
                key = (round(p[0], 9), round(p[1], 9))
                if key not in verts:
                    verts[key] = len(coords)
                    coords.append(p)
                poly.append(verts[key])
            polygons.append(poly)
    return extrude_polygons(coords, polygons, nz, height)


def polygon_prisms(nz=1, *, height=1.0):
    """Prisms over a ring of triangles, quadrilaterals and a pentagon around
    a hexagon: polyhedra with faces of 3, 4, 5 and 6 nodes."""
    ang = np.radians(60 * np.arange(6))
    inner = np.column_stack([np.cos(ang), np.sin(ang)])          # 0..5
    outer = 2 * inner                                             # 6..11
    tip = 2.3 * np.array([[np.cos(np.radians(150)), np.sin(np.radians(150))]])  # 12
    pts = np.vstack([inner, outer, tip])
    v = lambda i: i % 6
    w = lambda i: 6 + i % 6
    polygons = [
        [0, 1, 2, 3, 4, 5],                        # hexagon
        [v(0), w(0), w(1)], [v(0), w(1), v(1)],    # sector 0: two triangles
        [v(1), w(1), w(2), v(2)],                  # sector 1: quad
        [v(2), w(2), 12, w(3), v(3)],              # sector 2: pentagon
        [v(3), w(3), w(4), v(4)],                  # sector 3: quad
        [v(4), w(4), v(5)], [w(4), w(5), v(5)],    # sector 4: two triangles
        [v(5), w(5), w(0), v(0)],                  # sector 5: quad
    ]
    return extrude_polygons(pts, polygons, nz, height)


# 2D ---------------------------------------------------------------------

def _grid2d(nx, ny, spacing, jitter, seed):
    sp = (spacing, spacing) if np.isscalar(spacing) else tuple(spacing)
    yy, xx = np.meshgrid(np.arange(ny + 1) * sp[1], np.arange(nx + 1) * sp[0], indexing="ij")
    pts = np.column_stack([xx.ravel(), yy.ravel()])
    if jitter:
        pts += np.random.default_rng(seed).uniform(-jitter, jitter, pts.shape) * np.asarray(sp)
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="xy")
    i, j = i.ravel(), j.ravel()
    node = lambda a, b: a + (nx + 1) * b
    quads = np.stack([node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)], axis=1)
    return pts, quads, (i + j) % 2 == 0


def quad_grid(nx, ny, *, spacing=1.0, jitter=0.0, seed=0, blocks=False):
    """nx * ny quadrilaterals, counter-clockwise."""
    pts, quads, _ = _grid2d(nx, ny, spacing, jitter, seed)
    return pts, _as_list(VTK_QUAD, quads, blocks)


def _split(quads, flip):
    """Two counter-clockwise triangles per square, diagonal 0-2 or 1-3."""
    a = quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]
    b = quads[:, [0, 1, 3]], quads[:, [1, 2, 3]]
    t1 = np.where(flip[:, None], b[0], a[0])
    t2 = np.where(flip[:, None], b[1], a[1])
    return np.stack([t1, t2], axis=1).reshape(-1, 3)


def tri_grid(nx, ny, *, spacing=1.0, jitter=0.0, seed=0, blocks=False):
    """Every square of an nx * ny grid split into two triangles, the
    diagonal alternating in a checkerboard."""
    pts, quads, even = _grid2d(nx, ny, spacing, jitter, seed)
    return pts, _as_list(VTK_TRIANGLE, _split(quads, even), blocks)


def mixed_2d(nx, ny, *, spacing=1.0, jitter=0.0, seed=0):
    """A checkerboard of quadrilaterals and pairs of triangles."""
    pts, quads, even = _grid2d(nx, ny, spacing, jitter, seed)
    cells = []
    for q, e in zip(quads.tolist(), even.tolist()):
        if e:
            cells.append((VTK_QUAD, q))
        else:
            cells.append((VTK_TRIANGLE, [q[0], q[1], q[2]]))
            cells.append((VTK_TRIANGLE, [q[0], q[2], q[3]]))
    return pts, cells



def write_refinement_chain(path, n: int):
    """A case of n hexahedra in a row whose cell tree is one chain of
    parents, each the only kid of the one before (cell k's kid is k + 1):
    the deepest tree n cells can make. Every cell holds the volume 1 of the
    leaf at the end."""
    import h5py

    from tests.support.cffwriter import write_mesh

    written = write_mesh(path, *hex_block(n, 1, 1))
    with h5py.File(written.path, "r+") as f:
        g = f["meshes/1/cells"].create_group("tree").create_group("1")
        g.attrs.create("minId", np.array([1], np.uint64))
        g.attrs.create("maxId", np.array([n - 1], np.uint64))
        g.create_dataset("nkids", data=np.ones(n - 1, np.int16))
        g.create_dataset("kids", data=np.arange(2, n + 1, dtype=np.uint32))
    return written
