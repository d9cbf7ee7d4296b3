// The records of each zone of a table: the cells or faces a block holds.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/runtime/Threads.h"
#include "cff/runtime/Uninitialized.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace casgrid {

// The records of one zone, in increasing order (a list that is not cleared
// before it is written).
using MemberList = Buffer<int32_t>;

// Whether the id ranges of the zones (clipped to 1 .. count) overlap.
inline bool RangesOverlap(const std::vector<Zone>& zones, size_t count)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Zone& z : zones)
        if (z.minId >= 1 && z.minId <= z.maxId && z.minId <= count)
            ranges.emplace_back(z.minId, std::min<uint64_t>(z.maxId, count));
    std::sort(ranges.begin(), ranges.end());
    bool overlap = false;
    uint64_t reached = 0;
    for (const auto& [lo, hi] : ranges) {
        overlap = overlap || lo <= reached;
        reached = std::max(reached, hi);
    }
    return overlap;
}

// The records of every wanted zone: those in its id range that no later zone
// of the table covers (the reader gives a record overlapping ranges cover
// to the later zone), less those `skip` leaves out. Costs the wanted zones'
// ranges (each list holds only what it keeps), and the records only when
// ranges overlap. Where ranges do not overlap, a zone's records are taken on
// several threads, each part of its range written in its place; `skip` must
// bear being called from them. Only the records of `window` (first .. last
// - 1) whose bit is set in `present` (unless null) are looked at: a part of
// a partition passes its cells and the faces it read.
template <class Skip>
std::vector<MemberList> Members(const std::vector<Zone>& zones, const std::vector<uint8_t>& wanted, size_t count,
                                Skip&& skip, std::pair<size_t, size_t> window = {0, SIZE_MAX},
                                const std::vector<uint64_t>* present = nullptr)
{
    // Calls fn(r) for the records r of from .. to - 1 that are present, a
    // word of bits at a time.
    auto each = [present](size_t from, size_t to, auto&& fn) {
        if (present == nullptr) {
            for (size_t r = from; r < to; ++r) fn(r);
            return;
        }
        for (size_t r = from; r < to;) {
            const uint64_t word = (*present)[r >> 6] >> (r & 63);
            if (word == 0) {
                r = (r | 63) + 1;
                continue;
            }
            r += static_cast<size_t>(__builtin_ctzll(word));
            if (r >= to) break;
            fn(r++);
        }
    };
    std::vector<MemberList> members(zones.size());
    const bool overlap = RangesOverlap(zones, count);
    std::vector<int32_t> owner;
    if (overlap) {
        owner.assign(count, -1);
        for (size_t z = 0; z < zones.size(); ++z)
            for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j)
                owner[j - 1] = static_cast<int32_t>(z);
    }
    constexpr size_t kGrain = size_t{1} << 15;
    for (size_t z = 0; z < zones.size(); ++z) {
        if (!wanted[z]) continue;
        if (overlap) {
            if (zones[z].minId < 1 || zones[z].minId > zones[z].maxId || zones[z].minId > count) continue;
            const size_t from = std::max<size_t>(zones[z].minId - 1, window.first);
            const size_t to = std::min<size_t>(std::min<uint64_t>(zones[z].maxId, count), window.second);
            each(from, std::max(from, to), [&](size_t r) {
                if (owner[r] == static_cast<int32_t>(z) && !skip(r)) members[z].push_back(static_cast<int32_t>(r));
            });
            continue;
        }
        if (zones[z].minId < 1 || zones[z].minId > zones[z].maxId || zones[z].minId > count) continue;
        const size_t first = std::max<size_t>(zones[z].minId - 1, window.first);
        const size_t end = std::min<size_t>(std::min<uint64_t>(zones[z].maxId, count), window.second);
        if (first >= end) continue;
        // The parts count the records they keep, and each then writes them
        // in its place: the list is sized by what it holds (a part of a
        // partition keeps few of a zone's records).
        const size_t parts = cff::PartCount(end - first, kGrain);
        const std::vector<uint64_t> kept = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range part = cff::PartOf(end - first, parts, p);
            uint64_t n = 0;
            each(first + part.begin, first + part.end, [&](size_t r) { n += skip(r) ? 0 : 1; });
            return n;
        });
        MemberList& list = members[z];
        list.resize(kept[parts]);
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range part = cff::PartOf(end - first, parts, p);
            int32_t* out = list.data() + kept[p];
            each(first + part.begin, first + part.end, [&](size_t r) {
                if (!skip(r)) *out++ = static_cast<int32_t>(r);
            });
        });
    }
    return members;
}

// Whether each wanted zone of the table has a record that Members would list
// for it (with the same `skip`), each zone looked at up to its first one.
template <class Skip>
std::vector<uint8_t> ZonesWithMembers(const std::vector<Zone>& zones, const std::vector<uint8_t>& wanted,
                                      size_t count, Skip&& skip)
{
    const bool overlap = RangesOverlap(zones, count);
    std::vector<uint8_t> any(zones.size(), 0);
    if (overlap) {
        // Ranges that overlap (a malformed table): the members themselves.
        const std::vector<MemberList> members = Members(zones, wanted, count, skip);
        for (size_t z = 0; z < zones.size(); ++z) any[z] = !members[z].empty();
        return any;
    }
    for (size_t z = 0; z < zones.size(); ++z)
        for (uint64_t j = zones[z].minId; wanted[z] && !any[z] && j >= 1 && j <= zones[z].maxId && j <= count; ++j)
            any[z] = !skip(j - 1);
    return any;
}

}  // namespace casgrid
