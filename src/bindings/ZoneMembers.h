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
// bear being called from them.
template <class Skip>
std::vector<MemberList> Members(const std::vector<Zone>& zones, const std::vector<uint8_t>& wanted, size_t count,
                                Skip&& skip)
{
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
            for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j) {
                const size_t r = j - 1;
                if (owner[r] != static_cast<int32_t>(z) || skip(r)) continue;
                members[z].push_back(static_cast<int32_t>(r));
            }
            continue;
        }
        if (zones[z].minId < 1 || zones[z].minId > zones[z].maxId || zones[z].minId > count) continue;
        const size_t first = zones[z].minId - 1, end = std::min<uint64_t>(zones[z].maxId, count);
        // The parts count the records they keep, and each then writes them
        // in its place: the list is sized by what it holds (a part of a
        // partition keeps few of a zone's records).
        const size_t parts = cff::PartCount(end - first, kGrain);
        const std::vector<uint64_t> kept = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range part = cff::PartOf(end - first, parts, p);
            uint64_t n = 0;
            for (size_t r = first + part.begin; r < first + part.end; ++r) n += skip(r) ? 0 : 1;
            return n;
        });
        MemberList& list = members[z];
        list.resize(kept[parts]);
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range part = cff::PartOf(end - first, parts, p);
            int32_t* out = list.data() + kept[p];
            for (size_t r = first + part.begin; r < first + part.end; ++r)
                if (!skip(r)) *out++ = static_cast<int32_t>(r);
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
