// The face fields of the data file, face by face in file order (entry i is
// the face with file id i + 1). Faces are not averaged over the face tree:
// every face holds what the file gives it.
#include "DataFields.h"

void nuxFLUENTCFFReader::GetFaceData()
{
    cff::ReadDataFields(fileHandles->dataFile, dataPath, faceDataFields, faceDataSelection, faces.size(), "face",
                        faceDataArrays);
}
