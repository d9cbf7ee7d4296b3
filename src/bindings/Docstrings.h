// The docstrings of the module's functions. Each begins with the signature
// that inspect.signature reads (up to the "--" line); help() shows the rest
// below it. (read_pyvista_multiblock's is casgrid's own, in Python.)
#pragma once

extern const char* const kReadMeshDataDoc;  // read_mesh_data
extern const char* const kReadPyVistaMeshDoc;  // read_pyvista_mesh
extern const char* const kBuildInfoDoc;
extern const char* const kSetNumThreadsDoc;
extern const char* const kGetNumThreadsDoc;  // build_info
extern const char* const kReadZonesDoc;  // read_zones
extern const char* const kReadMultiBlockDoc;  // _read_pyvista_multiblock
extern const char* const kReadGeometryDoc;  // read_geometry
extern const char* const kReadCellDataDoc;  // read_cell_data
extern const char* const kReadFaceDataDoc;  // read_face_data
extern const char* const kReadDataInfoDoc;  // read_data_info
