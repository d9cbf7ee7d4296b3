// The cells' entries of the connectivity stream, sized and then built in
// ranges on several threads. A range is built block by block: a block of
// cells first gathers what its faces give the fixed shapes (the face
// records, then their first nodes) into a small buffer of its own, in simple
// loops that keep many loads in flight, and the shape rules (ShapeRules.h)
// then read the buffer alone.
#include "cff/assembly/CellFaces.h"
#include "cff/assembly/ShapeRules.h"
#include "cff/format/Codes.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

using cff::CellFaces;

namespace {

// Cells a block gathers at a time: their faces' records and corners stay in
// the core's cache while the rules run.
constexpr size_t kBlockCells = 512;
// How far ahead of its copy a face's record or nodes are asked for.
constexpr size_t kAhead = 24;

// The faces of cell c that its shape's rule reads.
IdSpan FacesRead(const nuxFLUENTCFFReader& reader, size_t c)
{
    const IdSpan listed = reader.faceIds[c];
    return IdSpan{listed.data, cff::FacesRead(reader.cells[c].elementType, listed.size())};
}

// Runs the rule of a fixed shape on cell c: on the block's copies of its
// faces while BuildCellRange builds it, else on copies made from the records.
template <class Rule>
void BuildFixedShape(nuxFLUENTCFFReader& reader, int32_t c, Rule rule)
{
    const IdSpan ids = FacesRead(reader, static_cast<size_t>(c));
    int32_t* const N = cff::EntryOf(reader, c) + 1;
    if (cff::building.cell == c) {
        rule(cff::BlockFaces(reader, ids, cff::building.corners), N);
        return;
    }
    std::vector<cff::FaceCorners> corners(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) corners[k] = cff::CornersOf(reader, ids[k]);
    rule(cff::BlockFaces(reader, ids, corners.data()), N);
}

}  // namespace

thread_local cff::Building cff::building;

int32_t* cff::EntryOf(nuxFLUENTCFFReader& reader, int32_t c)
{
    if (building.cell == c) return building.entry;
    const auto [first, last] = reader.StreamCells();
    if (c < 0 || static_cast<size_t>(c) < first || static_cast<size_t>(c) >= last ||
        static_cast<size_t>(c) - first + 1 >= reader.cellStreamStart.size())
        throw std::logic_error("The entry of cell " + std::to_string(c) +
                               " is not placed: its builder runs within BuildCellNodes, or where the entries' starts are kept.");
    return reader.cellStream.data() + reader.cellStreamStart[static_cast<size_t>(c) - first];
}

void nuxFLUENTCFFReader::BuildTriangleNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::SimplexCorners<2>(F, c, N); });
}

void nuxFLUENTCFFReader::BuildTetraNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::SimplexCorners<3>(F, c, N); });
}

void nuxFLUENTCFFReader::BuildQuadNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::QuadCorners(F, c, N); });
}

void nuxFLUENTCFFReader::BuildHexahedronNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::HexahedronCorners(F, c, N); });
}

void nuxFLUENTCFFReader::BuildPyramidNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::PyramidCorners(F, c, N); });
}

void nuxFLUENTCFFReader::BuildWedgeNodes(int32_t c)
{
    BuildFixedShape(*this, c, [c](const auto& F, int32_t* N) { cff::WedgeCorners(F, c, N); });
}

void nuxFLUENTCFFReader::BuildCellNodes()
{
    // Every cell's entry of the stream is sized first: its number of values,
    // then its corners, or for a polyhedron the number of its faces and each
    // face's count and nodes (faces without nodes leave no trace). The cells
    // are sized, and then built, in ranges on several threads: each range
    // sums its cells' entries, the sums place the ranges in the stream, and
    // each range then writes its cells' entries one after the other. Where
    // each entry starts is kept only for a reader that keeps its records, or
    // that asks for it (keepEntryStarts) when the mesh has polyhedra.
    // A read of a selection builds the entries of its span of cells only.
    const std::pair<size_t, size_t> span = StreamCells();
    const size_t streamFirst = span.first, count = span.second - span.first;
    const size_t parts = cff::PartCount(count, 1 << 13);
    std::vector<char> partNeedsNodes(parts, 0), partHasPolyhedra(parts, 0);
    const std::vector<uint64_t> partLength = cff::PartStarts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(count, parts, p);
        uint64_t at = 0;
        bool needsNodes = false;
        for (size_t c = streamFirst + r.begin; c < streamFirst + r.end; ++c) {
            cff::PollInterrupt(c);
            const int32_t type = cells[c].elementType;
            uint64_t values = static_cast<uint64_t>(cff::element::ShapeOf(type).corners);
            if (type == cff::element::kPolyhedron) {
                partHasPolyhedra[p] = 1;
                values = 1;
                const CellFaces F(*this, static_cast<int32_t>(c));
                for (size_t k = 0; k < F.size(); ++k) {
                    const uint64_t n = F[k].nodes.size();
                    if (n > 0) values += 1 + n;
                }
            }
            needsNodes |= cff::element::IsFixedShape(type);
            at += 1 + values;
        }
        partNeedsNodes[p] = needsNodes;
        return at;
    });
    const uint64_t total = partLength[parts];
    if (total > static_cast<uint64_t>(INT32_MAX))
        throw std::runtime_error("The connectivity stream of the mesh would pass 2147483647 "
                                 "values, more than a 32-bit stream can hold.");
    // A corner no face gives stays node 0, which a mesh without nodes lacks.
    const bool needsNodes = std::find(partNeedsNodes.begin(), partNeedsNodes.end(), 1) != partNeedsNodes.end();
    if (needsNodes && points.empty()) throw std::runtime_error("The mesh has cells but no nodes.");
    cellStream.resize(total);
    cellStreamStart.clear();
    const bool polyhedra =
        std::find(partHasPolyhedra.begin(), partHasPolyhedra.end(), 1) != partHasPolyhedra.end();
    if (keepFaceRecords || (keepEntryStarts && polyhedra)) {
        cellStreamStart.resize(count + 1);
        cellStreamStart[count] = total;
    }

    // A whole read in waves reads each wave's records before it builds its cells.
    if (waves) return BuildWaves();
    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(count, parts, p);
        BuildCellRange(streamFirst + r.begin, streamFirst + r.end, partLength[p]);
    });
}

