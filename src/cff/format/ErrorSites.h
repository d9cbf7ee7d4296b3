// The error sites of the reading steps, in one table. When a read or close
// of the HDF5 library (H5Aread, H5Dread, H5Aclose, H5Dclose, H5Gclose, an
// extent query) fails, the step throws
//
//     "HDF5 error in nuxFLUENTCFFReader: <operation> at <site>"
//
// with the step's operation name and the number of the call below. The
// numbers are fixed: callers may match the messages, so a number never
// changes or moves to another call. `ReadClose` pairs the read of an
// attribute or dataset with the close of it; the comments name what is read
// (the attributes and datasets of the layout, see Layout.h).
#pragma once

#include "cff/hdf5/Handles.h"

namespace cff::sites {

// GetNodesGlobal, GetCellsGlobal, GetFacesGlobal: the offset and the count
// attributes of the mesh group ("nodeOffset" and "nodeCount", ...).
struct GlobalCount {
    const char* operation;
    ReadClose offset;
    ReadClose count;
    int meshClose;  // the mesh group
};
inline constexpr GlobalCount kNodesGlobal{"GetNodesGlobal", {329, 330}, {336, 337}, 338};
inline constexpr GlobalCount kCellsGlobal{"GetCellsGlobal", {496, 497}, {503, 504}, 505};
inline constexpr GlobalCount kFacesGlobal{"GetFacesGlobal", {706, 707}, {713, 714}, 715};

// GetNodes: the node zone table, then each zone's coordinate dataset.
struct Nodes {
    const char* operation = "GetNodes";
    ReadClose nZones{357, 358};
    ReadClose minId{366, 367}, maxId{375, 376}, id{384, 385}, dimension{393, 394};  // the table's datasets
    ReadClose coordinatesMinId{422, 423}, coordinatesMaxId{429, 430};  // a coordinate dataset's attributes
    ReadClose coordinates{445, 446};  // a coordinate dataset's values
    int coordsClose = 447;            // the coords group, opened for each zone
    int tableClose = 478;
};
inline constexpr Nodes kNodes{};

// GetCells: the cell zone table, then the sections of "ctype" that the
// zones of mixed types need.
struct Cells {
    const char* operation = "GetCells";
    ReadClose nZones{524, 525};
    ReadClose minId{533, 534}, maxId{542, 543}, id{551, 552}, dimension{560, 561}, cellType{569, 570},
        childZoneId{578, 579};  // the table's datasets
    ReadClose nSections{607, 608};
    int ctypeClose = 609;  // the ctype group
    ReadClose sectionElementType{629, 630}, sectionMinId{636, 637}, sectionMaxId{643, 644};
    ReadClose cellTypes{657, 658};  // the "cell-types" of a section that serves a mixed zone
    int servingSectionClose = 659;
    int otherSectionClose = 662;    // a section that serves no mixed zone
    int tableClose = 688;
};
inline constexpr Cells kCells{};

// GetFaces, stages 1 and 2: the face zone table, then the sections of the
// faces' node lists.
struct Faces {
    const char* operation = "GetFaces";
    ReadClose nZones{734, 735};
    ReadClose minId{743, 744}, maxId{752, 753}, id{761, 762}, dimension{770, 771}, zoneType{779, 780},
        faceType{788, 789}, childZoneId{797, 798}, shadowZoneId{806, 807},
        flags{817, 818};  // the table's datasets ("flags" in case files only)
    int tableClose = 844;
    ReadClose nodesNSections{858, 859};
    int nodesClose = 860;  // the group of the node sections
    ReadClose sectionMinId{877, 878}, sectionMaxId{884, 885};  // a node section's attributes
    ReadClose nnodes{893, 894};
    int nodesExtent = 908;  // the extent of a section's "nodes"
    ReadClose nodes{912, 913};
    int sectionClose = 931;
};
inline constexpr Faces kFaces{};

// GetFaces, stage 3: one pass over a group of the cells on the faces'
// sides. Pass 1 fills c0, pass 2 c1; two-dimensional mesh files read the
// groups exchanged, each pass with sites of its own.
struct SidePass {
    ReadClose nSections;
    ReadClose minId, maxId;  // a section's attributes
    ReadClose cells;         // a section's values
    int groupClose;
};
inline constexpr SidePass kC0GroupAsC0{{949, 950}, {965, 966}, {972, 973}, {976, 977}, 989};
inline constexpr SidePass kC1GroupAsC1{{1001, 1002}, {1021, 1022}, {1028, 1029}, {1032, 1033}, 1046};
inline constexpr SidePass kC1GroupAsC0{{1060, 1061}, {1076, 1077}, {1083, 1084}, {1087, 1088}, 1100};
inline constexpr SidePass kC0GroupAsC1{{1112, 1113}, {1132, 1133}, {1139, 1140}, {1143, 1144}, 1157};

// GetCellTree and GetFaceTree: the attributes and datasets of the tree.
struct Tree {
    const char* operation;
    ReadClose minId, maxId;
    ReadClose nkids;
    int kidsExtent;
    ReadClose kids;
    int treeClose;  // the tree's group
};
inline constexpr Tree kCellTree{"GetCellTree", {1179, 1180}, {1186, 1187}, {1195, 1196}, 1211, {1215, 1216}, 1233};
inline constexpr Tree kFaceTree{"GetFaceTree", {1255, 1256}, {1262, 1263}, {1271, 1272}, 1287, {1291, 1292}, 1307};

// GetInterfaceFaceParents: the interface group, then each zone's subgroup.
struct Interfaces {
    const char* operation = "GetInterfaceFaceParents";
    ReadClose nData{1330, 1331}, nZones{1337, 1338};
    ReadClose nciTopology{1346, 1347};
    ReadClose pf0{1367, 1368}, pf1{1374, 1375};
    int zoneClose = 1387;
    int groupClose = 1390;
};
inline constexpr Interfaces kInterfaces{};

// ReadZoneTables: the counts of the mesh group and the three zone tables,
// with sites by the kind of call.
struct ZoneTables {
    const char* operation = "ReadZoneTables";
    ReadClose count{1, 2};        // the mesh group's counts, a table's "nZones"
    ReadClose range{3, 4};        // a table's "minId" and "maxId"
    ReadClose id{5, 6};
    ReadClose optional{7, 8};     // "zoneType", "c0", "c1"
    int namesClose = 9;           // the "name" dataset
    int groupClose = 10;          // the mesh group, a table
};
inline constexpr ZoneTables kZoneTables{};

}  // namespace cff::sites
