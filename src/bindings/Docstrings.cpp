// The docstrings of the module's functions, in numpydoc's form (Parameters,
// Returns, Raises): the one text of each function, which help() shows and the
// docs' API pages are generated from.
#include "bindings/Docstrings.h"

// Holds constant text only, each string laid out so that Python can take it apart. The first line,
// the function's bare name with its arguments, and the "--" and blank line under it follow
// CPython's convention for built-in functions: that head becomes __text_signature__, which
// inspect.signature parses, and __doc__ starts after it. A head with another name, a blank line
// inside it or a changed marker stays in the visible text instead. The strings are raw literals,
// so backslashes reach Python as written, and a closing parenthesis directly followed by a double
// quote would end the text early. The compiler checks no signature here against its binding.
const char* const kReadMeshDataDoc = R"(read_mesh_data(path, /)
--

read_mesh_data(path: str | bytes | os.PathLike) -> dict

Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
file) into NumPy arrays.

A name ending in neither .cas.h5 nor .msh.h5 is read as what the file holds.
A progress line per step goes to sys.stdout and diagnostics to sys.stderr
(contextlib.redirect_stdout silences them). The GIL is released while the
file is read, so other threads run meanwhile.

Parameters
----------
path : str, bytes or os.PathLike
    The case or mesh file.

Returns
-------
dict
    Four arrays, in this order:

    - "points": float64, shape (N, 3), the coordinates of the N nodes (z is 0
      in a 2D mesh);
    - "cells": int32, shape (L,), the connectivity stream as
      pyvista.UnstructuredGrid takes it: for each cell the number of values that
      follow, then its corners; for a polyhedron the number of its faces, then
      each face's node count and nodes;
    - "cell_types": int32, shape (C,), the VTK cell type of each of the C cells;
    - "cell_zones": int32, shape (C,), the Fluent cell zone id of each cell.

Raises
------
TypeError
    path is not a str, bytes or os.PathLike.
ValueError
    path holds a NUL byte.
RuntimeError
    The file cannot be read; when it is missing, unreadable or not a mesh
    file, its __cause__ names the reason (FileNotFoundError,
    IsADirectoryError, PermissionError, or a RuntimeError such as "... is
    not an HDF5 file").
MemoryError
    The mesh does not fit in memory.
KeyboardInterrupt
    Ctrl-C during the read.

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> mesh = casgrid.read_mesh_data(case)  # doctest: +ELLIPSIS
Opening .../mixing_elbow.cas.h5
Reading .../mixing_elbow.cas.h5...
...
>>> mesh["points"].shape, mesh["cell_types"].shape
((66417, 3), (17822,))
>>> sorted(set(mesh["cell_zones"].tolist()))
[87])";

// The arrays handed on differ in stride: a type 12 cell (hexahedron) takes nine values of the
// stream, 8 and then its corners, while a type 42 cell (polyhedron) made of four triangles takes
// 18: the count 17, the face count 4, and four groups of 3 and three nodes. The stream therefore
// has to be walked from count to count. In the example, the expected output must begin with the
// "Opening" line: a "..." straight after the ">>>" line would be parsed by doctest as a
// continuation of the source, not as an ellipsis.
const char* const kReadPyVistaMeshDoc = R"(read_pyvista_mesh(path, /)
--

read_pyvista_mesh(path: str | bytes | os.PathLike) -> object

Read the mesh of a Fluent CFF file into a pyvista.UnstructuredGrid.

The grid is pyvista.UnstructuredGrid(cells, cell_types, points) of the
arrays that read_mesh_data returns; it carries no cell or point data (the
cell zones are in read_mesh_data's "cell_zones").

Parameters
----------
path : str, bytes or os.PathLike
    The case or mesh file.

Returns
-------
pyvista.UnstructuredGrid
    The mesh.

Raises
------
Exception
    What read_mesh_data raises, and, once the file is read, the error of
    importing pyvista when it cannot be imported.

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> grid = casgrid.read_pyvista_mesh(case)  # doctest: +ELLIPSIS
Opening .../mixing_elbow.cas.h5
...
>>> grid.n_cells, grid.n_points
(17822, 66417)
>>> sorted(set(grid.celltypes.tolist()))  # hexahedra and polyhedra
[12, 42])";

