// Face areas and centroids, cell volumes and centroids of a read mesh.
#include "cff/assembly/Geometry.h"

#include "cff/assembly/Leaves.h"
#include "cff/runtime/Interrupt.h"

#include <array>
#include <utility>
#include <vector>
#include <cmath>
#include <limits>

namespace cff {

namespace {

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The pieces a face is split into: a triangle (with the face's mean node) in
// 3D, the edge itself in 2D. `area` points from the face's c0 cell to its c1
// cell; `centre` is the piece's centroid.
struct Piece {
    Vec area;
    Vec centre;
};

class FaceSplit {
public:
    FaceSplit(const nuxFLUENTCFFReader& reader) : reader_(reader), flat_(reader.gridDimension != 3) {}

    // Calls each(piece) for the pieces of face f.
    template <class Each>
    void Pieces(size_t f, Each&& each) const
    {
        const IdSpan nodes = reader_.FaceNodes(f);
        const size_t n = nodes.size();
        if (n == 0) return;
        for (int32_t node : nodes)
            if (node < 0 || static_cast<size_t>(node) * 3 + 2 >= reader_.points.size()) return;
        if (flat_) {
            // An edge from a to b has the reader's c0 cell on its left: its
            // normal to the right, of the edge's length.
            if (n < 2) return;
            const Vec a = Point(nodes[0]), b = Point(nodes[n - 1]);
            each(Piece{{b[1] - a[1], a[0] - b[0], 0.0}, {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}});
            return;
        }
        if (n < 3) return;
        Vec mean{0, 0, 0};
        for (int32_t node : nodes) {
            const Vec p = Point(node);
            for (int k = 0; k < 3; ++k) mean[k] += p[k];
        }
        for (int k = 0; k < 3; ++k) mean[k] /= static_cast<double>(n);
        for (size_t j = 0; j < n; ++j) {
            const Vec a = Point(nodes[j]), b = Point(nodes[(j + 1) % n]);
            // The right-hand normal of the stored nodes points into the c0
            // cell: the area from c0 to c1 is its opposite.
            const Vec normal = Cross(Sub(b, mean), Sub(a, mean));
            each(Piece{{normal[0] / 2, normal[1] / 2, normal[2] / 2},
                       {(a[0] + b[0] + mean[0]) / 3, (a[1] + b[1] + mean[1]) / 3, (a[2] + b[2] + mean[2]) / 3}});
        }
    }

    bool Flat() const { return flat_; }

private:
    Vec Point(int32_t node) const
    {
        const double* p = reader_.points.data() + 3 * static_cast<size_t>(node);
        return {p[0], p[1], p[2]};
    }

    const nuxFLUENTCFFReader& reader_;
    bool flat_;
};

}  // namespace

MeshGeometry ComputeGeometry(const nuxFLUENTCFFReader& reader)
{
    const size_t faceTotal = reader.faces.size();
    const size_t cellTotal = reader.cells.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FaceSplit split(reader);
    MeshGeometry g;
    g.faceArea.assign(3 * faceTotal, 0.0);
    g.faceCentroid.assign(3 * faceTotal, nan);
    g.cellVolume.assign(cellTotal, 0.0);
    g.cellCentroid.assign(3 * cellTotal, nan);

    // Faces: the sum of their pieces' areas and the area-weighted mean of
    // their centres (the plain mean of their nodes for a face of no area).
    for (size_t f = 0; f < faceTotal; ++f) {
        PollInterrupt(f);
        Vec area{0, 0, 0}, moment{0, 0, 0}, centres{0, 0, 0};
        double weight = 0;
        size_t pieces = 0;
        split.Pieces(f, [&](const Piece& p) {
            const double size = std::sqrt(Dot(p.area, p.area));
            for (int k = 0; k < 3; ++k) {
                area[k] += p.area[k];
                moment[k] += size * p.centre[k];
                centres[k] += p.centre[k];
            }
            weight += size;
            ++pieces;
        });
        // A face with a cell on its c1 side only (a boundary face of a 2D
        // mesh file, whose sides are stored the other way round) points out
        // of that cell, as every boundary face points out of the domain.
        const Face& face = reader.faces[f];
        const double sign = face.c0 < 0 && face.c1 >= 0 ? -1.0 : 1.0;
        for (int k = 0; k < 3; ++k) {
            g.faceArea[3 * f + k] = sign * area[k];
            if (weight > 0) g.faceCentroid[3 * f + k] = moment[k] / weight;
            else if (pieces > 0) g.faceCentroid[3 * f + k] = centres[k] / static_cast<double>(pieces);
        }
    }

    // Which faces close the leaf cells: none split by the face tree, no
    // piece of a non-conformal interface.
    const FacesWithKids faceHasKids(reader);
    auto closes = [&](size_t f) { return !faceHasKids(f) && reader.faces[f].isInterfaceChild == 0; };
    auto leaf = [&](int32_t c) { return c >= 0 && static_cast<size_t>(c) < cellTotal && !CellHasKids(reader, c); };

    // A point inside each cell, or near it: the mean of its faces' centroids,
    // about which the cell is split into pyramids (tetrahedra in 3D,
    // triangles in 2D) on the pieces of its faces.
    std::vector<double> reference(3 * cellTotal, 0.0);
    std::vector<uint32_t> faceCount(cellTotal, 0);
    for (size_t f = 0; f < faceTotal; ++f) {
        if (!closes(f) || std::isnan(g.faceCentroid[3 * f])) continue;
        for (const int32_t c : {reader.faces[f].c0, reader.faces[f].c1}) {
            if (!leaf(c)) continue;
            for (int k = 0; k < 3; ++k) reference[3 * c + k] += g.faceCentroid[3 * f + k];
            ++faceCount[c];
        }
    }
    for (size_t c = 0; c < cellTotal; ++c)
        if (faceCount[c] > 0)
            for (int k = 0; k < 3; ++k) reference[3 * c + k] /= faceCount[c];

    // A pyramid of apex r on a piece of outward area A and centre x has the
    // volume A.(x - r) / d and its centroid at r + d/(d+1) (x - r), d the
    // dimension; their sum is the cell's volume whatever r is.
    const double d = split.Flat() ? 2.0 : 3.0;
    std::vector<double> moment(3 * cellTotal, 0.0);
    for (size_t f = 0; f < faceTotal; ++f) {
        PollInterrupt(f);
        if (!closes(f)) continue;
        const Face& face = reader.faces[f];
        const bool onC0 = leaf(face.c0), onC1 = leaf(face.c1);
        if (!onC0 && !onC1) continue;
        split.Pieces(f, [&](const Piece& p) {
            for (const auto& [c, sign] : {std::pair<int32_t, double>{face.c0, 1.0}, {face.c1, -1.0}}) {
                if (sign > 0 ? !onC0 : !onC1) continue;
                const double* r = reference.data() + 3 * c;
                const Vec arm{p.centre[0] - r[0], p.centre[1] - r[1], p.centre[2] - r[2]};
                const double volume = sign * Dot(p.area, arm) / d;
                g.cellVolume[c] += volume;
                for (int k = 0; k < 3; ++k) moment[3 * c + k] += volume * arm[k] * d / (d + 1);
            }
        });
    }
    for (size_t c = 0; c < cellTotal; ++c) {
        if (faceCount[c] == 0) continue;
        const double v = g.cellVolume[c];
        for (int k = 0; k < 3; ++k)
            g.cellCentroid[3 * c + k] = reference[3 * c + k] + (v != 0 ? moment[3 * c + k] / v : 0.0);
    }

    g.faceActive.resize(faceTotal);
    for (size_t f = 0; f < faceTotal; ++f) g.faceActive[f] = !faceHasKids(f) && reader.faces[f].isInterfaceParent == 0;
    g.cellActive.resize(cellTotal);
    for (size_t c = 0; c < cellTotal; ++c) g.cellActive[c] = !CellHasKids(reader, c);

    // A split cell: the sum of its kids (split in turn, at any depth). The
    // tree is walked with a stack of its own, kids before their parent: a
    // chain of refinements as deep as the file's cells never runs out of the
    // thread's stack. A kid already in progress (a loop in the tree) adds
    // nothing.
    std::vector<uint8_t> state(cellTotal, 0);  // 0 to do, 1 in progress, 2 done
    struct Open {
        size_t cell;
        size_t next;  // the index of the next kid to take
        double v;
        Vec m;
    };
    std::vector<Open> open;
    auto add = [&](Open& at, size_t kid) {
        const double kv = g.cellVolume[kid];
        if (std::isnan(g.cellCentroid[3 * kid])) return;
        at.v += kv;
        for (int k = 0; k < 3; ++k) at.m[k] += kv * g.cellCentroid[3 * kid + k];
    };
    for (size_t root = 0; root < cellTotal; ++root) {
        if (state[root] != 0 || !CellHasKids(reader, root)) continue;
        state[root] = 1;
        open.push_back({root, 0, 0.0, {0, 0, 0}});
        while (!open.empty()) {
            Open& top = open.back();
            const IdSpan kids = reader.childCellIds[top.cell];
            if (top.next < kids.size()) {
                const int32_t kid = kids[top.next++];
                if (kid < 0 || static_cast<size_t>(kid) >= cellTotal || state[kid] == 1) continue;
                const size_t k = static_cast<size_t>(kid);
                if (state[k] == 0 && CellHasKids(reader, k)) {
                    state[k] = 1;
                    open.push_back({k, 0, 0.0, {0, 0, 0}});  // top is no longer valid
                    continue;
                }
                add(top, k);
                continue;
            }
            const size_t c = top.cell;
            g.cellVolume[c] = top.v;
            for (int k = 0; k < 3; ++k) g.cellCentroid[3 * c + k] = top.v != 0 ? top.m[k] / top.v : nan;
            state[c] = 2;
            open.pop_back();
            if (!open.empty()) add(open.back(), c);
        }
    }
    return g;
}

}  // namespace cff
