// The layout of the files: the paths of the groups and datasets the reading
// steps walk, and the names of their attributes and datasets. A case or mesh
// file holds one mesh:
//
//   /meshes/1                       dimension, nodeOffset, nodeCount, cellOffset,
//                                   cellCount, faceOffset, faceCount, units
//     nodes/zoneTopology            nZones; minId, maxId, id, dimension, name, zoneType
//     nodes/coords/<name>           one dataset per node zone: minId, maxId
//     cells/zoneTopology            nZones; minId, maxId, id, dimension, cellType,
//                                   childZoneId, name, zoneType
//     cells/ctype/<k>               nSections; elementType, minId, maxId; cell-types
//     cells/tree/1                  minId, maxId; nkids, kids
//     faces/zoneTopology            nZones; minId, maxId, id, dimension, zoneType,
//                                   faceType, childZoneId, shadowZoneId, flags, c0, c1, name
//     faces/nodes/<k>               nSections; minId, maxId; nnodes, nodes
//     faces/c0/<k>, faces/c1/<k>    nSections; one dataset per section: minId, maxId
//     faces/tree/1                  minId, maxId; nkids, kids
//     faces/interface               nData, nZones; nciTopology; <zone>/pf0, pf1
//   /settings
//
// and a data file the solution beside its case:
//
//   /results/1/phase-<n>/cells/<field>/<k>, .../faces/<field>/<k>
//                                   nSections; one dataset per section: minId, maxId
//   /settings/Case File, /settings/Data Variables
//   /results/residuals/<phase>/<equation>/iterations, .../data
//
// Sections are numbered from 1 to the group's "nSections".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cff/format/Codes.h"

namespace cff::layout {

// The top-level groups.
inline constexpr char kMeshes[] = "/meshes";
inline constexpr char kSettings[] = "/settings";
inline constexpr char kResults[] = "/results";

// The mesh group and its attributes.
inline constexpr char kMesh[] = "/meshes/1";
inline constexpr char kDimension[] = "dimension";
inline constexpr char kNodeOffset[] = "nodeOffset";
inline constexpr char kNodeCount[] = "nodeCount";
inline constexpr char kCellOffset[] = "cellOffset";
inline constexpr char kCellCount[] = "cellCount";
inline constexpr char kFaceOffset[] = "faceOffset";
inline constexpr char kFaceCount[] = "faceCount";
inline constexpr char kUnits[] = "units";

// The zone tables: the attribute "nZones", and datasets of one value per zone.
inline constexpr char kNodeZones[] = "/meshes/1/nodes/zoneTopology";
inline constexpr char kCellZones[] = "/meshes/1/cells/zoneTopology";
inline constexpr char kFaceZones[] = "/meshes/1/faces/zoneTopology";
inline constexpr char kNZones[] = "nZones";
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";  // the zones' names, separated by ';'
inline constexpr char kZoneType[] = "zoneType";
inline constexpr char kCellType[] = "cellType";  // an element type code, 0 for mixed
inline constexpr char kChildZoneId[] = "childZoneId";
inline constexpr char kFaceType[] = "faceType";
inline constexpr char kShadowZoneId[] = "shadowZoneId";
inline constexpr char kFlags[] = "flags";  // in case files only
inline constexpr char kC0[] = "c0";        // the cell zone on either side of a face zone
inline constexpr char kC1[] = "c1";
// Only case files carry the flags of their face zones.
inline constexpr char kFaceZoneFlags[] = "/meshes/1/faces/zoneTopology/flags";

// The id range of a zone, a section, a tree or a coordinate dataset
// (1-based, inclusive).
inline constexpr char kMinId[] = "minId";
inline constexpr char kMaxId[] = "maxId";

// Sectioned groups: their sections are named "1" to "nSections".
inline constexpr char kNSections[] = "nSections";

// The coordinates of the nodes: one dataset per node zone.
inline constexpr char kNodeCoords[] = "/meshes/1/nodes/coords";

// The cells' types for the zones of mixed types, section by section.
inline constexpr char kCellTypeSections[] = "/meshes/1/cells/ctype";
inline constexpr char kElementType[] = "elementType";
inline constexpr char kCellTypes[] = "cell-types";

// The faces' node lists, section by section: a group per section.
inline constexpr char kFaceNodes[] = "/meshes/1/faces/nodes";
inline constexpr char kNNodes[] = "nnodes";
inline constexpr char kNodes[] = "nodes";

// The cells on either side of the faces, section by section: a dataset per section.
inline constexpr char kFaceC0[] = "/meshes/1/faces/c0";
inline constexpr char kFaceC1[] = "/meshes/1/faces/c1";

// The refinement trees: the group is there only in adapted meshes, and the
// tree read is its first.
inline constexpr char kCellTreeGroup[] = "/meshes/1/cells/tree";
inline constexpr char kCellTree[] = "/meshes/1/cells/tree/1";
inline constexpr char kFaceTreeGroup[] = "/meshes/1/faces/tree";
inline constexpr char kFaceTree[] = "/meshes/1/faces/tree/1";
inline constexpr char kNKids[] = "nkids";
inline constexpr char kKids[] = "kids";

// The non-conformal interfaces: one row of "nciTopology" per interface
// zone (its number, first and last interface face id, ...), and in the
// zone's subgroup the two parent faces of each interface face.
inline constexpr char kInterfaces[] = "/meshes/1/faces/interface";
inline constexpr char kNData[] = "nData";
inline constexpr char kNciTopology[] = "nciTopology";
inline constexpr char kPf0[] = "pf0";
inline constexpr char kPf1[] = "pf1";

// The solution of a data file: a group per phase, "phase-<n>", each with a
// group of cell fields and one of face fields.
inline constexpr char kResult[] = "/results/1";
inline constexpr char kPhaseGroupPrefix[] = "phase-";
inline constexpr char kCellFields[] = "cells";
inline constexpr char kFaceFields[] = "faces";

// What the settings of a data file say about it: the case file it belongs
// to, and the solver's variables, among them the entries "(flow-time <t>)"
// and "(time-step <n>)".
inline constexpr char kCaseFileSetting[] = "/settings/Case File";
inline constexpr char kDataVariables[] = "/settings/Data Variables";
inline constexpr char kFlowTime[] = "flow-time";
inline constexpr char kTimeStep[] = "time-step";

// The residual histories of a data file: one group per phase, one per
// equation in it, each with the datasets "iterations" (one value per
// iteration) and "data" (one row per iteration: the residual, then the
// value it is scaled by, and further columns).
inline constexpr char kResiduals[] = "/results/residuals";
inline constexpr char kResidualIterations[] = "iterations";
inline constexpr char kResidualData[] = "data";

// The member `name` of `group`: "<group>/<name>".
inline std::string Member(const std::string& group, const std::string& name) { return group + "/" + name; }

// Section k of a sectioned group: "<group>/<k>".
inline std::string Section(const std::string& group, uint64_t k) { return Member(group, std::to_string(k)); }

// The name of the coordinate dataset of the node zone at `position` (from 0)
// in the zone table, of zone id `zoneId`: case files name it by the zone id
// ("12", "-3"), mesh files by the position from 1. None for a file of
// another kind.
inline std::optional<std::string> CoordinatesName(const std::string& fileKind, uint64_t position, int32_t zoneId)
{
    if (IsCaseKind(fileKind)) return std::to_string(zoneId);
    if (IsMeshKind(fileKind)) return std::to_string(position + 1);
    return std::nullopt;
}

}  // namespace cff::layout
