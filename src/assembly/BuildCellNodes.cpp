// Node ordering of the fixed shapes: each builder takes a base face from the
// cell's face list, orients it by the side the cell lies on, and finds the
// remaining corners in the other faces. Only node identities and sides are
// used, never coordinates.
#include "CellFaces.h"

#include <cstdint>
#include <stdexcept>

using cff::CellFace;
using cff::Corner;
using cff::NodeAt;

namespace {

// True when one of the first four nodes of `face` is `node`.
bool Contains4(const Face& face, int32_t node)
{
    for (size_t j = 0; j < 4; ++j)
        if (NodeAt(face, j) == node) return true;
    return false;
}

// The first `n` nodes of a face, forward or backward, into N[at ...].
void TakeNodes(std::vector<int32_t>& N, size_t at, const Face& face, size_t n, bool forward)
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

void CopyFirst4(int32_t out[4], const Face& face)
{
    for (size_t j = 0; j < 4; ++j) out[j] = NodeAt(face, j);
}

// Values of the cell's entry in the connectivity stream once it is built:
// its count and corners, or for a polyhedron its count, its face count and
// each face's node count and nodes; one value for a cell without a shape.
int64_t StreamEntryLength(const std::vector<Face>& faces, const Cell& cell)
{
    switch (cell.elementType) {
        case 1: return 1 + 3;
        case 2: return 1 + 4;
        case 3: return 1 + 4;
        case 4: return 1 + 8;
        case 5: return 1 + 5;
        case 6: return 1 + 6;
        case 7: {
            int64_t length = 2;
            for (size_t k = 0; k < cell.faceIds.size(); ++k) {
                const size_t m = CellFace(faces, cell, k).nodeIds.size();
                if (m > 0) length += 1 + static_cast<int64_t>(m);
            }
            return length;
        }
        default: return 1;
    }
}

}  // namespace

void nuxFLUENTCFFReader::BuildCellNodes()
{
    // The connectivity stream holds 32-bit values: a mesh whose stream would
    // pass 2^31 - 1 values is refused before any cell is built.
    int64_t streamLength = 0;
    for (const Cell& cell : cells) {
        streamLength += StreamEntryLength(faces, cell);
        if (streamLength > INT32_MAX)
            throw std::runtime_error("The connectivity stream of the mesh would pass 2147483647 "
                                     "values, more than a 32-bit stream can hold.");
    }

    const int32_t count = static_cast<int32_t>(cells.size());
    for (int32_t c = 0; c < count; ++c) {
        switch (cells[c].elementType) {
            case 1: BuildTriangleNodes(c); break;
            case 2: BuildTetraNodes(c); break;
            case 3: BuildQuadNodes(c); break;
            case 4: BuildHexahedronNodes(c); break;
            case 5: BuildPyramidNodes(c); break;
            case 6: BuildWedgeNodes(c); break;
            case 7: BuildPolyhedronNodes(c); break;
            default: break;  // untyped: left without nodes
        }
    }
}

void nuxFLUENTCFFReader::BuildTriangleNodes(int32_t c)
{
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(3, 0);
    const Face& base = CellFace(faces, cell, 0);
    TakeNodes(N, 0, base, 2, base.c0 == c);
    const Face& other = CellFace(faces, cell, 1);
    const int32_t g0 = NodeAt(other, 0);
    N[2] = Corner(g0 == N[0] || g0 == N[1] ? NodeAt(other, 1) : g0);
}

void nuxFLUENTCFFReader::BuildTetraNodes(int32_t c)
{
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(4, 0);
    const Face& base = CellFace(faces, cell, 0);
    TakeNodes(N, 0, base, 3, base.c0 == c);
    const Face& other = CellFace(faces, cell, 1);
    auto inBase = [&N](int32_t node) { return node == N[0] || node == N[1] || node == N[2]; };
    int32_t apex = NodeAt(other, 2);
    if (!inBase(NodeAt(other, 0)))
        apex = NodeAt(other, 0);
    else if (!inBase(NodeAt(other, 1)))
        apex = NodeAt(other, 1);
    N[3] = Corner(apex);
}

void nuxFLUENTCFFReader::BuildQuadNodes(int32_t c)
{
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(4, 0);
    const Face& base = CellFace(faces, cell, 0);
    TakeNodes(N, 0, base, 2, base.c0 == c);
    // The opposite edge touches neither end of the base edge.
    auto disjoint = [&N](const Face& e) {
        const int32_t e0 = NodeAt(e, 0), e1 = NodeAt(e, 1);
        return e0 != N[0] && e0 != N[1] && e1 != N[0] && e1 != N[1];
    };
    const Face* opposite = &CellFace(faces, cell, 3);
    if (disjoint(CellFace(faces, cell, 1)))
        opposite = &CellFace(faces, cell, 1);
    else if (disjoint(CellFace(faces, cell, 2)))
        opposite = &CellFace(faces, cell, 2);
    TakeNodes(N, 2, *opposite, 2, opposite->c0 == c);
}

