// The ranges of ids a read of a selection reads, and the zones it gives the
// faces it read and the cells on their sides.
#include "cff/format/SelectiveRead.h"

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/runtime/Threads.h"

#include <algorithm>

namespace cff {

IdRanges MergedRanges(IdRanges ranges, uint64_t total)
{
    IdRanges merged;
    for (auto& [lo, hi] : ranges) {
        lo = std::max<uint64_t>(lo, 1);
        hi = std::min(hi, total);
    }
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.first > r.second; }),
                 ranges.end());
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

bool InRanges(const IdRanges& ranges, uint64_t id)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                  [](uint64_t at, const std::pair<uint64_t, uint64_t>& r) { return at < r.first; });
    return after != ranges.begin() && id <= std::prev(after)->second;
}

IdRanges RangesOfBits(const std::vector<uint64_t>& bits, uint64_t total)
{
    IdRanges ranges;
    for (uint64_t i = 0; i < total;) {
        const uint64_t word = bits[i >> 6];
        if (word == 0 && (i & 63) == 0) {
            i += 64;
            continue;
        }
        if (!((word >> (i & 63)) & 1)) {
            ++i;
            continue;
        }
        const uint64_t first = i;
        while (i < total && ((bits[i >> 6] >> (i & 63)) & 1)) ++i;
        ranges.emplace_back(first + 1, i);
    }
    return ranges;
}

std::vector<uint64_t> BitsOfRanges(const IdRanges& ranges, uint64_t total)
{
    std::vector<uint64_t> bits((total + 63) / 64, 0);
    for (const auto& [lo, hi] : ranges)
        for (uint64_t j = lo; j <= hi; ++j) bits[(j - 1) >> 6] |= uint64_t{1} << ((j - 1) & 63);
    return bits;
}

}  // namespace cff

void nuxFLUENTCFFReader::ZoneSelectedRecords()
{
    // The zone of each record read, from the zone tables in their order: a
    // later zone that overlaps an earlier one has the last word, as for a
    // whole read.
    cff::SelectiveRead& s = *selective;
    for (const auto& zone : s.faceZones)
        for (const auto& [lo, hi] : s.faces) {
            const uint64_t a = std::max(lo, zone.lo), b = std::min(hi, zone.hi);
            for (uint64_t j = a; j <= b && a <= b; ++j) faces[j - 1].zoneId = zone.zone;
        }
    for (const auto& zone : s.cellZones) {
        auto c = std::lower_bound(s.sideCells.begin(), s.sideCells.end(), static_cast<int32_t>(zone.lo - 1));
        for (; c != s.sideCells.end() && static_cast<uint64_t>(*c) < zone.hi; ++c) cells[*c].zoneId = zone.zone;
    }
    std::vector<int32_t>().swap(s.sideCells);
}
