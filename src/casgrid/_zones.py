"""Zones as callers name them, the one reading of them that the multiblock,
the parts, the reader, the dataset's reports and the command line share: a
zone's name, its id (an int, NumPy's integers too, never a bool) or
"name:id"; one of these or an iterable of them. On the command line a run of
ASCII digits is an id where no zone of the file has that name ("٣" and "²"
are names, not 3 and 2)."""

from __future__ import annotations

from typing import Any, Iterable


def is_id(zone: Any) -> bool:
    import numbers

    return isinstance(zone, numbers.Integral) and not isinstance(zone, bool)


def listed(zones: Any) -> list:
    """The zones given, as a list: one (a name, an id, "name:id") or an
    iterable of them; bytes (which iterate as numbers) and other objects
    raise TypeError."""
    if isinstance(zones, str) or is_id(zones):
        return [zones]
    if isinstance(zones, (bytes, bytearray, memoryview)) or not hasattr(zones, "__iter__"):
        raise TypeError(f"zones must be a zone name (str), a zone id (int) or an iterable of them, "
                        f"not {type(zones).__name__} ({zones!r:.80})")
    out = list(zones)
    for zone in out:
        if not (isinstance(zone, str) or is_id(zone)):
            raise TypeError(f"zones must list zone names (str) or zone ids (int), not "
                            f"{type(zone).__name__} ({zone!r:.80})")
    return out


# read_zones' table of the zones of each group of records (the engine's
# groups "cells" and "faces", the counts' "nodes").
TABLE = {"cells": "cell_zones", "faces": "face_zones", "nodes": "node_zones"}


def key(zone: dict) -> str:
    """A zone's "name:id"."""
    return f"{zone['name']}:{zone['id']}"


def find(table: Iterable[dict], zone: Any) -> list[dict]:
    """The zones of `table` (zone dicts of casgrid.read_zones) that `zone`
    names: by id, or by name, or else by "name:id"."""
    table = list(table)
    if is_id(zone):
        return [z for z in table if z["id"] == int(zone)]
    if not isinstance(zone, str):
        raise TypeError(f"a zone is named by a str or an id (int), not {type(zone).__name__}")
    return [z for z in table if z["name"] == zone] or [z for z in table if key(z) == zone]


def from_text(texts: Iterable[str], tables: dict | None = None) -> list[str | int]:
    """Zones given as text (the command line's): a run of ASCII digits is a
    zone id unless a zone of `tables` (casgrid.read_zones) has it for its
    name; anything else a name or "name:id"."""
    names = {z["name"] for group in ("cell_zones", "face_zones") for z in (tables or {}).get(group, ())}
    return [int(t) if t.isascii() and t.isdigit() and t not in names else t for t in texts]


def for_blocks(zones: Any, tables: Any) -> Any:
    """`zones` as the extension's multiblock takes them: each "name:id" of
    a zone whose name no other zone has becomes that name (the multiblock
    knows a zone by "name:id" only where its name is shared); `tables`
    a callable giving casgrid.read_zones' tables, called only where a
    name holds a ":"."""
    if isinstance(zones, str):
        given = [zones]
    elif isinstance(zones, (bytes, bytearray, memoryview)) or not hasattr(zones, "__iter__"):
        return zones    # None, an id, or what the multiblock refuses with its own message
    else:
        given = list(zones)   # an iterator read once
    if not any(isinstance(z, str) and ":" in z for z in given):
        return given
    read = tables()
    every = [z for group in ("cell_zones", "face_zones") for z in read[group]]
    out = []
    for zone in given:
        if isinstance(zone, str) and ":" in zone and not any(z["name"] == zone for z in every):
            found = [z for z in every if key(z) == zone]
            if len(found) == 1 and sum(z["name"] == found[0]["name"] for z in every) == 1:
                zone = found[0]["name"]
        out.append(zone)
    return out