void nuxFLUENTCFFReader::BuildHexahedronNodes(int32_t c)
{
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(8, 0);
    const size_t n = cell.faceIds.size();
    if (n < 4) throw std::runtime_error("Some cells of the domain are incompatible with this reader.");

    const Face& base = CellFace(faces, cell, 0);
    TakeNodes(N, 0, base, 4, base.c0 == c);

    // The opposite face shares no node with the base; the last one found stands.
    for (size_t k = 1; k < n; ++k) {
        const Face& g = CellFace(faces, cell, k);
        bool touches = false;
        for (size_t j = 0; j < 4 && !touches; ++j) touches = Contains4(g, N[j]);
        if (!touches) TakeNodes(N, 4, g, 4, g.c1 == c);
    }

    // The two side faces through N[0]: one through edge N[0]-N[1], one through N[0]-N[3].
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 1; k < n; ++k) {
        const Face& g = CellFace(faces, cell, k);
        if (Contains4(g, N[0]) && Contains4(g, N[1])) CopyFirst4(A, g);
    }
    for (size_t k = 1; k < n; ++k) {
        const Face& g = CellFace(faces, cell, k);
        if (Contains4(g, N[0]) && Contains4(g, N[3])) CopyFirst4(B, g);
    }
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
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(5, 0);
    const size_t n = cell.faceIds.size();
    // The base is the (last) face with four nodes.
    for (size_t k = 0; k < n; ++k) {
        const Face& f = CellFace(faces, cell, k);
        if (f.nodeIds.size() == 4) TakeNodes(N, 0, f, 4, f.c0 == c);
    }
    // The apex is the node of a triangle that is not on the base.
    for (size_t k = 0; k < n; ++k) {
        const Face& f = CellFace(faces, cell, k);
        if (f.nodeIds.size() != 3) continue;
        for (size_t j = 0; j < 3; ++j) {
            const int32_t node = f.nodeIds[j];
            if (node != N[0] && node != N[1] && node != N[2] && node != N[3]) N[4] = node;
        }
    }
}

void nuxFLUENTCFFReader::BuildWedgeNodes(int32_t c)
{
    Cell& cell = cells[c];
    std::vector<int32_t>& N = cell.nodeIds;
    N.resize(6, 0);
    const size_t n = cell.faceIds.size();

    auto faceOf = [this](int32_t f) -> const Face& {
        return f >= 0 && static_cast<size_t>(f) < faces.size() ? faces[f] : cff::NoFace();
    };
    // The two triangles; one that is missing falls back to face 0 of the mesh.
    int32_t t0 = -1, t1 = -1;
    for (size_t k = 0; k < n && t1 < 0; ++k) {
        const int32_t f = cell.faceIds[k];
        if (faceOf(f).nodeCount != 3) continue;
        if (t0 < 0) t0 = f;
        else if (f != t0) t1 = f;
    }
    if (t0 < 0) t0 = 0;
    if (t1 < 0) t1 = 0;
    const Face& base = faceOf(t0);
    TakeNodes(N, 0, base, 3, base.c0 == c);
    const Face& top = faceOf(t1);
    TakeNodes(N, 3, top, 3, top.c1 == c);

    // The side faces through N[0]: one through edge N[0]-N[1], one through N[0]-N[2].
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 0; k < n; ++k) {
        const int32_t f = cell.faceIds[k];
        if (f == t0 || f == t1) continue;
        const Face& g = faceOf(f);
        if (Contains4(g, N[0]) && Contains4(g, N[1])) CopyFirst4(A, g);
    }
    for (size_t k = 0; k < n; ++k) {
        const int32_t f = cell.faceIds[k];
        if (f == t0 || f == t1) continue;
        const Face& g = faceOf(f);
        if (Contains4(g, N[0]) && Contains4(g, N[2])) CopyFirst4(B, g);
    }
    const int32_t x = CornerAbove(A, B, N[0]);

    const int32_t p[3] = {N[3], N[4], N[5]};
    int shift = 0;
    if (x == p[1]) shift = 1;
    else if (x == p[2]) shift = 2;
    for (int j = 0; j < 3; ++j) N[3 + j] = p[(j + shift) % 3];
}
