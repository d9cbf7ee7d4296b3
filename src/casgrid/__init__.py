"""Fluent .cas.h5 reader for PyVista"""

# The reading is done by the compiled extension casgrid._casgrid; this
# package re-exports its functions. Integrations with other libraries live in
# submodules that import those libraries only when they are imported.
from ._casgrid import (
    __version__,
    _chunk_reads,
    _unfiltered_reads,
    read_cell_data,
    read_data_info,
    read_face_data,
    read_mesh_data,
    read_pyvista_mesh,
    read_pyvista_multiblock,
    read_zones,
)

__all__ = [
    "read_cell_data",
    "read_data_info",
    "read_face_data",
    "read_mesh_data",
    "read_pyvista_mesh",
    "read_pyvista_multiblock",
    "read_zones",
]
