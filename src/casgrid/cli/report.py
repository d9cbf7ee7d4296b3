"""``casgrid report PATH --zones ... --report ... [--field ...] [--series] [--csv]``:
the solver's surface or volume reports (casgrid.reports) over zones, a row
per zone and step (and a net row with --net); forces, moments and their
coefficients on walls; reports on a cut plane or iso-surface."""

from __future__ import annotations

import argparse
import csv
import warnings
from pathlib import Path
from typing import Any

from .. import series as _series
from ._common import Failure as _Failure
from ._common import quiet as _quiet


def _triple(text: str) -> tuple[float, float, float]:
    parts = text.split(",")
    try:
        values = tuple(float(p) for p in parts)
    except ValueError:
        values = ()
    if len(values) != 3:
        raise argparse.ArgumentTypeError(f"{text!r} is not three numbers X,Y,Z")
    return values  # type: ignore[return-value]


def add_parser(commands: Any) -> None:
    from ..derived import DERIVED
    from ..reports import REFERENCE_VALUES, SURFACE_REPORTS, VOLUME_REPORTS, WALL_REPORTS

    p = commands.add_parser("report", help="the solver's surface and volume reports over zones",
                            description="The solver's reports over zones, in SI units: a row per zone and data "
                            "file (PATH a data file: that one; a case: its first data file in flow-time order, "
                            "or with --series every one). Surface reports: " + ", ".join(SURFACE_REPORTS)
                            + ". Volume reports: " + ", ".join(VOLUME_REPORTS) + ". On wall zones: "
                            + ", ".join(WALL_REPORTS) + " (the force the fluid exerts on the walls). A vector "
                            "field (SV_WALL_SHEAR, velocity) gives x, y, z and magnitude.")
    p.add_argument("path", metavar="PATH", help="a .cas.h5 or .dat.h5 file")
    p.add_argument("--zones", nargs="+", metavar="ZONE",
                   help="face zones or cell zones by name, id or name:id, a row each (with --plane or --iso: "
                   "the cell zones cut; default every one; for the reports on walls: every wall zone)")
    p.add_argument("--report", nargs="+", required=True, metavar="REPORT", dest="reports",
                   help="the reports, as the solver names them (mass-weighted-average, area, force ...)")
    p.add_argument("--field", nargs="+", metavar="FIELD", dest="fields", default=[],
                   help="the fields the reports take (SV_T, velocity ...)")
    p.add_argument("--derived", nargs="+", metavar="NAME", default=[], choices=sorted(DERIVED),
                   help="derived face quantities the reports take as fields: " + ", ".join(DERIVED))
    p.add_argument("--net", action="store_true", help="a row more: the zones taken as one")
    p.add_argument("--plane", nargs=2, metavar=("X,Y,Z", "NX,NY,NZ"), type=_triple,
                   help="report on the plane through X,Y,Z with the normal NX,NY,NZ, cut through the cells")
    p.add_argument("--iso", nargs=2, metavar=("FIELD", "VALUE"),
                   help="report on the surface where the node values of FIELD take VALUE")
    p.add_argument("--about", type=_triple, metavar="X,Y,Z", help="the point of the moments (moment reports)")
    p.add_argument("--direction", type=_triple, metavar="X,Y,Z",
                   help="the direction of a force coefficient (drag, lift) or the axis of a moment coefficient")
    for name in REFERENCE_VALUES:
        p.add_argument(f"--reference-{name}", type=float, metavar="VALUE",
                       help=f"the reference {name} of the coefficients (SI; default: the case's)")
    p.add_argument("--reference-pressure", type=float, metavar="PA",
                   help="the pressure the forces take the static pressure from (default: the case's "
                        "reference pressure, else 0 Pa)")
    p.add_argument("--case", metavar="CASE", help="the case of a data file (default: the one it names)")
    p.add_argument("--series", action="store_true", help="every data file of the case's series")
    p.add_argument("--csv", action="store_true", help="write the table as CSV")


