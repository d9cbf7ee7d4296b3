// The solver's names of its zone type codes.
#include "cff/format/ZoneKinds.h"

#include "cff/format/nuxFLUENTCFFReader.h"

#include <algorithm>

namespace cff {

namespace {

// The names are string literals, so the pointer stays valid for the whole run and nobody frees it.
const char* FaceKind(int32_t code)
{
    switch (code) {
        case kInteriorZoneType: return "interior";
        case 3: return "wall";
        case 4: return "pressure-inlet";
        case 5: return "pressure-outlet";
        case 7: return "symmetry";
        case 8: return "periodic-shadow";
        case 9: return "pressure-far-field";
        case 10: return "velocity-inlet";
        case 12: return "periodic";
        case 14: return "fan";
        case 20: return "mass-flow-inlet";
        case 24: return "interface";
        case 31: return "parent";
        case 36: return "outflow";
        case 37: return "axis";
        default: return nullptr;
    }
}

const char* CellKind(int32_t code) { return code == 1 ? "fluid" : nullptr; }

}  // namespace

const char* ZoneKind(ZoneGroup group, int32_t code)
{
    switch (group) {
        case ZoneGroup::faces: return FaceKind(code);
        case ZoneGroup::cells: return CellKind(code);
        case ZoneGroup::nodes: return nullptr;
    }
    // Reached only by a value outside the three enumerators, since each case above returns.
    return nullptr;
}

bool InteriorNeedsFaces(const std::vector<Zone>& faceZones)
{
    // This tests whether a type is present, not its value: a stored code of 0, or one FaceKind has
    // no name for, still counts as typed. An empty table gives false, and the search stops at the
    // first untyped zone.
    return std::any_of(faceZones.begin(), faceZones.end(), [](const Zone& z) { return !z.zoneType; });
}

}  // namespace cff
