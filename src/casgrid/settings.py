"""The solver's settings of a case or data file as data.

A file's "/settings" datasets hold text in the solver's s-expression form:
``(37 ((operating-pressure 101325) (gravity? #f) ...))`` in "Rampant
Variables", one ``(39 (31 velocity-inlet cold-inlet 1) (... (vmag (constant
. 1) (profile "" "")) ...))`` per zone in "Thread Variables". The reader
here is iterative (no recursion however deep the text nests) and bounded by
a size and a depth; malformed text raises :class:`SettingsError`, naming
the dataset and the offset.

The values come back as Python values: numbers as int or float, ``#t`` and
``#f`` as True and False, strings as str, symbols as :class:`Symbol` (a
str), lists as list, vectors ``#(...)`` as tuple, dotted pairs ``(a . b)``
as :class:`Pair`, and ``'x`` as ``[Symbol("quote"), x]``. A string keeps a
backslash the solver wrote before anything but a backslash or a quote
(``"C:\\Users"`` stays as written); bytes that are not UTF-8 come back as
``\\xNN`` escapes.
"""

from __future__ import annotations

import os
import re
from typing import Any, Iterable

from . import _renamed

__all__ = ["Pair", "Quantity", "SettingsError", "Symbol", "parse", "read_settings"]

# The largest text parsed (the extension reads no longer one), the deepest
# nesting (the solver's own texts nest about a dozen levels) and the most
# values: the real case files' texts hold up to 49,000 of them, one per 4 to
# 7 bytes; 8 Mi values of Python objects take about a gigabyte.
MAX_SIZE = 64 << 20
MAX_DEPTH = 1000
MAX_VALUES = 8 << 20


class SettingsError(ValueError):
    """Settings text that is not a well-formed s-expression."""


class Symbol(str):
    """A symbol of the settings (``velocity-inlet``, ``rp-kw?``): a str."""

    __slots__ = ()

    def __repr__(self) -> str:
        return f"Symbol({str.__repr__(self)})"


class Pair:
    """A dotted pair ``(car . cdr)``; unpacks as ``car, cdr``."""

    __slots__ = ("car", "cdr")

    def __init__(self, car: Any, cdr: Any):
        self.car = car
        self.cdr = cdr

    def __iter__(self):
        return iter((self.car, self.cdr))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Pair) and (self.car, self.cdr) == (other.car, other.cdr)

    def __hash__(self) -> int:
        return hash((Pair, repr(self.car), repr(self.cdr)))

    def __repr__(self) -> str:
        return f"Pair({self.car!r}, {self.cdr!r})"


class Quantity(float):
    """A float in SI units, with its unit as ``.units`` ("Pa", "m/s", "K")."""

    __slots__ = ("units",)

    def __new__(cls, value: float, units: str):
        self = super().__new__(cls, value)
        self.units = units
        return self

    def __repr__(self) -> str:
        return f"Quantity({float(self)!r}, {self.units!r})"

    def __reduce__(self):
        return (Quantity, (float(self), self.units))


_TOKEN = re.compile(
    r"""(?P<space>\s+|;[^\n]*)
      |(?P<open>\#?\()
      |(?P<close>\))
      |(?P<string>"(?:[^"\\]|\\.)*")
      |(?P<quote>')
      |(?P<atom>[^\s()";']+)
      |(?P<bad>.)""",
    re.X | re.S,
)
_INT = re.compile(r"[+-]?\d+\Z")
_FLOAT = re.compile(r"[+-]?(?:\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)\Z")
_ESCAPE = re.compile(r"\\([\\\"])")
_QUOTE = Symbol("quote")
_DOT = object()


def _atom(text: str) -> Any:
    if text == "#t":
        return True
    if text == "#f":
        return False
    if _INT.match(text):
        return int(text)
    if _FLOAT.match(text):
        return float(text)
    return Symbol(text)


def _where(text: str, offset: int) -> str:
    return f"offset {offset} (line {text.count(chr(10), 0, offset) + 1})"


