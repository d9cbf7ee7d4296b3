"""A written file read back with h5py alone, and the measures that check it
against coordinates: the checks of the writer's own files, which never take
the writer's tables (nor the reader) for the truth.

``decode(path)`` gives the points, the faces, their sides and zones and
each cell's element type and zone from the file's datasets; the measures
give the volume or area that a cell's faces enclose, and PyVista's own.
"""

from pathlib import Path

import h5py
import numpy as np

from tests.support import meshes


def attr_value(attr):
    """The one value of an attribute, stored as a scalar or an array of one."""
    return int(np.asarray(attr).reshape(-1)[0])


def decode(path, kind=None):
    """The mesh of a file, from its datasets: points (N, 3), faces (0-based),
    file c0 and c1 (0-based, -1 none), face zone per face, and per cell its
    element type code and zone."""
    with h5py.File(path, "r") as f:
        m = f["meshes/1"]
        kind = kind or Path(path).name.split(".")[-2]
        dim = attr_value(m.attrs["dimension"])
        zt = m["nodes/zoneTopology"]
        points = np.zeros((attr_value(m.attrs["nodeCount"]), 3))
        for pos, zid in enumerate(zt["id"][()]):
            ds = m["nodes/coords"][str(zid) if kind == "cas" else str(pos + 1)]
            lo, hi = attr_value(ds.attrs["minId"]), attr_value(ds.attrs["maxId"])
            points[lo - 1:hi, :dim] = ds[()].reshape(-1, dim)
        n_faces = attr_value(m.attrs["faceCount"])
        faces = [None] * n_faces
        g = m["faces/nodes"]
        for k in range(1, attr_value(g.attrs["nSections"]) + 1):
            s = g[str(k)]
            lo = attr_value(s.attrs["minId"])
            nn, nodes = s["nnodes"][()], s["nodes"][()].astype(np.int64) - 1
            at = 0
            for i, n in enumerate(nn):
                faces[lo - 1 + i] = nodes[at:at + n]
                at += n
        sides = []
        for name in ("c0", "c1"):
            values = np.zeros(n_faces, np.int64)
            g = m["faces"][name]
            for k in range(1, attr_value(g.attrs["nSections"]) + 1):
                s = g[str(k)]
                values[attr_value(s.attrs["minId"]) - 1:attr_value(s.attrs["maxId"])] = s[()]
            sides.append(values - 1)
        fz = np.zeros(n_faces, np.int64)
        t = m["faces/zoneTopology"]
        for lo, hi, zid in zip(t["minId"][()], t["maxId"][()], t["id"][()]):
            fz[lo - 1:hi] = zid
        n_cells = attr_value(m.attrs["cellCount"])
        codes, czones = np.zeros(n_cells, np.int64), np.zeros(n_cells, np.int64)
        t = m["cells/zoneTopology"]
        for lo, hi, zid, ct in zip(t["minId"][()], t["maxId"][()], t["id"][()], t["cellType"][()]):
            czones[lo - 1:hi] = zid
            if ct:
                codes[lo - 1:hi] = ct
                continue
            g = m["cells/ctype"]
            for k in range(1, attr_value(g.attrs["nSections"]) + 1):
                s = g[str(k)]
                a, b = attr_value(s.attrs["minId"]), attr_value(s.attrs["maxId"])
                if attr_value(s.attrs["elementType"]) == 0 and a <= lo and b >= hi:
                    codes[lo - 1:hi] = s["cell-types"][lo - a:hi - a + 1]
                    break
    return dict(dim=dim, kind=kind, points=points, faces=faces, c0=sides[0], c1=sides[1],
                face_zones=fz, codes=codes, cell_zones=czones)


def enclosed_volume(points, faces):
    """The volume that faces ordered out of a cell enclose: the tetrahedra
    from the origin over each face, fanned from the face's centre."""
    v = 0.0
    for f in faces:
        p = points[f]
        c = p.mean(axis=0)
        for a, b in zip(p, np.roll(p, -1, axis=0)):
            v += np.dot(c, np.cross(a, b)) / 6.0
    return v


def enclosed_area(points, edges):
    """The area that edges ordered counter-clockwise around a cell enclose."""
    return sum(points[a, 0] * points[b, 1] - points[b, 0] * points[a, 1] for a, b in edges) / 2


def newell_normal(p):
    """Twice the area vector of the polygon p (Newell's method)."""
    return np.cross(p, np.roll(p, -1, axis=0)).sum(axis=0)


def cell_nodes(cell):
    """The nodes of a cell as the writer takes it: corners, or a polyhedron's faces."""
    t, c = cell
    return set(np.concatenate(c).tolist()) if t == 42 else set(c)


def pv_sizes(points, cells):
    """The volumes (areas in 2D) that PyVista gives the cells."""
    s = meshes.to_pyvista(points, cells).compute_cell_sizes()
    return s["Volume"] if np.asarray(points).shape[1] == 3 else s["Area"]
