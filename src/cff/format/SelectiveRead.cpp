// The ranges of ids a read of a selection reads, and the zones it gives the
// faces it read and the cells on their sides; the waves of a whole read.
#include "cff/format/SelectiveRead.h"

#include "cff/format/Codes.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/runtime/Interrupt.h"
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

bool InSomeRange(const IdRanges& ranges, uint64_t id)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                  [](uint64_t at, const std::pair<uint64_t, uint64_t>& r) { return at < r.first; });
    return after != ranges.begin() && id <= std::prev(after)->second;
}

IdRanges RangesOfBits(const std::vector<uint64_t>& bits, uint64_t total)
{
    // A word at a time: each step jumps to the next bit that starts or ends
    // a range.
    IdRanges ranges;
    const uint64_t words = (total + 63) / 64;
    // The ranges counted first (a set bit whose lower neighbour is clear
    // starts one), so that the list is sized once.
    size_t count = 0;
    for (uint64_t w = 0, below = 0; w < words; ++w) {
        const uint64_t word = bits[w];
        count += static_cast<size_t>(__builtin_popcountll(word & ~((word << 1) | below)));
        below = word >> 63;
    }
    ranges.reserve(count);
    uint64_t first = 0;
    bool open = false;
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t word = bits[w];
        if (w + 1 == words && total % 64 != 0) word &= (uint64_t{1} << (total % 64)) - 1;
        for (unsigned at = 0; at < 64;) {
            const uint64_t rest = (open ? ~word : word) >> at;
            if (rest == 0) break;
            at += static_cast<unsigned>(__builtin_ctzll(rest));
            if (open)
                ranges.emplace_back(first + 1, 64 * w + at);
            else
                first = 64 * w + at;
            open = !open;
        }
    }
    if (open) ranges.emplace_back(first + 1, total);
    return ranges;
}

std::vector<uint64_t> BitsOfRanges(const IdRanges& ranges, uint64_t total)
{
    std::vector<uint64_t> bits((total + 63) / 64, 0);
    for (const auto& [lo, hi] : ranges) {
        if (lo > hi) continue;
        // bits lo - 1 .. hi - 1: the words between the first and the last whole
        const uint64_t a = lo - 1, b = hi;  // b: one past the last
        const uint64_t wa = a >> 6, wb = (b - 1) >> 6;
        const uint64_t head = ~uint64_t{0} << (a & 63), tail = ~uint64_t{0} >> (63 - ((b - 1) & 63));
        if (wa == wb) {
            bits[wa] |= head & tail;
            continue;
        }
        bits[wa] |= head;
        std::fill(bits.begin() + static_cast<std::ptrdiff_t>(wa + 1), bits.begin() + static_cast<std::ptrdiff_t>(wb),
                  ~uint64_t{0});
        bits[wb] |= tail;
    }
    return bits;
}

namespace {

// The set bits before each word of `bits` into `rank`; returns all of them.
uint64_t Ranks(const std::vector<uint64_t>& bits, std::vector<uint64_t>& rank)
{
    rank.resize(bits.size());
    uint64_t count = 0;
    for (size_t w = 0; w < bits.size(); ++w) {
        rank[w] = count;
        count += static_cast<uint64_t>(PopCount(bits[w]));
    }
    return count;
}

}  // namespace

uint64_t SelectiveRead::Number() { return Ranks(faceBits, faceRank); }

uint64_t SelectiveRead::NumberNodes() { return Ranks(nodesUsed, nodeRank); }

Waves::Waves(size_t cells, uint64_t faceTotal) : cellTotal(cells)
{
    // Waves of kCells cells, but where fewer than four of them remain, each
    // takes a quarter of the rest (a quarter of kCells at least): the last
    // waves, read beside an almost whole stream, hold the fewest records.
    firstCells.push_back(0);
    while (firstCells.back() < cells) {
        const size_t rest = cells - firstCells.back();
        const size_t take = std::min({kCells, std::max(kCells / 4, rest / 4), rest});
        firstCells.push_back(firstCells.back() + take);
    }
    count = std::max<size_t>(1, firstCells.size() - 1);
    if (firstCells.size() == 1) firstCells.push_back(0);
    faceBits.assign(count, std::vector<uint64_t>((faceTotal + 63) / 64, 0));
    if (faceTotal > 0)
        for (auto& bits : faceBits) bits[0] |= 1;
}

