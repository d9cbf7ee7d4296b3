// The layout a partition plan is made from: the cell zone table
// ("/meshes/1/cells/zoneTopology": minId, maxId, cellType) and, for the
// mixed sections of "/meshes/1/cells/ctype", the chunking of their
// "cell-types" datasets. The sites are the cell reading step's, whose
// objects these are. Then where each part's faces lie, from one pass over
// the faces' sides (the faces reading step's objects).
#include "cff/format/PartitionPlan.h"

#include "cff/format/Codes.h"

#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace cff {

namespace {

// The reads and closes of ReadPartitionLayout report under these sites. The two face passes
// further down declare their own `op`, which hides this one, because they report as the faces
// step.
const sites::Cells& cellSites = sites::kCells;
const char* const op = cellSites.operation;

// The chunk length of a one-dimensional chunked dataset; 0 for any other.
uint64_t ChunkLength(hid_t dataset)
{
    H5Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist.valid() || H5Pget_layout(plist) != H5D_CHUNKED) return 0;
    // H5Pget_chunk returns the rank of the chunk, so a dataset of two or more dimensions fails the
    // test for 1 and counts as unchunked.
    hsize_t chunk[2] = {0, 0};
    return H5Pget_chunk(plist, 2, chunk) == 1 ? static_cast<uint64_t>(chunk[0]) : 0;
}

}  // namespace

// Reads the zone table first, then one entry for each chunked section. Closes are checked
// explicitly, so a failing close throws just as a failing read does.
PartitionLayout ReadPartitionLayout(hid_t file)
{
    PartitionLayout out;
    const char* fail = "Unable to open HDF dataset (partition cells).";
    H5Id table = OpenGroup(file, layout::kCellZones, "Unable to open HDF group (partition cells).");
    const uint64_t nZones = ReadAttribute<uint64_t>(table, layout::kNZones,
                                                    "Unable to open HDF attribute (partition cells).", op,
                                                    cellSites.nZones);
    const auto minIds = ReadDataset<uint64_t>(table, layout::kMinId, nZones, fail, op, cellSites.minId);
    const auto maxIds = ReadDataset<uint64_t>(table, layout::kMaxId, nZones, fail, op, cellSites.maxId);
    // The type dataset is optional. Without it every zone gets type -1, while a dataset that
    // exists but cannot be read still throws.
    const bool typed = H5Lexists(table, layout::kCellType, H5P_DEFAULT) > 0;
    Buffer<int32_t> types;
    if (typed) types = ReadDataset<int32_t>(table, layout::kCellType, nZones, fail, op, cellSites.cellType);
    for (size_t z = 0; z < static_cast<size_t>(nZones); ++z) {
        const int32_t type = typed ? types[z] : -1;
        const element::Shape shape = element::ShapeOf(type);
        out.zones.push_back(PartitionZone{minIds[z], maxIds[z], type, shape.corners, shape.faces,
                                          type == element::kPolyhedron});
    }
    CheckStatus(table.close(), op, cellSites.tableClose);

    // With no such group the zones alone are the answer, and `chunks` stays empty.
    if (!ObjectExists(file, layout::kCellTypeSections)) return out;
    const char* groupFail = "Unable to open HDF group (partition ctype).";
    const char* attributeFail = "Unable to open HDF attribute (partition ctype).";
    // This group is opened only for its section count; the sections are then opened by their full
    // path from the file.
    H5Id ctype = OpenGroup(file, layout::kCellTypeSections, groupFail);
    const uint64_t nSections = ReadAttribute<uint64_t>(ctype, layout::kNSections, attributeFail, op, cellSites.nSections);
    CheckStatus(ctype.close(), op, cellSites.ctypeClose);
    for (uint64_t k = 1; k <= nSections; ++k) {
        H5Id group = OpenGroup(file, layout::Section(layout::kCellTypeSections, k), groupFail);
        PartitionChunks section;
        section.minId = ReadAttribute<uint64_t>(group, layout::kMinId, attributeFail, op, cellSites.sectionMinId);
        section.maxId = ReadAttribute<uint64_t>(group, layout::kMaxId, attributeFail, op, cellSites.sectionMaxId);
        // A section without the dataset keeps chunk 0 and is dropped below, just like one whose
        // dataset is not chunked.
        if (H5Lexists(group, layout::kCellTypes, H5P_DEFAULT) > 0) {
            H5Id dataset = OpenDataset(group, layout::kCellTypes, fail);
            section.chunk = ChunkLength(dataset);
            CheckStatus(dataset.close(), op, cellSites.cellTypes.close);
        }
        if (section.chunk > 0) out.chunks.push_back(section);
        CheckStatus(group.close(), op, cellSites.otherSectionClose);
    }
    return out;
}

