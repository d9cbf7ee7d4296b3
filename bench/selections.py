"""The multiblock's selections, measured on every mesh of the meshes run:
read_pyvista_multiblock of every zone, of one boundary zone alone and
(where the mesh has several) of one cell zone alone, beside
read_pyvista_mesh, in alternating order (target: one boundary zone alone
≤ 0.15× the whole multiblock where the datasets are uncompressed, ≤ 0.6×
where each is one deflated chunk); the floor is h5py reading what one
boundary zone needs."""

from __future__ import annotations

import functools
import statistics

from bench.cache import paths_of
from bench.measure import timed
from bench.report import ratio

# One boundary zone alone against the whole multiblock, by the storage of
# the datasets.
TARGET = {"uncompressed": 0.15, "deflated": 0.6}


def read_floor(path) -> list:
    """h5py reading what one boundary zone needs of a file whose datasets
    are one deflated chunk each: the coordinates, the faces' node counts and
    nodes, and the cells on their sides, each whole."""
    import h5py

    out = []
    with h5py.File(path, "r") as f:
        m = f["meshes/1"]
        for group in ("nodes/coords", "faces/nodes", "faces/c0", "faces/c1"):
            def take(_, obj):
                if isinstance(obj, h5py.Dataset) and obj.dtype.kind in "iuf":
                    out.append(obj[()])
            m[group].visititems(take)
    return out


def measure(name: str, facts: dict, repeat: int) -> dict:
    """The medians in seconds, the cells of every cell zone and the faces
    of the boundary zone measured."""
    import casgrid

    cas = str(paths_of(name, facts["params"])["cas"])
    zones = casgrid.read_zones(cas)
    boundary = [z for z in zones["face_zones"] if z["kind"] != "interior"]
    steps = [("read_pyvista_mesh", casgrid.read_pyvista_mesh),
             ("whole", casgrid.read_pyvista_multiblock),
             ("selection floor", read_floor),
             ("one boundary zone", functools.partial(casgrid.read_pyvista_multiblock,
                                                     zones=[boundary[0]["name"]]))]
    if len(zones["cell_zones"]) > 1:
        steps.append(("one cell zone", functools.partial(casgrid.read_pyvista_multiblock,
                                                         zones=[zones["cell_zones"][0]["name"]])))
    times: dict = {s: [] for s, _ in steps}
    for r in range(repeat):
        for step, fn in (steps if r % 2 == 0 else steps[::-1]):
            times[step].append(timed(fn, cas))
    result = {s: statistics.median(v) for s, v in times.items()}
    result["cells"] = {z["name"]: z["last"] - z["first"] + 1 for z in zones["cells"]}
    result["boundary"] = boundary[0]["last"] - boundary[0]["first"] + 1
    return result


def report(names, facts, results) -> list[str]:
    out = ["read_pyvista_multiblock of one zone alone against every zone (target "
           f"≤ {TARGET['uncompressed']}× uncompressed, ≤ {TARGET['deflated']}× deflated); the floor is h5py reading the datasets one boundary zone needs "
           "whole when each is one deflated chunk (coordinates, faces' nodes, c0, c1):",
           "",
           "| mesh | read_pyvista_mesh s | whole multiblock s (× read_pyvista_mesh) "
           "| one boundary zone s (× whole) | its floor s (× whole) | one cell zone s (× whole) |",
           "|---|---|---|---|---|---|"]
    for n in names:
        s = results[n].get("selections")
        if not s:
            continue
        cell = (f"{s['one cell zone']:.2f} ({ratio(s['one cell zone'], s['whole'])}, "
                f"{next(iter(s['cells'].values())) / facts[n]['cells'] * 100:.0f}% of the cells)"
                if "one cell zone" in s else "one zone only")
        out.append(f"| {n} | {s['read_pyvista_mesh']:.2f} | {s['whole']:.2f} "
                   f"({ratio(s['whole'], s['read_pyvista_mesh'])}) | {s['one boundary zone']:.2f} "
                   f"({ratio(s['one boundary zone'], s['whole'])}, {s['boundary']} faces) | "
                   f"{s['selection floor']:.2f} ({ratio(s['selection floor'], s['whole'])}) | {cell} |")
    return out