def _close(items: list, dot: int | None, vector: bool) -> Any:
    if vector:
        return tuple(items)
    if dot is None:
        return items
    head, tail = items[:dot], items[dot]
    if isinstance(tail, list):
        return head + tail
    for car in reversed(head):
        tail = Pair(car, tail)
    return tail


def parse(text: str | bytes, *, source: str = "settings text", max_size: int = MAX_SIZE,
          max_depth: int = MAX_DEPTH, max_values: int = MAX_VALUES) -> list:
    """The top-level forms of a settings text, as Python values.

    Parameters
    ----------
    text : str or bytes
        The text; bytes are read as UTF-8, any other byte as a ``\\xNN`` escape.
    source : str
        What the text is, for the messages (a dataset's name).
    max_size, max_depth, max_values : int
        The longest text, the deepest nesting of lists and the most values
        (atoms, strings and lists) accepted.

    Returns
    -------
    list
        One value per top-level form.

    Raises
    ------
    SettingsError
        The text is longer than ``max_size``, nests deeper than
        ``max_depth``, holds more than ``max_values`` values, or is malformed (an unbalanced parenthesis, a string
        or list left open, a misplaced dot).
    """
    if len(text) > max_size:
        raise SettingsError(f"{source} holds {len(text)} characters, more than the {max_size} read.")
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8", "backslashreplace")
    top: list = []
    # The lists being read: [items, offset opened, index of the dot, vector?],
    # and quote marks waiting for their datum (items None).
    stack: list[list] = []

    def add(value: Any) -> None:
        while stack and stack[-1][0] is None:
            stack.pop()
            value = [_QUOTE, value]
        (stack[-1][0] if stack else top).append(value)

    values = 0
    for match in _TOKEN.finditer(text):
        kind = match.lastgroup
        if kind == "space":
            continue
        at = match.start()
        values += kind != "close"
        if values > max_values:
            raise SettingsError(f"{source} holds more than {max_values} values (at {_where(text, at)}).")
        if kind in ("open", "quote"):
            if len(stack) >= max_depth:
                raise SettingsError(f"{source} nests deeper than {max_depth} levels at {_where(text, at)}.")
            stack.append([[], at, None, match.group() == "#("] if kind == "open" else [None, at, None, False])
        elif kind == "close":
            if not stack or stack[-1][0] is None:
                raise SettingsError(f"{source} has an unbalanced ')' at {_where(text, at)}.")
            items, opened, dot, vector = stack.pop()
            if dot is not None and dot != len(items) - 1:
                raise SettingsError(f"{source} has a dot not followed by exactly one value in the list "
                                    f"opened at {_where(text, opened)}.")
            add(_close(items, dot, vector))
        elif kind == "string":
            add(_ESCAPE.sub(r"\1", match.group()[1:-1]))
        elif kind == "atom":
            value = match.group()
            if value == ".":
                frame = stack[-1] if stack else None
                if frame is None or frame[0] is None or frame[3] or frame[2] is not None or not frame[0]:
                    raise SettingsError(f"{source} has a misplaced dot at {_where(text, at)}.")
                frame[2] = len(frame[0])
            else:
                add(_atom(value))
        else:
            what = "a string left open" if match.group() == '"' else f"the character {match.group()!r}"
            raise SettingsError(f"{source} has {what} at {_where(text, at)}.")
    if stack:
        raise SettingsError(f"{source} ends with {len(stack)} list{'s' if len(stack) > 1 else ''} left open "
                            f"(the innermost opened at {_where(text, stack[-1][1])}): the text is truncated.")
    return top


# The datasets of "/settings" that hold plain text, not s-expressions.
_PLAIN = ("Version", "Origin", "Solver", "Case File", "TGrid Meshing Data")
# The datasets of (name value) entries, in the order their values are taken.
_VARIABLES = ("Rampant Variables", "Data Variables", "Cortex Variables", "TGrid Variables", "Domain Variables")
_THREADS = "Thread Variables"


