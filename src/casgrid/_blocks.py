"""read_pyvista_multiblock: the mesh of a file as a pyvista.MultiBlock of one
block per zone, which the extension builds, and, with a data file, the
fields of that file on the blocks: its cell fields on every cell zone block
at the block's "cell_index", its face fields on every face zone block at its
"face_index", the vector "velocity", and the flow time and time step as
field data.

PyVista and NumPy are imported when the function is called, not with
casgrid.
"""

from __future__ import annotations

import os
from typing import Any

from . import _casgrid

__all__ = ["read_pyvista_multiblock"]

# The arrays the blocks hold of their own, which no field of a data file
# replaces.
_BLOCK_ARRAYS = ("cell_index", "face_index", "cell_zone", "velocity")
# The components of "velocity".
_VELOCITY = ("SV_U", "SV_V", "SV_W")


# (The types are in the package's stub: the signature shows the names and
# defaults alone, as the module's functions do.)
def read_pyvista_multiblock(path, /, zones=None, interior=False, data=None, fields=None, units=None, derived=None,
                            point_data=False, weighting="inverse-distance", progress=False, *, cell_fields=None,
                            face_fields=None):
    """read_pyvista_multiblock(path: str | bytes | os.PathLike, zones=None, interior: bool = False, data: bool | str | bytes | os.PathLike | None = None, fields: str | Iterable[str] | None = None, units: str | None = None, derived: str | Iterable[str] | None = None, point_data: bool = False, weighting: str = "inverse-distance", progress: bool = False, *, cell_fields: str | Iterable[str] | None = None, face_fields: str | Iterable[str] | None = None) -> object

    Read the mesh of a Fluent CFF file into a pyvista.MultiBlock of two blocks,
    each holding one block per zone keyed by the zone's name ("name:id" where
    two zones share a name).

    In adapted meshes only the active cells and faces are in the blocks. A
    selection assembles only the cells of the cell zones it names. A zone
    without cells or faces makes a block only when `zones` names it. The read
    prints nothing unless `progress` asks for it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case or mesh file.
    zones : str, int, iterable of them, or None
        The zones to read, by name, id or "name:id" (None: all of them); one
        the file does not have raises ValueError listing its zones, before
        the mesh is read.
    interior : bool
        Whether the interior face zones make blocks too.
    data : bool, str, bytes, os.PathLike or None
        The fields of a data file on the blocks: True reads the case's
        companion .dat.h5, a path that data file; None or False reads none.
    fields : str, iterable of str, or None
        The cell and face fields to read, by name (None: all of them); one
        the file does not hold raises ValueError listing those it holds.
    cell_fields, face_fields : str, iterable of str, or None
        The cell fields and the face fields to read, each read only where
        it is named (a name the data file does not hold as such a field
        raises ValueError); given either, the other kind is read only as
        far as it names fields too. They take the place of `fields`, which
        they cannot be given with.
    units : str or None
        "m", "cm", "mm", "um", "in" or "ft" scales the coordinates from the
        file's unit to that one; None keeps the file's own.
    derived : str, iterable of str, or None
        Derived face quantities (casgrid.derived) as cell data of the face
        zone blocks: "wall_shear_stress" in Pa, "heat_flux_density" in
        W/m^2, "normal_velocity" in m/s, from the face areas in m^2 whatever
        the coordinates' unit. Needs data.
    point_data : bool
        True gives every block the node values of its cell data
        (casgrid.nodes): each node the `weighting`-weighted average of the
        cells around it, and on a face zone block the mean of the adjacent
        faces' values. Needs data.
    weighting : str
        "inverse-distance" or "inverse-volume", for `point_data`.
    progress : bool
        True shows the read's progress: a tqdm bar where tqdm is installed,
        the progress lines of read_mesh_data on sys.stdout otherwise.

    Returns
    -------
    pyvista.MultiBlock
        Two blocks:

        - "cell_zones": one UnstructuredGrid per cell zone, its cells exactly
          as read_pyvista_mesh builds them, on only the points they use; cell
          data "cell_index", point data "node_index" (positions in
          read_mesh_data's arrays);
        - "face_zones": one PolyData per face zone (interior zones only with
          interior=True), polygons in 3D and lines in 2D, each face turned to
          point out of its cell; cell data "face_index", "cell_index",
          "cell_zone", point data "node_index".

        Every block carries field data "zone_id", "zone_type", "zone_kind" and
        "length_unit" (the unit of its coordinates: the mesh's "units"
        attribute, or "m" for a file without one, as every case file is).
        With data, the cell fields of the data file are cell data of every
        cell zone block, its face fields cell data of every face zone block
        (NaN where the file gives a cell or face no value), with a vector
        "velocity" where SV_U, SV_V and SV_W are there, and field data
        "flow_time" and "time_step" on every block ("time", an earlier
        release's name of the flow time, is there too until the next). A field named as one
        of the blocks' own arrays ("cell_index", "face_index", "cell_zone",
        "velocity") comes with its phase in front ("phase-1/cell_index").

    `path` may be a casgrid.Case: every read of the call shares its open
    files and the geometry it keeps. Given a path, the call opens the case
    file and the data file once for all its reads, and reads the mesh once.

    Raises
    ------
    TypeError
        `zones` is neither a name, an id nor an iterable of them, or
        `progress` is not a bool.
    ValueError
        A zone or field the file does not have, or a unit not known (as
        `units` or as the file's own unit when `units` asks for another).
    RuntimeError
        What read_pyvista_mesh raises (casgrid.ReadError), and when the zone
        tables cannot be read.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> blocks = casgrid.read_pyvista_multiblock(case, data=True, fields=["SV_T"])
    >>> blocks["cell_zones"].keys(), blocks["cell_zones"]["elbow-fluid"].n_cells
    (['elbow-fluid'], 17822)
    >>> blocks["face_zones"].keys()
    ['wall-elbow', 'wall-inlet', 'outlet', 'cold-inlet', 'hot-inlet', 'symmetry-xyplane']
    >>> round(float(blocks["cell_zones"]["elbow-fluid"].cell_data["SV_T"].mean()), 2)  # K
    295.94
    >>> outlet = casgrid.read_pyvista_multiblock(case, zones="outlet", units="mm")["face_zones"]["outlet"]
    >>> str(outlet.field_data["length_unit"][0]), str(outlet.field_data["zone_kind"][0])
    ('mm', 'pressure-outlet')
    """
    from . import _progress, _zones
    from . import case as _case
    from . import derived as _derived

    wanted = _derived.check(derived)
    selection = _selection(fields, cell_fields, face_fields)
    # One open of the case (and of its data file) for every read below, and
    # the geometry that the derived quantities and the node values take
    # computed from the records the read reads (the whole mesh's kept by
    # the Case).
    case, owned = _case.of(path)
    try:
        zones = _zones.for_blocks(zones, lambda: _case.zone_tables(case))
        solution = data is not None and data is not False
        asked = {"blocks": units} if point_data else {}
        if wanted:
            asked["m"] = "m"
        whole = zones is None and isinstance(case, _case.Case)
        geometry = {key: case._geometry_kept(unit) for key, unit in asked.items() if whole} if solution else {}
        missing = list(dict.fromkeys(unit for key, unit in asked.items() if geometry.get(key) is None))
        with _progress.reported(progress, "read_pyvista_multiblock") as shown:
            if solution and missing:
                blocks, computed = _casgrid._read_pyvista_multiblock(case, zones, interior, units, geometry=missing,
                                                                     progress=shown)
            else:
                blocks = _casgrid._read_pyvista_multiblock(case, zones, interior, units, progress=shown)
        if solution and missing:
            by_unit = dict(zip(missing, computed))
            if whole:
                for unit, arrays in by_unit.items():
                    case._keep_geometry(unit, arrays)
            geometry.update({key: by_unit[unit] for key, unit in asked.items() if unit in by_unit})
        return _with_solution(blocks, case, data, selection, wanted, point_data, weighting, geometry)
    finally:
        if owned:
            case.close()


