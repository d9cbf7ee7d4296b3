// What a partition plan needs of a mesh, from its cell zone table and the
// layout of its cell datasets alone (no record is read): each cell zone's
// range and element type, and the chunk length of every chunked
// "cell-types" dataset of the mixed sections.
#pragma once

#include <hdf5.h>

#include "cff/format/SelectiveRead.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cff {

struct PartitionZone {
    uint64_t minId = 0, maxId = 0;
    int32_t cellType = -1;  // the zone's element type code; -1 where the table has none
    // A cell's corners and faces by that type (0 for polyhedra and mixed
    // zones), and whether it is the polyhedra's.
    int32_t corners = 0, faces = 0;
    bool polyhedra = false;
};

// A chunked dataset of one value per cell, over cells minId..maxId.
struct PartitionChunks {
    uint64_t minId = 0, maxId = 0;
    uint64_t chunk = 0;  // cells per chunk
};

struct PartitionLayout {
    std::vector<PartitionZone> zones;
    std::vector<PartitionChunks> chunks;
};

// Reads the layout of the open case or mesh file `file`. Throws
// std::runtime_error where the cell zone table cannot be read.
PartitionLayout ReadPartitionLayout(hid_t file);

// Where the faces of each part lie: for the parts whose first cells are
// `firsts` (1-based, ascending, the first 1), of a mesh of `cellCount`
// cells and `faceCount` faces, a few windows of faces (sorted 1-based
// ranges) that hold every face with a cell of the part on a side, and, for
// the first part, every face no side names. Found by one pass over the
// sections of "/meshes/1/faces/c0" and ".../c1"; nothing where the pass
// finds what a read would refuse (a side outside 1 .. cellCount, a section
// outside the faces, an object it cannot read): a part's read then looks
// through every side itself.
std::optional<std::vector<IdRanges>> ReadPartFaceWindows(hid_t file, const std::vector<uint64_t>& firsts,
                                                         uint64_t cellCount, uint64_t faceCount);

// Where the node lists of the windows' first faces start: for each part of
// `windows`, (face id, the values of "nodes" before that face's in its
// section of "/meshes/1/faces/nodes") for every face where one of its
// windows, or a section within one, starts; sorted by face id. Found by one
// pass over the sections' "nnodes"; nothing where a read would refuse what
// the pass finds (a negative count, more values than "nodes" holds,
// sections that overlap, an object it cannot read).
using NodeStarts = std::vector<std::pair<uint64_t, uint64_t>>;
std::optional<std::vector<NodeStarts>> ReadPartNodeStarts(hid_t file, const std::vector<IdRanges>& windows,
                                                          uint64_t faceCount);

}  // namespace cff
