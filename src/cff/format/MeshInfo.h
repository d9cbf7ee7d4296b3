// What a case or mesh file tells of its mesh without a record being read:
// the kind of file, the dimension and the counts of nodes, cells and faces
// (the attributes of the mesh group "/meshes/1"), and the zone tables of a
// file opened for them alone.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <cstdint>
#include <string>

namespace cff {

struct MeshInfo {
    std::string kind;  // "cas" or "msh", as the reader reads the file
    int32_t dimension = 0;
    uint64_t nodeCount = 0, cellCount = 0, faceCount = 0;
};

// The mesh of the reader's open case file (OpenCase) as its mesh group's
// attributes describe it, through the reader's own reads of them
// (GetDimension, GetNodesGlobal, GetCellsGlobal, GetFacesGlobal), which
// check the counts as a read of the mesh does; no record is read.
MeshInfo ReadMeshInfo(nuxFLUENTCFFReader& reader);

// Opens the file at `path` for its zone tables and reads them
// (ReadZoneTables), as the reading of a mesh opens a file: only a regular
// file, and a file that cannot be read leaves the reason in the reader's
// `openFailure`. Throws std::runtime_error naming the file when it is no
// regular file, is missing, is not HDF5 or cannot be opened. Prints
// nothing. Within an HDF5 session of the reader.
void ReadZoneTablesOf(nuxFLUENTCFFReader& reader, const std::string& path);

}  // namespace cff
