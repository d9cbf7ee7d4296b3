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