def _entries(forms: Iterable[Any]) -> dict:
    """The name -> value of a list of ``(name value)`` or ``(name . value)``
    entries; an entry of several values gives their list; the first of a
    name is kept."""
    out: dict = {}
    for entry in forms:
        if isinstance(entry, Pair) and isinstance(entry.car, str):
            out.setdefault(str(entry.car), entry.cdr)
        elif isinstance(entry, list) and entry and isinstance(entry[0], Symbol):
            rest = entry[1:]
            out.setdefault(str(entry[0]), rest[0] if len(rest) == 1 else rest)
    return out


def _variables(raw: dict) -> dict:
    out: dict = {}
    for name in _VARIABLES:
        for form in raw.get(name, ()):
            # (<section> (<entry> ...)): the solver's sections of variables.
            if isinstance(form, list) and len(form) == 2 and isinstance(form[0], int) and isinstance(form[1], list):
                for key, value in _entries(form[1]).items():
                    out.setdefault(key, value)
    return out


def _number(value: Any) -> float | None:
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _quantity(value: Any, units: str) -> Quantity | None:
    number = _number(value)
    return None if number is None else Quantity(number, units)


_REFERENCE = {
    "area": "m^2", "length": "m", "velocity": "m/s", "density": "kg/m^3", "pressure": "Pa",
    "temperature": "K", "viscosity": "kg/(m s)", "depth": "m", "enthalpy": "J/kg", "gamma": "1", "yplus": "1",
}

# The flags of the turbulence models (the first one on names the model).
_VISCOUS = (("rp-inviscid?", "inviscid"), ("rp-lam?", "laminar"), ("rp-sa?", "spalart-allmaras"),
            ("rp-ke?", "k-epsilon"), ("rp-kw?", "k-omega"), ("rp-kklw?", "k-kl-omega"),
            ("rp-trans-sst?", "transition-sst"), ("sg-rsm?", "reynolds-stress"), ("rp-sas?", "sas"),
            ("rp-des?", "des"), ("rp-les?", "les"), ("rp-v2f?", "v2f"))
_K_OMEGA = (("kw-sst-on?", "sst"), ("kw-bsl-on?", "bsl"), ("kw-std-on?", "standard"))
_RADIATION = (("sg-p1?", "p1"), ("sg-dtrm?", "dtrm"), ("sg-s2s?", "s2s"), ("sg-montecarlo?", "monte-carlo"),
              ("sg-rosseland?", "rosseland"), ("sg-disco?", "discrete-ordinates"), ("sg-solar?", "solar"))
_FLAGS = (("rp-spe?", "species"), ("sg-mphase?", "multiphase"), ("sg-dpm?", "discrete-phase"),
          ("sg-dynmesh?", "dynamic-mesh"), ("sg-overset?", "overset"), ("rp-acoustics?", "acoustics"),
          ("sg-melt?", "solidification-melting"), ("sg-pdf?", "non-premixed-combustion"),
          ("sg-premixed?", "premixed-combustion"), ("rp-react?", "reactions"))


def _models(v: dict) -> dict | None:
    if not any(flag in v for flag, _ in _VISCOUS):
        return None
    models: dict = {}
    if "rp-seg?" in v:
        models["solver"] = "pressure-based" if v["rp-seg?"] is True else "density-based"
    if "rp-unsteady?" in v:
        models["time"] = "unsteady" if v["rp-unsteady?"] is True else "steady"
    models["viscous"] = next((name for flag, name in _VISCOUS if v.get(flag) is True), None)
    if models["viscous"] == "k-omega":
        models["k_omega"] = next((name for flag, name in _K_OMEGA if v.get(flag) is True), None)
    models["radiation"] = next((name for flag, name in _RADIATION if v.get(flag) is True), None)
    for flag, name in _FLAGS:
        if flag in v:
            models[name] = v[flag] is True
    return models


