"""The parts of one case on Dask: each part of a casgrid.partition plan read
by read_partition in a task of its own, so that a worker holds only its
part of the mesh.

    import dask
    import casgrid
    from casgrid.dask import map_parts

    plan = casgrid.partition("big.cas.h5", 16)
    volumes = map_parts(lambda blocks: sum(b.volume for b in blocks["cell_zones"]), "big.cas.h5", plan)
    total = sum(dask.compute(*volumes))

map_parts runs a function on each part where the part is read and moves
only its result; read_parts gives the parts themselves as delayed objects,
to_bag as a dask.bag of multiblocks. Dask is imported with this module, not
with casgrid.
"""

from __future__ import annotations

import os
from typing import Any, Callable

import dask
import dask.bag

from . import case as _case
from .partitions import PartitionPlan, partition, read_partition

__all__ = ["map_parts", "read_parts", "to_bag"]


def _plan(path: Any, plan: PartitionPlan | int) -> tuple[str, PartitionPlan]:
    # an absolute path: the parts are read in other processes
    name = os.path.abspath(os.fsdecode(os.fspath(path)))
    return name, plan if isinstance(plan, PartitionPlan) else partition(name, plan)


def _data(data: Any) -> Any:
    # a data file's path made absolute here, on the client: the workers
    # may run elsewhere, in another directory
    if data is None or isinstance(data, bool):
        return data
    return os.path.abspath(os.fsdecode(os.fspath(data)))


def _read_part(path: str, plan: PartitionPlan, k: int, **read: Any) -> Any:
    # the case held open by the worker's process for all its parts (a file
    # it cannot open is read by its path, which says why)
    try:
        case: Any = _case.opened(path)
    except (RuntimeError, OSError):
        case = path
    return read_partition(case, plan, k, **read)


def _read_and_apply(func: Callable, path: str, plan: PartitionPlan, k: int, read: dict, args: tuple) -> Any:
    return func(_read_part(path, plan, k, **read), *args)


def map_parts(func: Callable, path: Any, plan: PartitionPlan | int, *args: Any, data: Any = None,
              fields: Any = None, units: str | None = None) -> list:
    """One dask.delayed object per part of `plan` (a PartitionPlan, or a
    number of parts to plan): ``func(read_partition(path, plan, k, data=...,
    fields=..., units=...), *args)``, computed where the part is read.

    Parameters
    ----------
    func : callable
        Called with each part's blocks (and `args`) where the part is read:
        only what it returns travels.
    path : str, bytes or os.PathLike
        The case or mesh file (made absolute: the parts are read in other
        processes).
    plan : PartitionPlan or int
        A plan of :func:`casgrid.partition`, or the number of parts to plan.
    *args
        Passed on to `func` after the blocks.
    data, fields, units
        As for :func:`casgrid.read_partition`.

    Returns
    -------
    list of dask.delayed.Delayed
        One per part, in order.

    Examples
    --------
    >>> import dask, casgrid, casgrid.dask, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> cells = casgrid.dask.map_parts(lambda blocks: blocks["cell_zones"]["elbow-fluid"].n_cells, case, 2)
    >>> dask.compute(*cells, scheduler="threads")
    (8911, 8911)
    """
    name, plan = _plan(path, plan)
    read = {"data": _data(data), "fields": fields, "units": units}
    task = dask.delayed(_read_and_apply, pure=True)
    return [task(func, name, plan, k, read, args) for k in range(len(plan))]


def read_parts(path: Any, plan: PartitionPlan | int, *, data: Any = None, fields: Any = None,
               units: str | None = None) -> list:
    """The parts of `plan` as dask.delayed pyvista.MultiBlock objects, in order.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case or mesh file.
    plan : PartitionPlan or int
        A plan of :func:`casgrid.partition`, or the number of parts to plan.
    data, fields, units
        As for :func:`casgrid.read_partition`.

    Returns
    -------
    list of dask.delayed.Delayed
        Each part's blocks, as :func:`casgrid.read_partition` reads them.

    Examples
    --------
    >>> import dask, casgrid, casgrid.dask, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> parts = dask.compute(*casgrid.dask.read_parts(case, 2), scheduler="threads")
    >>> [part["cell_zones"]["elbow-fluid"].n_cells for part in parts]
    [8911, 8911]
    """
    name, plan = _plan(path, plan)
    task = dask.delayed(_read_part, pure=True)
    return [task(name, plan, k, data=_data(data), fields=fields, units=units) for k in range(len(plan))]


def _as_list(blocks: Any) -> list:
    return [blocks]


def to_bag(path: Any, plan: PartitionPlan | int, *, data: Any = None, fields: Any = None,
           units: str | None = None) -> dask.bag.Bag:
    """The parts of `plan` as a dask.bag of one multiblock per partition.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case or mesh file.
    plan : PartitionPlan or int
        A plan of :func:`casgrid.partition`, or the number of parts to plan.
    data, fields, units
        As for :func:`casgrid.read_partition`.

    Returns
    -------
    dask.bag.Bag
        A partition of the bag per part, holding that part's blocks.

    Examples
    --------
    >>> import casgrid, casgrid.dask, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> bag = casgrid.dask.to_bag(case, 2)
    >>> bag.map(lambda blocks: blocks["cell_zones"]["elbow-fluid"].n_cells).sum().compute(scheduler="threads")
    17822
    """
    parts = read_parts(path, plan, data=data, fields=fields, units=units)
    return dask.bag.from_delayed([dask.delayed(_as_list, pure=True)(part) for part in parts])
