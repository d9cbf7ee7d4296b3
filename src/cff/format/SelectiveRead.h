// What a read of a selection reads: the cells it assembles, the faces it
// reads (those asked for and those on a side of an assembled cell), the nodes
// those faces use, and what the reading steps hand on to the steps after
// them. Records outside it stay as their lists hand them out: zeros that
// were never written, so never resident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cff {

// The set bits of a word, in a few operations wherever the build targets no
// instruction for it (the compiler's builtin is then a library call, and the
// records' ranks ask it for every face).
inline unsigned PopCount(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// Sorted, disjoint, inclusive ranges of 1-based ids.
using IdRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// The ranges merged into sorted, disjoint ones, clipped to 1 .. total.
IdRanges MergedRanges(IdRanges ranges, uint64_t total);

// Whether `id` lies in one of the ranges (at once for one range, a part's
// cells: the passes over the sides ask it of every value).
bool InSomeRange(const IdRanges& ranges, uint64_t id);
inline bool InRanges(const IdRanges& ranges, uint64_t id)
{
    if (ranges.size() == 1) return ranges[0].first <= id && id <= ranges[0].second;
    return InSomeRange(ranges, id);
}

// The ranges of the ids whose bit is set, bit id - 1 of `bits`, and the bits
// of the ids of ranges.
IdRanges RangesOfBits(const std::vector<uint64_t>& bits, uint64_t total);
std::vector<uint64_t> BitsOfRanges(const IdRanges& ranges, uint64_t total);

struct SelectiveRead {
    IdRanges cells;  // the assembled cells
    IdRanges faces;  // the faces read (until their zones are given)
    std::vector<uint64_t> faceBits;  // the same, bit f for face f (0-based)
    bool celllessFaces = false;  // the faces with no cell are read too
    // The faces whose sides the pass that finds the assembled cells' faces
    // visits (unset: all): where a partition plan found them, every other
    // face has no assembled cell on a side.
    std::optional<IdRanges> sideWindows;
    // With sideWindows, where the plan found them: (face id, the values of
    // its node section's "nodes" before that face's) for each face where a
    // window, or a section within one, starts, sorted; the node lists'
    // counts are then summed within the windows only.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> nodeStarts;
    // Whether the faces read get records of their own, numbered in file
    // order (the reader's `faces` then holds only them), or keep their file
    // numbering (a mesh with a face tree or interfaces: those name faces by
    // their file ids).
    bool ownNumbering = false;
    // A wave of a whole read (Waves): the faces read are known before the
    // sides are read, the nodes keep their file numbers, and the stream is
    // the whole read's.
    bool wave = false;
    // With ownNumbering, once the faces read are known (Number): the faces
    // read before each word of faceBits.
    std::vector<uint64_t> faceRank;
    // Numbers the faces of faceBits; returns how many there are.
    uint64_t Number();
    // The record of read face f (0-based file index).
    uint64_t Record(uint64_t f) const
    {
        if (!ownNumbering) return f;
        const uint64_t below = faceBits[f >> 6] & ((uint64_t{1} << (f & 63)) - 1);
        return faceRank[f >> 6] + static_cast<uint64_t>(PopCount(below));
    }
    // The nodes the read faces use: bit i for node index i.
    std::vector<uint64_t> nodesUsed;
    // With ownNumbering, the nodes used take numbers of their own too, in
    // file order: the nodes used before each word of nodesUsed.
    std::vector<uint64_t> nodeRank;
    // Numbers the nodes of nodesUsed; returns how many there are.
    uint64_t NumberNodes();
    // The number of used node i (0-based file index).
    uint64_t NodeNumber(uint64_t i) const
    {
        const uint64_t below = nodesUsed[i >> 6] & ((uint64_t{1} << (i & 63)) - 1);
        return nodeRank[i >> 6] + static_cast<uint64_t>(PopCount(below));
    }
    // The cells on a side of a read face that are not assembled (0-based,
    // sorted): they take their zone, nothing else.
    std::vector<int32_t> sideCells;

    // What GetNodes leaves to be read once the faces are known: each zone's
    // coordinate dataset and its ids.
    struct Coordinates {
        std::string name;
        uint64_t lo, hi;
    };
    std::vector<Coordinates> coordinates;
    // The zones of the cell and face zone tables, in table order.
    struct ZoneRange {
        uint64_t lo, hi;
        int32_t zone;
    };
    std::vector<ZoneRange> cellZones, faceZones;
};

// A whole read run as waves of cells, one after another: once the reading
// steps have checked the faces (keeping only which faces each wave needs),
// each wave's face records, node lists and cells' face lists are read, its
// cells built into the stream, and its records released; so only one wave's
// records are held beside the points, the cells and the stream.
struct Waves {
    // Cuts `cellTotal` cells into waves of at most kCells cells.
    explicit Waves(size_t cellTotal, uint64_t faceTotal);
    // Cells a wave holds at most: its records are a small part of a large
    // mesh's.
    static constexpr size_t kCells = size_t{1} << 17;
    size_t cellTotal = 0;
    size_t count = 1;
    // The first cell of each wave, and last the cell count.
    std::vector<size_t> firstCells;
    // Per node section, in order: where the node values of each window of
    // its faces start (the windows a wave reads the counts in).
    std::vector<std::vector<uint64_t>> nodeStarts;
    // Per wave, the faces with a side in its cells, and face 0 (the rules'
    // face of last resort): bit f for face f (0-based file index).
    std::vector<std::vector<uint64_t>> faceBits;
    // The cells of wave w, first .. last - 1 (0-based), and the wave of cell c.
    std::pair<size_t, size_t> Cells(size_t w) const;
    size_t WaveOf(size_t c) const;
};

}  // namespace cff