def _criteria(v: dict) -> dict | None:
    # residuals/settings: (<equation> <monitor?> <...> <check?> <criterion> ...) per equation.
    table = v.get("residuals/settings")
    if not isinstance(table, list):
        return None
    out = {}
    for row in table:
        if isinstance(row, list) and len(row) >= 5 and isinstance(row[0], str) and _number(row[4]) is not None:
            out[str(row[0])] = float(row[4])
    return out


def _set_value(value: Any, units: str) -> Any:
    """A zone's or material's set value: a Quantity where it is a constant, the
    text of an expression or the profile it names where those are set, and
    otherwise the stored form."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return Quantity(value, units)
    if isinstance(value, list) and value and all(isinstance(p, (Pair, list)) for p in value):
        alternatives = [p for p in value]
        first = alternatives[0]
        for item in alternatives:
            if isinstance(item, Pair) and item.car == "expression" and isinstance(item.cdr, str) and item.cdr:
                return {"expression": item.cdr}
            if isinstance(item, list) and item and item[0] == "profile" and len(item) == 3 \
                    and all(isinstance(s, str) for s in item[1:]) and (item[1] or item[2]):
                return {"profile": (item[1], item[2])}
        if isinstance(first, Pair) and first.car == "constant" and _number(first.cdr) is not None:
            return Quantity(first.cdr, units)
        method = first.car if isinstance(first, Pair) else first[0] if first else None
        if isinstance(method, Symbol):
            return str(method)
    return value


# What a zone's entries are called here, with their units (SI, as stored).
_ZONE_VALUES = (
    ("vmag", "velocity_magnitude", "m/s"), ("mass-flow", "mass_flow", "kg/s"),
    ("t", "temperature", "K"), ("q", "heat_flux", "W/m^2"), ("h", "heat_transfer_coefficient", "W/(m^2 K)"),
    ("turb-intensity", "turbulent_intensity", "1"), ("turb-viscosity-ratio", "turbulent_viscosity_ratio", "1"),
    ("turb-hydraulic-diam", "hydraulic_diameter", "m"),
)
# How an inlet's velocity is given (the method the solver names by a code).
_VELOCITY_SPEC = {0: "magnitude and direction", 1: "components", 2: "magnitude, normal to boundary"}
_THERMAL = {0: "temperature", 1: "heat flux", 2: "convection"}
# The value a wall's thermal condition sets: only that one is in use.
_WALL_THERMAL = {0: "t", 1: "q", 2: "h"}
_MOTION = {0: "stationary", 1: "moving"}


def _zone(kind: str, values: dict) -> dict:
    zone: dict = {}
    for key, name, units in _ZONE_VALUES:
        if key not in values:
            continue
        if key == "vmag" and kind == "wall" and values.get("motion-bc") == 0:
            continue
        if kind == "wall" and key in _WALL_THERMAL.values() and key != _WALL_THERMAL.get(values.get("thermal-bc")):
            continue
        zone[name] = _set_value(values[key], units)
    if kind == "velocity-inlet" and isinstance(values.get("velocity-spec"), int):
        spec = values["velocity-spec"]
        zone["velocity_method"] = _VELOCITY_SPEC.get(spec, spec)
        if spec == 1:
            zone.pop("velocity_magnitude", None)
            zone["velocity"] = tuple(_set_value(values.get(c), "m/s") for c in ("u", "v", "w"))
        elif spec == 0:
            zone["flow_direction"] = tuple(_set_value(values.get(c), "1") for c in ("ni", "nj", "nk"))
    if kind in ("pressure-outlet", "pressure-inlet", "pressure-far-field") and "p" in values:
        zone["gauge_pressure"] = _set_value(values["p"], "Pa")
    if kind == "pressure-inlet" and "p0" in values:
        zone["gauge_total_pressure"] = _set_value(values["p0"], "Pa")
    if kind == "wall":
        if isinstance(values.get("thermal-bc"), int):
            zone["thermal_condition"] = _THERMAL.get(values["thermal-bc"], values["thermal-bc"])
        if isinstance(values.get("motion-bc"), int):
            zone["wall_motion"] = _MOTION.get(values["motion-bc"], values["motion-bc"])
    if "material" in values and isinstance(values["material"], str):
        zone["material"] = str(values["material"])
    return zone


def _zones(raw: dict) -> dict | None:
    forms = raw.get(_THREADS)
    if forms is None:
        return None
    zones: dict = {}
    for form in forms:
        # (39 (<id> <type> <name> <domain>) (<entry> ...))
        if not (isinstance(form, list) and len(form) == 3 and isinstance(form[1], list) and len(form[1]) >= 3):
            continue
        head, entries = form[1], form[2]
        if not (isinstance(head[0], int) and isinstance(head[1], str) and isinstance(entries, list)):
            continue
        kind, name = str(head[1]), str(head[2])
        values = _entries(entries)
        zones[name] = _renamed.SettingsZone({"id": head[0], "kind": kind, **_zone(kind, values), "settings": values})
    return zones


_MATERIAL_UNITS = {
    "density": "kg/m^3", "specific-heat": "J/(kg K)", "thermal-conductivity": "W/(m K)",
    "viscosity": "kg/(m s)", "molecular-weight": "kg/kmol", "reference-temperature": "K",
    "critical-pressure": "Pa", "critical-temperature": "K", "critical-volume": "m^3/kg",
    "formation-entropy": "J/(kmol K)", "electric-conductivity": "S/m", "therm-exp-coeff": "1/K",
    "speed-of-sound": "m/s", "struct-youngs-modulus": "Pa", "magnetic-permeability": "H/m",
}


def _materials(v: dict) -> dict | None:
    table = v.get("materials")
    if not isinstance(table, list):
        return None
    out: dict = {}
    for entry in table:
        if not (isinstance(entry, list) and len(entry) >= 2 and isinstance(entry[0], Symbol)):
            continue
        properties: dict = {}
        for prop in entry[2:]:
            if isinstance(prop, Pair):
                properties.setdefault(str(prop.car), prop.cdr)
            elif isinstance(prop, list) and prop and isinstance(prop[0], Symbol):
                name = str(prop[0])
                units = _MATERIAL_UNITS.get(name)
                properties.setdefault(name, _set_value(prop[1:], units) if units else prop[1:])
        out[str(entry[0])] = {"type": str(entry[1]), **properties}
    return out


def _text(raw: dict, name: str) -> str | None:
    value = raw.get(name)
    return value.strip() if isinstance(value, str) else None


def views(raw: dict) -> dict:
    """The named views of the parsed datasets ``raw`` (name -> forms, or text
    for the plain datasets); see :func:`read_settings`."""
    v = _variables(raw)
    gravity = None
    if "gravity?" in v:
        gravity = {"enabled": v["gravity?"] is True,
                   "vector": tuple(_quantity(v.get(f"gravity/{c}"), "m/s^2") for c in "xyz")}
    reference = {key: _quantity(v.get(f"reference-{key}"), units) for key, units in _REFERENCE.items()}
    cells = {}
    zones = _zones(raw)
    for name, zone in (zones or {}).items():
        if "material" in zone:
            cells[name] = zone["material"]
    step = v.get("time-step")
    return {
        "raw": raw,
        "solver": {"name": _text(raw, "Solver"), "version": _text(raw, "Version"), "origin": _text(raw, "Origin")},
        "variables": v,
        "operating_pressure": _quantity(v.get("operating-pressure"), "Pa"),
        "gravity": gravity,
        "reference": reference,
        "models": _models(v),
        "residual_criteria": _criteria(v),
        "zones": zones,
        "materials": _materials(v),
        "flow_time": _quantity(v.get("flow-time"), "s"),
        "time_step": step if isinstance(step, int) and not isinstance(step, bool) else None,
        "physical_time_step": _quantity(v.get("physical-time-step"), "s") if "flow-time" in v else None,
    }


def read_settings(path: str | os.PathLike) -> dict:
    """The solver's settings of a case, mesh or data file, as data.

    Parameters
    ----------
    path : str or os.PathLike
        A .cas.h5, .msh.h5 or .dat.h5 file.

    Returns
    -------
    dict
        "raw": each "/settings" dataset's name -> its forms as parsed (the
        plain texts "Version", "Origin", "Solver", "Case File" as str);
        "solver": its "name", "version" and "origin"; "variables": the name
        -> value of the solver's variables; and the views, None where the
        file holds no such settings: "operating_pressure" (Pa), "gravity"
        ("enabled", and the "vector" in m/s²), "reference" (a dict of
        "area", "length", "velocity", "density", "pressure", "temperature",
        "viscosity", "depth", "enthalpy", "gamma", "yplus", in SI),
        "models" (the solver, steady or unsteady, the viscous model, the
        radiation model and the other models on or off), "residual_criteria"
        (equation -> its convergence criterion), "zones" (zone name -> its
        "id", its "kind" (the name of its type, as read_zones gives it:
        "type" an earlier release's key of it, which warns), the values set,
        the "material" of a cell zone, and all its "settings"), "materials" (name -> its
        "type" and properties), and of a data file "flow_time" (s),
        "time_step" and "physical_time_step" (s).

        Numbers in SI are ``casgrid.settings.Quantity`` (floats with ``.units``); a value
        set by an expression is ``{"expression": text}``, by a profile
        ``{"profile": (name, field)}``, by another method (a polynomial, a
        law) the method's name; anything else is left as stored.

    Raises
    ------
    SettingsError
        A settings text is malformed, too long or nested too deep.
    RuntimeError
        The file cannot be read, or a text is longer than the reader reads.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> settings = casgrid.read_settings(case)
    >>> settings["operating_pressure"], settings["operating_pressure"].units
    (Quantity(101325.0, 'Pa'), 'Pa')
    >>> settings["gravity"]["enabled"], settings["reference"]["density"]
    (False, Quantity(1.225, 'kg/m^3'))
    >>> inlet = settings["zones"]["cold-inlet"]
    >>> inlet["kind"], inlet["velocity_magnitude"], inlet["temperature"]
    ('velocity-inlet', Quantity(1.0, 'm/s'), Quantity(293.15, 'K'))
    """
    from . import _casgrid

    raw: dict = {}
    for name, text in _casgrid._settings_texts(path).items():
        if name in _PLAIN or not text.lstrip().startswith(b"("):
            raw[name] = text.decode("utf-8", "backslashreplace")
        else:
            raw[name] = parse(text, source=f"The settings dataset {name!r} of {os.fspath(path)}")
    return views(raw)


def operating_pressure(path: str | os.PathLike) -> float:
    """The operating pressure (Pa) of a data or case file's settings.

    Raises
    ------
    ValueError
        The settings hold none.
    """
    value = read_settings(path)["operating_pressure"]
    if value is None:
        raise ValueError(f"The settings of {os.fspath(path)} hold no operating pressure.")
    return float(value)


def data_attributes(path: str | os.PathLike) -> dict:
    """What a data file's settings give a dataset as attributes: "flow_time"
    (s), "time_step", "physical_time_step" (s) and "operating_pressure" (Pa),
    each where the settings hold it. Settings that cannot be read give none,
    with a warning."""
    import warnings

    try:
        s = read_settings(path)
    except (SettingsError, RuntimeError) as error:
        warnings.warn(f"casgrid: the settings of {os.fspath(path)} are left out: {error}", stacklevel=2)
        return {}
    out = {}
    for key in ("flow_time", "time_step", "physical_time_step", "operating_pressure"):
        value = s[key]
        if value is not None:
            out[key] = float(value) if isinstance(value, float) else value
    return out
