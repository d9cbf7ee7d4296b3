"""Fluent .cas.h5 reader for PyVista"""

# The reading is done by the compiled extension casgrid._casgrid; this
# package re-exports its functions, and read_pyvista_multiblock, which gives
# the extension's blocks the fields of a data file. Integrations with other
# libraries live in submodules that import those libraries only when they
# are imported.
from ._casgrid import (
    CasgridError,
    ReadError,
    UnknownNameError,
    __version__,
    build_info,
    get_num_threads,
    read_geometry,
    set_num_threads,
)
from ._reads import read_cell_data, read_data_info, read_face_data, read_mesh_data, read_pyvista_mesh, read_zones
from ._blocks import read_pyvista_multiblock

__all__ = [
    "Case",
    "CasgridError",
    "CaseNotFoundError",
    "CaseReader",
    "FileChangedError",
    "PartitionPlan",
    "ReadError",
    "UnknownNameError",
    "build_info",
    "field_info",
    "get_num_threads",
    "open_series",
    "partition",
    "read_cell_data",
    "read_data_info",
    "read_face_data",
    "read_geometry",
    "read_mesh_data",
    "read_partition",
    "read_pyvista_mesh",
    "read_pyvista_multiblock",
    "read_residuals",
    "read_settings",
    "read_zones",
    "set_num_threads",
]

# Names of submodules, imported on first use: casgrid.CaseReader imports
# PyVista, importing casgrid does not (nor does it import pooch, which
# casgrid.examples needs).
_SUBMODULES = {"examples", "reports"}
_LAZY = {
    "Case": "case",
    "CaseNotFoundError": "series",
    "CaseReader": "pvreader",
    "FileChangedError": "series",
    "field_info": "fields",
    "PartitionPlan": "partitions",
    "partition": "partitions",
    "read_partition": "partitions",
    "open_series": "xarray_backend",
    "read_residuals": "residuals",
    "read_settings": "settings",
}


def __getattr__(name: str):
    import importlib

    if name in _SUBMODULES:
        return importlib.import_module(f".{name}", __name__)
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'casgrid' has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY) | _SUBMODULES)
