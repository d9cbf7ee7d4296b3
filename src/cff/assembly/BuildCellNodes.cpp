// Node ordering of the fixed shapes: each builder takes a base face from the
// cell's face list, orients it by the side the cell lies on, and finds the
// remaining corners in the other faces. Only node identities and sides are
// used, never coordinates.
#include "cff/assembly/CellFaces.h"
#include "cff/format/Codes.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

using cff::CellFaces;
using cff::Corner;
using cff::FaceView;
using cff::NodeAt;

namespace {

// True when one of the first four nodes of `face` is `node`.
bool Contains4(const FaceView& face, int32_t node)
{
    for (size_t j = 0; j < 4; ++j)
        if (NodeAt(face, j) == node) return true;
    return false;
}

// The first `n` nodes of a face, forward or backward, into N[at ...].
void TakeNodes(int32_t* N, size_t at, const FaceView& face, size_t n, bool forward)
{
    for (size_t j = 0; j < n; ++j) N[at + j] = Corner(NodeAt(face, forward ? j : n - 1 - j));
}

// The corner joined to N[0] by an edge: the node the two side faces A and B
// through N[0] share besides N[0].
int32_t CornerAbove(const int32_t A[4], const int32_t B[4], int32_t n0)
{
    int32_t x = 0;
    for (int j = 0; j < 4; ++j) {
        if (A[j] == n0) continue;
        for (int i = 0; i < 4; ++i)
            if (A[j] == B[i]) {
                x = A[j];
                break;
            }
    }
    return x;
}

void CopyFirst4(int32_t out[4], const FaceView& face)
{
    for (size_t j = 0; j < 4; ++j) out[j] = NodeAt(face, j);
}

}  // namespace

void nuxFLUENTCFFReader::BuildCellNodes()
{
    // Every cell's entry of the stream is sized first: its number of values,
    // then its corners, or for a polyhedron the number of its faces and each
    // face's count and nodes (faces without nodes leave no trace). The cells
    // are sized, and then built, in ranges on several threads: each range
    // sums its cells' entries, the sums place the ranges in the stream, and
    // every builder writes only its own cell's entry.
    const size_t count = cells.size();
    cellStreamStart.resize(count + 1);
    const size_t parts = cff::PartCount(count, 1 << 13);
    std::vector<char> partNeedsNodes(parts, 0);
    const std::vector<uint64_t> partLength = cff::PartStarts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(count, parts, p);
        uint64_t at = 0;
        bool needsNodes = false;
        for (size_t c = r.begin; c < r.end; ++c) {
            cff::PollInterrupt(c);
            cellStreamStart[c] = at;
            const int32_t type = cells[c].elementType;
            uint64_t values = static_cast<uint64_t>(cff::element::ShapeOf(type).corners);
            if (type == cff::element::kPolyhedron) {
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
    cellStreamStart[count] = total;
    // A corner no face gives stays node 0, which a mesh without nodes lacks.
    const bool needsNodes = std::find(partNeedsNodes.begin(), partNeedsNodes.end(), 1) != partNeedsNodes.end();
    if (needsNodes && points.empty()) throw std::runtime_error("The mesh has cells but no nodes.");
    cellStream.resize(total);

    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(count, parts, p);
        const uint64_t shift = partLength[p];
        for (size_t c = r.begin; c < r.end; ++c) {
            cellStreamStart[c] += shift;
            const uint64_t next = c + 1 < r.end ? cellStreamStart[c + 1] + shift : partLength[p + 1];
            int32_t* entry = cellStream.data() + cellStreamStart[c];
            const int32_t values = static_cast<int32_t>(next - cellStreamStart[c] - 1);
            entry[0] = values;
            std::fill(entry + 1, entry + 1 + values, 0);  // corners no face gives stay 0
        }
        BuildCellRange(r.begin, r.end);
    });
}

void nuxFLUENTCFFReader::BuildCellRange(size_t first, size_t last)
{
    // The faces of a cell lie anywhere in memory: ask for those of the cells
    // a little ahead, records first, then their nodes.
    constexpr size_t ahead = 32;
    for (size_t i = first; i < last; ++i) {
        cff::PollInterrupt(i);
        const int32_t c = static_cast<int32_t>(i);
        if (i + ahead < last)
            for (int32_t f : faceIds[i + ahead])
                if (static_cast<size_t>(f) < faces.size()) __builtin_prefetch(&faces[f]);
        if (i + ahead / 2 < last)
            for (int32_t f : faceIds[i + ahead / 2])
                if (static_cast<size_t>(f) < faces.size())
                    __builtin_prefetch(faceNodePool.data() + faces[f].nodeStart);
        using namespace cff::element;
        switch (cells[i].elementType) {
            case kTriangle: BuildTriangleNodes(c); break;
            case kTetrahedron: BuildTetraNodes(c); break;
            case kQuadrilateral: BuildQuadNodes(c); break;
            case kHexahedron: BuildHexahedronNodes(c); break;
            case kPyramid: BuildPyramidNodes(c); break;
            case kWedge: BuildWedgeNodes(c); break;
            case kPolyhedron: BuildPolyhedronNodes(c); break;
            default: break;  // untyped: an empty cell
        }
    }
}

void nuxFLUENTCFFReader::BuildTriangleNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const FaceView base = F[0];
    TakeNodes(N, 0, base, 2, base.c0 == c);
    const FaceView other = F[1];
    const int32_t g0 = NodeAt(other, 0);
    N[2] = Corner(g0 == N[0] || g0 == N[1] ? NodeAt(other, 1) : g0);
}

