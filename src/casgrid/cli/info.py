"""``casgrid info PATH``: what a case, mesh or data file holds."""

from __future__ import annotations

import argparse
import sys
import warnings
from pathlib import Path
from typing import Any

from .. import _casgrid
from .. import series as _series
from .. import settings as _settings

# What the reader's kinds of file are called here.
_KINDS = {"cas": "case", "msh": "mesh"}


def add_parser(commands: Any) -> None:
    p = commands.add_parser("info", help="what a case, mesh or data file holds",
                            description="Of a case or mesh file: its kind, dimension, counts, zones with their "
                            "kinds, units, the solver's version, models, operating pressure and each zone's "
                            "condition, and the data files of its series with their flow times. Of a data "
                            "file: its case, flow time, time step, operating pressure and fields.")
    p.add_argument("path", metavar="PATH", help="a .cas.h5, .msh.h5 or .dat.h5 file")


def run(args: argparse.Namespace, out: Any) -> None:
    info(Path(args.path), out)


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


def _read_settings(path: Path) -> dict | None:
    """The file's settings; settings that cannot be read are one line on stderr."""
    try:
        return _settings.read_settings(path)
    except (_settings.SettingsError, RuntimeError) as error:
        print(f"casgrid: warning: the settings are left out: {' '.join(str(error).split())}", file=sys.stderr)
        return None


def _shown(value: Any) -> str:
    if isinstance(value, _settings.Quantity):
        return f"{float(value):g} {value.units}" if value.units != "1" else f"{float(value):g}"
    if isinstance(value, dict) and "expression" in value:
        return repr(value["expression"])
    if isinstance(value, dict) and "profile" in value:
        return "profile " + " ".join(value["profile"])
    if isinstance(value, tuple):
        units = {getattr(v, "units", None) for v in value}
        if len(units) == 1 and None not in units:
            unit = units.pop()
            return "(" + ", ".join(f"{float(v):g}" for v in value) + ")" + ("" if unit == "1" else f" {unit}")
        return "(" + ", ".join(_shown(v) for v in value) + ")"
    return str(value)


# The values a zone's line shows, in this order.
_CONDITION = ("velocity_method", "velocity_magnitude", "flow_direction", "velocity", "mass_flow", "gauge_pressure",
              "gauge_total_pressure", "temperature", "thermal_condition", "heat_flux",
              "heat_transfer_coefficient", "wall_motion", "material")


def _print_settings(settings: dict | None, out: Any) -> None:
    if settings is None:
        return
    solver = settings["solver"]
    if solver["name"] or solver["version"]:
        origin = f" ({solver['origin']})" if solver["origin"] else ""
        print(f"  solver: {solver['name'] or '-'} {solver['version'] or ''}{origin}", file=out)
    models = settings["models"]
    if models:
        viscous = models["viscous"] or "-"
        if models.get("k_omega"):
            viscous += f" ({models['k_omega']})"
        on = [name for name, value in models.items() if value is True]
        listed = [models.get("solver"), models.get("time"), viscous]
        if models.get("radiation"):
            listed.append(f"radiation {models['radiation']}")
        print(f"  models: {', '.join([m for m in listed if m] + on)}", file=out)
    if settings["operating_pressure"] is not None:
        print(f"  operating pressure: {_shown(settings['operating_pressure'])}", file=out)
    if settings["gravity"] is not None:
        gravity = settings["gravity"]
        print(f"  gravity: {_shown(gravity['vector']) if gravity['enabled'] else 'off'}", file=out)
    zones = settings["zones"] or {}
    shown = {name: z for name, z in zones.items() if any(k in z for k in _CONDITION)}
    if shown:
        print("  conditions:", file=out)
        for name, zone in shown.items():
            values = ", ".join(f"{k.replace('_', ' ')} {_shown(zone[k])}" for k in _CONDITION if k in zone)
            print(f"    {name:32} {zone['kind']:18} {values}", file=out)


def info(path: Path, out: Any) -> None:
    if _is_data(path):
        step = _series.read_step(path)
        print(f"{path}: data file", file=out)
        print(f"  case file: {step.case_file}", file=out)
        print(f"  flow time: {step.flow_time}", file=out)
        print(f"  time step: {step.time_step}", file=out)
        settings = _read_settings(path)
        if settings is not None and settings["operating_pressure"] is not None:
            print(f"  operating pressure: {_shown(settings['operating_pressure'])}", file=out)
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
    for kind in ("cell", "face"):
        for z in tables[f"{kind}_zones"]:
            count = max(z["last"] - z["first"] + 1, 0)
            print(f"    {kind:4} {z['id']:>6}  {z['name']:32} {z['kind'] or '-':18} {count}", file=out)
    _print_settings(_read_settings(path), out)
    # A file left out of the series is one line on stderr, not a UserWarning.
    with warnings.catch_warnings(record=True) as left_out:
        warnings.simplefilter("always")
        steps = _series.find_series(path)
    for warning in left_out:
        print(f"casgrid: warning: {' '.join(str(warning.message).split())}", file=sys.stderr)
    print(f"  series: {_time_range(steps)}", file=out)
    for step in steps:
        print(f"    {step.path.name}  flow time {step.flow_time}  time step {step.time_step}", file=out)