// The values depend on the build, the machine and the current thread cap, so the example tests
// membership and a lower bound instead of printing the dict; a literal dict there would hold on
// one setup only. The two thread keys change within a process, as set_num_threads moves both. A
// quota is rounded up: 2.5 CPUs give a cap of 3. The strings listed for "inflater" and
// "threads_from" are values callers compare with, as the examples here do, so a renamed value has
// to change in this text too.
const char* const kBuildInfoDoc = R"(build_info()
--

build_info() -> dict

What this module was built with and runs on.

Returns
-------
dict
    The keys:

    - "version": the version of casgrid;
    - "hdf5_version": the version of the HDF5 library the module runs with;
    - "hdf5_threadsafe": whether that library is built thread-safe (then reads
      in several Python threads call it at once; otherwise they take turns);
    - "inflater": what inflates the deflated chunks of a file, "libdeflate" (the
      fast one) or "zlib" (a build without libdeflate reads such files more
      slowly);
    - "threads": the most threads a read keeps busy, the calling one included
      (see set_num_threads);
    - "threads_from": where that cap comes from: "set_num_threads",
      "CASGRID_NUM_THREADS", "cgroup" (the CPU quota of the process's cgroup,
      rounded up) or "affinity" (the CPUs this process may run on).

Examples
--------
>>> import casgrid
>>> info = casgrid.build_info()
>>> info["inflater"] in ("libdeflate", "zlib"), info["threads"] >= 1
(True, True))";

// The cap counts the calling thread, so n = 2 means a pool of one worker beside the caller, and n
// = 1 leaves the caller alone. The setting belongs to the process, not to one read, which is why
// the example ends by passing None: without that, examples run later in the same process would
// still see a cap of 2. The last check is an inequality because the default can come from the
// environment variable, the cgroup or the affinity mask, depending on where it runs.
const char* const kSetNumThreadsDoc = R"(set_num_threads(n, /)
--

set_num_threads(n: int | None) -> None

Set the most threads a read keeps busy, the calling one included: every
parallel step of every read in this process shares one pool of that many
threads (less the calling one). ``None`` goes back to the default: the
environment variable CASGRID_NUM_THREADS when it holds a whole number from
1 up, otherwise the CPUs of the process's affinity mask, lowered to its
cgroup's CPU quota. The values read are the same whatever the number.

Parameters
----------
n : int or None
    From 1 up, or None.

Returns
-------
None

Raises
------
ValueError
    When n is below 1.

Examples
--------
>>> import casgrid
>>> casgrid.set_num_threads(2)
>>> casgrid.get_num_threads(), casgrid.build_info()["threads_from"]
(2, 'set_num_threads')
>>> casgrid.set_num_threads(None)   # back to the default
>>> casgrid.build_info()["threads_from"] != "set_num_threads"
True)";

// The example compares with build_info()["threads"] instead of a number, so it holds on a machine
// of any size and also after set_num_threads was called. It ties the two functions together: both
// have to report the same cap, and one that counted only the pool's workers would be one too low.
const char* const kGetNumThreadsDoc = R"(get_num_threads()
--

get_num_threads() -> int

The most threads a read keeps busy now, the calling one included (see
set_num_threads).

Returns
-------
int
    From 1 up.

Examples
--------
>>> import casgrid
>>> casgrid.get_num_threads() == casgrid.build_info()["threads"]
True)";

// "first" and "last" are 1-based and both inclusive, whereas the `ranges` of read_cell_data and
// read_face_data are 0-based with an open end. A zone with first 11 and last 20 holds ten records
// and becomes the row [10, 20]: only the start is lowered by one. None has a different meaning per
// key: for "type" the file gives no code, for "kind" the code is not one known by name, and for
// "units" metres apply. The \xNN in the text depends on the raw literal; in an ordinary one it
// would be an invalid escape.
const char* const kReadZonesDoc = R"(read_zones(path, /)
--

