// What the faces' sides tell of the mesh once its records are read: the
// cell each face belongs to (the face zones' blocks turn a face out of it)
// and which face zones are interior.
#pragma once

#include "cff/format/ZoneKinds.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <cstdint>
#include <vector>

namespace cff {

// The cell a face belongs to: the file's c0 cell, or its c1 cell where it
// has no c0; -1 for neither. `exchanged`: the reader keeps the file's sides
// the other way round (SidesExchanged).
inline int32_t FaceCell(const Face& face, bool exchanged)
{
    const int32_t fileC0 = exchanged ? face.c1 : face.c0;
    const int32_t fileC1 = exchanged ? face.c0 : face.c1;
    return fileC0 >= 0 ? fileC0 : fileC1;
}

// FaceCell of every face of a whole read, in file order, as the blocks of
// every face zone show them; -1 for a face that no face zone's range
// covers and for a face with kids (an adapted mesh's split face: its kids
// stand for it). Needs the zone tables and the face records.
std::vector<int64_t> FaceCells(const nuxFLUENTCFFReader& reader);

// Per face zone of the table: whether it is interior. Its type says so; a
// zone without a type is interior when every face of its range (within the
// file's faces) has a cell on either side. Needs the face records of the
// zones without a type.
std::vector<uint8_t> InteriorFaceZones(const nuxFLUENTCFFReader& reader);
// (Whether it needs the face records: InteriorNeedsFaces of ZoneKinds.h.)

}  // namespace cff