def _selection(fields: Any, cell_fields: Any, face_fields: Any) -> Any:
    """The fields a read asks for: `fields` (names of either kind, None:
    all), or, given `cell_fields` or `face_fields`, a FieldSelection of the
    two kinds apart."""
    if cell_fields is None and face_fields is None:
        return fields
    if fields is not None:
        raise TypeError("give the fields as fields= or as cell_fields= and face_fields=, not both")
    return FieldSelection(_names(cell_fields, "cell_fields"), _names(face_fields, "face_fields"))


def _names(given: Any, what: str) -> list[str]:
    names = [] if given is None else [given] if isinstance(given, str) else list(given)
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"{what} must be names of fields (str), not {type(name).__name__}.")
    return names


class FieldSelection:
    """The cell fields and the face fields a read asks for, apart."""

    def __init__(self, cells: list[str], faces: list[str]) -> None:
        self.cells, self.faces = cells, faces


def _with_solution(blocks: Any, path: Any, data: Any, fields: Any, wanted: Any = (),
                   point_data: bool = False, weighting: str = "inverse-distance", geometry: Any = None) -> Any:
    """The blocks, with the fields of the data file where `data` asks for
    them (read_pyvista_multiblock's and read_partition's `data`, `fields`),
    the derived quantities `wanted` and the node values; `path` the case's
    path or its casgrid.Case, `geometry` the geometry of the blocks' records
    where the read computed it: in the blocks' unit ("blocks") and in
    metres ("m")."""
    if data is None or data is False:
        if fields is not None or wanted or point_data:
            raise ValueError("fields, derived and point_data take the fields of the data file: give data as well.")
        return blocks
    blocks = _attach_solution(blocks, path, data, fields)
    geometry = geometry or {}
    if wanted:
        _attach_derived(blocks, path, data, wanted, geometry.get("m"))
    if point_data:
        from . import nodes

        nodes.attach_point_data(blocks, path, weighting, geometry.get("blocks"))
    return blocks


