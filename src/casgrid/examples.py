"""Sample data on demand: the real mixing elbow, a case file and its
solution data file that the solver wrote, for the guide's examples and the
gallery, as PyVista's and xarray's example data come.

The files are taken from the folder that the environment variable
``CASGRID_DATA`` names, where one is set (what CI and offline machines
use), or else downloaded once with pooch into the user's cache (the folder
``CASGRID_CACHE`` names, or the system's cache folder for "casgrid"). Their
SHA-256 hashes are checked either way. The files come from the public
repository ansys/example-data (MIT licence).

This module needs pooch (``pip install "casgrid[examples]"``) and, for the
series, h5py; ``import casgrid`` imports neither.
"""

from __future__ import annotations

import os
import re
import shutil
import tempfile
from pathlib import Path
from typing import Any, NamedTuple

from ._casgrid import CasgridError

__all__ = ["FILES", "Sample", "SampleDataError", "Series", "cache_folder", "fetch", "mixing_elbow",
           "mixing_elbow_series"]

#: Where the files are downloaded from.
BASE_URL = "https://github.com/ansys/example-data/raw/main/pyfluent/mixing_elbow/"
#: The files, each with its hash.
FILES = {
    "mixing_elbow.cas.h5": "sha256:8145813f50f989a521ed8d1b02c891c7ca22ccc5fafa35a4eeba011949f19cbc",
    "mixing_elbow.dat.h5": "sha256:863a813227cf4274a9ca24fdad43e6c1f9f132dd62fcabc39a3be8cf493cff42",
}
_DATA = "CASGRID_DATA"
_CACHE = "CASGRID_CACHE"


class SampleDataError(CasgridError, OSError):
    """A sample file can be neither found nor downloaded, or it is not the
    file it must be (its hash differs). The message says where it was looked
    for and how to provide it.

    Examples
    --------
    >>> import casgrid.examples
    >>> issubclass(casgrid.examples.SampleDataError, casgrid.CasgridError)
    True
    """


class Sample(NamedTuple):
    """A case file and its data file, as :func:`casgrid.examples.mixing_elbow` gives them.

    Parameters
    ----------
    case : str
        The case file (.cas.h5).
    data : str
        Its data file (.dat.h5), beside it.

    Examples
    --------
    >>> import casgrid.examples
    >>> sample = casgrid.examples.mixing_elbow()
    >>> os.path.basename(sample.case), os.path.basename(sample.data)
    ('mixing_elbow.cas.h5', 'mixing_elbow.dat.h5')
    """

    case: str
    """The case file (.cas.h5)."""
    data: str
    """Its data file (.dat.h5), beside it."""


class Series(NamedTuple):
    """A case file and the data files of its time steps, as
    :func:`casgrid.examples.mixing_elbow_series` gives them.

    Parameters
    ----------
    case : str
        The case file (.cas.h5).
    data : list of str
        The data files (.dat.h5) beside it, in flow-time order.

    Examples
    --------
    >>> import casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow_series(2)
    >>> [os.path.basename(path) for path in data]
    ['mixing_elbow-0001.dat.h5', 'mixing_elbow-0002.dat.h5']
    """

    case: str
    """The case file (.cas.h5)."""
    data: list[str]
    """The data files (.dat.h5) beside it, in flow-time order."""


def cache_folder() -> Path:
    """The folder where downloaded and generated samples are kept.

    Returns
    -------
    pathlib.Path
        The folder ``CASGRID_CACHE`` names, or the user's cache folder of
        casgrid (on Linux ``~/.cache/casgrid``).

    Examples
    --------
    >>> import pathlib
    >>> import casgrid.examples
    >>> isinstance(casgrid.examples.cache_folder(), pathlib.Path)
    True
    """
    given = os.environ.get(_CACHE)
    if given:
        return Path(given)
    import pooch

    return Path(pooch.os_cache("casgrid"))


def fetch(name: str) -> str:
    """The path of one sample file, from ``CASGRID_DATA`` or downloaded.

    Parameters
    ----------
    name : str
        One of the names of ``FILES`` ("mixing_elbow.cas.h5",
        "mixing_elbow.dat.h5").

    Returns
    -------
    str
        The path of the file, whose hash has been checked.

    Raises
    ------
    KeyError
        For a name that is not a sample's.
    SampleDataError
        When the file is neither in ``CASGRID_DATA`` nor can be downloaded,
        or its hash is not the one it must have.

    Examples
    --------
    >>> import casgrid.examples
    >>> casgrid.examples.fetch("mixing_elbow.cas.h5").endswith("mixing_elbow.cas.h5")
    True
    """
    if name not in FILES:
        raise KeyError(f"{name!r} is not a sample of casgrid; the samples are {', '.join(FILES)}.")
    known = FILES[name]
    folder = os.environ.get(_DATA)
    if folder:
        path = Path(folder) / name
        if path.is_file():
            _check_hash(path, known, f"the folder {folder} that {_DATA} names")
            return str(path)
    try:
        import pooch
    except ImportError as error:
        raise SampleDataError(f"{name} is not in {_where(folder)}, and downloading it needs pooch: "
                              f'pip install "casgrid[examples]", or set {_DATA} to a folder holding it.') from error
    url = BASE_URL + name
    try:
        return str(pooch.retrieve(url, known, fname=name, path=cache_folder(), progressbar=False))
    except Exception as error:  # pooch's and requests' errors (no network, HTTP, a wrong hash)
        raise SampleDataError(
            f"{name} is not in {_where(folder)} and cannot be downloaded from {url} ({error}). "
            f"Download it (and {', '.join(n for n in FILES if n != name)}) by hand into a folder "
            f"and set {_DATA} to that folder.") from error


