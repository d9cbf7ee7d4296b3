// The points of one block: the nodes its cells or faces use, in the order of
// their indices, numbered from 0.
#pragma once

#include "cff/runtime/Threads.h"
#include "cff/runtime/Uninitialized.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace casgrid {

// Every node is first marked with Use, then Number gives them their
// numbers, Local tells a node's number, and Fill writes the points out and
// forgets them for the next block. A block that uses every node (the one
// cell zone of most meshes) keeps the mesh's own numbers. The many nodes of
// a large block are collected and written on several threads.
class PointSet {
public:
    explicit PointSet(size_t nodeTotal) : total_(nodeTotal), marked_((nodeTotal + 63) / 64, 0) {}
    void Check(int32_t node) const
    {
        if (node < 0 || static_cast<size_t>(node) >= total_)
            throw std::runtime_error("The connectivity stream names node " + std::to_string(node) +
                                     ", outside the " + std::to_string(total_) + " points.");
    }
    void Use(int32_t node)
    {
        Check(node);
        // One bit a node: the marks of a large mesh stay in the cache.
        uint64_t& word = marked_[static_cast<size_t>(node) >> 6];
        const uint64_t bit = uint64_t{1} << (node & 63);
        if ((word & bit) == 0) {
            word |= bit;
            used_.push_back(node);
        }
    }
    // Marks the nodes of every record of a block, `nodesOf(record, use)`
    // calling use(node) for each of its nodes. Many records are marked on
    // several threads, each node's byte set by whichever thread meets it
    // (all store the same value), and then collected in order, also on
    // several threads (none when every node is marked).
    template <class Records, class NodesOf>
    void UseAll(const Records& records, NodesOf&& nodesOf)
    {
        constexpr size_t kGrain = size_t{1} << 15;
        if (records.size() < 4 * kGrain || cff::WorkerCount() < 2) {
            for (int32_t r : records) nodesOf(r, [this](int32_t node) { Use(node); });
            return;
        }
        Buffer<uint8_t> bytes(total_, 0);
        uint8_t* mark = bytes.data();
        cff::ParallelFor(records.size(), kGrain, [&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i)
                nodesOf(records[i], [&](int32_t node) {
                    Check(node);
                    // (a node is met from each of its records: its line is
                    // written only the first time)
                    if (__atomic_load_n(mark + node, __ATOMIC_RELAXED) == 0)
                        __atomic_store_n(mark + node, uint8_t{1}, __ATOMIC_RELAXED);
                });
        });
        Collect(mark);
        inOrder_ = true;
    }
    void Number();
    // Whether every node keeps its own number.
    bool Every() const { return every_; }
    size_t Count() const { return every_ ? total_ : used_.size(); }
    size_t Total() const { return total_; }
    int64_t Local(int32_t node) const { return every_ ? node : local_[static_cast<size_t>(node)]; }
    // Whether the block may have the mesh's points array itself: the first
    // block that uses every node (later ones take a copy).
    bool TakesMeshPoints();
    // Writes the block's points (unless null) and their global indices; the
    // set is empty again.
    void Fill(const double* points, double* xyz, int32_t* ids);
    // The block's nodes in order (empty when it uses every node); the set is
    // empty again.
    std::vector<int32_t> Take();

private:
    // The nodes whose byte is set, in order; none listed when all are.
    void Collect(const uint8_t* mark);
    void Renumber();
    void Forget();

    size_t total_;
    std::vector<uint64_t> marked_;
    Buffer<int32_t> local_;  // written for the used nodes before it is read
    std::vector<int32_t> used_;
    bool every_ = false;
    bool inOrder_ = false;  // used_ lists the nodes in order (and marked_ holds none of them)
    bool all_ = false;      // every node is used, and used_ lists none of them
    bool pointsGiven_ = false;
};

}  // namespace casgrid
