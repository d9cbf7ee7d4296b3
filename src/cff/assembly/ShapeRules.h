// The rules that order the corners of the fixed shapes: each takes a base
// face from the cell's face list, orients it by the side the cell lies on,
// and finds the remaining corners in the other faces. Only node identities
// and sides are used, never coordinates.
//
// The rules read a cell's faces through an accessor `F` that gives the
// number of listed faces (size()), the face index at position k (Index(k)),
// the corners of the face at position k (Corners(k): an empty face beyond
// the list) and the corners of any face of the mesh (CornersOfFace(f)). The
// fixed shapes look at no more than the first four nodes of a face, so that
// is all a face gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "cff/assembly/CellFaces.h"
#include "cff/format/Codes.h"

namespace cff {

namespace rules {

// True when one of the first four nodes of `face` is `node`.
inline bool Contains4(const FaceCorners& face, int32_t node)
{
    for (size_t j = 0; j < 4; ++j)
        if (face.node[j] == node) return true;
    return false;
}

// The first `n` nodes of a face, forward or backward, into N[at ...].
inline void TakeNodes(int32_t* N, size_t at, const FaceCorners& face, size_t n, bool forward)
{
    for (size_t j = 0; j < n; ++j) N[at + j] = Corner(face.node[forward ? j : n - 1 - j]);
}

// The corner joined to N[0] by an edge: the node the two side faces A and B
// through N[0] share besides N[0].
inline int32_t CornerAbove(const int32_t A[4], const int32_t B[4], int32_t n0)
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

inline void CopyFirst4(int32_t out[4], const FaceCorners& face)
{
    for (size_t j = 0; j < 4; ++j) out[j] = face.node[j];
}

}  // namespace rules

// How many of the `listed` faces of a cell of element type `type` its rule
// reads, from the front of the list: the simplices read two, the others all.
inline size_t FacesRead(int32_t type, size_t listed)
{
    const bool simplex = type == element::kTriangle || type == element::kTetrahedron;
    return simplex && listed > 2 ? 2 : listed;
}

// A triangle (a base edge, n = 2) or a tetrahedron (a base triangle, n = 3):
// the base face's nodes, then the first node of the next face that is not on
// the base (its last one when all the others are).
template <size_t n, class Faces>
void SimplexCorners(const Faces& F, int32_t c, int32_t* N)
{
    using namespace rules;
    const FaceCorners base = F.Corners(0);
    TakeNodes(N, 0, base, n, base.c0 == c);
    const FaceCorners other = F.Corners(1);
    auto inBase = [N](int32_t node) {
        for (size_t j = 0; j < n; ++j)
            if (node == N[j]) return true;
        return false;
    };
    int32_t apex = other.node[n - 1];
    for (size_t j = 0; j + 1 < n; ++j)
        if (!inBase(other.node[j])) {
            apex = other.node[j];
            break;
        }
    N[n] = Corner(apex);
}

template <class Faces>
void QuadCorners(const Faces& F, int32_t c, int32_t* N)
{
    using namespace rules;
    const FaceCorners base = F.Corners(0);
    TakeNodes(N, 0, base, 2, base.c0 == c);
    // The opposite edge touches neither end of the base edge.
    auto disjoint = [N](const FaceCorners& e) {
        const int32_t e0 = e.node[0], e1 = e.node[1];
        return e0 != N[0] && e0 != N[1] && e1 != N[0] && e1 != N[1];
    };
    FaceCorners opposite = F.Corners(3);
    const FaceCorners f1 = F.Corners(1), f2 = F.Corners(2);
    if (disjoint(f1))
        opposite = f1;
    else if (disjoint(f2))
        opposite = f2;
    TakeNodes(N, 2, opposite, 2, opposite.c0 == c);
}

template <class Faces>
void HexahedronCorners(const Faces& F, int32_t c, int32_t* N)
{
    using namespace rules;
    const size_t n = F.size();
    if (n < 4) throw std::runtime_error("Some cells of the domain are incompatible with this reader.");

    const FaceCorners base = F.Corners(0);
    TakeNodes(N, 0, base, 4, base.c0 == c);

    // One look at every other face finds, the last one standing each time:
    // the opposite face, which shares no node with the base, and the two
    // side faces through N[0], one through edge N[0]-N[1] (A), one through
    // edge N[0]-N[3] (B).
    const int32_t b0 = N[0], b1 = N[1], b2 = N[2], b3 = N[3];
    FaceCorners opposite{};
    bool found = false;
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 1; k < n; ++k) {
        const FaceCorners g = F.Corners(k);
        unsigned touched = 0;  // bit j: the face holds N[j]
        for (size_t j = 0; j < 4; ++j) {
            const int32_t node = g.node[j];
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

template <class Faces>
void PyramidCorners(const Faces& F, int32_t c, int32_t* N)
{
    using namespace rules;
    const size_t n = F.size();
    // The base is the (last) face with four nodes.
    for (size_t k = 0; k < n; ++k) {
        const FaceCorners f = F.Corners(k);
        if (f.count == 4) TakeNodes(N, 0, f, 4, f.c0 == c);
    }
    // The apex is the node of a triangle that is not on the base.
    for (size_t k = 0; k < n; ++k) {
        const FaceCorners f = F.Corners(k);
        if (f.count != 3) continue;
        for (size_t j = 0; j < 3; ++j) {
            const int32_t node = f.node[j];
            if (node != N[0] && node != N[1] && node != N[2] && node != N[3]) N[4] = node;
        }
    }
}

template <class Faces>
void WedgeCorners(const Faces& F, int32_t c, int32_t* N)
{
    using namespace rules;
    const size_t n = F.size();

    // The two triangles (the first two distinct faces of three nodes); one
    // that is missing falls back to face 0 of the mesh.
    int32_t t0 = -1, t1 = -1;
    size_t k0 = 0, k1 = 0;
    for (size_t k = 0; k < n && t1 < 0; ++k) {
        const int32_t f = F.Index(k);
        if (F.Corners(k).count != 3) continue;
        if (t0 < 0) {
            t0 = f;
            k0 = k;
        } else if (f != t0) {
            t1 = f;
            k1 = k;
        }
    }
    const FaceCorners base = t0 < 0 ? F.CornersOfFace(0) : F.Corners(k0);
    const FaceCorners top = t1 < 0 ? F.CornersOfFace(0) : F.Corners(k1);
    if (t0 < 0) t0 = 0;
    if (t1 < 0) t1 = 0;
    TakeNodes(N, 0, base, 3, base.c0 == c);
    TakeNodes(N, 3, top, 3, top.c1 == c);

    // The side faces through N[0]: one through edge N[0]-N[1], one through N[0]-N[2].
    int32_t A[4] = {-1, -1, -1, -1}, B[4] = {-1, -1, -1, -1};
    for (size_t k = 0; k < n; ++k) {
        if (F.Index(k) == t0 || F.Index(k) == t1) continue;
        const FaceCorners g = F.Corners(k);
        if (Contains4(g, N[0]) && Contains4(g, N[1])) CopyFirst4(A, g);
    }
    for (size_t k = 0; k < n; ++k) {
        if (F.Index(k) == t0 || F.Index(k) == t1) continue;
        const FaceCorners g = F.Corners(k);
        if (Contains4(g, N[0]) && Contains4(g, N[2])) CopyFirst4(B, g);
    }
    const int32_t x = CornerAbove(A, B, N[0]);

    const int32_t p[3] = {N[3], N[4], N[5]};
    int shift = 0;
    if (x == p[1]) shift = 1;
    else if (x == p[2]) shift = 2;
    for (int j = 0; j < 3; ++j) N[3 + j] = p[(j + shift) % 3];
}

}  // namespace cff
