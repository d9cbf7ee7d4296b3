// The leaves of an adapted mesh. A refined mesh keeps its parents beside
// their kids: a cell the cell tree splits into kids, and a face that some
// face of the face tree names as its parent, are no leaves, and what counts
// every part of the domain once (the geometry's sums, the blocks of the
// zones) takes their kids in their place.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <cstddef>
#include <vector>

namespace cff {

// True when cell c is a parent with kids.
inline bool CellHasKids(const nuxFLUENTCFFReader& reader, size_t c)
{
    return reader.cells[c].isParent && c < reader.childCellIds.Size() && reader.childCellIds.count[c] > 0;
}

// The faces with kids: those that some face of the face tree names as its
// parent. `hasKids(f)` is false for every face of a mesh without a face tree.
class FacesWithKids {
public:
    explicit FacesWithKids(const nuxFLUENTCFFReader& reader)
    {
        const size_t faceTotal = reader.faces.size();
        if (!reader.faceParentIds.empty()) marks_.assign(faceTotal, false);
        for (size_t f = 0; f < reader.faceParentIds.size(); ++f) {
            const uint32_t parent = reader.faceParentIds[f];
            if (parent > 0 && parent <= faceTotal) marks_[parent - 1] = true;
        }
    }

    bool operator()(size_t f) const { return f < marks_.size() && marks_[f]; }

private:
    std::vector<bool> marks_;  // per face; empty without a face tree
};

}  // namespace cff