def _data_info(case: Any, described: Any) -> dict:
    from . import case as _case

    return case.read_data_info(described) if isinstance(case, _case.Case) else _casgrid.read_data_info(described)


def _attach_derived(blocks: Any, case_path: Any, data: Any, wanted: list[str], geometry: Any = None) -> None:
    """Gives the face zone blocks the derived quantities, from the data
    file's face fields at the blocks' faces and the faces' areas in m^2
    (`geometry` in metres, or read now)."""
    import numpy as np

    from . import derived as _derived
    from . import settings as _settings

    data_path = None if isinstance(data, bool) else data
    described = _casgrid._companion_data_path(case_path) if data_path is None else data_path
    held = set(_field_names(_data_info(case_path, described), "face_fields"))
    inputs = sorted({n for name in wanted for n in _derived.DERIVED[name].inputs if n in held})
    from .fields import ranges_of

    # the face fields read at the blocks' faces only, the density at the cells beside them
    zones = list(blocks["face_zones"])
    face_ranges, face_at = ranges_of(np.concatenate([np.asarray(b.cell_data["face_index"], np.int64) for b in zones])
                                     if zones else np.empty(0, np.int64))
    faces = _casgrid.read_face_data(case_path, data_path, inputs, ranges=face_ranges) if inputs else {}
    if geometry is None:
        from . import case as _case

        geometry = (case_path.read_geometry("m") if isinstance(case_path, _case.Case)
                    else _casgrid.read_geometry(case_path, units="m"))
    area = np.linalg.norm(geometry["face_area"], axis=1)
    density: list = []

    def cell_density() -> Any:
        if not density:
            beside = np.concatenate([np.asarray(b.cell_data["cell_index"], np.int64) for b in zones])
            cell_ranges, cell_at = ranges_of(beside)
            values = _casgrid.read_cell_data(case_path, data_path, ["SV_DENSITY"], ranges=cell_ranges)
            density.append(values["SV_DENSITY"][cell_at])
        return density[0]

    start = 0
    for block in zones:
        at = block.cell_data["face_index"]
        mine = slice(start, start + len(at))
        start += len(at)
        for name in wanted:
            values = _derived.face_quantity(
                name, lambda n: faces[n][face_at[mine]] if n in faces else None, area[at],
                lambda: cell_density()[mine], lambda: _settings.operating_pressure(described))
            if len(values):
                block.cell_data[name] = values
            else:
                _add_empty(block, name, values)   # a part's block of no faces


