// The points of one block, numbered in the order of their indices.
#include "bindings/PointSet.h"

#include <algorithm>

namespace casgrid {

namespace {

// Turns the nodes marked for one block into consecutive point numbers, writes the points out and
// empties the set for the next block. Number has to run between the marking and Fill or Take,
// since it settles every_, which both of them and Forget go by.
constexpr size_t kGrain = size_t{1} << 16;

}  // namespace

// Counts each part's marked nodes first; the running sums then give each thread its own stretch of
// used_, so the list comes out in order without locks. With counts 3, 0 and 2, the third part
// writes from index 3.
void PointSet::Collect(const uint8_t* mark)
{
    const size_t parts = cff::PartCount(total_, kGrain);
    const std::vector<uint64_t> before = cff::PartStarts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(total_, parts, p);
        uint64_t n = 0;
        for (size_t node = r.begin; node < r.end; ++node) n += mark[node];
        return n;
    });
    used_.clear();
    all_ = before[parts] == total_;
    if (all_) return;
    used_.resize(before[parts]);
    cff::ParallelParts(parts, [&](size_t p) {
        const cff::Range r = cff::PartOf(total_, parts, p);
        int32_t* out = used_.data() + before[p];
        for (size_t node = r.begin; node < r.end; ++node)
            if (mark[node] != 0) *out++ = static_cast<int32_t>(node);
    });
}

void PointSet::Number()
{
    every_ = all_ || used_.size() == total_;
    all_ = false;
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
        // Each turn drops the lowest set bit, so nodes come in increasing order: bit 5 of word 2
        // is node 133.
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
    // Entries of nodes outside the block are not reset, so Local holds only for the block's own
    // nodes.
    if (local_.size() < total_) local_.resize(total_);
    cff::ParallelFor(used_.size(), kGrain, [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) local_[static_cast<size_t>(used_[i])] = static_cast<int32_t>(i);
    });
}

bool PointSet::TakesMeshPoints()
{
    if (!every_ || pointsGiven_) return false;
    pointsGiven_ = true;
    return true;
}

void PointSet::Fill(const double* points, double* xyz, int32_t* ids)
{
    const size_t n = Count();
    cff::ParallelFor(n, kGrain, [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) {
            const int32_t node = every_ ? static_cast<int32_t>(i) : used_[i];
            if (xyz != nullptr) std::copy_n(points + 3 * static_cast<size_t>(node), 3, xyz + 3 * i);
            ids[i] = node;
        }
    });
    Forget();
}

std::vector<int32_t> PointSet::Take()
{
    // Copied, not moved: Forget still needs the list to find the marks to clear.
    std::vector<int32_t> used = every_ ? std::vector<int32_t>() : used_;
    Forget();
    return used;
}

void PointSet::Forget()
{
    // With every node used, used_ may be empty and cannot lead to the marks, so all words are
    // cleared.
    if (every_) std::fill(marked_.begin(), marked_.end(), 0);
    else
        for (int32_t node : used_) marked_[static_cast<size_t>(node) >> 6] = 0;
    used_.clear();
    every_ = false;
}

}  // namespace casgrid
