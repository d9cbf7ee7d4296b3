// The records of each zone of a table: the cells or faces a block holds.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace casgrid {

// The records of every wanted zone: those in its id range that no later zone
// of the table covers (the reader gives a record overlapping ranges cover
// to the later zone), less those `skip` leaves out. Costs the wanted zones'
// ranges, and the records only when ranges overlap.
template <class Skip>
std::vector<std::vector<int32_t>> Members(const std::vector<Zone>& zones, const std::vector<uint8_t>& wanted,
                                          size_t count, Skip&& skip)
{
    std::vector<std::vector<int32_t>> members(zones.size());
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
    std::vector<int32_t> owner;
    if (overlap) {
        owner.assign(count, -1);
        for (size_t z = 0; z < zones.size(); ++z)
            for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j)
                owner[j - 1] = static_cast<int32_t>(z);
    }
    for (size_t z = 0; z < zones.size(); ++z) {
        if (!wanted[z]) continue;
        for (uint64_t j = zones[z].minId; j >= 1 && j <= zones[z].maxId && j <= count; ++j) {
            const size_t r = j - 1;
            if ((overlap && owner[r] != static_cast<int32_t>(z)) || skip(r)) continue;
            members[z].push_back(static_cast<int32_t>(r));
        }
    }
    return members;
}

}  // namespace casgrid
