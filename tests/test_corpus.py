"""Malformed files: never a crash, never a read outside, always a clear error.

Every case is a recipe of cfffuzz (a base file of the writer and mutations of
its CFF structure) and is read in a worker subprocess, so that a crash shows
as a failed test and not as the end of the run.  The table below holds the
cases a careful reader of the format would try by hand; tests/fuzz/corpus.json
holds every case the fuzzer ever found, minimised.  ``make fuzz-ci`` runs
this file under the sanitizers.
"""

import json
import os
import re
import shutil

import h5py
import numpy as np
import pytest

import casgrid
from tests.fuzz import cfffuzz

OK = "ok"  # the file reads, and its arrays describe a valid grid
ANY = None  # a clean outcome of either kind: a valid grid or a clear error

N, C, F = "meshes/1/nodes/", "meshes/1/cells/", "meshes/1/faces/"


def delete(path, attr=None):
    return {"op": "delete", "path": path, **({"attr": attr} if attr else {})}


def put(path, value, index=0, attr=None):
    """One value of a dataset or attribute, widened to 64 bits when it must be."""
    return {"op": "set", "path": path, "index": index, "value": value, **({"attr": attr} if attr else {})}


def write(path, values, dtype="<u8", attr=None):
    return {"op": "write", "path": path, "values": values, "dtype": dtype, **({"attr": attr} if attr else {})}


def extent(path, change):
    return {"op": "extent", "path": path, "change": change}


def reshape(path, form):
    return {"op": "reshape", "path": path, "form": form}


def count(name, value):
    return put("meshes/1", value, attr=name)