void nuxFLUENTCFFReader::BuildCellRange(size_t first, size_t last, uint64_t at)
{
    using namespace cff::element;
    std::vector<int32_t> ids;
    std::vector<Face> records;
    std::vector<cff::FaceCorners> corners;
    Face none{};  // a position that names no face: no nodes, no cells
    none.c0 = none.c1 = -1;
    auto Read = [&](size_t i) { return FacesRead(*this, i); };
    const size_t streamFirst = StreamCells().first;
    // No builder called later on this thread takes a cell of this range
    // for the one being built, however the range ends.
    struct Done {
        ~Done() { cff::building = {}; }
    } done;
    for (size_t a = first; a < last; a += kBlockCells) {
        const size_t b = std::min(last, a + kBlockCells);
        // The faces the block's fixed-shape cells list, in order: their
        // records, then what of their nodes the rules read.
        size_t listed = 0;
        for (size_t i = a; i < b; ++i)
            if (IsFixedShape(cells[i].elementType)) listed += Read(i).size();
        records.resize(listed);
        corners.resize(listed);
        ids.resize(listed);
        size_t listedAt = 0;
        for (size_t i = a; i < b; ++i)
            if (IsFixedShape(cells[i].elementType))
                for (int32_t f : Read(i)) ids[listedAt++] = f;
        // The records and nodes lie anywhere in memory: each is asked for a
        // little ahead of its copy.
        for (size_t k = 0; k < listed; ++k) {
            if (k + kAhead < listed && static_cast<size_t>(ids[k + kAhead]) < faces.size())
                __builtin_prefetch(&faces[ids[k + kAhead]]);
            records[k] = static_cast<size_t>(ids[k]) < faces.size() ? faces[ids[k]] : none;
        }
        for (size_t k = 0; k < listed; ++k) {
            if (k + kAhead < listed) __builtin_prefetch(faceNodePool.data() + records[k + kAhead].nodeStart);
            corners[k] = cff::CornersOf(records[k], faceNodePool.data() + records[k].nodeStart);
        }

        size_t from = 0;  // the block's corners of cell i's first face
        for (size_t i = a; i < b; ++i) {
            cff::PollInterrupt(i);
            const int32_t c = static_cast<int32_t>(i);
            const int32_t type = cells[i].elementType;
            if (!cellStreamStart.empty()) cellStreamStart[i - streamFirst] = at;
            int32_t* entry = cellStream.data() + at;
            if (type == kPolyhedron) {
                cff::building = {c, entry, nullptr};
                BuildPolyhedronNodes(c);
                cff::building = {};
                at += 1 + static_cast<uint64_t>(entry[0]);
                continue;
            }
            const int32_t values = cff::element::ShapeOf(type).corners;
            entry[0] = values;
            int32_t* N = entry + 1;
            std::fill(N, N + values, 0);  // corners no face gives stay 0
            at += 1 + static_cast<uint64_t>(values);
            if (!IsFixedShape(type)) continue;  // untyped: an empty cell
            // The builder of the cell's shape, called through the object,
            // reads the block's copies of its faces.
            cff::building = {c, entry, corners.data() + from};
            from += Read(i).size();
            switch (type) {
                case kTriangle: BuildTriangleNodes(c); break;
                case kTetrahedron: BuildTetraNodes(c); break;
                case kQuadrilateral: BuildQuadNodes(c); break;
                case kHexahedron: BuildHexahedronNodes(c); break;
                case kPyramid: BuildPyramidNodes(c); break;
                case kWedge: BuildWedgeNodes(c); break;
                default: break;
            }
            cff::building = {};
        }
    }
}