def run(args: argparse.Namespace, out: Any) -> None:
    from ..reports import REFERENCE_VALUES

    reference = {n: getattr(args, f"reference_{n}") for n in REFERENCE_VALUES + ("pressure",)}
    report(Path(args.path), out, zones=args.zones, reports=args.reports, fields=args.fields + args.derived,
           derived=args.derived, series=args.series, as_csv=args.csv, net=args.net, case=args.case,
           plane=args.plane, iso=args.iso, about=args.about, direction=args.direction, reference=reference)


def _steps(path: Path, series: bool, case: Any = None) -> tuple[Path, list[Path]]:
    if _series.file_kind(path) == "data":
        if case is None:
            step = _series.read_step(path)
            case = _series.case_of(path, step.info, remedy="give --case")
        case = Path(case)
        if not series:
            return case, [path]
        return case, [s.path for s in _series.find_series(case)]
    if case is not None:
        raise _Failure("--case names the case of a data file, and PATH is a case")
    steps = _series.find_series(path)
    if not steps:
        raise _Failure(f"{path} has no data files beside it that name it")
    return path, [s.path for s in (steps if series else steps[:1])]


def _group(tables: dict, zones: list[str]) -> str:
    """The group ("cells" or "faces") the zones are of, by name, id or name:id."""
    from .. import _zones

    keys = _zones.from_text(zones, tables)
    groups = {g for g in ("cells", "faces") for key in keys if _zones.find(tables[_zones.TABLE[g]], key)}
    if len(groups) != 1:
        known = ", ".join(z["name"] for g in ("cell_zones", "face_zones") for z in tables[g])
        missing = [t for t, k in zip(zones, keys)
                   if not any(_zones.find(tables[g], k) for g in ("cell_zones", "face_zones"))]
        if missing:
            raise _Failure(f"has no zone {missing[0]!r}; its zones: {known}")
        raise _Failure("--zones names both cell zones and face zones: give zones of one kind")
    return groups.pop()


def report(path: Path, out: Any, *, zones: list[str] | None, reports: list[str], fields: list[str], series: bool,
           as_csv: bool, net: bool = False, case: Any = None, derived: list[str] | None = None, plane: Any = None,
           iso: Any = None, about: Any = None, direction: Any = None, reference: dict | None = None) -> None:
    try:
        import xarray as xr  # noqa: F401
    except ImportError as error:
        raise _Failure("casgrid report needs xarray (pip install casgrid[xarray])") from error
    from .. import _casgrid
    from .. import reports as _reports

    case, steps = _steps(path, series, case)
    tables = _quiet(_casgrid.read_zones, case)
    walls = [r for r in reports if r in _reports.WALL_REPORTS]
    if plane is not None and iso is not None:
        raise _Failure("give --plane or --iso, not both")
    cut = plane is not None or iso is not None
    if cut:
        group = "cells"
        if zones:
            group = _group(tables, zones)
            if group != "cells":
                raise _Failure("with --plane or --iso, --zones names the cell zones cut: give cell zones")
    elif zones:
        try:
            group = _group(tables, zones)
        except _Failure as error:
            raise _Failure(f"{case} {error}") if str(error).startswith("has no zone") else error
    elif walls:
        group = "faces"
    else:
        raise _Failure("give the zones of the reports: --zones (or --plane, --iso)")
    if walls and group != "faces":
        raise _Failure(f"the report {walls[0]!r} is taken on wall zones: give face zones")
    if derived and group != "faces" and not cut:
        raise _Failure("--derived gives face quantities: give face zones")
    known_reports = _reports.SURFACE_REPORTS if group == "faces" or cut else _reports.VOLUME_REPORTS
    for name in reports:
        if name not in known_reports and name not in walls:
            where = "a cut surface" if cut else f"{group[:-1]} zones"
            raise _Failure(f"{name!r} is not a report on {where}; they are: {', '.join(known_reports)}")
        if cut and name in walls:
            raise _Failure(f"the report {name!r} is taken on wall zones, not on a cut surface")
    columns: list[tuple[str, str | None]] = []
    for name in reports:
        if not _reports.needs_field(name) or name in walls:
            columns.append((name, None))
            continue
        if not fields:
            raise _Failure(f"the report {name!r} needs a field: give --field")
        columns += [(name, f) for f in fields]

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if cut:
            labels, times, table, units = _cut_table(case, steps, zones, columns, plane, iso, derived)
            title = (f"plane through {','.join(map(_short, plane[0]))} normal {','.join(map(_short, plane[1]))}"
                     if plane is not None else f"iso-surface {iso[0]} = {iso[1]}")
        else:
            labels, times, table, units = _zone_table(case, steps, group, tables, zones, columns, net, about,
                                                      direction, reference or {}, derived or [])
            title = f"{', '.join(labels[:len(labels) - net] if net else labels)} ({group[:-1]} zones)"
    for message in dict.fromkeys(str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)):
        print(f"casgrid: {message}", file=_stderr())
    header = ["flow_time", "zone" if not cut else "surface"] + [h for h, _ in units]
    rows = [[t, label] + values for t, label, values in table]
    if as_csv:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        # the shortest text that reads back as the same number
        writer.writerows([repr(float(r[0])), r[1]] + [repr(float(x)) for x in r[2:]] for r in rows)
        return
    print(f"{case.name}: {title}", file=out)
    cells = [header, ["s", ""] + [u for _, u in units]] + [[f"{r[0]:.10g}", r[1]] + [f"{x:.10g}" for x in r[2:]]
                                                            for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)), file=out)