namespace {

// Faces between two faces of a part that one of its windows still spans; a
// part keeps at most kMostWindows windows, the nearest merged first.
constexpr uint64_t kWindowGap = 4096;
constexpr size_t kMostWindows = 256;
// Values of a side section one thread takes at a time.
constexpr uint64_t kSidePiece = uint64_t{1} << 18;

// A run of faces lo .. hi (1-based) that has a cell of `part` on a side.
struct FoundRun {
    // Index into `firsts`, counted from 0, unlike the face ids.
    size_t part;
    uint64_t lo, hi;
};

// The sorted ranges merged where no more than `gap` faces lie between them.
IdRanges Merged(const IdRanges& sorted, uint64_t gap)
{
    // Each range is compared only with the last one kept, which is why the input must be sorted.
    // With a gap of 4096, 1..10 and 4107..4200 become 1..4200, as 4096 faces lie between them; a
    // range starting at 4108 would stay apart. The maximum keeps the end right when a range lies
    // inside the one before.
    IdRanges out;
    for (const auto& r : sorted) {
        if (!out.empty() && r.first <= out.back().second + 1 + gap)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

// A part's windows: its runs merged across small gaps, and across wider
// ones until no more than kMostWindows are left.
IdRanges Windows(IdRanges runs)
{
    // Runs arrive by side and section, and for the first part also from the unnamed faces, so they
    // are not in face order yet.
    std::sort(runs.begin(), runs.end());
    IdRanges out = Merged(runs, kWindowGap);
    // The gap grows to 16384, 65536 and so on. Each round merges the windows of the round before,
    // and the loop ends because a wide enough gap joins everything. Windows only ever grow, so no
    // face of the part is lost.
    for (uint64_t gap = 4 * kWindowGap; out.size() > kMostWindows; gap *= 4) out = Merged(out, gap);
    return out;
}

}  // namespace

std::optional<std::vector<IdRanges>> ReadPartFaceWindows(hid_t file, const std::vector<uint64_t>& firsts,
                                                         uint64_t cellCount, uint64_t faceCount)
{
    const size_t parts = firsts.size();
    // The lookup of a cell's part below subtracts 1 from an upper_bound. It needs ascending firsts
    // that begin at 1, or a cell could come before every part.
    if (parts == 0 || firsts[0] != 1 || !std::is_sorted(firsts.begin(), firsts.end())) return std::nullopt;
    std::vector<IdRanges> runs(parts);
    // The faces some side names (a cell id other than 0).
    std::vector<uint64_t> named((faceCount + 63) / 64, 0);
    const char* op = sites::kFaces.operation;
    const char* fail = "Unable to open HDF object (partition faces).";
    try {
        for (const char* path : {layout::kFaceC0, layout::kFaceC1}) {
            const sites::SidePass& passSites = path == layout::kFaceC0 ? sites::kC0GroupAsC0 : sites::kC1GroupAsC1;
            H5Id group = OpenGroup(file, path, fail);
            const uint64_t nSections = ReadAttribute<uint64_t>(group, layout::kNSections, fail, op, passSites.nSections);
            for (uint64_t k = 1; k <= nSections; ++k) {
                H5Id dataset = OpenDataset(group, std::to_string(k), fail);
                const uint64_t lo = ReadAttribute<uint64_t>(dataset, layout::kMinId, fail, op, passSites.minId);
                const uint64_t hi = ReadAttribute<uint64_t>(dataset, layout::kMaxId, fail, op, passSites.maxId);
                // A range with lo above hi stands for an empty section and is not checked against
                // the face count.
                if (lo <= hi) RequireIdRange("Dataset", "face", lo, hi, faceCount);
                const uint64_t length = RangeLength(lo, hi);
                RangedValues<uint32_t> values(dataset, length, op, passSites.cells.read);
                values.Share();
                // Rounded up so the rest gets a piece of its own: 600000 values make 3 pieces, the
                // last with 75712.
                const size_t pieces = static_cast<size_t>((length + kSidePiece - 1) / kSidePiece);
                // One list per piece, so threads add runs without a lock.
                std::vector<std::vector<FoundRun>> found(pieces);
                // Atomic because several pieces may set it at once. It is looked at only after the
                // parallel pass.
                std::atomic<bool> refused{false};
                {
                    const LibraryReleased released;
                    ParallelParts(pieces, [&](size_t p) {
                        const uint64_t at = p * kSidePiece, n = std::min(kSidePiece, length - at);
                        Buffer<uint32_t> piece(n);
                        values.Take(at, n, piece.data());
                        std::vector<FoundRun>& mine = found[p];
                        // each part's last run in `mine`
                        std::vector<size_t> last(parts, SIZE_MAX);
                        // Pieces need not start on a 64-bit word. With lo 101, the first piece
                        // ends at face 262244 and the second starts at 262245, and both faces have
                        // their bit in word 4097.
                        const uint64_t firstWord = (lo - 1 + at) >> 6, lastWord = (lo - 1 + at + n - 1) >> 6;
                        for (uint64_t i = 0; i < n; ++i) {
                            const uint32_t id = piece[i];
                            // This return leaves only the current piece; the whole answer is given
                            // up after the pass.
                            if (id > cellCount) {
                                refused = true;
                                return;
                            }
                            // Id 0 means no cell on this side. The face's bit stays clear unless
                            // the other side names a cell.
                            if (id == 0) continue;
                            const uint64_t f = lo + at + i;
                            // (a piece's first and last words may be another's too)
                            const uint64_t w = (f - 1) >> 6, bit = uint64_t{1} << ((f - 1) & 63);
                            // A plain |= on a shared word could lose a bit set by the neighbouring
                            // piece. The words between belong to this piece alone, since sections
                            // are taken one after another. Relaxed order is enough, as nothing
                            // reads the words until the pass is over.
                            if (w == firstWord || w == lastWord)
                                __atomic_fetch_or(&named[w], bit, __ATOMIC_RELAXED);
                            else
                                named[w] |= bit;
                            // The last part whose first cell is not above id. With firsts 1, 101,
                            // 201, cell 100 gives part 0 and cell 150 gives part 1. Where two
                            // firsts are equal, the later part gets the cells and the earlier one
                            // none.
                            const size_t part =
                                static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), id) - firsts.begin()) - 1;
                            size_t& run = last[part];
                            // Faces come in ascending order, so the difference cannot wrap. The
                            // limit matches the first merge in Windows: a run ending at face 10
                            // still takes face 4107. Joining here already keeps the lists short.
                            if (run != SIZE_MAX && f - mine[run].hi <= kWindowGap + 1) {
                                mine[run].hi = f;
                            } else {
                                // `run` refers to the slot in `last`, so this records the new run
                                // for the faces that follow. It holds an index, since push_back
                                // may move the elements of `mine`.
                                run = mine.size();
                                mine.push_back({part, f, f});
                            }
                        }
                    });
                }
                if (refused) return std::nullopt;
                // Back on one thread, as pieces share the parts' lists. A run cut at a piece
                // border is joined again in Windows.
                for (const auto& piece : found)
                    for (const FoundRun& run : piece) runs[run.part].emplace_back(run.lo, run.hi);
                CheckStatus(dataset.close(), op, passSites.cells.close);
            }
            CheckStatus(group.close(), op, passSites.groupClose);
        }
    } catch (const Interrupted&) {
        // An interrupt must reach the caller and not be turned into an empty answer by the handler
        // below.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The faces no side names go to the part of the first cell.
    for (uint64_t& word : named) word = ~word;
    // Inverting also sets the spare bits after the last face, 28 of them for 100 faces in two
    // words, so faceCount is passed along as the end.
    for (const auto& range : RangesOfBits(named, faceCount)) runs[0].push_back(range);
    std::vector<IdRanges> windows(parts);
    // Each part touches only its own entries of `runs` and `windows`, so the parts need no lock.
    ParallelParts(parts, [&](size_t p) { windows[p] = Windows(std::move(runs[p])); });
    return windows;
}

