"""``casgrid convert PATH OUT``: a file's zones and fields in VTK's files;
with --series every step of the case's series (one temporal .vtkhdf, or a
.pvd of one .vtu per step), with --parts N the case in the parts of
casgrid.partition as a partitioned .vtkhdf."""

from __future__ import annotations

import argparse
from pathlib import Path
from typing import Any

from .. import _casgrid
from .. import outputs as _outputs
from .. import units as _units
from ._common import Failure as _Failure
from ._common import quiet as _quiet

_FORMATS = (".vtu", ".vtm", ".vtkhdf")


def add_parser(commands: Any) -> None:
    p = commands.add_parser("convert", help="write a file's zones and fields to a VTK file",
                            description="Write the mesh of a case or mesh file, with the fields of a data "
                            "file, to OUT: .vtm or .vtkhdf (one block per cell zone and face zone, cell "
                            "fields on the cell zones, face fields on the face zones) or .vtu (every cell "
                            "in one grid, its cell fields and cell zone). PATH a data file converts its case "
                            "with that file's fields; a case converts with its first data file. --series writes "
                            "every data file of the series; --parts N the cells in N parts.")
    p.add_argument("path", metavar="PATH", help="a .cas.h5, .msh.h5 or .dat.h5 file")
    p.add_argument("out", metavar="OUT", help="the file to write (.vtu, .vtm or .vtkhdf)")
    p.add_argument("--units", choices=_units.LENGTH_UNITS,
                   help="scale the coordinates to this unit (default: the file's own)")
    p.add_argument("--zones", nargs="+", metavar="ZONE", help="only these zones (names or ids; .vtm, .vtkhdf)")
    p.add_argument("--time", type=float, metavar="T", help="the data file of this flow time in the case's series")
    p.add_argument("--series", action="store_true",
                   help="every data file of the case's series: one temporal .vtkhdf, or a .pvd of one .vtu "
                   "per step in the folder of OUT's stem")
    p.add_argument("--parts", type=int, metavar="N",
                   help="the cells in N parts (casgrid.partition): a partitioned .vtkhdf of one grid")


def run(args: argparse.Namespace, out: Any) -> None:
    try:
        convert(Path(args.path), Path(args.out), units=args.units, zones=args.zones, time_value=args.time,
                series=args.series, parts=args.parts)
    except _outputs.OutputError as error:
        raise _Failure(str(error)) from None


def convert(path: Path, target: Path, *, units: str | None, zones: list[str] | None,
            time_value: float | None, series: bool = False, parts: int | None = None) -> None:
    suffix = target.suffix.lower()
    formats = (*_FORMATS, ".pvd") if series else _FORMATS
    if suffix not in formats:
        raise _Failure(f"cannot write {target}: casgrid convert writes {', '.join(formats)} files")
    if (series or parts is not None) and (zones or time_value is not None):
        raise _Failure("--series and --parts write every cell of the case: they take no --zones or --time")
    if series and parts is not None:
        raise _Failure("--series and --parts together are not written: choose one")
    if series and suffix not in (".vtkhdf", ".pvd"):
        raise _Failure(f"cannot write {target}: --series writes a .vtkhdf or .pvd file")
    if parts is not None and suffix != ".vtkhdf":
        raise _Failure(f"cannot write {target}: --parts writes a .vtkhdf file")
    from ..pvreader import CaseReader

    reader = CaseReader(path)
    # Every file this convert reads: the output must be none of them.
    _outputs.check_target(target, [path, reader.case_path, *reader.data_files])
    if series:
        _write_series(reader, target, units)
        return
    if parts is not None:
        _write_parts(reader, target, units, parts)
        return
    if time_value is not None:
        reader.set_active_time_value(time_value)
    if suffix == ".vtu":
        if zones:
            raise _Failure("--zones makes blocks of zones: write them to a .vtm or .vtkhdf file")
        grid = _whole_grid(reader, units)
        if reader.active_data_file is not None:
            grid.cell_data.update(_casgrid.read_cell_data(reader.case_path, reader.active_data_file))
        out: Any = grid
    else:
        from ..pvreader import zone_arguments

        reader.units = units
        # the zones as the command line gives them: text, each an id where
        # it is digits that no zone has for its name
        reader.zones = zone_arguments(zones, _quiet(_casgrid.read_zones, reader.case_path)) if zones else None
        out = reader.read()
    _outputs.write_dataset(out, target)


def _whole_grid(reader: Any, units: str | None) -> Any:
    """The cells of every cell zone in one grid, as read_pyvista_mesh builds
    it, with the cell zone of each cell and the length unit."""
    unit, scale = _units.length_unit(reader.length_unit, units, reader.case_path)
    grid = _quiet(_casgrid.read_pyvista_mesh, reader.case_path)
    if scale != 1.0:
        grid.points *= scale
    grid.cell_data["cell_zone"] = _quiet(_casgrid.read_mesh_data, reader.case_path)["cell_zones"]
    grid.field_data["length_unit"] = [unit]
    return grid


def _write_series(reader: Any, target: Path, units: str | None) -> None:
    """Every step of the series: the mesh once in a temporal .vtkhdf, or a
    .vtu of each step named by a .pvd."""
    if not reader.data_files:
        raise _Failure(f"cannot write {target}: {reader.case_path} has no data files in its series")
    grid = _whole_grid(reader, units)
    steps = [(t, _casgrid.read_cell_data(reader.case_path, d)) for t, d in zip(reader.time_values,
                                                                                reader.data_files)]
    if target.suffix.lower() == ".pvd":
        def grids() -> Any:
            for time_value, fields in steps:
                step = grid.copy()
                step.cell_data.update(fields)
                yield time_value, step
        _outputs.write_collection(grids(), target)
    else:
        from .. import vtkhdf

        vtkhdf.write_unstructured(target, [grid], steps)


def _write_parts(reader: Any, target: Path, units: str | None, n: int) -> None:
    """The case in the ``n`` parts of casgrid.partition, as a partitioned
    .vtkhdf of one grid: each part its range of cells, in order, with its
    cell zones and fields, on the points those cells use."""
    import numpy as np

    from .. import partitions, vtkhdf

    try:
        plan = partitions.partition(reader.case_path, n)
    except ValueError as error:
        raise _Failure(f"cannot write {target}: {error}") from None
    grid = _whole_grid(reader, units)
    if reader.active_data_file is not None:
        grid.cell_data.update(_casgrid.read_cell_data(reader.case_path, reader.active_data_file))
    pieces = []
    for first, last in plan.ranges:
        # The plan's cell ids count from 1; the grid holds the cells in their order.
        piece = grid.extract_cells(np.arange(first - 1, last))
        for name in ("vtkOriginalCellIds", "vtkOriginalPointIds"):
            piece.cell_data.pop(name, None)
            piece.point_data.pop(name, None)
        pieces.append(piece)
    vtkhdf.write_unstructured(target, pieces)