read_zones(path: str | bytes | os.PathLike) -> dict

Read the zone tables of a Fluent CFF file, and nothing else: milliseconds
whatever the size of the mesh. Prints nothing.

Parameters
----------
path : str, bytes or os.PathLike
    The case or mesh file.

Returns
-------
dict
    The keys "cell_zones", "face_zones" and "node_zones", each a list
    of the group's zones in file order, each zone a dict: "id", "name" (the name
    in the file, or "zone-<id>" where it names none), "type" (the solver's zone
    type code, or None), "kind" ("interior", "wall", "velocity-inlet", ... for
    face zones, "fluid" for cell zones; None for a code not known), "first"
    and "last" (the zone's 1-based id range); and "units" (the mesh's "units"
    attribute, bytes that are not ASCII as \xNN; None where the file has no
    usable unit, none or an empty one: such a file holds metres).

Raises
------
RuntimeError
    The tables cannot be read (a "name" that is no string, holds more names
    than zones or bytes that are not ASCII, a "zoneType" of the wrong
    length, a zone range outside the mesh's counts), or the file cannot be
    read (it is no regular file, is missing, is not HDF5 or is a data file:
    the reason is the error's __cause__, as for read_mesh_data).
TypeError, ValueError
    For a path as read_mesh_data does.

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> zones = casgrid.read_zones(case)
>>> [(z["id"], z["name"], z["kind"]) for z in zones["cell_zones"]]
[(87, 'elbow-fluid', 'fluid')]
>>> [z["name"] for z in zones["face_zones"] if z["kind"] == "velocity-inlet"]
['cold-inlet', 'hot-inlet'])";

// The leading underscore is part of the function's name and has to stand in the first line too, or
// CPython does not recognise the signature. The defaults there are plain literals, which
// inspect.signature can evaluate without any name from the module. With no "*" in the list, the
// options can be passed by position as well, so their order matters to callers. Progress is off by
// default, unlike read_mesh_data, which writes its lines to sys.stdout.
const char* const kReadMultiBlockDoc = R"(_read_pyvista_multiblock(path, /, zones=None, interior=False, units=None, progress=False)
--

The blocks of read_pyvista_multiblock without the fields of a data file:
casgrid.read_pyvista_multiblock adds them. Arguments, output and errors as
for it; `progress` True writes the read's progress lines to sys.stdout, a
callable is called with each line, False drops them.)";

// A unit's factor enters by power: from metres to "mm" it is 1000, so a volume grows by 1000^3 and
// 0.002500655 m^3 becomes the 2500655 of the example; in a 2D mesh a "volume" grows by 1000^2
// only. The first sum applies "cell_active" and the second does not. They agree here to the digits
// shown, but in an adapted mesh the unmasked sum would count a split cell and its kids both, since
// the parent carries the sum of their volumes. Interface parents and their pieces overlap likewise
// among the faces.
const char* const kReadGeometryDoc = R"(read_geometry(path, /, units=None)
--

read_geometry(path: str | bytes | os.PathLike, units: str | None = None) -> dict

Read the mesh of a Fluent CFF file (a .cas.h5 case file or a .msh.h5 mesh
file) and compute its geometry, without building its cells.

Parameters
----------
path : str, bytes or os.PathLike
    The case or mesh file.
units : str or None
    The unit of the values: "m", "cm", "mm", "um", "in" or "ft" scales them
    to that unit, lengths by its factor, areas by its square and volumes by
    its cube (in 2D, where the depth stays one unit, areas by the factor and
    volumes by its square); None keeps the mesh's own unit.

