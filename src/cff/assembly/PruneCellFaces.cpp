// Pruning: a fixed-shape cell listing more (or fewer) faces than its shape has
// loses the faces that are refinement children or pieces of a non-conformal
// interface, so that the node builders see the faces of the shape.
#include "cff/format/Codes.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <vector>

void nuxFLUENTCFFReader::PruneCellFaces()
{
    // The faces that stay keep their order and move to the front of the
    // cell's list, which shortens in place. A kid of the face tree goes only
    // when the cell lists its parent too: a cell beside finer cells lists the
    // kids of the face it shares with them, but its own faces may be kids of
    // a face of its parent cell, which it does not list.
    // Cells are pruned in ranges on several threads, each with scratch lists
    // of its own.
    // A whole read in waves prunes each wave's cells once it has read them.
    if (waves) return;
    // A selection's cells outside its span of cells list no faces: there is
    // nothing to prune (and their lists stay unwritten).
    const auto [from, to] = StreamCells();
    cff::ParallelFor(to - from, 1 << 13, [&](size_t first, size_t last) {
        std::vector<int32_t> listed, sorted;
        for (size_t c = from + first; c < from + last; ++c) {
            cff::PollInterrupt(c);
            PruneCell(c, listed, sorted);
        }
    });
}

void nuxFLUENTCFFReader::PruneCell(size_t c, std::vector<int32_t>& listed, std::vector<int32_t>& sorted)
{
    // Polyhedra and untyped cells require no number of faces: never pruned.
    const size_t required = static_cast<size_t>(cff::element::ShapeOf(cells[c].elementType).faces);
    const size_t n = static_cast<size_t>(faceIds.count[c]);
    if (required == 0 || n == required) return;
    int32_t* list = faceIds.Values(c);
    listed.assign(list, list + n);
    // A cell listing many kids finds each parent in its sorted list.
    sorted.assign(list, list + n);
    std::sort(sorted.begin(), sorted.end());
    auto lists = [&](uint32_t id) {
        return std::binary_search(sorted.begin(), sorted.end(), static_cast<int32_t>(id) - 1);
    };
    size_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
        const int32_t f = listed[k];
        // An index that names no face carries no mark and is kept.
        if (f < 0 || static_cast<size_t>(f) >= faces.size()) {
            list[kept++] = f;
            continue;
        }
        const Face& face = faces[f];
        const bool kid = face.isChild != 0 &&
                         (faceParentIds.empty() || faceParentIds[f] == 0 || lists(faceParentIds[f]));
        if (!kid && face.isInterfaceChild == 0) list[kept++] = f;
    }
    faceIds.count[c] = static_cast<int32_t>(kept);
}
