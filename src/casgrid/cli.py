"""casgrid's command line: ``casgrid info PATH`` and ``casgrid convert PATH OUT``.

Exit status 0 on success; otherwise one line on stderr ("casgrid: ...") and
status 1 (2 for a wrong command line, as argparse gives it).
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import sys
from pathlib import Path
from typing import Any, Sequence

from . import _casgrid
from . import series as _series
from . import units as _units

# What the reader's kinds of file are called here.
_KINDS = {"cas": "case", "msh": "mesh"}
_FORMATS = (".vtu", ".vtm", ".vtkhdf")


class _Failure(Exception):
    """An error to report as one line."""


def _quiet(call: Any, *args: Any, **kwargs: Any) -> Any:
    # The reads' progress lines are not the command's output.
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **kwargs)


def _is_data(path: Path) -> bool:
    """A data file by its content: a mesh's zone tables are not there."""
    try:
        _casgrid.read_zones(path)
        return False
    except RuntimeError as not_a_mesh:
        try:
            _series.read_step(path)
        except RuntimeError:
            raise not_a_mesh from not_a_mesh.__cause__
        return True


def _time_range(steps: list[_series.Step]) -> str:
    if not steps:
        return "no data files"
    times = [s.time_value for s in steps]
    return f"{len(steps)} data file{'s' if len(steps) != 1 else ''}, flow time {min(times):g} to {max(times):g}"


def info(path: Path, out: Any) -> None:
    if _is_data(path):
        step = _series.read_step(path)
        print(f"{path}: data file", file=out)
        print(f"  case file: {step.case_file}", file=out)
        print(f"  flow time: {step.flow_time}", file=out)
        print(f"  time step: {step.time_step}", file=out)
        for phase, groups in step.info["phases"].items():
            for group in ("cell_fields", "face_fields"):
                fields = groups[group]
                listed = ", ".join(f"{n}[{k}]" if k > 1 else n for n, k in fields.items())
                print(f"  {phase} {group.replace('_', ' ')} ({len(fields)}): {listed}", file=out)
        return
    # The mesh group's attributes and the zone tables: no record is read.
    tables = _casgrid.read_zones(path)
    mesh = _casgrid._mesh_info(path)
    print(f"{path}: {_KINDS[mesh['kind']]} file, {mesh['dimension']}D", file=out)
    print(f"  nodes: {mesh['nodes']}, cells: {mesh['cells']}, faces: {mesh['faces']}", file=out)
    print(f"  units: {tables['units'] or 'm'}{'' if tables['units'] else ' (the file names none)'}", file=out)
    print("  zones:", file=out)
    for group in ("cells", "faces"):
        for z in tables[group]:
            count = max(z["last"] - z["first"] + 1, 0)
            print(f"    {group[:-1]:4} {z['id']:>6}  {z['name']:32} {z['kind'] or '-':18} {count}", file=out)
    steps = _series.find_series(path)
    print(f"  series: {_time_range(steps)}", file=out)
    for step in steps:
        print(f"    {step.path.name}  flow time {step.flow_time}  time step {step.time_step}", file=out)


def convert(path: Path, target: Path, *, units: str | None, zones: list[str] | None,
            time_value: float | None) -> None:
    suffix = target.suffix.lower()
    if suffix not in _FORMATS:
        raise _Failure(f"cannot write {target}: casgrid convert writes {', '.join(_FORMATS)} files")
    from .pvreader import CaseReader

    reader = CaseReader(path)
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
    try:
        out.save(target)
    except Exception as error:  # VTK's and PyVista's writers raise several kinds
        raise _Failure(f"cannot write {target}: {error}") from error


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="casgrid", description="Fluent CFF files (.cas.h5, .msh.h5, .dat.h5): "
                                     "what they hold, and their conversion to VTK's files.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    p = commands.add_parser("info", help="what a case, mesh or data file holds",
                            description="Of a case or mesh file: its kind, dimension, counts, zones with their "
                            "kinds, units and the data files of its series with their flow times. Of a data "
                            "file: its case, flow time, time step and fields.")
    p.add_argument("path", metavar="PATH", help="a .cas.h5, .msh.h5 or .dat.h5 file")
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
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        path = Path(args.path)
        if args.command == "info":
            info(path, sys.stdout)
        else:
            zones = [int(z) if z.isdigit() else z for z in args.zones] if args.zones else None
            convert(path, Path(args.out), units=args.units, zones=zones, time_value=args.time)
    except (_Failure, RuntimeError, ValueError, KeyError, IndexError, OSError) as error:
        message = str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)
        if error.__cause__ is not None and str(error.__cause__) not in message:
            message += f" ({error.__cause__})"
        print(f"casgrid: {' '.join(message.split())}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
