"""``casgrid report PATH --zones ... --report ... [--field ...] [--series] [--csv]``:
the solver's surface or volume reports (casgrid.reports) over zones, a row
per step."""

from __future__ import annotations

import argparse
import csv
from pathlib import Path
from typing import Any

from .. import series as _series
from ._common import Failure as _Failure
from ._common import quiet as _quiet


def add_parser(commands: Any) -> None:
    from ..reports import SURFACE_REPORTS, VOLUME_REPORTS

    p = commands.add_parser("report", help="the solver's surface and volume reports over zones",
                            description="The solver's reports over zones, taken as one surface (face zones) "
                            "or one volume (cell zones), in SI units: a row per data file (PATH a data file: "
                            "that one; a case: its first data file in flow-time order, or with --series every "
                            "one). Surface reports: " + ", ".join(SURFACE_REPORTS) + ". Volume reports: "
                            + ", ".join(VOLUME_REPORTS) + ".")
    p.add_argument("path", metavar="PATH", help="a .cas.h5 or .dat.h5 file")
    p.add_argument("--zones", nargs="+", required=True, metavar="ZONE",
                   help="face zones or cell zones by name, summed as one")
    p.add_argument("--report", nargs="+", required=True, metavar="REPORT", dest="reports",
                   help="the reports, as the solver names them (mass-weighted-average, area ...)")
    p.add_argument("--field", nargs="+", metavar="FIELD", dest="fields", default=[],
                   help="the fields the reports take (SV_T ...)")
    p.add_argument("--series", action="store_true", help="every data file of the case's series")
    p.add_argument("--csv", action="store_true", help="write the table as CSV")


def run(args: argparse.Namespace, out: Any) -> None:
    report(Path(args.path), out, zones=args.zones, reports=args.reports, fields=args.fields,
           series=args.series, as_csv=args.csv)


def _steps(path: Path, series: bool) -> tuple[Path, list[Path]]:
    if _series.file_kind(path) == "data":
        step = _series.read_step(path)
        case = _series.case_of(path, step.info)
        if not series:
            return case, [path]
        return case, [s.path for s in _series.find_series(case)]
    steps = _series.find_series(path)
    if not steps:
        raise _Failure(f"{path} has no data files beside it that name it")
    return path, [s.path for s in (steps if series else steps[:1])]


def report(path: Path, out: Any, *, zones: list[str], reports: list[str], fields: list[str], series: bool,
           as_csv: bool) -> None:
    try:
        import xarray as xr  # noqa: F401
    except ImportError as error:
        raise _Failure("casgrid report needs xarray (pip install casgrid[xarray])") from error
    from .. import _casgrid
    from ..reports import SURFACE_REPORTS, VOLUME_REPORTS, needs_field
    from ..xarray_backend import open_casgrid_dataset, open_series

    case, steps = _steps(path, series)
    tables = _quiet(_casgrid.read_zones, case)
    groups = {g for g in ("cells", "faces") for z in tables[g] if z["name"] in zones}
    if len(groups) != 1:
        known = ", ".join(z["name"] for g in ("cells", "faces") for z in tables[g])
        missing = [z for z in zones if not any(t["name"] == z for g in ("cells", "faces") for t in tables[g])]
        if missing:
            raise _Failure(f"{case} has no zone {missing[0]!r}; its zones: {known}")
        raise _Failure("--zones names both cell zones and face zones: give zones of one kind")
    group = groups.pop()
    known_reports = VOLUME_REPORTS if group == "cells" else SURFACE_REPORTS
    for name in reports:
        if name not in known_reports:
            raise _Failure(f"{name!r} is not a report on {group[:-1]} zones; they are: {', '.join(known_reports)}")
    columns = []
    for name in reports:
        if not needs_field(name):
            columns.append((name, None))
            continue
        if not fields:
            raise _Failure(f"the report {name!r} needs a field: give --field")
        columns += [(name, f) for f in fields]

    if len(steps) == 1:
        ds = open_casgrid_dataset(steps[0], group=group, case=case)
    else:
        ds = open_series(case, group=group, data=steps)
    values = [ds.casgrid.report(name, field, zones=zones).compute() for name, field in columns]
    times = [float(t) for t in ds["time"].values.reshape(-1)]
    rows = [[t] + [float(v.values.reshape(-1)[i]) for v in values] for i, t in enumerate(times)]
    header = ["flow_time"] + [f"{name}({field})" if field else name for name, field in columns]
    if as_csv:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows([f"{x:.17g}" for x in row] for row in rows)
        return
    units = [v.attrs.get("units", "") for v in values]
    print(f"{case.name}: {', '.join(zones)} ({group[:-1]} zones)", file=out)
    cells = [header, ["s"] + units] + [[f"{x:.10g}" for x in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    for r in cells:
        print("  ".join(c.rjust(w) for c, w in zip(r, widths)), file=out)
