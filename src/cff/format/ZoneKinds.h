// The kinds of zones: the solver's names of the zone type codes that the
// zone tables of a mesh store ("zoneType"), for face zones and cell zones.
#pragma once

#include <cstdint>
#include <vector>

struct Zone;

namespace cff {

// The zone tables of a mesh, one per group of records.
enum class ZoneGroup { nodes, cells, faces };

// The zone type code of an interior face zone: its faces have a cell on
// either side.
constexpr int32_t kInteriorZoneType = 2;

// The solver's name of a zone type code of the group ("interior", "wall",
// "velocity-inlet", ... for face zones, "fluid" for cell zones), or null
// for a code it is not known to give (and for node zones, which have none).
const char* ZoneKind(ZoneGroup group, int32_t code);

// Whether a face zone of the table has no type: then only its faces' sides
// tell whether it is interior (a zone whose every face has a cell on either
// side), so the face records are needed to judge it.
bool InteriorNeedsFaces(const std::vector<Zone>& faceZones);

}  // namespace cff
