"""The data files of a case: which of the files beside it belong to it, and
in which order.

A transient run writes one case file and many data files beside it, each
naming its case in its "/settings/Case File". The series of a case is the
set of those files ordered by flow time (then time step, then name): the
names are no guide, since a restarted run numbers its files anew and a file
named like the series may belong to another case. Only the settings of each
data file are read, never its fields.

This module needs casgrid's extension alone (no PyVista, no xarray).
"""

from __future__ import annotations

import ntpath
import os
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable, Union

from ._casgrid import read_data_info

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Step", "case_of", "find_series", "order_steps"]


@dataclass(frozen=True)
class Step:
    """One data file of a series."""

    path: Path
    flow_time: float | None
    time_step: int | None
    case_file: str | None
    info: dict = field(repr=False, compare=False)
    """What :func:`casgrid.read_data_info` returned for the file."""

    @property
    def time_value(self) -> float:
        """The flow time, or the time step where the file gives no flow time
        (a steady run's iteration), or 0."""
        if self.flow_time is not None:
            return float(self.flow_time)
        if self.time_step is not None:
            return float(self.time_step)
        return 0.0


def _base_name(name: str) -> str:
    # The solver writes the case's name as it was given, which may be a path
    # of another machine: a POSIX or a Windows one.
    return ntpath.basename(name.replace("\\", "/").rstrip("/")) if name else ""


def read_step(path: PathLike) -> Step:
    """The settings of one data file (its case, flow time and time step)."""
    info = read_data_info(path)
    return Step(Path(os.fspath(path)), info["flow_time"], info["time_step"], info["case_file"], info)


def case_of(data_path: PathLike) -> Path:
    """The case file that a data file names, in the data file's folder.

    Raises RuntimeError when the data file names no case.
    """
    step = read_step(data_path)
    if not step.case_file:
        raise RuntimeError(f"The data file {os.fspath(data_path)} names no case file in /settings/Case File.")
    return step.path.parent / _base_name(step.case_file)


def order_steps(steps: Iterable[Step]) -> list[Step]:
    """Steps in flow-time order (then time step, then file name)."""
    return sorted(steps, key=lambda s: (s.time_value, s.time_step if s.time_step is not None else -1, s.path.name))


def find_series(case_path: PathLike, data: Iterable[PathLike] | None = None) -> list[Step]:
    """The data files of a case in flow-time order.

    Without ``data``, every ``*.dat.h5`` file in the case's folder whose
    "/settings/Case File" names the case (by its file name); with ``data``,
    those files, whatever case they name. A file beside the case that cannot
    be read as a data file is left out with a warning.
    """
    if data is not None:
        if isinstance(data, (str, bytes, os.PathLike)):
            data = [data]
        return order_steps(read_step(p) for p in data)
    case = Path(os.fspath(case_path))
    folder = case.parent
    steps = []
    for candidate in sorted(folder.glob("*.dat.h5")):
        try:
            step = read_step(candidate)
        except RuntimeError as error:
            warnings.warn(f"{candidate} is left out of the series of {case.name}: {error}", stacklevel=2)
            continue
        if step.case_file is not None and _base_name(step.case_file) == case.name:
            steps.append(step)
    return order_steps(steps)