std::pair<size_t, size_t> Waves::Cells(size_t w) const { return {firstCells[w], firstCells[w + 1]}; }

size_t Waves::WaveOf(size_t c) const
{
    return static_cast<size_t>(std::upper_bound(firstCells.begin(), firstCells.end(), c) - firstCells.begin()) - 1;
}

}  // namespace cff

void nuxFLUENTCFFReader::ZoneSelectedRecords()
{
    // The zone of each record read, from the zone tables in their order: a
    // later zone that overlaps an earlier one has the last word, as for a
    // whole read.
    cff::SelectiveRead& s = *selective;
    // A zone's ranges of read faces go to several threads at once.
    for (const auto& zone : s.faceZones) {
        const auto first = std::lower_bound(s.faces.begin(), s.faces.end(), zone.lo,
                                            [](const std::pair<uint64_t, uint64_t>& r, uint64_t at) { return r.second < at; });
        const auto last = std::upper_bound(first, s.faces.end(), zone.hi,
                                           [](uint64_t at, const std::pair<uint64_t, uint64_t>& r) { return at < r.first; });
        cff::ParallelFor(static_cast<size_t>(last - first), 1024, [&](size_t x, size_t y) {
            for (auto r = first + x; r != first + y; ++r) {
                // A range of read faces is a run of records.
                const uint64_t a = std::max(r->first, zone.lo), b = std::min(r->second, zone.hi);
                Face* face = &faces[s.Record(a - 1)];
                for (uint64_t j = a; j <= b; ++j) (face++)->zoneId = zone.zone;
            }
        });
    }
    for (const auto& zone : s.cellZones) {
        auto c = std::lower_bound(s.sideCells.begin(), s.sideCells.end(), static_cast<int32_t>(zone.lo - 1));
        for (; c != s.sideCells.end() && static_cast<uint64_t>(*c) < zone.hi; ++c) cells[*c].zoneId = zone.zone;
    }
    std::vector<int32_t>().swap(s.sideCells);
}

void nuxFLUENTCFFReader::ReadWave(size_t w)
{
    // The wave is a selection of its cells whose faces the check found: it
    // reads their sides and node lists (in windows of neighbouring rows)
    // into records of its own, but keeps the whole read's nodes.
    const auto [first, last] = waves->Cells(w);
    selective = std::make_unique<cff::SelectiveRead>();
    cff::SelectiveRead& chosen = *selective;
    chosen.wave = true;
    chosen.ownNumbering = true;
    if (first < last) chosen.cells = {{first + 1, last}};
    chosen.faceBits = std::move(waves->faceBits[w]);
    chosen.faces = cff::RangesOfBits(chosen.faceBits, faceCount);
    GetFaceSides();
    GetFaceNodes();
}

void nuxFLUENTCFFReader::BuildWaves()
{
    // Each wave's entries follow the last wave's in the stream; within a
    // wave, cells are pruned and built in ranges on several threads, as a
    // whole read builds them.
    uint64_t at = 0;
    for (size_t w = 0; w < waves->count; ++w) {
        ReadWave(w);
        const auto [first, last] = waves->Cells(w);
        const size_t count = last - first;
        const size_t parts = cff::PartCount(count, 1 << 13);
        // Work on the records alone: other reads may call the library meanwhile.
        const cff::LibraryReleased released;
        // (a wave's entries are few: summed on this thread)
        std::vector<uint64_t> starts(parts + 1, 0);
        for (size_t p = 0; p < parts; ++p) {
            const cff::Range r = cff::PartOf(count, parts, p);
            starts[p + 1] = starts[p];
            for (size_t c = first + r.begin; c < first + r.end; ++c)
                starts[p + 1] += 1 + static_cast<uint64_t>(cff::element::ShapeOf(cells[c].elementType).corners);
        }
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(count, parts, p);
            std::vector<int32_t> listed, sorted;
            for (size_t c = first + r.begin; c < first + r.end; ++c) {
                cff::PollInterrupt(c);
                PruneCell(c, listed, sorted);
            }
            BuildCellRange(first + r.begin, first + r.end, at + starts[p]);
        });
        at += starts[parts];
        faceIds = IdLists();
        ReleaseFaceRecords();
        selective.reset();
    }
    waves.reset();
}
