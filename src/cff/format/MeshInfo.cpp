// What a file tells of its mesh without a record being read: the attributes
// of its mesh group, and its zone tables.
#include "cff/format/MeshInfo.h"

#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"

#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Reads.h"

#include <hdf5.h>

#include <stdexcept>

namespace cff {

// Goes through the reader's own getters, so the reader is changed too: gridDimension is set, room
// for points is reserved, and the cells and faces lists are sized to the claimed counts. A count
// that fails their checks throws here.
MeshInfo ReadMeshInfo(nuxFLUENTCFFReader& reader)
{
    MeshInfo info;
    info.kind = reader.fileKind;
    // Must come before GetNodesGlobal, which divides the stored coordinate values by gridDimension
    // (3 for 3D, otherwise 2) to reserve points.
    info.dimension = reader.gridDimension = reader.GetDimension();
    reader.GetNodesGlobal();
    reader.GetCellsGlobal();
    reader.GetFacesGlobal();
    // The node count, which GetNodesGlobal keeps to itself, read again as it
    // read it.
    const auto& sites = sites::kNodesGlobal;
    H5Id mesh = OpenGroup(reader.fileHandles->caseFile, layout::kMesh, "Unable to open HDF group (GetNodesGlobal).");
    info.nodeCount = ReadAttribute<uint64_t>(mesh, layout::kNodeCount, "Unable to open HDF attribute (GetNodesGlobal).",
                                             sites.operation, sites.count);
    // GetCellsGlobal has just sized this list to the checked count, so its size is the count.
    info.cellCount = reader.cells.size();
    info.faceCount = reader.faceCount;
    return info;
}

void ReadZoneTablesOf(nuxFLUENTCFFReader& reader, const std::string& path)
{
    // A negative handle means there is no file to share, and the path is then opened below.
    if (const int64_t open = reader.fileHandles->open ? reader.fileHandles->open->ShareCaseFile() : -1; open >= 0) {
        // The handle held so far is closed first, since the assignment below would lose it.
        if (reader.fileHandles->caseFile >= 0) H5Fclose(reader.fileHandles->caseFile);
        reader.fileHandles->caseFile = open;
        // Set before the tables are read, so the reason is already in place if ReadZoneTables
        // throws. It is empty when the file has a mesh.
        reader.openFailure.reason = MeshlessReason(open, path);
        reader.ReadZoneTables();
        return;
    }
    // Directories and missing paths are not special here; they fail the probe below.
    if (SpecialFile(path))
        throw std::runtime_error("The file " + path + " is not a regular file; the reader opens only regular files.");
    if (ProbeFile(path) != 1) {
        // OpenError returns 0 when the path opens and is no directory, which leaves only the
        // content to blame.
        reader.openFailure.osError = OpenError(path);
        if (reader.openFailure.osError == 0) reader.openFailure.reason = path + " is not an HDF5 file";
        throw std::runtime_error("The file " + path + " does not exist or is not a HDF5 file.");
    }
    reader.fileHandles->caseFile = OpenFileReadOnly(path);
    const hid_t file = reader.fileHandles->caseFile;
    if (file < 0) {
        reader.openFailure.reason = path + " is an HDF5 file that the HDF5 library cannot open";
        throw std::runtime_error("The file " + path + " cannot be opened.");
    }
    reader.openFailure.reason = MeshlessReason(file, path);
    reader.ReadZoneTables();
}

}  // namespace cff