void nuxFLUENTCFFReader::BuildTetraNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const FaceView base = F[0];
    TakeNodes(N, 0, base, 3, base.c0 == c);
    const FaceView other = F[1];
    auto inBase = [N](int32_t node) { return node == N[0] || node == N[1] || node == N[2]; };
    int32_t apex = NodeAt(other, 2);
    if (!inBase(NodeAt(other, 0)))
        apex = NodeAt(other, 0);
    else if (!inBase(NodeAt(other, 1)))
        apex = NodeAt(other, 1);
    N[3] = Corner(apex);
}

void nuxFLUENTCFFReader::BuildQuadNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const FaceView base = F[0];
    TakeNodes(N, 0, base, 2, base.c0 == c);
    // The opposite edge touches neither end of the base edge.
    auto disjoint = [N](const FaceView& e) {
        const int32_t e0 = NodeAt(e, 0), e1 = NodeAt(e, 1);
        return e0 != N[0] && e0 != N[1] && e1 != N[0] && e1 != N[1];
    };
    FaceView opposite = F[3];
    if (disjoint(F[1]))
        opposite = F[1];
    else if (disjoint(F[2]))
        opposite = F[2];
    TakeNodes(N, 2, opposite, 2, opposite.c0 == c);
}

void nuxFLUENTCFFReader::BuildHexahedronNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const size_t n = F.size();
    if (n < 4) throw std::runtime_error("Some cells of the domain are incompatible with this reader.");

    const FaceView base = F[0];
    TakeNodes(N, 0, base, 4, base.c0 == c);

    // One look at every other face finds, the last one standing each time:
    // the opposite face, which shares no node with the base, and the two
    // side faces through N[0], one through edge N[0]-N[1] (A), one through
    // edge N[0]-N[3] (B).
    const int32_t b0 = N[0], b1 = N[1], b2 = N[2], b3 = N[3];
    FaceView opposite;
    bool found = false;
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 1; k < n; ++k) {
        const FaceView g = F[k];
        unsigned touched = 0;  // bit j: the face holds N[j]
        for (size_t j = 0; j < 4; ++j) {
            const int32_t node = NodeAt(g, j);
            touched |= (node == b0 ? 1u : 0u) | (node == b1 ? 2u : 0u) | (node == b2 ? 4u : 0u) |
                       (node == b3 ? 8u : 0u);
        }
        if (touched == 0) {
            opposite = g;
            found = true;
        }
        if ((touched & 3u) == 3u) CopyFirst4(A, g);
        if ((touched & 9u) == 9u) CopyFirst4(B, g);
    }
    if (found) TakeNodes(N, 4, opposite, 4, opposite.c1 == c);
    const int32_t x = CornerAbove(A, B, N[0]);

    // Rotate the opposite face so that N[4] lies above N[0].
    const int32_t p[4] = {N[4], N[5], N[6], N[7]};
    int shift = 0;
    if (x == p[1]) shift = 1;
    else if (x == p[2]) shift = 2;
    else if (x == p[3]) shift = 3;
    for (int j = 0; j < 4; ++j) N[4 + j] = p[(j + shift) % 4];
}

void nuxFLUENTCFFReader::BuildPyramidNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const size_t n = F.size();
    // The base is the (last) face with four nodes.
    for (size_t k = 0; k < n; ++k) {
        const FaceView f = F[k];
        if (f.nodes.size() == 4) TakeNodes(N, 0, f, 4, f.c0 == c);
    }
    // The apex is the node of a triangle that is not on the base.
    for (size_t k = 0; k < n; ++k) {
        const FaceView f = F[k];
        if (f.nodes.size() != 3) continue;
        for (size_t j = 0; j < 3; ++j) {
            const int32_t node = f.nodes[j];
            if (node != N[0] && node != N[1] && node != N[2] && node != N[3]) N[4] = node;
        }
    }
}

void nuxFLUENTCFFReader::BuildWedgeNodes(int32_t c)
{
    const CellFaces F(*this, c);
    int32_t* N = cellStream.data() + cellStreamStart[c] + 1;
    const size_t n = F.size();

    // The two triangles; one that is missing falls back to face 0 of the mesh.
    int32_t t0 = -1, t1 = -1;
    for (size_t k = 0; k < n && t1 < 0; ++k) {
        const int32_t f = F.Index(k);
        if (F.Face(f).nodes.size() != 3) continue;
        if (t0 < 0) t0 = f;
        else if (f != t0) t1 = f;
    }
    if (t0 < 0) t0 = 0;
    if (t1 < 0) t1 = 0;
    const FaceView base = F.Face(t0);
    TakeNodes(N, 0, base, 3, base.c0 == c);
    const FaceView top = F.Face(t1);
    TakeNodes(N, 3, top, 3, top.c1 == c);

    // The side faces through N[0]: one through edge N[0]-N[1], one through N[0]-N[2].
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 0; k < n; ++k) {
        if (F.Index(k) == t0 || F.Index(k) == t1) continue;
        const FaceView g = F[k];
        if (Contains4(g, N[0]) && Contains4(g, N[1])) CopyFirst4(A, g);
    }
    for (size_t k = 0; k < n; ++k) {
        if (F.Index(k) == t0 || F.Index(k) == t1) continue;
        const FaceView g = F[k];
        if (Contains4(g, N[0]) && Contains4(g, N[2])) CopyFirst4(B, g);
    }
    const int32_t x = CornerAbove(A, B, N[0]);

    const int32_t p[3] = {N[3], N[4], N[5]};
    int shift = 0;
    if (x == p[1]) shift = 1;
    else if (x == p[2]) shift = 2;
    for (int j = 0; j < 3; ++j) N[3 + j] = p[(j + shift) % 3];
}
