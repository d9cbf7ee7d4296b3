"""The spellings of the public calls that an earlier release took and the
next drops: each still works, with a DeprecationWarning naming the new
spelling."""

from __future__ import annotations

import functools
import warnings
from typing import Any, Callable

from . import _zones


def warn(old: str, new: str, stacklevel: int = 3) -> None:
    """Warns that the call spelled `old` is now spelled `new`."""
    warnings.warn(f"casgrid: {old} is deprecated and goes in the next release: write {new}",
                  DeprecationWarning, stacklevel=stacklevel)


def keyword_path(name: str, old: str = "path", what: str = "the file") -> Callable[[Callable], Callable]:
    """A function whose positional-only `path` an earlier release also took
    as the keyword `old` (which now warns)."""
    def wrap(function: Callable) -> Callable:
        @functools.wraps(function)
        def call(*args: Any, **kwargs: Any) -> Any:
            if old in kwargs:
                if args:
                    raise TypeError(f"{name}() got multiple values for {old}")
                warn(f"{name}({old}=...)", f"{name}(path, ...), {what} positional")
                args = (kwargs.pop(old), *args)
            return function(*args, **kwargs)
        return call
    return wrap


class Keys(dict):
    """A dict of the keys a result has now that also answers the keys an
    earlier release gave it (`renamed`: old key to new), each with a
    DeprecationWarning; its keys, items and length are the new ones alone.
    `where` names the call the result comes from."""

    renamed: dict[str, str] = {}
    where = "the result"

    def _new(self, key: Any) -> Any:
        new = self.renamed.get(key) if isinstance(key, str) else None
        if new is not None:
            warn(f"{self.where}[{key!r}]", f"{self.where}[{new!r}]", 4)
        return new

    def __missing__(self, key: Any) -> Any:
        new = self._new(key)
        if new is None:
            raise KeyError(key)
        return self[new]

    def get(self, key: Any, default: Any = None) -> Any:
        if not dict.__contains__(self, key):
            new = self._new(key)
            if new is not None:
                key = new
        return dict.get(self, key, default)

    def __contains__(self, key: object) -> bool:
        if dict.__contains__(self, key):
            return True
        return self._new(key) is not None and dict.__contains__(self, self.renamed[key])  # type: ignore[index]


class SettingsZone(Keys):
    """A zone of read_settings' "zones": its "kind" (the name of its type,
    as read_zones and the blocks' "zone_kind" give it) was an earlier
    release's "type"."""

    renamed = {"type": "kind"}
    where = "read_settings()['zones'][name]"


class ZoneTables(Keys):
    """read_zones' tables: "cell_zones", "face_zones", "node_zones" (an
    earlier release's "cells", "faces" and "nodes") and "units"."""

    renamed = _zones.TABLE
    where = "read_zones()"