Returns
-------
dict
    Four float64 arrays and two masks:

    - "face_area": shape (F, 3), the area vector of each face in file order:
      the sum of the vector areas of the triangles the face is split into about
      the mean of its nodes (its length is the area of a planar face), pointing
      from the face's c0 cell to its c1 cell (the direction in which the
      solver's face fluxes count positive), and out of its cell where it has
      one only: out of the domain at a boundary;
    - "face_centroid": shape (F, 3), the area-weighted centroid of those
      triangles;
    - "cell_volume": shape (C,), the volume of each cell in the cell order of
      read_mesh_data, by the divergence theorem over its faces split the same
      way, so the volumes of a set of cells add up to what its boundary faces
      enclose;
    - "cell_centroid": shape (C, 3), the centroid of each cell;
    - "face_active", "cell_active": bool, shapes (F,) and (C,), False for a
      face or cell split by a refinement tree and for the faces of a
      non-conformal interface that its pieces replace (interface parents):
      sums over the active records count every part of the domain once.

    In a 2D mesh a face is an edge: its "area" is its length times a unit depth,
    along its normal in the plane, and a cell's volume is its area. In an
    adapted mesh a face split by the face tree keeps the area of its own
    polygon, and a cell split by the cell tree has the sum of its kids' volumes
    and their volume-weighted centroid; the pieces of a non-conformal interface
    have their areas but do not close the cells (their interface parents do).
    A face without nodes has a zero area and a NaN centroid, a cell without
    faces a zero volume and a NaN centroid. Prints no progress lines.

    The values are in the mesh's own unit (its "units" attribute; metres in
    every case file) unless `units` asks for another.

Raises
------
Exception
    What read_mesh_data raises.
TypeError
    `units` is no str.
ValueError
    A unit not known (as `units`, or as the mesh's own unit when `units`
    asks for another).

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> g = casgrid.read_geometry(case)
>>> g["face_area"].shape, g["cell_volume"].shape
((91581, 3), (17822,))
>>> round(float(g["cell_volume"][g["cell_active"]].sum()), 7)  # m^3
0.0025007
>>> round(float(casgrid.read_geometry(case, units="mm")["cell_volume"].sum()))  # mm^3
2500655)";

const char* const kReadCellDataDoc = R"(read_cell_data(case_path, data_path=None, fields=None, *, ranges=None)
--

read_cell_data(case_path: str | bytes | os.PathLike, data_path: str | bytes | os.PathLike | None = None, fields: str | Iterable[str] | None = None, *, ranges: npt.ArrayLike | None = None) -> dict

Read the cell fields of a case's data file (.dat.h5) into NumPy arrays.

Only the cell count and the cell tree of the case file are read, and of the
data file only the fields asked for. The GIL is released while the files
are read. Nothing is printed.

Parameters
----------
case_path : str, bytes or os.PathLike
    The case file.
data_path : str, bytes, os.PathLike or None
    The data file; None reads the companion of case_path (its "cas.h5"
    replaced by "dat.h5").
fields : str, iterable of str, or None
    The fields to read; None reads every field.
ranges : array_like of int, shape (n, 2), or None
    The cells to read: rows [start, stop) of positions in the cell order
    below, increasing and not overlapping (casgrid.fields.ranges_of makes
    them from any positions). Only their values are read from the data
    file, and the arrays hold them one range after the other, the same
    values bit for bit as the whole read holds there. None reads every cell.

Returns
-------
dict
    Field name -> float64 array in the cell order of read_mesh_data (entry i is the cell with file id i + 1): shape (cells,) for
    a scalar, (cells, components) for a vector. Cells that no section of the
    data file covers are NaN; in an adapted mesh every parent cell holds the
    mean of its leaf children. Fields of a phase other than the first are named
    with the phase in front ("phase-2/SV_VOF"); a name that is not UTF-8 has
    Python's surrogate escapes (b"T\xff" is "T\udcff"), the form fields takes.

Raises
------
TypeError
    A path is not a str, bytes or os.PathLike, or fields is not a name or
    an iterable of names.
ValueError
    A name the data file does not hold (the message lists those it holds),
    a path with a NUL byte, or ranges that are not increasing rows
    [start, stop) within the cells.
RuntimeError
    The case or data file cannot be read, or the data do not fit the case
    (a field whose sections cover part of a zone of the case: the data file
    of another case); the message names the file and the object at fault.