def _attach_solution(blocks: Any, case_path: Any, data: Any, fields: Any) -> Any:
    """Reads the fields of the data file (`data` True: the companion of the
    case; otherwise the data file's path) and gives them to the blocks."""
    data_path = None if isinstance(data, bool) else data
    described = _casgrid._companion_data_path(case_path) if data_path is None else data_path
    info = _data_info(case_path, described)

    # The fields asked for, cell fields and face fields apart.
    cell_selection: list[str] | None = None
    face_selection: list[str] | None = None
    if isinstance(fields, FieldSelection):
        cell_selection, face_selection = fields.cells, fields.faces
        for names, kind in ((cell_selection, "cell_fields"), (face_selection, "face_fields")):
            held = _field_names(info, kind)
            for name in names:
                if name not in held:
                    raise _casgrid.UnknownNameError(f"{_file_name(described)} holds no {kind[:-7]} field '{name}'; "
                                                    f"its {kind.replace('_', ' ')}: {_listed(held)}")
    elif fields is not None:
        cell_names, face_names = _field_names(info, "cell_fields"), _field_names(info, "face_fields")
        on_cells, on_faces = set(cell_names), set(face_names)
        cell_selection, face_selection = [], []
        for name in [fields] if isinstance(fields, str) else list(fields):
            if not isinstance(name, str):
                raise TypeError(f"fields must be names of fields (str), not {type(name).__name__}.")
            if name in on_cells:
                cell_selection.append(name)
            if name in on_faces:
                face_selection.append(name)
            if name not in on_cells and name not in on_faces:
                raise _casgrid.UnknownNameError(f"{_file_name(described)} holds no field '{name}'; its cell fields: "
                                 f"{_listed(cell_names)}; its face fields: {_listed(face_names)}")
    # Each kind read for the records the blocks hold only (a part, a zone).
    if cell_selection is None or cell_selection:
        _attach(blocks["cell_zones"], _casgrid.read_cell_data, case_path, data_path, cell_selection, "cell_index")
    if face_selection is None or face_selection:
        _attach(blocks["face_zones"], _casgrid.read_face_data, case_path, data_path, face_selection, "face_index")
    _set_time(blocks, info)
    for group in ("cell_zones", "face_zones"):
        for block in blocks[group]:
            _set_time(block, info)
    return blocks


def _field_names(info: dict, kind: str) -> list[str]:
    """The names of the fields of one kind ("cell_fields", "face_fields")
    over every phase, as read_cell_data gives them."""
    return [name for phase in info["phases"].values() for name in phase[kind]]


def _file_name(path: Any) -> str:
    # os.fsdecode's form of a path, a bytearray too
    return os.fsdecode(bytes(path) if isinstance(path, bytearray) else path)


def _listed(names: list[str]) -> str:
    return ", ".join(names) if names else "none"


def _block_name(name: str) -> str:
    """The name a field takes on the blocks: its own, or, where a block array
    has that name, the first phase's group in front ("phase-1/cell_index"),
    as the fields of the later phases are named. VTK's names are UTF-8: a
    name that is not (held in its surrogate form, "T\\udcff") has each such
    byte written out as Python writes the surrogate ("T\\\\udcff")."""
    if name in _BLOCK_ARRAYS:
        return f"{_casgrid._first_phase}/{name}"
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return name.encode("utf-8", "backslashreplace").decode("utf-8")
    return name


def _attach(group: Any, read: Any, case_path: Any, data_path: Any, selection: Any, index: str) -> None:
    """Gives every block of `group` the fields `read` reads (read_cell_data
    or read_face_data, `selection` of them) at its `index` cell data, and a
    "velocity" vector where the three components are there. The fields are
    read at the records the blocks hold only."""
    import numpy as np

    from .fields import ranges_of

    blocks = list(group)
    held = [np.asarray(block.cell_data[index], dtype=np.int64) for block in blocks]
    ranges, at = ranges_of(np.concatenate(held) if held else np.empty(0, np.int64))
    fields = read(case_path, data_path, selection, ranges=ranges)
    if not fields:
        return
    velocity = all(component in fields for component in _VELOCITY)
    ends = np.cumsum([len(h) for h in held])
    for block, mine in zip(blocks, np.split(at, ends[:-1]) if blocks else []):
        cell_data = block.cell_data
        arrays = {_block_name(name): values[mine] for name, values in fields.items()}
        if velocity:
            arrays["velocity"] = np.column_stack([fields[component][mine] for component in _VELOCITY])
        for name, values in arrays.items():
            if len(values):
                cell_data[name] = values
            else:
                # a block of no cells (a part without a zone's records) holds
                # the field empty, which PyVista's cell_data refuses
                _add_empty(block, name, values)


def _add_empty(block: Any, name: str, values: Any) -> None:
    from pyvista.core.utilities.arrays import convert_array

    array = convert_array(values, name=name)
    block.GetCellData().AddArray(array)


def _set_time(dataset: Any, info: dict) -> None:
    import numpy as np

    field_data = dataset.field_data
    if info["flow_time"] is not None:
        field_data["flow_time"] = np.array((info["flow_time"],))
        # an earlier release's name of it, which field data cannot warn of
        field_data["time"] = np.array((info["flow_time"],))
    if info["time_step"] is not None:
        field_data["time_step"] = np.array((info["time_step"],))
