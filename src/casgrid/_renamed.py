"""The spellings of the public calls that an earlier release took and the
next drops: each still works, with a DeprecationWarning naming the new
spelling."""

from __future__ import annotations

import functools
import warnings
from typing import Any, Callable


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
