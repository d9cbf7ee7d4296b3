// The cell of each face and the interior face zones, from the face records.
#include "cff/assembly/FaceCells.h"

#include "cff/assembly/Leaves.h"
#include "cff/format/Codes.h"
#include "cff/format/ZoneKinds.h"

#include <algorithm>

namespace cff {

std::vector<int64_t> FaceCells(const nuxFLUENTCFFReader& reader)
{
    const size_t count = reader.faces.size();
    const bool exchanged = SidesExchanged(reader.fileKind, reader.gridDimension);
    const FacesWithKids hasKids(reader);
    std::vector<int64_t> cells(count, -1);
    for (const Zone& zone : reader.faceZones) {
        // Zone ids are 1-based with both ends included, and a range past the last face is cut
        // there: with 7 faces, a zone of 5 to 8 fills indices 4 to 6.
        if (zone.minId < 1 || zone.minId > zone.maxId || zone.minId > count) continue;
        const size_t end = static_cast<size_t>(std::min<uint64_t>(zone.maxId, count));
        // The value depends on the face alone, so overlapping zones write the same cell in
        // whatever order they come.
        for (size_t f = static_cast<size_t>(zone.minId - 1); f < end; ++f)
            if (!hasKids(f)) cells[f] = FaceCell(reader.faces[f], exchanged);
    }
    return cells;
}

std::vector<uint8_t> InteriorFaceZones(const nuxFLUENTCFFReader& reader)
{
    const uint64_t faceTotal = reader.faceCount;
    std::vector<uint8_t> interior(reader.faceZones.size(), 0);
    for (size_t i = 0; i < reader.faceZones.size(); ++i) {
        const Zone& zone = reader.faceZones[i];
        if (zone.zoneType) {
            interior[i] = *zone.zoneType == kInteriorZoneType;
            continue;
        }
        // Unlike in FaceCells, a range running past the last face is not cut: its zone stays 0. So
        // does a reversed range, which would otherwise skip the loop with everyFace still true.
        if (zone.minId < 1 || zone.minId > zone.maxId || zone.maxId > faceTotal) continue;
        bool everyFace = true;
        for (uint64_t j = zone.minId; j <= zone.maxId && everyFace; ++j) {
            const Face& face = reader.faces[reader.FaceRecord(j - 1)];
            // Both sides are tested alike, so exchanged sides need no handling here.
            everyFace = face.c0 >= 0 && face.c1 >= 0;
        }
        interior[i] = everyFace;
    }
    return interior;
}

}  // namespace cff