def _stderr() -> Any:
    import sys

    return sys.stderr


def _short(x: float) -> str:
    return f"{x:g}"


def _heading(name: str, field: str | None) -> str:
    return f"{name}({field})" if field else name


def _zone_table(case: Path, steps: list[Path], group: str, tables: dict, zones: list[str] | None,
                columns: list, net: bool, about: Any, direction: Any, reference: dict, derived: list[str]):
    """The labels of the rows' zones, the flow times, the rows (time, zone,
    values) and the columns' headings with their units."""
    import numpy as np

    from .. import _zones
    from .. import reports as _reports
    from ..xarray_backend import open_casgrid_dataset, open_series

    if len(steps) == 1:
        ds = open_casgrid_dataset(steps[0], group=group, case=case, derived=derived or None)
    else:
        ds = open_series(case, group=group, data=steps, derived=derived or None)
    keys = _zones.from_text(zones, tables) if zones else None
    times = [float(t) for t in np.asarray(ds["time"].values).reshape(-1)]
    headings: list[tuple[str, str]] = []
    blocks: list[np.ndarray] = []   # each (time, zone, values)
    labels: list[str] = []

    def add(value: Any, heading: str, unit: str | None) -> None:
        nonlocal labels
        value = value.compute() if hasattr(value, "compute") else value
        if "time" not in value.dims:
            value = value.expand_dims(time=len(times))
        labels = [str(z) for z in value["zone"].values]
        if "component" in value.dims:
            value = value.transpose("time", "zone", "component")
            for k, c in enumerate(value["component"].values):
                headings.append((f"{heading}[{c}]", unit or ""))
                blocks.append(np.asarray(value.values[:, :, k], dtype=float))
        else:
            headings.append((heading, unit or ""))
            blocks.append(np.asarray(value.transpose("time", "zone").values, dtype=float))

    forces = None
    for name, field in columns:
        if name in _reports.WALL_REPORTS:
            if forces is None or (name in ("moment", "moment-coefficient") and "moment" not in forces["force"]):
                if name in ("moment", "moment-coefficient") and about is None:
                    raise _Failure(f"the report {name!r} needs the point of the moments: give --about X,Y,Z")
                pressure = _reports.reference_values(case, reference).get("pressure", 0.0)
                forces = ds.casgrid.force(keys, about=about, by_zone=True, net=net, reference_pressure=pressure)
            if name == "force":
                for kind in ("pressure", "viscous", "total"):
                    add(forces.sel(force=kind), f"force({kind})", "N")
            elif name == "moment":
                for kind in ("pressure-moment", "viscous-moment", "moment"):
                    add(forces.sel(force=kind), f"moment({kind.replace('-moment', '') if kind != 'moment' else 'total'})",
                        "N m")
            else:
                add(_coefficients(forces, name, direction, reference, case), name, "1")
            continue
        value = ds.casgrid.report(name, field, zones=keys, by_zone=True, net=net)
        add(value, _heading(name, field), value.attrs.get("units"))
    table = [(t, label, [float(b[i, j]) for b in blocks]) for i, t in enumerate(times)
             for j, label in enumerate(labels)]
    return labels, times, table, headings


