"""``casgrid convert PATH OUT``: a file's zones and fields in VTK's files."""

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
                            "with that file's fields; a case converts with its first data file.")
    p.add_argument("path", metavar="PATH", help="a .cas.h5, .msh.h5 or .dat.h5 file")
    p.add_argument("out", metavar="OUT", help="the file to write (.vtu, .vtm or .vtkhdf)")
    p.add_argument("--units", choices=_units.LENGTH_UNITS,
                   help="scale the coordinates to this unit (default: the file's own)")
    p.add_argument("--zones", nargs="+", metavar="ZONE", help="only these zones (names or ids; .vtm, .vtkhdf)")
    p.add_argument("--time", type=float, metavar="T", help="the data file of this flow time in the case's series")


def run(args: argparse.Namespace, out: Any) -> None:
    from ..pvreader import zone_arguments

    zones = zone_arguments(args.zones) if args.zones else None
    try:
        convert(Path(args.path), Path(args.out), units=args.units, zones=zones, time_value=args.time)
    except _outputs.OutputError as error:
        raise _Failure(str(error)) from None


def convert(path: Path, target: Path, *, units: str | None, zones: list[str] | None,
            time_value: float | None) -> None:
    suffix = target.suffix.lower()
    if suffix not in _FORMATS:
        raise _Failure(f"cannot write {target}: casgrid convert writes {', '.join(_FORMATS)} files")
    from ..pvreader import CaseReader

    reader = CaseReader(path)
    # Every file this convert reads: the output must be none of them.
    _outputs.check_target(target, [path, reader.case_path, *reader.data_files])
    if time_value is not None:
        reader.set_active_time_value(time_value)
    if suffix == ".vtu":
        # The cells of every cell zone in one grid, as read_pyvista_mesh
        # builds it, with the cell fields and the cell zone of each cell.
        if zones:
            raise _Failure("--zones makes blocks of zones: write them to a .vtm or .vtkhdf file")
        unit, scale = _units.length_unit(reader.length_unit, units, reader.case_path)
        grid = _quiet(_casgrid.read_pyvista_mesh, reader.case_path)
        if scale != 1.0:
            grid.points *= scale
        grid.cell_data["cell_zone"] = _quiet(_casgrid.read_mesh_data, reader.case_path)["cell_zones"]
        if reader.active_data_file is not None:
            for name, values in _casgrid.read_cell_data(reader.case_path, reader.active_data_file).items():
                grid.cell_data[name] = values
        grid.field_data["length_unit"] = [unit]
        out: Any = grid
    else:
        reader.units = units
        reader.zones = zones
        out = reader.read()
    _outputs.write_dataset(out, target)
