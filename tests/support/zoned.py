"""Meshes in named and typed zones, for the tests of the zone tables, the
multiblock and its selections: ``CASES`` maps a name to a builder of
(points, cells, options of write_mesh) and the file kind; every case has
several cell zones, interior zones and boundary zones found by ``by_axis``
(an inlet and an outlet at the ends of an axis, walls or symmetry
between), named by ``NAMES`` and typed by ``TYPES``.
"""

import numpy as np

from tests.support import meshes

#: the zone tables of the faces and of the cells
FACES = "meshes/1/faces/zoneTopology/"
CELLS = "meshes/1/cells/zoneTopology/"
INLET, OUTLET, WALL, SYMMETRY = 5, 6, 7, 8
NAMES = {10: "left", 11: "middle", 12: "right", INLET: "inlet", OUTLET: "outlet", WALL: "wall",
         SYMMETRY: "sym", 2: "interior-a", 3: "interior-b", 4: "nodes"}
TYPES = {INLET: 10, OUTLET: 5, WALL: 3, SYMMETRY: 7}


def by_axis(axis, other=WALL):
    """Boundary zone of a face from its centroid: inlet at the low end of
    ``axis``, outlet at the high end, ``other`` elsewhere."""
    def zone(centroids):
        c = centroids[:, axis]
        return np.where(np.isclose(c, c.min()), INLET, np.where(np.isclose(c, c.max()), OUTLET, other))
    return zone


def hybrid(kind):
    # hexahedra, pyramids, tetrahedra and wedges in 3 slabs along y, the last
    # slab polyhedra: three cell zones, two interior zones.
    points, cells = meshes.hybrid_mesh(3, jitter=0.08, seed=7)
    slab = np.array([int(points[c, 1].mean()) for _, c in cells])
    cells = meshes.as_polyhedra(cells, slab == 2)
    return points, cells, dict(cell_zones=10 + slab, interior_zones=[2, 3],
                               boundary_zones=by_axis(1))


def flat(kind):
    points, cells = meshes.mixed_2d(6, 4, spacing=0.25, jitter=0.1, seed=3)
    x = np.array([points[c, 0].mean() for _, c in cells])
    return points, cells, dict(cell_zones=np.where(x < 0.7, 10, 11), interior_zones=[2],
                               boundary_zones=by_axis(0, other=SYMMETRY))


CASES = {"3d-cas": (hybrid, "cas"), "3d-msh": (hybrid, "msh"), "2d-cas": (flat, "cas"),
         "2d-msh": (flat, "msh")}