def _coefficients(forces: Any, name: str, direction: Any, given: dict, case: Path) -> Any:
    import xarray as xr

    from .. import reports as _reports

    if direction is None:
        raise _Failure(f"the report {name!r} needs a direction: give --direction X,Y,Z")
    reference = _reports.reference_values(case, given)
    moment = name == "moment-coefficient"
    vectors = forces.sel(force="moment" if moment else "total").sel(component=["x", "y", "z"])
    try:
        return xr.apply_ufunc(lambda v: _reports.coefficient(v, direction, reference=reference, moment=moment),
                              vectors, input_core_dims=[["component"]], vectorize=True)
    except ValueError as error:
        missing = [n for n in _reports.REFERENCE_VALUES if reference.get(n) is None and (moment or n != "length")]
        remedy = f": give {', '.join('--reference-' + n for n in missing)}" if "neither given" in str(error) else ""
        raise _Failure(f"{error}{remedy}") from None


def _cut_table(case: Path, steps: list[Path], zones: list[str] | None, columns: list, plane: Any, iso: Any,
               derived: list[str] | None):
    """The rows of the reports on a cut plane or iso-surface, a row per step."""
    import pyvista as pv

    from .. import read_data_info, reports as _reports
    from .._blocks import read_pyvista_multiblock
    from ..fields import FIELDS

    if derived:
        raise _Failure("--derived gives face quantities of the zones, not of a cut surface")
    label = "plane" if plane is not None else "iso-surface"
    table, headings = [], None
    for step in steps:
        blocks = _quiet(read_pyvista_multiblock, case, zones=zones, data=step, point_data=iso is not None)
        grids = [b for b in blocks["cell_zones"] if b.n_cells]
        surfaces = []
        for grid in grids:
            try:
                surface = _reports.cut_surface(grid, plane=plane, iso=None if iso is None else (iso[0], float(iso[1])))
            except ValueError as error:
                raise _Failure(str(error)) from None
            if surface.n_cells:
                surfaces.append(surface)
        if not surfaces:
            raise _Failure(f"the {label} crosses no cell of the case")
        surface = surfaces[0] if len(surfaces) == 1 else pv.merge(surfaces)
        values, units = [], []
        for name, field in columns:
            value = _reports.cut_report(surface, name, field)
            info = FIELDS.get(field) if field else None
            unit = _reports.report_unit(name, "m/s" if field == "velocity" else (info.unit if info else None))
            if isinstance(value, dict):
                values += list(value.values())
                units += [(f"{_heading(name, field)}[{c}]", unit or "") for c in value]
            else:
                values.append(value)
                units.append((_heading(name, field), unit or ""))
        flow_time = read_data_info(step)["flow_time"]
        table.append((float("nan") if flow_time is None else float(flow_time), label, values))
        headings = units
    return [label], [r[0] for r in table], table, headings