def mixing_elbow() -> Sample:
    """The mixing elbow: a real case file and its solution data file.

    A steady run of water at two temperatures meeting in an elbow pipe: one
    cell zone "elbow-fluid" of 17,822 cells (729 hexahedra, 17,093
    polyhedra), seven face zones (walls, two velocity inlets, an outlet, a
    symmetry plane, the interior); the data file holds 14 cell fields and
    24 face fields.

    Returns
    -------
    Sample
        ``(case, data)``: the paths of ``mixing_elbow.cas.h5`` and
        ``mixing_elbow.dat.h5``, side by side in one folder.

    Raises
    ------
    SampleDataError
        When a file can be neither found nor downloaded (see :func:`casgrid.examples.fetch`).

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow()
    >>> [zone["name"] for zone in casgrid.read_zones(case)["cell_zones"]]
    ['elbow-fluid']
    >>> casgrid.read_cell_data(case, data, ["SV_T"])["SV_T"].shape
    (17822,)
    """
    return Sample(fetch("mixing_elbow.cas.h5"), fetch("mixing_elbow.dat.h5"))


# The made-up series: step k's fields are the real ones times 1 + k/20, at
# flow time 0.5 (k + 1) s and time step 50 (k + 1).
_SCALE = 0.05
_FLOW_TIME = 0.5
_STEPS_PER_FILE = 50


def mixing_elbow_series(steps: int = 4) -> Series:
    """A small time series made from the mixing elbow, for the examples of
    series, time steps and averages.

    The real run is steady: the series is made up from it, once, into a
    folder of the cache (:func:`casgrid.examples.cache_folder`) of its own for each number of
    steps: the case file beside data files
    ``mixing_elbow-0001.dat.h5``, ... , each a copy of the real data file
    with every field multiplied by ``1 + k/20`` (k = 0, 1, ...), its flow
    time set to ``0.5 (k + 1)`` s and its time step to ``50 (k + 1)``.
    Each file names the case in its settings, as the solver's do, so that
    :func:`casgrid.open_series` and ``pv.read`` find them.

    Parameters
    ----------
    steps : int
        How many data files (1 to 20).

    Returns
    -------
    Series
        ``(case, data)``: the path of the case file and the list of the
        paths of the data files, in flow-time order.

    Raises
    ------
    SampleDataError
        When the mixing elbow can be neither found nor downloaded.
    ValueError
        For a number of steps out of range.

    Examples
    --------
    >>> import casgrid, casgrid.examples
    >>> case, data = casgrid.examples.mixing_elbow_series(3)
    >>> [casgrid.read_data_info(path)["flow_time"] for path in data]
    [0.5, 1.0, 1.5]
    """
    if isinstance(steps, bool) or not isinstance(steps, int) or not 1 <= steps <= 20:
        raise ValueError(f"steps must be a number of data files from 1 to 20, not {steps!r}.")
    real = mixing_elbow()
    # a folder for each length: a series is the data files beside its case
    folder = cache_folder() / f"mixing_elbow_series-{steps}"
    folder.mkdir(parents=True, exist_ok=True)
    case = folder / "mixing_elbow.cas.h5"
    if not case.is_file() or _hash(case) != FILES[case.name].split(":")[1]:
        _place(case, lambda target: shutil.copyfile(real.case, target))
    data = []
    for k in range(steps):
        path = folder / f"mixing_elbow-{k + 1:04d}.dat.h5"
        if not path.is_file():
            _place(path, lambda target, k=k: _write_step(real.data, target, k))
        data.append(str(path))
    return Series(str(case), data)


def _write_step(source: str, target: str, k: int) -> None:
    """Writes the data file of step `k` of the series at `target`."""
    import h5py
    import numpy as np

    shutil.copyfile(source, target)
    factor = 1.0 + _SCALE * k
    with h5py.File(target, "r+") as f:
        def scale(name: str, item: Any) -> None:
            # results/<n>/<phase>/{cells,faces}/<field>/<section>
            if isinstance(item, h5py.Dataset) and item.dtype.kind == "f" and len(name.split("/")) == 6:
                item[...] = item[...] * factor

        f["results"].visititems(lambda name, item: scale(f"results/{name}", item))
        settings = f["settings"]
        text = bytes(settings["Data Variables"][0]).decode("latin-1")
        text = re.sub(r"\(flow-time [^ ()]+\)", f"(flow-time {_FLOW_TIME * (k + 1)!r})", text, count=1)
        text = re.sub(r"\(time-step [^ ()]+\)", f"(time-step {_STEPS_PER_FILE * (k + 1)})", text, count=1)
        encoded = text.encode("latin-1")
        del settings["Data Variables"]
        settings.create_dataset("Data Variables", data=np.array([encoded], dtype=f"S{len(encoded)}"))


def _place(path: Path, write: Any) -> None:
    """Writes a file through a temporary beside it, renamed into place once
    whole, so that readers at the same time see it whole or not at all."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".part")
    os.close(handle)
    try:
        write(temporary)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _hash(path: Path) -> str:
    import hashlib

    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _check_hash(path: Path, known: str, where: str) -> None:
    found = _hash(path)
    if found != known.split(":")[1]:
        raise SampleDataError(f"{path} in {where} is not the sample it must be: its SHA-256 is {found}, "
                              f"not {known.split(':')[1]}. Put the original file there, or unset {_DATA} "
                              "to download it.")


def _where(folder: str | None) -> str:
    return f"the folder {folder} that {_DATA} names" if folder else f"a folder named by {_DATA} (it is not set)"