# (name, base, mutations, expected message: a regex, OK or ANY).  The bases
# are those of cfffuzz: hex-cas has 18 nodes, 4 hexahedra in a mixed zone and
# 20 faces in one section of each kind; tree-cas is the same with a cell tree
# (parents 1 and 2, kids 3 | 4 2) and a face tree; iface-cas has 2 cells and
# 11 faces, faces 10 and 11 an interface zone "12" with four columns.
HAND_MADE = [
    # global counts: checked against the datasets before any list is sized
    ("a count holding two values", "hex-cas", [write("meshes/1", [18, 18], attr="nodeCount")],
     r"^Attribute nodeCount of /meshes/1 holds 2 values where 1 is expected\.$"),
    ("nodeCount past the 32-bit node ids", "hex-cas", [count("nodeCount", 1431655766)],
     r"^The mesh group /meshes/1 claims 1431655766 nodes, more than the 1431655765 node ids "
     r"this reader supports\.$"),
    ("nodeCount larger than the nodes is only a hint", "hex-cas", [count("nodeCount", 10**9)], OK),
    ("cellCount far beyond the face sections", "hex-cas", [count("cellCount", 10**9)],
     r"^The mesh group /meshes/1 claims 1000000000 cells, but the face sections of "
     r"/meshes/1/faces/c0 and c1 describe at most 24\.$"),
    ("faceCount far beyond the sections", "hex-cas", [count("faceCount", 2**31 - 1)],
     r"^The mesh group /meshes/1 claims 2147483647 faces, but the sections of "
     r"/meshes/1/faces/nodes and c0 describe at most 20\.$"),
    ("cellCount past 32 bits", "hex-cas", [count("cellCount", 2**32 + 1)],
     r"^The mesh group /meshes/1 claims 4294967297 cells, more than the 2147483647 this reader can index\.$"),
    ("faceCount negative", "hex-cas", [count("faceCount", -1)],
     r"^Attribute faceCount of /meshes/1 holds the value -1, which the unsigned 64-bit values it is read as "
     r"cannot hold\.$"),
    # node coordinates
    ("node zone table longer than nZones", "hex-cas", [extent(N + "zoneTopology/minId", "longer")],
     r"^Dataset /meshes/1/nodes/zoneTopology/minId holds 2 values where 1 is expected\.$"),
    ("coordinates shorter than the zone", "hex-cas", [extent(N + "coords/4", "shorter")],
     r"^Dataset /meshes/1/nodes/coords/4 holds 53 values where 54 are expected\.$"),
    ("coordinates as a scalar", "hex-cas", [reshape(N + "coords/4", "scalar")],
     r"^Dataset /meshes/1/nodes/coords/4 holds 1 value where 54 are expected\.$"),
    ("node id 0", "hex-cas", [put(N + "coords/4", 0, attr="minId")],
     r"^Coordinate dataset /meshes/1/nodes/coords/4 covers node ids 0 to 18, outside 1 to 18\.$"),
    ("node id past the 32-bit positions", "hex-cas",
     [count("nodeCount", 1431655765), put(N + "coords/4", 1431655766, attr="maxId")],
     r"^Coordinate dataset /meshes/1/nodes/coords/4 covers node ids 1 to 1431655766, "
     r"outside 1 to 1431655765\.$"),
    ("one node placed at the largest id", "hex-cas",
     [count("nodeCount", 1431655765), put(N + "coords/4", 1431655765, attr="minId"),
      put(N + "coords/4", 1431655765, attr="maxId"), write(N + "coords/4", [[0.0, 0.0, 0.0]], "<f8")],
     r"^Coordinate dataset /meshes/1/nodes/coords/4 places nodes up to id 1431655765, but the "
     r"coordinate datasets of /meshes/1/nodes/coords hold only 1 node\.$"),
    # cells
    ("cell zone table longer than nZones", "hex-cas", [extent(C + "zoneTopology/cellType", "longer")],
     r"^Dataset /meshes/1/cells/zoneTopology/cellType holds 2 values where 1 is expected\.$"),
    ("cell-types shorter than the section", "hex-cas", [extent(C + "ctype/1/cell-types", "shorter")],
     r"^Dataset /meshes/1/cells/ctype/1/cell-types holds 3 values where 4 are expected\.$"),
    ("cell zone one past the cells", "hex-cas", [put(C + "zoneTopology/maxId", 5)],
     r"^Cell zone 2 of /meshes/1/cells/zoneTopology covers cell ids 1 to 5, outside 1 to 4\.$"),
    ("cell zone id 2^32 + 1 does not wrap to 1", "hex-cas", [put(C + "zoneTopology/maxId", 2**32 + 1)],
     r"^Cell zone 2 of /meshes/1/cells/zoneTopology covers cell ids 1 to 4294967297, outside 1 to 4\.$"),
    ("cell zones overlapping many times", "hex-cas",
     [{"op": "zone_rows", "table": C + "zoneTopology", "row": 0, "how": "repeat-many", "n": 20000}],
     r"^The zones of /meshes/1/cells/zoneTopology cover more than 65544 cell ids in all, "
     r"far more than the 4 cells of the mesh\.$"),
    ("an empty mixed zone needs no section", "hex-cas",
     [put(C + "zoneTopology/minId", 3), put(C + "zoneTopology/maxId", 2), delete(C + "ctype")], OK),
    # faces
    ("nnodes longer than the section", "hex-cas", [extent(F + "nodes/1/nnodes", "longer")],
     r"^Dataset /meshes/1/faces/nodes/1/nnodes holds 21 values where 20 are expected\.$"),
    ("nodes of rank 2", "hex-cas", [reshape(F + "nodes/1/nodes", "pairs")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes holds 160 values where 80 are expected\.$"),
    ("nodes fewer than the counts need", "hex-cas", [extent(F + "nodes/1/nodes", "shorter")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes holds 79 values, fewer than the node counts of its faces need\.$"),
    ("face node one past the nodes", "hex-cas", [put(F + "nodes/1/nodes", 19, index=5)],
     r"^Dataset /meshes/1/faces/nodes/1/nodes gives face 2 node id 19, outside 1 to 18\.$"),
    ("face node 2^32 + 1", "hex-cas", [put(F + "nodes/1/nodes", 2**32 + 1, index=5)],
     r"^Dataset /meshes/1/faces/nodes/1/nodes holds the value 4294967297 at index 5, which the unsigned 32-bit "
     r"values it is read as cannot hold\.$"),
    ("negative node count", "hex-cas", [put(F + "nodes/1/nnodes", -4, index=1)],
     r"^Dataset /meshes/1/faces/nodes/1/nnodes gives face 2 a negative node count -4\.$"),
    ("c0 cell one past the cells", "hex-cas", [put(F + "c0/1", 5)],
     r"^Dataset /meshes/1/faces/c0/1 gives face 1 cell id 5, outside 1 to 4\.$"),
    ("c1 section beyond the faces", "hex-cas", [put(F + "c1/1", 2**32 - 1, attr="maxId")],
     r"^Dataset /meshes/1/faces/c1/1 covers face ids 1 to 4294967295, outside 1 to 20\.$"),
    ("nodes with an extent of 2^32 and nothing stored", "hex-cas",
     [{"op": "extent", "path": F + "nodes/1/nodes", "change": "unallocated"}],
     r"^Dataset /meshes/1/faces/nodes/1/nodes claims 4294967304 values \(17179869216 bytes\), "
     r"but the file stores only 0 bytes of them\.$"),
    ("a node section linked many times", "hex-cas",
     [{"op": "links", "group": F + "nodes", "member": "1", "n": 2000}],
     r"^The object /meshes/1/faces/nodes/2 is the same object as an earlier section of /meshes/1/faces/nodes; "
     r"every section must be an object of its own\.$"),
    ("a c0 section linked many times", "hex-cas",
     [{"op": "links", "group": F + "c0", "member": "1", "n": 20000}],
     r"^The object /meshes/1/faces/c0/2 is the same object as an earlier section of /meshes/1/faces/c0; "
     r"every section must be an object of its own\.$"),
    ("face zones overlapping many times", "hex-cas",
     [{"op": "zone_rows", "table": F + "zoneTopology", "row": 1, "how": "repeat-many", "n": 5000}],
     r"^The zones of /meshes/1/faces/zoneTopology cover more than 65576 face ids in all, "
     r"far more than the 20 faces of the mesh\.$"),
    ("a 3D face with no node", "hex-cas", [{"op": "face_nodes", "section": F + "nodes/1", "face": 3, "count": 0}], OK),
    ("a 3D face with one node", "hex-cas", [{"op": "face_nodes", "section": F + "nodes/1", "face": 3, "count": 1}], OK),
    ("a 3D face with two nodes", "tet-cas", [{"op": "face_nodes", "section": F + "nodes/1", "face": 0, "count": 2}], OK),
    ("a 3D face with 300 nodes", "poly-cas", [{"op": "face_nodes", "section": F + "nodes/1", "face": 2, "count": 300}], OK),
    ("a face handed to another cell", "pyramid-cas", [put(F + "c0/1", 2, index=4)], ANY),
    ("a hexahedron left with three faces", "hex-cas",
     [write(F + "c0/1", [2] * 17 + [1] * 3, "<u4"), write(F + "c1/1", [2] * 4, "<u4")],
     r"^Some cells of the domain are incompatible with this reader\.$"),
    ("quadrilaterals without faces", "quad-cas", [count("faceCount", 0), write(F + "zoneTopology/maxId", [0, 0]),
                                                  put(F + "nodes", 0, attr="nSections"),
                                                  put(F + "c0", 0, attr="nSections"),
                                                  put(F + "c1", 0, attr="nSections")], OK),
    ("wedges whose faces have no nodes", "wedge-msh", [put(F + "nodes", 0, attr="nSections")], OK),
    # refinement trees
    ("cell tree kid 0", "tree-cas", [put(C + "tree/1/kids", 0)],
     r"^Dataset /meshes/1/cells/tree/1/kids gives cell 1 the kid 0, outside 1 to 4\.$"),
    ("cell tree nkids longer", "tree-cas", [extent(C + "tree/1/nkids", "longer")],
     r"^Dataset /meshes/1/cells/tree/1/nkids holds 3 values where 2 are expected\.$"),
    ("cell tree kids fewer than nkids", "tree-cas", [extent(C + "tree/1/kids", "shorter")],
     r"^Dataset /meshes/1/cells/tree/1/kids holds 2 values, fewer than its nkids add up to\.$"),
    ("cell tree negative nkids", "tree-cas", [put(C + "tree/1/nkids", -1)],
     r"^Dataset /meshes/1/cells/tree/1/nkids gives cell 1 a negative number of kids -1\.$"),
    ("cell tree kids of rank 2", "tree-cas", [reshape(C + "tree/1/kids", "pairs")],
     r"^Dataset /meshes/1/cells/tree/1/kids holds 6 values where 3 are expected\.$"),
    ("face tree beyond the faces", "tree-cas", [put(F + "tree/1", 2**32 + 1, attr="maxId")],
     r"^Tree /meshes/1/faces/tree/1 covers face ids 2 to 4294967297, outside 1 to 20\.$"),
    ("face tree kid past the faces", "tree-cas", [put(F + "tree/1/kids", 21, index=1)],
     r"^Dataset /meshes/1/faces/tree/1/kids gives face 2 the kid 21, outside 1 to 20\.$"),
    # non-conformal interfaces
    ("interface rows shorter than three columns", "iface-cas", [put(F + "interface", 2, attr="nData")],
     r"^Attribute nData of /meshes/1/faces/interface is 2, fewer than the 3 columns of a zone\.$"),
    ("nciTopology shorter", "iface-cas", [extent(F + "interface/nciTopology", "shorter")],
     r"^Dataset /meshes/1/faces/interface/nciTopology holds 3 values where 4 are expected\.$"),
    ("interface parent face 0", "iface-cas", [put(F + "interface/12/pf0", 0)],
     r"^Interface zone /meshes/1/faces/interface/12 gives face 10 the parent face 0, outside 1 to 11\.$"),
    ("interface zone running backwards", "iface-cas",
     [write(F + "interface/nciTopology", [[12, 11, 10, 0]])],
     r"^Dataset /meshes/1/faces/interface/12/pf0 holds 2 values where 0 are expected\.$"),
    ("interface pf1 longer", "iface-cas", [extent(F + "interface/12/pf1", "longer")],
     r"^Dataset /meshes/1/faces/interface/12/pf1 holds 3 values where 2 are expected\.$"),
    ("interface zone past the faces", "iface-cas", [put(F + "interface/nciTopology", 12, index=2)],
     r"^Interface zone /meshes/1/faces/interface/12 covers face ids 10 to 12, outside 1 to 11\.$"),
    # types: what converts is read, what does not fails at its call site
    ("nnodes as text", "hex-cas", [{"op": "retype", "path": F + "nodes/1/nnodes", "to": "str"}],
     r"^HDF5 error in nuxFLUENTCFFReader: GetFaces at 893$"),
    ("cell-types as a compound", "hex-cas", [{"op": "retype", "path": C + "ctype/1/cell-types", "to": "compound"}],
     r"^HDF5 error in nuxFLUENTCFFReader: GetCells at 657$"),
    ("an id attribute as text", "hex-cas", [{"op": "retype", "path": F + "c1/1", "attr": "minId", "to": "vlstr"}],
     r"^HDF5 error in nuxFLUENTCFFReader: GetFaces at 1021$"),
    ("c0 stored with 64 bits", "hex-cas", [{"op": "retype", "path": F + "c0/1", "to": "u8"}], OK),
    ("coordinates in single precision", "hex-cas", [{"op": "retype", "path": N + "coords/4", "to": "f4"}], OK),
    # sections moved around
    ("node sections swapped", "zones-cas", [{"op": "swap", "group": F + "nodes", "a": "1", "b": "2"}], OK),
    ("a c0 section repeated", "zones-cas", [{"op": "duplicate", "group": F + "c0", "member": "1"}], ANY),
    ("a section numbered 0", "zones-cas", [{"op": "rename", "group": F + "c1", "member": "1", "to": "0"}],
     r"^Unable to open HDF dataset \(GetFaces c1 iSection\)\.$"),
    # links that lead nowhere
    ("a section that is a dangling link", "hex-cas", [{"op": "link", "path": F + "c0/1", "to": "dangling"}],
     r"^Unable to open HDF dataset \(GetFaces c0 iSection\)\.$"),
    ("a group that links to itself", "hex-cas", [{"op": "link", "path": F + "nodes", "to": "cycle"}],
     r"^Unable to open HDF group \(GetFaces nodes\)\.$"),
    ("a group replaced by a dataset", "hex-cas", [{"op": "link", "path": N + "coords", "to": "dataset"}],
     r"^Unable to open HDF group \(GetNodes coords\)\.$"),
]


def storage(path, form, rows=3, chunk=1):
    return {"op": "storage", "path": path, "form": form, "rows": rows, "chunk": chunk}


# The HDF5 storage beneath the datasets, as an attacker would make it: every
# such file ends in the mesh HDF5's own read gives or in an error naming the
# dataset. (hex-cas stores every dataset in one deflated chunk; these split
# them into chunks of three rows first.)
HOSTILE = [
    # chunk indexes that lie
    ("a chunk listed at the offset of another", "hex-cas", [storage(F + "nodes/1/nodes", "duplicate-offset")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes: its chunk index lists 27 chunks, but 26 lie at the offsets "
     r"of its chunks\.$"),
    ("a chunk listed outside the extent", "hex-cas", [storage(N + "coords/4", "offset-outside")],
     r"^Dataset /meshes/1/nodes/coords/4: its chunk index lists 6 chunks, but 5 lie at the offsets of its chunks\.$"),
    ("a chunk never written reads as the fill value", "hex-cas", [storage(F + "nodes/1/nodes", "sparse")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes gives face 1 node id 0, outside 1 to 18\.$"),
    # short chunks, overlong ones, corrupt ones
    ("a deflate stream that ends early", "hex-cas", [storage(N + "coords/4", "short-deflate")],
     r"^Dataset /meshes/1/nodes/coords/4: its chunk at offset 3, 0 inflates to fewer than the 72 bytes of a chunk\.$"),
    ("an unfiltered chunk one byte short", "hex-cas", [storage(F + "nodes/1/nodes", "short-raw")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes: its chunk at offset 3 holds 11 bytes where a chunk holds 12\.$"),
    ("a deflate bomb of 64 MB in a chunk of 12 bytes", "hex-cas", [storage(F + "nodes/1/nodes", "bomb")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes: its chunk at offset 3 inflates to more than the 12 bytes of a chunk\.$"),
    ("a corrupt deflate stream", "hex-cas", [storage(F + "c0/1", "corrupt")],
     r"^Dataset /meshes/1/faces/c0/1: its chunk at offset 3 is not a valid deflate stream\.$"),
    ("a chunk whose checksum fails", "hex-cas", [storage(F + "nodes/1/nnodes", "bad-checksum")],
     r"^Dataset /meshes/1/faces/nodes/1/nnodes: its chunk at offset 3 fails its checksum\.$"),
    ("shuffled, deflated and checksummed chunks", "hex-cas",
     [storage(p, "shuffle-checksum") for p in (N + "coords/4", F + "nodes/1/nodes", F + "c0/1")], OK),
    ("partial edge chunks stored unfiltered", "hex-cas",
     [storage(p, "raw-edges", rows=7) for p in (N + "coords/4", F + "nodes/1/nodes", F + "nodes/1/nnodes")], OK),
    ("chunks that skipped a filter no library has", "hex-cas", [storage(F + "c0/1", "foreign-filter")], OK),
    ("a chunk that needs a filter no library has", "hex-cas", [storage(F + "c0/1", "foreign-filter-needed")],
     r"^Dataset /meshes/1/faces/c0/1: its chunk at offset 3 needs the filter 32123, which the reader's HDF5 "
     r"library does not have\.$"),
    # values that lie outside the file
    ("coordinates in an external file", "hex-cas", [storage(N + "coords/4", "external-storage")],
     r"^Dataset /meshes/1/nodes/coords/4 keeps its values in the external file /dev/zero; the reader reads only "
     r"values stored in the file itself\.$"),
    ("face nodes in a virtual dataset that maps itself", "hex-cas", [storage(F + "nodes/1/nodes", "virtual-self")],
     r"^Dataset /meshes/1/faces/nodes/1/nodes is a virtual dataset; the reader reads only values stored in the "
     r"file itself\.$"),
    ("coordinates behind an external link to another mesh", "hex-cas", [storage(N + "coords/4", "external-link")],
     r"^Unable to open HDF group \(GetNodes coords\)\.$"),
    ("a c0 section behind an external link to a pipe", "hex-cas", [storage(F + "c0/1", "fifo-link")],
     r"^Unable to open HDF dataset \(GetFaces c0 iSection\)\.$"),
    # silent conversions
    ("coordinates stored as 3 rows of N", "hex-cas", [storage(N + "coords/4", "transpose")],
     r"^Dataset /meshes/1/nodes/coords/4 holds 3 rows of 18 values where 18 rows of 3 are expected\.$"),
    ("a c0 cell id of -1 in 64 bits", "hex-cas", [put(F + "c0/1", -1, index=4)],
     r"^Dataset /meshes/1/faces/c0/1 holds the value -1 at index 4, which the unsigned 32-bit values it is read "
     r"as cannot hold\.$"),
    ("a c1 cell id of 2^32 + 1 in 64 bits", "hex-cas", [put(F + "c1/1", 2**32 + 1, index=2)],
     r"^Dataset /meshes/1/faces/c1/1 holds the value 4294967297 at index 2, which the unsigned 32-bit values it is "
     r"read as cannot hold\.$"),
    ("a node count of 40000 in 64 bits", "hex-cas", [put(F + "nodes/1/nnodes", 40000, index=1)],
     r"^Dataset /meshes/1/faces/nodes/1/nnodes holds the value 40000 at index 1, which the signed 16-bit values it "
     r"is read as cannot hold\.$"),
    ("a negative minId in 64 bits", "hex-cas", [put(F + "c1/1", -3, attr="minId")],
     r"^Attribute minId of /meshes/1/faces/c1/1 holds the value -3, which the unsigned 64-bit values it is read as "
     r"cannot hold\.$"),
    ("node counts in 32 bits that fit", "hex-cas", [{"op": "retype", "path": F + "nodes/1/nnodes", "to": "i4"}], OK),
    ("cell ids as whole doubles", "hex-cas", [{"op": "retype", "path": F + "c0/1", "to": "f8"}], OK),
    # costs that grow with the square of something small
    ("a dataset in a chunk per value", "hex-cas", [storage(F + "nodes/1/nodes", "rechunk", rows=1)], OK),
    ("a group of 20000 members that are no sections", "hex-cas",
     [{"op": "members", "group": F + "c0", "n": 20000}, {"op": "members", "group": N + "coords", "n": 20000}], OK),
    ("200000 empty face zones", "hex-cas",
     [put(F + "zoneTopology/minId", 30, index=0), put(F + "zoneTopology/maxId", 29, index=0),
      {"op": "zone_rows", "table": F + "zoneTopology", "row": 0, "how": "repeat-many", "n": 200000}], OK),
    ("a cell listing 262000 kids of its faces", "hex-cas", [{"op": "kids", "n": 262000}], OK),
    ("two node zones reading one dataset", "zones-cas", [put(N + "zoneTopology/id", 4, index=1)],
     r"^The object /meshes/1/nodes/coords/4 is the same object as an earlier zone of /meshes/1/nodes/coords; "
     r"every zone must be an object of its own\.$"),
    ("two interface zones reading one subgroup", "iface-cas",
     [write(F + "interface/nciTopology", [[12, 10, 11, 0], [12, 10, 11, 0]]), put(F + "interface", 2, attr="nZones")],
     r"^The object /meshes/1/faces/interface/12 is the same object as an earlier zone of /meshes/1/faces/interface; "
     r"every zone must be an object of its own\.$"),
    # decoys that would make the counts look backed
    ("cells backed by a decoy member of c0", "hex-cas",
     [count("cellCount", 10**6), {"op": "decoy", "group": F + "c0", "values": 10**6}],
     r"^The mesh group /meshes/1 claims 1000000 cells, but the face sections of /meshes/1/faces/c0 and c1 "
     r"describe at most 24\.$"),
    ("nodes backed by coordinates no zone names", "hex-cas",
     [count("nodeCount", 10**8), {"op": "decoy", "group": N + "coords", "values": 10**7},
      put(N + "coords/4", 10**6, attr="maxId")],
     r"^Coordinate dataset /meshes/1/nodes/coords/4 places nodes up to id 1000000, but the coordinate datasets "
     r"of /meshes/1/nodes/coords hold only \d+ nodes\.$"),
    ("a cell id of 1.5", "hex-cas", [{"op": "retype", "path": F + "c1/1", "to": "f8"},
                                     write(F + "c1/1", [1.5, 2, 3, 4], "<f8")],
     r"^Dataset /meshes/1/faces/c1/1 holds the value 1.5 at index 0, which the unsigned 32-bit values it is read "
     r"as cannot hold\.$"),
]


def _corpus():
    return json.loads(cfffuzz.CORPUS.read_text())


CORPUS = _corpus()


def _recipes():
    out = {("hand", name): {"base": base, "mutations": muts} for name, base, muts, _ in HAND_MADE + HOSTILE}
    out.update({("fuzz", e["name"]): e["recipe"] for e in CORPUS})
    return out


@pytest.fixture(scope="module")
def outcomes():
    """Every case of the corpus, read once in worker subprocesses."""
    recipes = _recipes()
    jobs = [{"case": i, "recipe": r} for i, r in enumerate(recipes.values())]
    results, modules = cfffuzz.pool_run(jobs, n_workers=2, timeout=120.0)
    cfffuzz.check_module(modules | {casgrid.__file__})  # under the sanitizers, their build
    keys = list(recipes)
    return {keys[job["case"]]: result for job, _, result in results}


def check(result, expected):
    assert result["outcome"] not in ("skipped",), result
    assert not result.get("finding"), result
    if expected == OK:
        assert result["outcome"].startswith("ok"), result
    elif expected is not ANY:
        assert result["outcome"] == "error", result
        assert re.search(expected, result["message"]), result["message"]


@pytest.mark.parametrize("name, expected", [(h[0], h[3]) for h in HAND_MADE], ids=[h[0] for h in HAND_MADE])
def test_hand_made_cases(outcomes, name, expected):
    check(outcomes[("hand", name)], expected)


@pytest.mark.parametrize("name, expected", [(h[0], h[3]) for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_storage(outcomes, name, expected):
    check(outcomes[("hand", name)], expected)


@pytest.mark.parametrize("entry", CORPUS, ids=[e["name"] for e in CORPUS])
def test_fuzz_corpus(outcomes, entry):
    # Each entry keeps the outcome of its read since the fix: "ok", or
    # "error" with the exact message; "settings" the message of its settings
    # or residuals where they are refused.
    expected = OK if entry["outcome"] == "ok" else "^" + re.escape(entry["message"]) + "$"
    check(outcomes[("fuzz", entry["name"])], expected)
    # and, for a data file, the one error of its settings or residuals, if any
    assert outcomes[("fuzz", entry["name"])].get("settings") == entry.get("settings")


def test_thousand_malformed_reads_leave_no_descriptor_open(tmp_path, capfd):
    # The hand-made cases that fail, each written once, read 1,000 times in
    # this process: neither a file nor an HDF5 object may stay open.
    cache, paths = {}, []
    for i, (name, base, muts, expected) in enumerate(HAND_MADE):
        if expected == OK or expected is ANY:
            continue
        folder = tmp_path / str(i)
        folder.mkdir()
        paths.append(str(cfffuzz.replay({"base": base, "mutations": muts}, folder, cache)))
    with pytest.raises(RuntimeError):
        casgrid.read_mesh_data(paths[0])
    before = len(os.listdir("/proc/self/fd"))
    for k in range(1000):
        with pytest.raises(RuntimeError):
            casgrid.read_mesh_data(paths[k % len(paths)])
    capfd.readouterr()
    assert len(os.listdir("/proc/self/fd")) == before
    with h5py.File(paths[-1], "r+"):  # no handle of the reader holds it
        pass


@pytest.fixture
def real_copy(tmp_path, real_sample):
    source = real_sample("elbow_param.cas.h5")
    path = tmp_path / "elbow.cas.h5"
    shutil.copy(source, path)
    os.chmod(path, 0o644)
    return path


def test_truncated_real_file_gives_a_readable_error(real_copy, capfd):
    # Half a file: HDF5 refuses to open it, the reader says why on standard
    # error and the read ends with the error of the first step that needs it.
    with open(real_copy, "r+b") as f:
        f.truncate(os.path.getsize(real_copy) // 2)
    with pytest.raises(RuntimeError, match=r"^Unable to open HDF group \(GetNodesGlobal\)\.$"):
        casgrid.read_mesh_data(str(real_copy))
    assert capfd.readouterr().err.startswith(f"The file {real_copy} is not a CFF Fluent file.")


@pytest.mark.parametrize("edit, message", [
    # what someone editing the file by hand might leave behind
    (lambda f: f["meshes/1"].attrs.__setitem__("cellCount", np.uint64(50000000)),
     r"^The mesh group /meshes/1 claims 50000000 cells, but the face sections of "
     r"/meshes/1/faces/c0 and c1 describe at most \d+\.$"),
    (lambda f: f["meshes/1/faces/nodes/1/nodes"].__setitem__(0, 10**6),
     r"^Dataset /meshes/1/faces/nodes/1/nodes gives face 1 node id 1000000, outside 1 to \d+\.$"),
    (lambda f: f.__delitem__("meshes/1/faces/c1/1"), r"^Unable to open HDF dataset \(GetFaces c1 iSection\)\.$"),
], ids=["cell count", "node id", "section deleted"])
def test_hand_edited_real_file_gives_a_readable_error(real_copy, edit, message):
    with h5py.File(real_copy, "r+") as f:
        edit(f)
    with pytest.raises(RuntimeError, match=message):
        casgrid.read_mesh_data(str(real_copy))
