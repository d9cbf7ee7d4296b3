"""The solver's settings texts, written from known values in the solver's
layout (as the real case files show it): "Rampant Variables" as one section
``(37 (<entry> ...))`` of ``(name value)`` entries, among them the materials
and the residual criteria; "Thread Variables" as one ``(39 (<id> <type>
<name> 1) (<entry> ...))`` per zone, its entries ``(name . value)`` or
``(name (constant . v) (profile "" ""))``.

Give the texts to ``CffModel(settings_texts=...)``.
"""

from __future__ import annotations

from typing import Any, Mapping


def sexp(value: Any) -> str:
    """A Python value in the solver's notation: True/False as #t/#f, str as a
    symbol unless it is a Text, tuples and lists as lists."""
    if value is True:
        return "#t"
    if value is False:
        return "#f"
    if isinstance(value, Text):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(value, float):
        text = repr(value)
        return text[:-1] if text.endswith(".0") else text   # the solver writes "1225." as "1225."
    if isinstance(value, (int, str)):
        return str(value)
    if isinstance(value, Dot):
        return f"({sexp(value.car)} . {sexp(value.cdr)})"
    return "(" + " ".join(sexp(v) for v in value) + ")"


class Text(str):
    """A string of the settings (written in quotes)."""


class Dot:
    def __init__(self, car, cdr):
        self.car, self.cdr = car, cdr


def constant(value: float) -> list:
    """A value set as a constant: ``((constant . v) (profile "" ""))``."""
    return [Dot("constant", value), ["profile", Text(""), Text("")]]


def rampant_variables(*, operating_pressure=101325, gravity=(False, (0, 0, 0)), reference=None,
                      viscous="rp-kw?", k_omega="kw-sst-on?", unsteady=False,
                      criteria: Mapping[str, float] | None = None, materials=()) -> str:
    reference = {"area": 1, "length": 1, "velocity": 1, "density": 1.225, "pressure": 0,
                 "temperature": 288.16, "viscosity": 1.7894e-05, **(reference or {})}
    entries: list = [["rp-seg?", True], ["rp-unsteady?", unsteady]]
    for flag in ("rp-inviscid?", "rp-lam?", "rp-sa?", "rp-ke?", "rp-kw?", "sg-rsm?"):
        entries.append([flag, flag == viscous])
    for flag in ("kw-sst-on?", "kw-bsl-on?", "kw-std-on?"):
        entries.append([flag, flag == k_omega])
    entries.append(["gravity/x", gravity[1][0]])
    entries.append(["gravity/y", gravity[1][1]])
    entries.append(["gravity/z", gravity[1][2]])
    entries.append(["gravity?", gravity[0]])
    entries.append(["operating-pressure", operating_pressure])
    for key, value in reference.items():
        entries.append([f"reference-{key}", value])
    rows = [[eq, True, 0.0, True, c, 0.0, 0.05] for eq, c in (criteria or {}).items()]
    entries.append(["residuals/settings", rows])
    table = []
    for name, kind, props in materials:
        table.append([name, kind, Dot("chemical-formula", False),
                      *([p, *([Dot("constant", v)] if isinstance(v, (int, float)) else v)] for p, v in props.items())])
    entries.append(["materials", table])
    return "(37 (\n" + "\n".join(sexp(e) for e in entries) + "))"


def thread_variables(zones) -> str:
    """``zones``: (id, type, name, entries) with entries a dict of name ->
    value (a number or symbol as ``(name . value)``, a list as is)."""
    parts = []
    for zone_id, kind, name, entries in zones:
        lines = []
        for key, value in entries.items():
            lines.append(f" ({key} . {sexp(value)})" if not isinstance(value, list)
                         else f" ({key} {' '.join(sexp(v) for v in value)})")
        parts.append(f"(39 ({zone_id} {kind} {name} 1)(\n" + "\n".join(lines) + "\n))")
    return "".join(parts)