// Works section by section. Each piece sums its own counts in parallel and notes the sum reached
// at every mark; a running total over the pieces then turns these into offsets within the section.
// Offsets start at 0 again in each section.
std::optional<std::vector<NodeStarts>> ReadPartNodeStarts(hid_t file, const std::vector<IdRanges>& windows,
                                                          uint64_t faceCount)
{
    const sites::Faces& faceSites = sites::kFaces;
    const char* op = faceSites.operation;
    const char* fail = "Unable to open HDF object (partition node lists).";
    std::vector<NodeStarts> starts(windows.size());
    try {
        H5Id group = OpenGroup(file, layout::kFaceNodes, fail);
        const uint64_t nSections = ReadAttribute<uint64_t>(group, layout::kNSections, fail, op, faceSites.nodesNSections);
        // The ranges of the sections that hold faces, kept for the overlap check at the end.
        IdRanges spans;
        for (uint64_t k = 1; k <= nSections; ++k) {
            H5Id section = OpenGroup(file, layout::Section(layout::kFaceNodes, k), fail);
            const uint64_t lo = ReadAttribute<uint64_t>(section, layout::kMinId, fail, op, faceSites.sectionMinId);
            const uint64_t hi = ReadAttribute<uint64_t>(section, layout::kMaxId, fail, op, faceSites.sectionMaxId);
            if (lo <= hi) RequireIdRange("Node section", "face", lo, hi, faceCount);
            const uint64_t length = RangeLength(lo, hi);
            if (length == 0) continue;
            spans.emplace_back(lo, hi);
            H5Id countSet = OpenDataset(section, layout::kNNodes, fail);
            // Read as signed values so that a negative count shows up as one and can be refused.
            RangedValues<int16_t> counts(countSet, length, op, faceSites.nnodes.read);
            H5Id nodesSet = OpenDataset(section, layout::kNodes, fail);
            const uint64_t total = FirstExtent(nodesSet, fail, op, faceSites.nodesExtent);
            // The faces where a window, or the section within one, starts,
            // and whose part that is.
            std::vector<std::pair<uint64_t, size_t>> marks;
            // For a section 1001..2000, a window 500..1500 is marked at 1001 and a window
            // 1800..2500 at 1800. The rest of the second window gets its mark from the section
            // that holds it.
            for (size_t p = 0; p < windows.size(); ++p)
                for (const auto& [a, b] : windows[p])
                    if (b >= lo && a <= hi) marks.emplace_back(std::max(a, lo), p);
            // Sorted by face so that each piece finds its first mark by binary search and then
            // moves forward only. Windows of different parts may start at the same face, and each
            // keeps its own mark.
            std::sort(marks.begin(), marks.end());
            counts.Share();
            const size_t pieces = static_cast<size_t>((length + kSidePiece - 1) / kSidePiece);
            // `sums` has one slot more than there are pieces, so slot 0 stays 0 as the offset of
            // the first piece. Each `before` entry is written by the one piece that holds its
            // face.
            std::vector<uint64_t> sums(pieces + 1, 0), before(marks.size(), 0);
            std::atomic<bool> negative{false};
            {
                const LibraryReleased released;
                ParallelParts(pieces, [&](size_t p) {
                    const uint64_t at = p * kSidePiece, n = std::min(kSidePiece, length - at);
                    Buffer<int16_t> piece(n);
                    counts.Take(at, n, piece.data());
                    // the marks in this piece, each given the counts before it in the piece
                    size_t m = static_cast<size_t>(
                        std::lower_bound(marks.begin(), marks.end(), std::make_pair(lo + at, size_t{0})) - marks.begin());
                    uint64_t sum = 0;
                    for (uint64_t i = 0; i < n; ++i) {
                        // Runs before the face's own count is added, because a start counts only
                        // the values of earlier faces. The loop covers several marks on one face.
                        for (; m < marks.size() && marks[m].first == lo + at + i; ++m) before[m] = sum;
                        if (piece[i] < 0) {
                            negative = true;
                            return;
                        }
                        sum += static_cast<uint64_t>(piece[i]);
                    }
                    // Stored one slot on, so that the running total below leaves in slot p what
                    // comes before piece p.
                    sums[p + 1] = sum;
                });
            }
            if (negative) return std::nullopt;
            // Piece sums 10, 20 and 5 turn 0, 10, 20, 5 into 0, 10, 30, 35: the third piece starts
            // at 30, and 35 is the section's total.
            for (size_t p = 0; p < pieces; ++p) sums[p + 1] += sums[p];
            // The counts may not add up to more values than "nodes" holds; spare values at its end
            // are accepted.
            if (sums[pieces] > total) return std::nullopt;
            for (size_t m = 0; m < marks.size(); ++m) {
                // In a section starting at face 1001, a mark at face 300000 is 298999 faces in and
                // so lies in piece 1. Its start is sums[1] plus what that piece counted before it.
                const uint64_t piece = (marks[m].first - lo) / kSidePiece;
                starts[marks[m].second].emplace_back(marks[m].first, sums[piece] + before[m]);
            }
            CheckStatus(nodesSet.close(), op, faceSites.nodes.close);
            CheckStatus(countSet.close(), op, faceSites.nnodes.close);
            CheckStatus(section.close(), op, faceSites.sectionClose);
        }
        CheckStatus(group.close(), op, faceSites.nodesClose);
        // Sections that overlap would give a face two starts.
        std::sort(spans.begin(), spans.end());
        // After sorting, comparing neighbours is enough to find an overlap. Both ends belong to a
        // range, so 1..100 and 100..200 overlap at face 100.
        for (size_t s = 1; s < spans.size(); ++s)
            if (spans[s].first <= spans[s - 1].second) return std::nullopt;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Starts were added section by section, and sections need not be stored in face order.
    for (NodeStarts& part : starts) std::sort(part.begin(), part.end());
    return starts;
}

}  // namespace cff
