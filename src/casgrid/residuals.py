"""The residual histories of a data file, along "iteration".

A data file's "/results/residuals/<phase>/<equation>" holds the iterations
and, for each, the equation's residual and the value the solver scales it
by (then further columns). The scaled residual, the first over the second,
is what the solver compares with the equation's convergence criterion (the
case's "residuals/settings").
"""

from __future__ import annotations

import os
from typing import Any

import numpy as np

__all__ = ["read_histories", "read_residuals"]


def _name(equation: str, phase: str, first: str) -> str:
    return equation if phase == first else f"{equation}_{phase}"


def read_histories(path: str | os.PathLike) -> list[dict]:
    """Each equation's history, checked: a list of dicts with "phase",
    "equation", "iterations" (int64, increasing), "residual" and "scaled"
    (float64; NaN where the file holds NaN or the scale is zero).

    Raises
    ------
    ValueError
        A history's iterations are not whole numbers in increasing order, or
        its rows hold fewer than the residual and its scale.
    RuntimeError
        The file cannot be read, or a history's arrays are not numbers of one
        and two dimensions of one length.
    """
    from . import _casgrid

    out = []
    for phase, equation, iterations, data in _casgrid._residual_histories(path):
        where = f"The residuals of {equation} ({phase}) in {os.fspath(path)}"
        if data.shape[1] < 2:
            raise ValueError(f"{where} hold {data.shape[1]} column(s); a history holds the residual and "
                             "the value it is scaled by.")
        if not np.all(np.isfinite(iterations)) or np.any(iterations != np.round(iterations)) \
                or np.any(np.abs(iterations) > 2.0**53):
            raise ValueError(f"{where} name iterations that are not whole numbers (of at most 2^53).")
        steps = np.diff(iterations)
        if np.any(steps <= 0):
            at = int(np.argmax(steps <= 0)) + 1
            raise ValueError(f"{where} are not in increasing order of iteration: iteration "
                             f"{iterations[at]:g} follows {iterations[at - 1]:g}.")
        residual = data[:, 0].copy()
        with np.errstate(divide="ignore", invalid="ignore"):
            scaled = residual / data[:, 1]
        scaled[~np.isfinite(scaled)] = np.nan
        out.append({"phase": phase, "equation": equation, "iterations": iterations.astype(np.int64),
                    "residual": residual, "scaled": scaled})
    return out


def _criteria(path: str | os.PathLike, case: Any) -> dict:
    from . import series
    from .settings import read_settings

    if case is None:
        try:
            case = series.case_of(path)
        except (RuntimeError, OSError):
            return {}
    return read_settings(case)["residual_criteria"] or {}


def converged_at(ds: Any) -> int | None:
    """The first iteration at which every scaled residual with a criterion is
    below it, or None."""
    checked = [name for name, v in ds.data_vars.items() if "convergence_criterion" in v.attrs]
    if not checked:
        return None
    below = np.ones(ds.sizes["iteration"], dtype=bool)
    for name in checked:
        below &= (ds[name].values < ds[name].attrs["convergence_criterion"])
    hits = np.nonzero(below)[0]
    return int(ds["iteration"].values[hits[0]]) if hits.size else None


def read_residuals(path: str | os.PathLike, case: str | os.PathLike | None = None):
    """The residual histories of a data file as an xarray Dataset.

    Parameters
    ----------
    path : str or os.PathLike
        A .dat.h5 file.
    case : str, os.PathLike or None
        The case whose "residuals/settings" give the criteria; None takes the
        case the data file names, beside it (no criteria when it is not there).

    Returns
    -------
    xarray.Dataset
        Along "iteration": for each equation the scaled residual (named after
        the equation, with its criterion as the attribute
        "convergence_criterion" where the case sets one) and the residual
        as stored ("<equation>_raw"); equations of a phase after the first
        end in "_<phase>". NaN where an equation has no value at an
        iteration. The attribute "converged_at" is the first iteration at
        which every scaled residual is below its criterion, where one is.

    Raises
    ------
    ValueError, RuntimeError
        What ``casgrid.residuals.read_histories`` raises.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> residuals = casgrid.read_residuals(data)
    >>> residuals.sizes["iteration"], residuals.attrs["converged_at"]
    (294, 294)
    >>> residuals["continuity"].attrs["convergence_criterion"]
    0.001
    """
    import xarray as xr

    histories = read_histories(path)
    criteria = _criteria(path, case)
    first = histories[0]["phase"] if histories else ""
    iterations = np.unique(np.concatenate([h["iterations"] for h in histories])) if histories \
        else np.zeros(0, np.int64)
    variables = {}
    for h in histories:
        name = _name(h["equation"], h["phase"], first)
        at = np.searchsorted(iterations, h["iterations"])
        for key, suffix, long_name in (("scaled", "", "scaled residual"), ("residual", "_raw", "residual")):
            values = np.full(iterations.size, np.nan)
            values[at] = h[key]
            attrs = {"long_name": f"{long_name} of {h['equation']}", "phase": h["phase"], "units": "1"}
            if key == "scaled" and h["phase"] == first and h["equation"] in criteria:
                attrs["convergence_criterion"] = criteria[h["equation"]]
            if key == "residual":
                del attrs["units"]
            variables[name + suffix] = xr.Variable(("iteration",), values, attrs)
    ds = xr.Dataset(variables, coords={"iteration": ("iteration", iterations, {"long_name": "iteration"})},
                    attrs={"source": os.fspath(path)})
    at = converged_at(ds)
    if at is not None:
        ds.attrs["converged_at"] = at
    return ds