KeyboardInterrupt
    Ctrl-C during the read.

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> cells = casgrid.read_cell_data(case, data, ["SV_T", "SV_BF_V"])
>>> cells["SV_T"].shape, cells["SV_BF_V"].shape
((17822,), (17822, 3))
>>> round(float(cells["SV_T"].min()), 2), round(float(cells["SV_T"].max()), 2)  # K
(292.97, 313.15))";

// NaN marks a face the field does not cover, not a failed read, so a sum or mean over the array
// has to leave those out: of the 91581 faces in the example 89145 are NaN, which leaves 2436 with
// a wall shear. The zone rule lowers only the start, because ids count from 1 and the stop is
// exclusive: ids 5 to 9 become [[4, 9]], five faces. A bare string for `fields` is one name, not
// an iterable of characters, and the result is still a dict keyed by it.
const char* const kReadFaceDataDoc = R"(read_face_data(case_path, data_path=None, fields=None, *, ranges=None)
--

read_face_data(case_path: str | bytes | os.PathLike, data_path: str | bytes | os.PathLike | None = None, fields: str | Iterable[str] | None = None, *, ranges: npt.ArrayLike | None = None) -> dict

Read the face fields of a case's data file (.dat.h5) into NumPy arrays.

Arguments, output and errors as for read_cell_data; only the face count of
the case file is read.

Parameters
----------
case_path : str, bytes or os.PathLike
    The case file.
data_path : str, bytes, os.PathLike or None
    The data file; None reads the companion of case_path.
fields : str, iterable of str, or None
    The fields to read; None reads every field.
ranges : array_like of int, shape (n, 2), or None
    The faces to read, as read_cell_data's ranges (a face zone of ids
    min_id to max_id is [[min_id - 1, max_id]]). None reads every face.

Returns
-------
dict
    Field name -> float64 array over the faces in the order of the file (entry i is the face with file id i + 1), shape (faces,) or
    (faces, components). Faces that a field does not cover (most fields cover
    some face zones only, such as the walls) are NaN; values are as stored.

Raises
------
Exception
    What read_cell_data raises.

Examples
--------
>>> import casgrid, casgrid.examples, numpy as np
>>> case, data = casgrid.examples.mixing_elbow()
>>> shear = casgrid.read_face_data(case, data, "SV_WALL_SHEAR")["SV_WALL_SHEAR"]
>>> shear.shape, int(np.isnan(shear[:, 0]).sum())  # NaN off the walls
((91581, 3), 89145))";

// The field names are given in the form the two readers accept, so they can be passed on
// unchanged, phase prefix included. The component count foretells the shape: SV_BF_V with 3 comes
// back from read_cell_data as (cells, 3), a scalar as (cells,). Absent settings are None, while
// 0.0 and 0 are real values, as the example shows, so callers have to test with "is None" and not
// by truth. "case_file" is a name, in the example without a folder.
const char* const kReadDataInfoDoc = R"(read_data_info(data_path)
--

read_data_info(data_path: str | bytes | os.PathLike) -> dict

What a data file (.dat.h5) holds, without reading any field.

Parameters
----------
data_path : str, bytes or os.PathLike
    The data file.

Returns
-------
dict
    "case_file", the name of the case file the data belong to;
    "flow_time" (float) and "time_step" (int), from the solver's settings, None
    where the file gives none; "phases", per phase group ("phase-1", ...) a
    dict with "cell_fields" and "face_fields", each a dict of field name (as
    read_cell_data and read_face_data take it) -> number of components.

Raises
------
RuntimeError
    The file cannot be read; the message names the file and the object at
    fault.

Examples
--------
>>> import casgrid, casgrid.examples
>>> case, data = casgrid.examples.mixing_elbow()
>>> info = casgrid.read_data_info(data)
>>> info["case_file"], info["flow_time"], info["time_step"]
('mixing_elbow.cas.h5', 0.0, 0)
>>> info["phases"]["phase-1"]["cell_fields"]["SV_BF_V"]  # components
3)";
