// The points of one block, numbered in the order of their indices.
#include "bindings/PointSet.h"

#include <algorithm>

namespace casgrid {

void PointSet::Number()
{
    every_ = used_.size() == total_;
    const bool inOrder = inOrder_;
    inOrder_ = false;
    if (every_ || inOrder) {
        if (!every_) Renumber();
        return;
    }
    // A block that uses many of the nodes finds them in order by one
    // walk over all of them, a small one sorts its own.
    if (used_.size() * 16 > total_) {
        used_.clear();
        for (size_t w = 0; w < marked_.size(); ++w)
            for (uint64_t bits = marked_[w]; bits != 0; bits &= bits - 1)
                used_.push_back(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    } else {
        std::sort(used_.begin(), used_.end());
    }
    Renumber();
}

void PointSet::Renumber()
{
    if (local_.size() < total_) local_.resize(total_);
    for (size_t i = 0; i < used_.size(); ++i) local_[static_cast<size_t>(used_[i])] = static_cast<int32_t>(i);
}

bool PointSet::TakesMeshPoints()
{
    if (!every_ || pointsGiven_) return false;
    pointsGiven_ = true;
    return true;
}

void PointSet::Fill(const double* points, double* xyz, int32_t* ids)
{
    const size_t n = used_.size();
    for (size_t i = 0; i < n; ++i) {
        const int32_t node = every_ ? static_cast<int32_t>(i) : used_[i];
        if (xyz != nullptr) std::copy_n(points + 3 * static_cast<size_t>(node), 3, xyz + 3 * i);
        ids[i] = node;
    }
    if (every_) std::fill(marked_.begin(), marked_.end(), 0);
    else
        for (int32_t node : used_) marked_[static_cast<size_t>(node) >> 6] = 0;
    used_.clear();
    every_ = false;
}

}  // namespace casgrid
