// The face fields of the data file, face by face in file order (entry i is
// the face with file id i + 1). Faces are not averaged over the face tree:
// every face holds what the file gives it. Each field covers whole face
// zones of the case.
#include "cff/solution/DataFields.h"

void nuxFLUENTCFFReader::GetFaceData()
{
    const cff::CaseZones zones{&faceZones, filePath, {}};
    cff::ReadDataFields(fileHandles->dataFile, dataPath, faceDataFields, faceDataSelection, faces.size(), "face",
                        zones, faceDataArrays);
}

namespace cff {

void ReadFaceDataIn(nuxFLUENTCFFReader& reader, const RecordRanges& ranges)
{
    const CaseZones zones{&reader.faceZones, reader.filePath, {}};
    ReadDataFields(reader.fileHandles->dataFile, reader.dataPath, reader.faceDataFields, reader.faceDataSelection,
                   reader.faces.size(), "face", zones, reader.faceDataArrays, &ranges);
}

}  // namespace cff
