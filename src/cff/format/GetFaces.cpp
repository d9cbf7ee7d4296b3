// Faces: their zones from "/meshes/1/faces/zoneTopology", their node lists
// from the sections of "/meshes/1/faces/nodes", and the cells on either side
// from the sections of "/meshes/1/faces/c0" and "/meshes/1/faces/c1". A read
// of a selection reads the sides and node lists of its faces only, in ranges
// of the datasets (finding a part's faces by one pass over the sides): its
// passes read the datasets in windows of bounded size, each thread its own,
// dense ranges together and sparse ones alone.
#include "cff/format/Codes.h"
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/SelectiveRead.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using cff::H5Id;
namespace layout = cff::layout;

namespace {

const cff::sites::Faces& sites = cff::sites::kFaces;
const char* const op = sites.operation;

// One pass over the sections of an adjacent-cell group: which group it reads,
// how its failures are named and where its calls sit.
struct SidePass {
    const char* group;          // "/meshes/1/faces/c0" or ".../c1"
    const char* groupFail;      // names the group
    const char* attributeFail;
    const char* sectionFail;    // names the field the pass fills
    const char* sectionAttributeFail;
    const cff::sites::SidePass& sites;
};

const SidePass kC0GroupAsC0{layout::kFaceC0,
                            "Unable to open HDF group (GetFaces c0).",
                            "Unable to open HDF attribute (GetFaces c0).",
                            "Unable to open HDF dataset (GetFaces c0 iSection).",
                            "Unable to open HDF attribute (GetFaces c0 iSection).",
                            cff::sites::kC0GroupAsC0};
const SidePass kC1GroupAsC1{layout::kFaceC1,
                            "Unable to open HDF group (GetFaces c1).",
                            "Unable to open HDF attribute (GetFaces c1).",
                            "Unable to open HDF dataset (GetFaces c1 iSection).",
                            "Unable to open HDF attribute (GetFaces c1 iSection).",
                            cff::sites::kC1GroupAsC1};
// Two-dimensional mesh files store the sides the other way round.
const SidePass kC1GroupAsC0{layout::kFaceC1,
                            "Unable to open HDF group (GetFaces c1).",
                            "Unable to open HDF attribute (GetFaces c1).",
                            "Unable to open HDF dataset (GetFaces c0 iSection).",
                            "Unable to open HDF attribute (GetFaces c0 iSection).",
                            cff::sites::kC1GroupAsC0};
const SidePass kC0GroupAsC1{layout::kFaceC0,
                            "Unable to open HDF group (GetFaces c0).",
                            "Unable to open HDF attribute (GetFaces c0).",
                            "Unable to open HDF dataset (GetFaces c1 iSection).",
                            "Unable to open HDF attribute (GetFaces c1 iSection).",
                            cff::sites::kC0GroupAsC1};

// Items a thread takes at least at a time: fewer are not worth a thread.
constexpr size_t kGrain = size_t{1} << 15;

// One section of an adjacent-cell group: the cell id on its side of each of
// the faces lo .. hi, 0 for none.
struct SideSection {
    uint64_t lo, hi;
    uint64_t before;  // the values of the sections read before this one
    Buffer<uint32_t> cells;
    // Where not empty, the 0-based index of the face of each value (a
    // window of sparse faces keeps only the sides it lists); else value i
    // is the side of face lo + i.
    Buffer<uint32_t> faces;
};

// Gives every cell the list of the faces that name it: those of the first
// side first; within a side in section order and, within a section, by face
// id. `listed` is the number of values of all sections, which are released.
//
// Cells are taken in runs of neighbouring ids, so that no step writes all
// over the lists at random: the sections' values, cut into parts, are
// counted per run and part, sorted into their runs (each part into its own
// place within every run, so the order stays), and each run then fills its
// cells' lists. The parts and the runs go to several threads; the lists are
// the same whatever their number. The lists name the faces' records:
// `record` gives that of a face's 0-based file index.
template <class Record>
void FillFaceLists(std::vector<SideSection>& sections, uint64_t listed, size_t cellCount, IdLists& faceIds,
                   Record&& record)
{
    constexpr unsigned kRunBits = 12;  // cells per run: 4096
    constexpr size_t kRun = size_t{1} << kRunBits;
    const size_t runs = (cellCount + kRun - 1) / kRun;
    const size_t parts = cff::PartCount(listed, kGrain);

    // Calls take(cell, face) for every side of part p that names a cell, in order.
    auto walk = [&](size_t p, auto&& take) {
        const cff::Range r = cff::PartOf(listed, parts, p);
        size_t s = static_cast<size_t>(
            std::upper_bound(sections.begin(), sections.end(), r.begin,
                             [](uint64_t at, const SideSection& x) { return at < x.before; }) -
            sections.begin());
        s = s == 0 ? 0 : s - 1;
        for (uint64_t at = r.begin; at < r.end; ++s) {
            const SideSection& section = sections[s];
            const uint64_t length = section.cells.size();
            const uint64_t to = std::min(length, r.end - section.before);
            const uint32_t* ids = section.cells.data();
            const uint32_t* named = section.faces.empty() ? nullptr : section.faces.data();
            for (uint64_t i = at - section.before; i < to; ++i)
                if (ids[i] != 0)
                    take(ids[i] - 1, static_cast<int32_t>(record(named ? named[i] : section.lo - 1 + i)));
            at = section.before + to;
        }
    };

    // place[p * runs + r]: the sides of part p in run r, then where they go
    // within the run.
    Buffer<uint64_t> place(parts * runs, 0);
    cff::ParallelParts(parts, [&](size_t p) {
        uint64_t* mine = place.data() + p * runs;
        walk(p, [&](uint32_t cell, int32_t) { ++mine[cell >> kRunBits]; });
    });
    Buffer<uint64_t> runStart(runs + 1, 0);
    cff::ParallelFor(runs, 4096, [&](size_t a, size_t b) {
        for (size_t r = a; r < b; ++r) {
            uint64_t sum = 0;
            for (size_t p = 0; p < parts; ++p) {
                const uint64_t n = place[p * runs + r];
                place[p * runs + r] = sum;
                sum += n;
            }
            runStart[r + 1] = sum;
        }
    });
    for (size_t r = 0; r < runs; ++r) runStart[r + 1] += runStart[r];
    const uint64_t total = runStart[runs];

    // The sides sorted into their runs go where the runs' lists will be:
    // each run then rewrites its own stretch in the order of its cells.
    IdPool pool(total);
    Buffer<uint16_t> cellInRun(total);
    cff::ParallelParts(parts, [&](size_t p) {
        uint64_t* next = place.data() + p * runs;
        walk(p, [&](uint32_t cell, int32_t face) {
            const size_t run = cell >> kRunBits;
            const uint64_t at = runStart[run] + next[run]++;
            pool[at] = face;
            cellInRun[at] = static_cast<uint16_t>(cell & (kRun - 1));
        });
    });
    Buffer<uint64_t>().swap(place);
    std::vector<SideSection>().swap(sections);

    // Within a run: count each cell's faces, place its list, fill it.
    cff::ParallelFor(runs, 16, [&](size_t a, size_t b) {
        uint64_t at[kRun];
        std::vector<int32_t> sorted;
        for (size_t r = a; r < b; ++r) {
            const size_t first = r * kRun, last = std::min(first + kRun, cellCount);
            const uint64_t begin = runStart[r], end = runStart[r + 1];
            // A run no side names keeps its empty lists unwritten (a read
            // of a part names the runs of its cells only).
            if (begin == end) continue;
            for (uint64_t i = begin; i < end; ++i) ++faceIds.count[first + cellInRun[i]];
            uint64_t next = begin;
            for (size_t c = first; c < last; ++c) {
                faceIds.start[c] = next;
                at[c - first] = next;
                next += static_cast<uint64_t>(faceIds.count[c]);
            }
            sorted.assign(pool.data() + begin, pool.data() + end);
            for (uint64_t i = begin; i < end; ++i) pool[at[cellInRun[i]]++] = sorted[i - begin];
        }
    });
    faceIds.pool = std::move(pool);
}

// The two passes over the adjacent-cell groups, in the order of the sides
// they fill; false where the kind of file stores no sides.
bool SidePasses(const std::string& fileKind, int32_t gridDimension, const SidePass* (&passes)[2])
{
    if (cff::IsCaseKind(fileKind) || gridDimension == 3) {
        passes[0] = &kC0GroupAsC0;
        passes[1] = &kC1GroupAsC1;
    } else if (cff::SidesExchanged(fileKind, gridDimension)) {
        passes[0] = &kC1GroupAsC0;
        passes[1] = &kC0GroupAsC1;
    } else {
        return false;
    }
    return true;
}

// The message for a side that names a cell the mesh does not have.
std::runtime_error BadSide(const std::string& where, uint64_t face, uint32_t id, size_t cellTotal)
{
    return std::runtime_error("Dataset " + where + " gives face " + std::to_string(face) + " cell id " +
                              std::to_string(id) + ", outside 1 to " + std::to_string(cellTotal) + ".");
}

// The number of node sections of "/meshes/1/faces/nodes".
uint64_t NodeSectionCount(hid_t file)
{
    H5Id group = cff::OpenGroup(file, layout::kFaceNodes, "Unable to open HDF group (GetFaces nodes).");
    const uint64_t nSections = cff::ReadAttribute<uint64_t>(
        group, layout::kNSections, "Unable to open HDF attribute (GetFaces nodes).", op, sites.nodesNSections);
    cff::CheckStatus(group.close(), op, sites.nodesClose);
    return nSections;
}

// Node section k, open, with its face range checked and counted.
struct NodeSection {
    H5Id group;
    uint64_t lo, hi;
    std::string where;
};

NodeSection OpenNodeSection(hid_t file, uint64_t k, size_t faceTotal, cff::Coverage& coverage)
{
    NodeSection s;
    s.group = cff::OpenGroup(file, layout::Section(layout::kFaceNodes, k),
                             "Unable to open HDF group (GetFaces nodes isection).");
    const char* attributeFail = "Unable to open HDF attribute (GetFaces nodes isection).";
    s.lo = cff::ReadAttribute<uint64_t>(s.group, layout::kMinId, attributeFail, op, sites.sectionMinId);
    s.hi = cff::ReadAttribute<uint64_t>(s.group, layout::kMaxId, attributeFail, op, sites.sectionMaxId);
    s.where = cff::ObjectPath(s.group);
    if (s.lo <= s.hi) cff::RequireIdRange("Node section " + s.where, "face", s.lo, s.hi, faceTotal);
    coverage.Add(cff::RangeLength(s.lo, s.hi));
    return s;
}

// The messages on the node lists of a node section.
std::runtime_error NegativeCount(const std::string& where, uint64_t face, int32_t n)
{
    return std::runtime_error("Dataset " + layout::Member(where, layout::kNNodes) + " gives face " +
                              std::to_string(face) + " a negative node count " + std::to_string(n) + ".");
}

std::runtime_error TooFewNodes(const std::string& where, uint64_t total)
{
    return std::runtime_error("Dataset " + layout::Member(where, layout::kNodes) + " holds " + std::to_string(total) +
                              " values, fewer than the node counts of its faces need.");
}

std::runtime_error BadNode(const std::string& where, uint64_t face, uint32_t node, uint64_t nodeTotal)
{
    return std::runtime_error("Dataset " + layout::Member(where, layout::kNodes) + " gives face " +
                              std::to_string(face) + " node id " + std::to_string(node) + ", outside 1 to " +
                              std::to_string(nodeTotal) + ".");
}

// Values a read of a selection takes from a dataset at a time: each thread
// reads its own windows of this many values (64 KB of node ids), so that the
// memory a pass holds is bounded by the windows, not by the dataset. Small
// windows also spread a wave's few ranges over every thread, and keep what
// the C library's heaps hold on to of the threads' freed windows small.
constexpr uint64_t kPiece = uint64_t{1} << 14;

// The most values a window of neighbouring ranges reads between two of them:
// ranges further apart are read each alone, as a sparse selection's are.
constexpr uint64_t kGap = uint64_t{1} << 12;

// One section of an adjacent-cell group, as a read of a selection holds it
// open between its passes.
struct OpenSide {
    H5Id dataset;
    std::string where;
    uint64_t lo, hi;
    std::unique_ptr<cff::RangedValues<uint32_t>> values;
};

// The parts of the sorted ranges that lie within lo .. hi: a view of them,
// the first and the last clipped (no copy: a part's faces spread over the
// file are many ranges).
class Within {
public:
    Within(const cff::IdRanges& ranges, uint64_t lo, uint64_t hi) : lo_(lo), hi_(hi)
    {
        first_ = std::lower_bound(ranges.begin(), ranges.end(), lo,
                                  [](const std::pair<uint64_t, uint64_t>& range, uint64_t at) { return range.second < at; });
        last_ = std::upper_bound(first_, ranges.end(), hi,
                                 [](uint64_t at, const std::pair<uint64_t, uint64_t>& range) { return at < range.first; });
    }
    size_t size() const { return static_cast<size_t>(last_ - first_); }
    std::pair<uint64_t, uint64_t> operator[](size_t i) const
    {
        const auto& range = first_[static_cast<std::ptrdiff_t>(i)];
        return {std::max(range.first, lo_), std::min(range.second, hi_)};
    }

private:
    cff::IdRanges::const_iterator first_, last_;
    uint64_t lo_, hi_;
};

// The groups g .. h - 1 of the sorted spans that one window reads: dense
// neighbours (no more than kGap values apart) that lie within kPiece values
// together; a longer span, or one far from the others, is a group alone.
// `begin` and `end` give a span's first value and the one past its last.
template <class Spans, class Begin, class End>
std::vector<std::pair<size_t, size_t>> Windows(const Spans& spans, Begin begin, End end)
{
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t g = 0; g < spans.size();) {
        size_t h = g + 1;
        while (h < spans.size() && end(spans[h]) - begin(spans[g]) <= kPiece &&
               begin(spans[h]) - end(spans[h - 1]) <= kGap)
            ++h;
        groups.emplace_back(g, h);
        g = h;
    }
    return groups;
}

// The number of windows of kPiece values that `length` values take.
size_t PieceCount(uint64_t length) { return static_cast<size_t>((length + kPiece - 1) / kPiece); }

// The pieces (first value, count) of a side section of `length` faces from
// `lo` that a pass reads: all of it in windows of kPiece values, or only its
// faces within `windows` (sorted ranges of 1-based ids), in pieces of an
// eighth of that (a part's few windows go to several threads).
std::vector<std::pair<uint64_t, uint64_t>> SidePieces(uint64_t lo, uint64_t length,
                                                      const std::optional<cff::IdRanges>& windows)
{
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    if (length == 0) return pieces;
    uint64_t size = kPiece;
    const auto cut = [&](uint64_t at, uint64_t n) {
        for (uint64_t done = 0; done < n; done += size) pieces.emplace_back(at + done, std::min(size, n - done));
    };
    if (!windows) {
        cut(0, length);
        return pieces;
    }
    size = kPiece / 8;
    const Within within(*windows, lo, lo + length - 1);
    for (size_t w = 0; w < within.size(); ++w) cut(within[w].first - lo, within[w].second + 1 - within[w].first);
    return pieces;
}

// A window of a node section's counts: its first value and how many, and,
// where it starts one of a plan's windows, where that face's values start
// in the section's "nodes".
struct CountPiece {
    uint64_t from, n;
    std::optional<uint64_t> starts;
};

// The windows of counts of a node section of `length` faces from `lo` that
// a selection sums: all of them in windows of kPiece values (the first
// starting at value 0), or, where a plan gave the faces' windows and where
// the values of each window's first face start (`nodeStarts`, by face id),
// only those windows; all of them too where a start is missing.
std::vector<CountPiece> NodePieces(uint64_t lo, uint64_t length, const std::optional<cff::IdRanges>& windows,
                                   const std::optional<cff::IdRanges>& nodeStarts)
{
    std::vector<CountPiece> pieces;
    const auto cut = [&](uint64_t at, uint64_t n, std::optional<uint64_t> starts) {
        for (uint64_t done = 0; done < n; done += kPiece)
            pieces.push_back({at + done, std::min(kPiece, n - done), done == 0 ? starts : std::nullopt});
    };
    if (length > 0 && windows && nodeStarts) {
        const Within within(*windows, lo, lo + length - 1);
        for (size_t w = 0; w < within.size(); ++w) {
            const auto [a, b] = within[w];
            const auto start = std::lower_bound(nodeStarts->begin(), nodeStarts->end(), std::make_pair(a, uint64_t{0}));
            if (start == nodeStarts->end() || start->first != a) {
                pieces.clear();
                break;
            }
            cut(a - lo, b + 1 - a, start->second);
        }
        if (!pieces.empty() || within.size() == 0) return pieces;
    }
    cut(0, length, uint64_t{0});
    return pieces;
}

// The bits of first .. first + n - 1 that are set, and a call of visit(i)
// for each, in order.
uint64_t BitsSet(const uint64_t* bits, uint64_t first, uint64_t n)
{
    uint64_t count = 0;
    for (uint64_t i = first, end = first + n; i < end;) {
        const uint64_t w = i >> 6, upTo = std::min(end, (w + 1) << 6);
        uint64_t word = bits[w] >> (i & 63);
        if (upTo - i < 64) word &= (uint64_t{1} << (upTo - i)) - 1;
        count += cff::PopCount(word);
        i = upTo;
    }
    return count;
}

template <class Visit>
void ForEachBit(const uint64_t* bits, uint64_t first, uint64_t n, Visit&& visit)
{
    for (uint64_t i = first, end = first + n; i < end;) {
        const uint64_t w = i >> 6, upTo = std::min(end, (w + 1) << 6);
        uint64_t word = bits[w] >> (i & 63);
        if (upTo - i < 64) word &= (uint64_t{1} << (upTo - i)) - 1;
        for (; word != 0; word &= word - 1) visit(i + static_cast<uint64_t>(__builtin_ctzll(word)));
        i = upTo;
    }
}

// Sets bit i on any thread; a bit that is set already costs a read.
void SetBit(uint64_t* bits, uint64_t i)
{
    const uint64_t bit = uint64_t{1} << (i & 63);
    if (!(__atomic_load_n(bits + (i >> 6), __ATOMIC_RELAXED) & bit))
        __atomic_fetch_or(bits + (i >> 6), bit, __ATOMIC_RELAXED);
}

// Reads the `total` node ids of `nodes` in windows, each thread its own, and
// gives each window's first id outside 1 .. nodeTotal (its place in the
// dataset and the id), in order.
std::vector<std::pair<uint64_t, uint32_t>> FirstBadNodes(hid_t nodes, uint64_t total, uint64_t nodeTotal,
                                                          const cff::Prefetch* ahead)
{
    cff::RangedValues<uint32_t> ids(nodes, total, op, sites.nodes.read, ahead);
    ids.Share();
    const size_t pieces = PieceCount(total);
    constexpr uint64_t kNone = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint32_t>> bad(pieces, {kNone, 0});
    {
        const cff::LibraryReleased released;
        cff::ParallelParts(pieces, [&](size_t p) {
            const uint64_t from = p * kPiece, n = std::min(kPiece, total - from);
            Buffer<uint32_t> piece(n);
            ids.Take(from, n, piece.data());
            for (uint64_t i = 0; i < n; ++i)
                if (static_cast<uint64_t>(piece[i]) - 1 >= nodeTotal) {
                    bad[p] = {from + i, piece[i]};
                    break;
                }
        });
    }
    bad.erase(std::remove_if(bad.begin(), bad.end(), [](const auto& b) { return b.first == kNone; }), bad.end());
    return bad;
}

}  // namespace

void nuxFLUENTCFFReader::GetFaces()
{
    if (CheckingForWaves()) {
        // A polyhedron's entry is sized by its faces' node lists: a mesh
        // with polyhedra is read whole.
        const bool polyhedra = std::any_of(cells.begin(), cells.end(), [](const Cell& cell) {
            return cell.elementType == cff::element::kPolyhedron;
        });
        if (polyhedra) waves.reset();
        else Records<Face>().swap(faces);  // each wave numbers its own
    }
    GetFaceZones();
    // The cells on either side are read before the faces' nodes: the node
    // lists are the largest dataset of a mesh, the last to be inflated, and
    // the cells' face lists are filled meanwhile. A failure there is
    // reported only once the nodes are read, as if they had come first;
    // Ctrl-C ends the read at once.
    std::exception_ptr sidesFailed;
    try {
        GetFaceSides();
    } catch (const cff::Interrupted&) {
        throw;
    } catch (...) {
        sidesFailed = std::current_exception();
    }
    GetFaceNodes();
    if (sidesFailed) std::rethrow_exception(sidesFailed);
}

// Face zones.
void nuxFLUENTCFFReader::GetFaceZones()
{
    const hid_t file = fileHandles->caseFile;
    H5Id table = cff::OpenGroup(file, layout::kFaceZones, "Unable to open HDF group (GetFaces).");
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(table, layout::kNZones,
                                                         "Unable to open HDF attribute (GetFaces).", op, sites.nZones);
    const char* fail = "Unable to open HDF dataset (GetFaces).";
    const auto minIds = cff::ReadDataset<uint64_t>(table, layout::kMinId, nZones, fail, op, sites.minId);
    const auto maxIds = cff::ReadDataset<uint64_t>(table, layout::kMaxId, nZones, fail, op, sites.maxId);
    const auto zoneIds = cff::ReadDataset<int32_t>(table, layout::kId, nZones, fail, op, sites.id);
    cff::ReadDataset<uint64_t>(table, layout::kDimension, nZones, fail, op, sites.dimension);
    cff::ReadDataset<int32_t>(table, layout::kZoneType, nZones, fail, op, sites.zoneType);
    cff::ReadDataset<int32_t>(table, layout::kFaceType, nZones, fail, op, sites.faceType);
    cff::ReadDataset<int32_t>(table, layout::kChildZoneId, nZones, fail, op, sites.childZoneId);
    cff::ReadDataset<int32_t>(table, layout::kShadowZoneId, nZones, fail, op, sites.shadowZoneId);
    if (cff::IsCaseKind(fileKind)) cff::ReadDataset<int32_t>(table, layout::kFlags, nZones, fail, op, sites.flags);

    const std::string ofTable = std::string(" of ") + layout::kFaceZones;
    cff::Coverage coverage("The zones" + ofTable, "face", faceCount);
    for (uint64_t i = 0; i < nZones; ++i) {
        const uint64_t lo = minIds[i], hi = maxIds[i];
        if (lo > hi) continue;
        cff::RequireIdRange("Face zone " + std::to_string(zoneIds[i]) + ofTable, "face", lo, hi, faceCount);
        coverage.Add(cff::RangeLength(lo, hi));
        const int32_t zone = zoneIds[i];
        // A selection gives its faces their zones once it knows them.
        if (selective) {
            selective->faceZones.push_back({lo, hi, zone});
            continue;
        }
        // Nothing the waves build asks a face's zone.
        if (waves) continue;
        cff::ParallelFor(cff::RangeLength(lo, hi), kGrain, [&](size_t a, size_t b) {
            for (Face* face = &faces[lo - 1 + a], *end = &faces[lo - 1 + b]; face < end; ++face) {
                face->zoneId = zone;
                face->isParent = face->isChild = 0;
                face->isInterfaceParent = face->isInterfaceChild = 0;
            }
        });
    }
    cff::CheckStatus(table.close(), op, sites.tableClose);
}

// Face node lists, section by section.
void nuxFLUENTCFFReader::GetFaceNodes()
{
    const hid_t file = fileHandles->caseFile;
    const uint64_t nSections = NodeSectionCount(file);
    const uint64_t nodeTotal = points.size() / 3;
    // A selection's pool holds the lists of the faces it reads only.
    uint64_t listed = faceCount;
    if (selective) {
        listed = 0;
        for (const auto& [lo, hi] : selective->faces) listed += cff::RangeLength(lo, hi);
        // (a wave keeps the file's numbers of the nodes)
        if (!selective->wave) selective->nodesUsed.assign((nodeTotal + 63) / 64, 0);
    }
    faceNodePool.clear();
    const bool checking = CheckingForWaves();
    if (!checking) faceNodePool.reserve(4 * listed);
    cff::Coverage coverage(std::string("The sections of ") + layout::kFaceNodes, "face", faceCount);
    cff::DistinctObjects distinct(layout::kFaceNodes);
    for (uint64_t k = 1; k <= nSections; ++k) {
        NodeSection opened = OpenNodeSection(file, k, faceCount, coverage);
        H5Id& section = opened.group;
        const uint64_t lo = opened.lo, hi = opened.hi;
        const std::string& where = opened.where;
        if (selective) {
            const bool known = selective->wave && k - 1 < waves->nodeStarts.size();
            GetSelectedFaceNodes(section, lo, hi, where, distinct, known ? &waves->nodeStarts[k - 1] : nullptr);
            cff::CheckStatus(section.close(), op, sites.sectionClose);
            continue;
        }

        const char* datasetFail = "Unable to open HDF dataset (GetFaces nodes isection).";
        const auto counts = cff::ReadDataset<int16_t>(section, layout::kNNodes, cff::RangeLength(lo, hi),
                                                      datasetFail, op, sites.nnodes, readAhead);

        H5Id nodesSet = cff::OpenDataset(section, layout::kNodes, datasetFail);
        distinct.Require(section, ".");
        distinct.Require(section, layout::kNodes);
        const uint64_t total =
            cff::FirstExtent(nodesSet, "Unable to open HDF group (GetFaces ndims < 1).", op, sites.nodesExtent);
        // The section's node ids go straight to the end of the pool, where
        // they become 0-based node indices in place. The check for the
        // waves reads them in windows instead, keeping of each window the
        // first id that names no node.
        const uint64_t base = faceNodePool.size();
        std::vector<std::pair<uint64_t, uint32_t>> firstBad;
        if (checking) {
            firstBad = FirstBadNodes(nodesSet, total, nodeTotal, readAhead);
        } else {
            cff::RequireValues(nodesSet, total, sizeof(uint32_t));
            faceNodePool.resize(base + total);
            cff::ReadChecked(nodesSet, reinterpret_cast<uint32_t*>(faceNodePool.data() + base), total, op,
                             sites.nodes.read, readAhead);
        }
        cff::CheckStatus(nodesSet.close(), op, sites.nodes.close);

        // Each face takes the next values of the section, as many as its
        // count: the counts are summed in parts, the sums place the parts,
        // and each part then places its faces.
        const size_t faceTotal = cff::RangeLength(lo, hi);
        const size_t parts = cff::PartCount(faceTotal, kGrain);
        std::vector<char> negative(parts, 0);
        const std::vector<uint64_t> used = cff::PartStarts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(faceTotal, parts, p);
            uint64_t sum = 0;
            for (size_t i = r.begin; i < r.end; ++i) {
                if (counts[i] < 0) negative[p] = 1;
                sum += static_cast<uint64_t>(static_cast<int64_t>(counts[i]));
            }
            return sum;
        });
        if (std::find(negative.begin(), negative.end(), 1) != negative.end() || used[parts] > total) {
            // Name the first face that goes wrong.
            uint64_t at = 0;
            for (uint64_t j = lo; j <= hi && lo <= hi; ++j) {
                const int32_t n = counts[j - lo];
                if (n < 0) throw NegativeCount(where, j, n);
                if (at + static_cast<uint64_t>(n) > total) break;
                at += static_cast<uint64_t>(n);
            }
            throw TooFewNodes(where, total);
        }
        // Names the face whose nodes hold the bad id at m.
        auto badNode = [&](uint64_t m, uint32_t node) {
            uint64_t face = lo, seen = 0;
            while (seen + static_cast<uint64_t>(counts[face - lo]) <= m) seen += static_cast<uint64_t>(counts[face++ - lo]);
            return BadNode(where, face, node, nodeTotal);
        };
        if (checking) {
            // The first bad id of all, if the faces use it.
            for (const auto& [m, node] : firstBad)
                if (m < used[parts]) throw badNode(m, node);
            // Where each window of faces starts in "nodes", so that a wave
            // reads the counts of the windows that hold its faces only.
            waves->nodeStarts.push_back(cff::PartStarts(PieceCount(faceTotal), [&](size_t p) {
                const uint64_t from = p * kPiece, to = std::min<uint64_t>(faceTotal, from + kPiece);
                uint64_t sum = 0;
                for (uint64_t i = from; i < to; ++i) sum += static_cast<uint64_t>(counts[i]);
                return sum;
            }));
            cff::CheckStatus(section.close(), op, sites.sectionClose);
            continue;
        }
        cff::ParallelParts(parts, [&](size_t p) {
            const cff::Range r = cff::PartOf(faceTotal, parts, p);
            uint64_t at = base + used[p];
            for (size_t i = r.begin; i < r.end; ++i) {
                Face& face = faces[lo - 1 + i];
                face.nodeCount = counts[i];
                face.nodeStart = at;
                at += static_cast<uint64_t>(counts[i]);
            }
        });
        const uint64_t at = used[parts];
        // The values the faces use become 0-based node indices.
        uint32_t* ids = reinterpret_cast<uint32_t*>(faceNodePool.data() + base);
        cff::ParallelFor(at, kGrain, [&](size_t first, size_t last) {
            for (uint64_t m = first; m < last; ++m) {
                const uint32_t node = ids[m];
                if (static_cast<uint64_t>(node) - 1 >= nodeTotal) throw badNode(m, node);
                ids[m] = node - 1;
            }
        });
        faceNodePool.resize(base + at);
        cff::CheckStatus(section.close(), op, sites.sectionClose);
    }
}

// The cells on either side of the faces, and so every cell's faces.
void nuxFLUENTCFFReader::GetFaceSides()
{
    if (selective) return GetSelectedFaceSides();
    const hid_t file = fileHandles->caseFile;
    // The check for the waves keeps nothing of the sides but which faces
    // each wave reads.
    const bool checking = CheckingForWaves();
    // Adjacent cells. Two-dimensional mesh files store the sides exchanged.
    if (!checking) faceIds.Reset(cells.size());
    const SidePass* passes[2] = {nullptr, nullptr};
    if (!SidePasses(fileKind, gridDimension, passes)) return;

    // The sections are kept until both sides are read, so that each cell's
    // list can be sized before it is filled.
    std::vector<SideSection> sections;
    uint64_t listed = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const SidePass& p = *passes[pass];
        H5Id group = cff::OpenGroup(file, p.group, p.groupFail);
        const uint64_t nSections =
            cff::ReadAttribute<uint64_t>(group, layout::kNSections, p.attributeFail, op, p.sites.nSections);
        // A face no section covers has no cell on that side.
        if (!checking)
            cff::ParallelFor(faces.size(), kGrain, [&](size_t a, size_t b) {
                for (size_t f = a; f < b; ++f) (pass == 0 ? faces[f].c0 : faces[f].c1) = -1;
            });
        cff::Coverage coverage(std::string("The sections of ") + p.group, "face", faceCount);
        cff::DistinctObjects distinct(p.group);

        for (uint64_t k = 1; k <= nSections; ++k) {
            H5Id section = cff::OpenDataset(group, std::to_string(k), p.sectionFail);
            distinct.Require(section, ".");
            const uint64_t lo =
                cff::ReadAttribute<uint64_t>(section, layout::kMinId, p.sectionAttributeFail, op, p.sites.minId);
            const uint64_t hi =
                cff::ReadAttribute<uint64_t>(section, layout::kMaxId, p.sectionAttributeFail, op, p.sites.maxId);
            const std::string where = cff::ObjectPath(section);
            if (lo <= hi) cff::RequireIdRange("Dataset " + where, "face", lo, hi, faceCount);
            const uint64_t length = cff::RangeLength(lo, hi);
            coverage.Add(length);
            auto sides = cff::ReadValues<uint32_t>(section, length, op, p.sites.cells.read, readAhead);
            cff::CheckStatus(section.close(), op, p.sites.cells.close);

            const uint32_t cellTotal = static_cast<uint32_t>(cells.size());
            cff::ParallelFor(length, kGrain, [&](size_t a, size_t b) {
                for (size_t i = a; i < b; ++i) {
                    const uint32_t id = sides[i];
                    if (id > cellTotal) throw BadSide(where, lo + i, id, cells.size());
                    if (checking) {
                        if (id == 0) continue;
                        // Only the words at the ends of the range are shared
                        // with the threads beside.
                        uint64_t* bits = waves->faceBits[waves->WaveOf(id - 1)].data();
                        const uint64_t f = lo - 1 + i;
                        if ((f >> 6) == ((lo - 1 + a) >> 6) || (f >> 6) == ((lo - 2 + b) >> 6))
                            SetBit(bits, f);
                        else
                            bits[f >> 6] |= uint64_t{1} << (f & 63);
                        continue;
                    }
                    Face& face = faces[lo - 1 + i];
                    (pass == 0 ? face.c0 : face.c1) = static_cast<int32_t>(id) - 1;
                }
            });
            if (checking) continue;
            sections.push_back({lo, hi, listed, std::move(sides), Buffer<uint32_t>()});
            listed += length;
        }
        cff::CheckStatus(group.close(), op, p.sites.groupClose);
    }
    if (checking) return;
    // Work on the records alone: other reads may call the library meanwhile.
    const cff::LibraryReleased released;
    FillFaceLists(sections, listed, cells.size(), faceIds, [](uint64_t f) { return f; });
}

// The sides of the faces a selection reads. With assembled cells, every side
// is read once in windows to find the faces on their sides; then the sides
// of the faces read are read again, in windows of neighbouring ranges, and
// only those sides that name an assembled cell go into the cells' face lists.
// The threads each read their own windows; what they find does not depend
// on their number.
void nuxFLUENTCFFReader::GetSelectedFaceSides()
{
    cff::SelectiveRead& chosen = *selective;
    const hid_t file = fileHandles->caseFile;
    faceIds.Reset(cells.size());
    const SidePass* passes[2] = {nullptr, nullptr};
    if (!SidePasses(fileKind, gridDimension, passes)) return;

    // Every section is checked as a whole read checks it.
    H5Id groups[2];
    std::vector<OpenSide> open[2];
    for (int pass = 0; pass < 2; ++pass) {
        const SidePass& p = *passes[pass];
        groups[pass] = cff::OpenGroup(file, p.group, p.groupFail);
        const uint64_t nSections =
            cff::ReadAttribute<uint64_t>(groups[pass], layout::kNSections, p.attributeFail, op, p.sites.nSections);
        cff::Coverage coverage(std::string("The sections of ") + p.group, "face", faceCount);
        cff::DistinctObjects distinct(p.group);
        for (uint64_t k = 1; k <= nSections; ++k) {
            OpenSide side;
            side.dataset = cff::OpenDataset(groups[pass], std::to_string(k), p.sectionFail);
            distinct.Require(side.dataset, ".");
            side.lo = cff::ReadAttribute<uint64_t>(side.dataset, layout::kMinId, p.sectionAttributeFail, op,
                                                   p.sites.minId);
            side.hi = cff::ReadAttribute<uint64_t>(side.dataset, layout::kMaxId, p.sectionAttributeFail, op,
                                                   p.sites.maxId);
            side.where = cff::ObjectPath(side.dataset);
            if (side.lo <= side.hi) cff::RequireIdRange("Dataset " + side.where, "face", side.lo, side.hi, faceCount);
            const uint64_t length = cff::RangeLength(side.lo, side.hi);
            coverage.Add(length);
            side.values = std::make_unique<cff::RangedValues<uint32_t>>(side.dataset, length, op,
                                                                         p.sites.cells.read, readAhead);
            open[pass].push_back(std::move(side));
        }
    }
    const uint32_t cellTotal = static_cast<uint32_t>(cells.size());

    // (A wave knows its faces from the check of the whole read.)
    if (!chosen.wave && (!chosen.cells.empty() || chosen.celllessFaces)) {
        std::vector<uint64_t> read = cff::BitsOfRanges(chosen.faces, faceCount), named;
        if (chosen.celllessFaces) named.assign(read.size(), 0);
        // A plan's windows bound the pass: the faces outside them count as
        // named by a cell (no cellless face lies there).
        if (chosen.sideWindows && chosen.celllessFaces) {
            named = cff::BitsOfRanges(*chosen.sideWindows, faceCount);
            for (uint64_t& word : named) word = ~word;
        }
        for (const auto& sides : open)
            for (const OpenSide& side : sides) {
                // Each thread reads its own windows of the side and marks
                // their faces.
                side.values->Share();
                const cff::RangedValues<uint32_t>& values = *side.values;
                const auto pieces = SidePieces(side.lo, values.size(), chosen.sideWindows);
                const cff::LibraryReleased released;
                cff::ParallelParts(pieces.size(), [&](size_t p) {
                    const auto [at, n] = pieces[p];
                    Buffer<uint32_t> piece(n);
                    values.Take(at, n, piece.data());
                    for (uint64_t i = 0; i < n; ++i) {
                        const uint32_t id = piece[i];
                        if (id > cellTotal) throw BadSide(side.where, side.lo + at + i, id, cells.size());
                        if (id == 0) continue;
                        if (cff::InRanges(chosen.cells, id)) SetBit(read.data(), side.lo - 1 + at + i);
                        if (!named.empty()) SetBit(named.data(), side.lo - 1 + at + i);
                    }
                });
            }
        if (!named.empty()) {
            for (size_t w = 0; w < read.size(); ++w) read[w] |= ~named[w];
            if (faceCount % 64 != 0) read.back() &= (uint64_t{1} << (faceCount % 64)) - 1;
        }
        chosen.faces = cff::RangesOfBits(read, faceCount);
        chosen.faceBits = std::move(read);
    }
    // The faces read take records of their own: nothing of the others is
    // held, wherever they lie in the file.
    if (chosen.ownNumbering) Records<Face>(chosen.Number()).swap(faces);

    std::vector<SideSection> sections;
    uint64_t listed = 0;
    std::vector<uint64_t> sideBits((cells.size() + 63) / 64, 0);
    for (int pass = 0; pass < 2; ++pass) {
        const SidePass& p = *passes[pass];
        // A face no section covers has no cell on that side.
        const uint64_t* read = chosen.faceBits.data();
        if (chosen.ownNumbering) {
            // The records are the faces read: both sides at once.
            if (pass == 0)
                cff::ParallelFor(faces.size(), kGrain, [&](size_t a, size_t b) {
                    for (size_t r = a; r < b; ++r) faces[r].c0 = faces[r].c1 = -1;
                });
        } else {
            cff::ParallelFor(chosen.faceBits.size(), kGrain / 64, [&](size_t a, size_t b) {
                for (size_t w = a; w < b; ++w)
                    for (uint64_t word = read[w]; word != 0; word &= word - 1) {
                        Face& face = faces[64 * w + static_cast<size_t>(__builtin_ctzll(word))];
                        (pass == 0 ? face.c0 : face.c1) = -1;
                    }
            });
        }
        for (OpenSide& side : open[pass]) {
            // The ranges of read faces are read in windows of neighbouring
            // ranges; the sides of the faces between them go to no list.
            // Each window, read by a thread of its own, becomes a section.
            const Within within(chosen.faces, side.lo, side.hi);
            const auto windows = Windows(within, [](const auto& r) { return r.first; },
                                         [](const auto& r) { return r.second + 1; });
            // A long range is cut into windows of kPiece faces, for every
            // thread to take some.
            const size_t first = sections.size();
            for (size_t w = 0; w < windows.size(); ++w) {
                const uint64_t a = within[windows[w].first].first, b = within[windows[w].second - 1].second;
                for (uint64_t from = a; from <= b; from += kPiece)
                    sections.push_back({from, std::min(b, from + kPiece - 1), 0, Buffer<uint32_t>(), Buffer<uint32_t>()});
            }
            side.values->Share();
            const cff::RangedValues<uint32_t>& values = *side.values;
            const cff::LibraryReleased released;
            cff::ParallelParts(sections.size() - first, [&](size_t w) {
                SideSection& section = sections[first + w];
                const uint64_t a = section.lo, n = section.hi + 1 - a;
                Buffer<uint32_t> ids(n);
                values.Take(a - side.lo, n, ids.data());
                // Gives read face f its side; whether the side goes to a list.
                // The read faces are visited in order: their records follow
                // the record of the window's first.
                uint64_t next = chosen.Record(a - 1);
                auto sideOf = [&](uint64_t f) {
                    const uint32_t id = ids[f - (a - 1)];
                    if (id > cellTotal) throw BadSide(side.where, f + 1, id, cells.size());
                    Face& face = faces[chosen.ownNumbering ? next++ : f];
                    (pass == 0 ? face.c0 : face.c1) = static_cast<int32_t>(id) - 1;
                    if (id == 0) return false;
                    // The cells not assembled list no faces: they only take their zones.
                    if (!cff::InRanges(chosen.cells, id)) {
                        SetBit(sideBits.data(), id - 1);
                        return false;
                    }
                    return true;
                };
                const uint64_t readHere = BitsSet(read, a - 1, n);
                if (readHere < n / 2) {
                    // A window of sparse faces visits those alone, and keeps
                    // only the sides that go to a list.
                    Buffer<uint32_t> cellsKept, facesKept;
                    cellsKept.reserve(readHere);
                    facesKept.reserve(readHere);
                    ForEachBit(read, a - 1, n, [&](uint64_t f) {
                        if (!sideOf(f)) return;
                        cellsKept.push_back(ids[f - (a - 1)]);
                        facesKept.push_back(static_cast<uint32_t>(f));
                    });
                    section.cells = std::move(cellsKept);
                    section.faces = std::move(facesKept);
                } else {
                    for (uint64_t i = 0; i < n; ++i) {
                        const uint64_t f = a - 1 + i;
                        if (!((read[f >> 6] >> (f & 63)) & 1) || !sideOf(f)) ids[i] = 0;
                    }
                    section.cells = std::move(ids);
                }
            });
            for (size_t w = first; w < sections.size(); ++w) {
                sections[w].before = listed;
                listed += sections[w].cells.size();
            }
        }
        for (OpenSide& side : open[pass]) {
            side.values.reset();
            cff::CheckStatus(side.dataset.close(), op, p.sites.cells.close);
        }
        cff::CheckStatus(groups[pass].close(), op, p.sites.groupClose);
    }
    for (const auto& [lo, hi] : cff::RangesOfBits(sideBits, cells.size()))
        for (uint64_t c = lo; c <= hi; ++c) chosen.sideCells.push_back(static_cast<int32_t>(c - 1));
    const cff::LibraryReleased released;
    FillFaceLists(sections, listed, cells.size(), faceIds, [&](uint64_t f) { return chosen.Record(f); });
}

// The node lists of one node section's faces that a selection reads: the
// counts of every face are summed in windows (and checked as a whole read
// checks them), which places each window's read faces in the pool; the
// nodes of the read faces are then read in windows of neighbouring ranges
// of "nodes", a range far from the others alone.
void nuxFLUENTCFFReader::GetSelectedFaceNodes(int64_t section, uint64_t lo, uint64_t hi, const std::string& where,
                                              cff::DistinctObjects& distinct, const std::vector<uint64_t>* windowStarts)
{
    cff::SelectiveRead& chosen = *selective;
    const uint64_t nodeTotal = points.size() / 3;
    const uint64_t length = cff::RangeLength(lo, hi);
    const char* datasetFail = "Unable to open HDF dataset (GetFaces nodes isection).";
    H5Id countSet = cff::OpenDataset(section, layout::kNNodes, datasetFail);
    cff::RangedValues<int16_t> counts(countSet, length, op, sites.nnodes.read, readAhead);
    H5Id nodesSet = cff::OpenDataset(section, layout::kNodes, datasetFail);
    distinct.Require(section, ".");
    distinct.Require(section, layout::kNodes);
    const uint64_t total =
        cff::FirstExtent(nodesSet, "Unable to open HDF group (GetFaces ndims < 1).", op, sites.nodesExtent);
    cff::RangedValues<uint32_t> ids(nodesSet, total, op, sites.nodes.read, readAhead);

    // Each face takes the next values of the section, as many as its
    // count; the read faces' values go to the end of the pool, range after
    // range, where each read face's list starts.
    // Run r holds the read faces of within[r]: where their values lie in
    // "nodes", first .. end - 1.
    struct Run {
        uint64_t first, end;
    };
    const Within within(chosen.faces, lo, hi);
    std::vector<Run> runs(within.size());
    // The runs that reach into each window of counts, from the first that
    // ends in it.
    auto firstRun = [&](uint64_t pieceLo) {
        size_t from = 0, to = within.size();
        while (from < to) {
            const size_t mid = from + (to - from) / 2;
            if (within[mid].second < pieceLo) from = mid + 1;
            else to = mid;
        }
        return from;
    };
    // The windows of counts summed: the whole section in windows of kPiece
    // values, or where a plan gave where the values of its windows' first
    // faces start, those windows. (A wave has no plan's windows: its pieces
    // are the windows whose sums the check kept, `windowStarts`.)
    const auto countPieces = NodePieces(lo, length, chosen.sideWindows, chosen.nodeStarts);
    const size_t pieces = countPieces.size();
    counts.Share();
    // The counts are summed window by window, each thread its own: those of
    // every face (where the window's values start) and those of the read
    // faces (where their lists go in the pool).
    struct Sums {
        int64_t all = 0, kept = 0;
        int16_t least = 0;
    };
    std::vector<Sums> sums(pieces);
    {
        const cff::LibraryReleased released;
        cff::ParallelParts(pieces, [&](size_t p) {
            const uint64_t from = countPieces[p].from, n = countPieces[p].n;
            const uint64_t pieceLo = lo + from, pieceHi = pieceLo + n - 1;
            Sums& sum = sums[p];
            // Where the check of a whole read gave the windows' sums, a
            // window without read faces is not read.
            if (windowStarts) {
                sum.all = static_cast<int64_t>((*windowStarts)[p + 1] - (*windowStarts)[p]);
                const size_t r = firstRun(pieceLo);
                if (r >= runs.size() || within[r].first > pieceHi) return;
            }
            Buffer<int16_t> piece(n);
            counts.Take(from, n, piece.data());
            if (!windowStarts)
                for (uint64_t i = 0; i < n; ++i) {
                    sum.all += piece[i];
                    sum.least = std::min(sum.least, piece[i]);
                }
            for (size_t r = firstRun(pieceLo); r < runs.size() && within[r].first <= pieceHi; ++r) {
                const uint64_t a = std::max(within[r].first, pieceLo) - pieceLo,
                               b = std::min(within[r].second, pieceHi) - pieceLo;
                for (uint64_t i = a; i <= b; ++i) sum.kept += piece[i];
            }
        });
    }
    // The sums placed in order and checked; only a window that fails is
    // walked to name its first face that goes wrong.
    std::vector<uint64_t> valuesAt(pieces + 1, 0), pooledAt(pieces + 1, faceNodePool.size());
    for (size_t p = 0; p < pieces; ++p) {
        const Sums& sum = sums[p];
        if (countPieces[p].starts) valuesAt[p] = *countPieces[p].starts;
        if (sum.least < 0 || valuesAt[p] + static_cast<uint64_t>(sum.all) > total) {
            const uint64_t from = countPieces[p].from, n = countPieces[p].n;
            Buffer<int16_t> piece(n);
            counts.Take(from, n, piece.data());
            for (uint64_t i = 0, reached = valuesAt[p]; i < n; reached += static_cast<uint64_t>(piece[i++])) {
                if (piece[i] < 0) throw NegativeCount(where, lo + from + i, piece[i]);
                if (reached + static_cast<uint64_t>(piece[i]) > total) throw TooFewNodes(where, total);
            }
        }
        valuesAt[p + 1] = valuesAt[p] + static_cast<uint64_t>(sum.all);
        pooledAt[p + 1] = pooledAt[p] + static_cast<uint64_t>(sum.kept);
    }
    // Each window's read faces take their counts and where their lists
    // start, and each run where its values lie in "nodes".
    {
        const cff::LibraryReleased released;
        cff::ParallelParts(pieces, [&](size_t p) {
            const uint64_t from = countPieces[p].from, n = countPieces[p].n;
            const uint64_t pieceLo = lo + from, pieceHi = pieceLo + n - 1;
            // A window without read faces places none.
            const size_t r0 = firstRun(pieceLo);
            if (r0 >= runs.size() || within[r0].first > pieceHi) return;
            Buffer<int16_t> piece(n);
            counts.Take(from, n, piece.data());
            uint64_t walked = 0, offset = valuesAt[p], pooled = pooledAt[p];
            for (size_t r = firstRun(pieceLo); r < runs.size() && within[r].first <= pieceHi; ++r) {
                Run& run = runs[r];
                const auto [runLo, runHi] = within[r];
                const uint64_t a = std::max(runLo, pieceLo) - pieceLo, b = std::min(runHi, pieceHi) - pieceLo;
                for (; walked < a; ++walked) offset += static_cast<uint64_t>(piece[walked]);
                if (a + pieceLo == runLo) run.first = offset;
                // A run of read faces is a run of records.
                Face* record = &faces[chosen.Record(pieceLo + walked - 1)];
                for (; walked <= b; ++walked) {
                    Face& face = *record++;
                    face.nodeCount = static_cast<uint64_t>(piece[walked]);
                    face.nodeStart = pooled;
                    offset += static_cast<uint64_t>(piece[walked]);
                    pooled += static_cast<uint64_t>(piece[walked]);
                }
                if (runHi <= pieceHi) run.end = offset;
            }
        });
    }
    cff::CheckStatus(countSet.close(), op, sites.nnodes.close);

    // The read faces' values go to the end of the pool, where they become
    // 0-based node indices: dense runs are read in windows (each thread its
    // own) from which their values are copied, a run alone straight into
    // the pool.
    // Span w: the values from .. to - 1 of runs g .. h - 1; a long run alone
    // is cut into spans of kPiece values, for every thread to take some.
    struct Span {
        size_t g, h;
        uint64_t from, to;
    };
    std::vector<Span> windows;
    for (const auto& [g, h] : Windows(runs, [](const Run& r) { return r.first; }, [](const Run& r) { return r.end; })) {
        if (h > g + 1) {
            windows.push_back({g, h, runs[g].first, runs[h - 1].end});
            continue;
        }
        for (uint64_t from = runs[g].first; from < runs[g].end; from += kPiece)
            windows.push_back({g, h, from, std::min(runs[g].end, from + kPiece)});
    }
    std::vector<uint64_t> starts(windows.size() + 1, faceNodePool.size());
    for (size_t w = 0; w < windows.size(); ++w) {
        const Span& span = windows[w];
        starts[w + 1] = starts[w];
        if (span.h == span.g + 1) starts[w + 1] += span.to - span.from;
        else
            for (size_t r = span.g; r < span.h; ++r) starts[w + 1] += runs[r].end - runs[r].first;
    }
    faceNodePool.resize(starts.back());
    ids.Share();
    uint32_t* values = reinterpret_cast<uint32_t*>(faceNodePool.data());
    std::optional<cff::LibraryReleased> released(std::in_place);
    cff::ParallelParts(windows.size(), [&](size_t w) {
        const size_t g = windows[w].g, h = windows[w].h;
        if (h == g + 1) {
            ids.Take(windows[w].from, windows[w].to - windows[w].from, values + starts[w]);
        } else {
            const uint64_t from = runs[g].first;
            Buffer<uint32_t> window(runs[h - 1].end - from);
            ids.Take(from, window.size(), window.data());
            uint64_t at = starts[w];
            for (size_t r = g; r < h; ++r) {
                std::copy(window.data() + (runs[r].first - from), window.data() + (runs[r].end - from), values + at);
                at += runs[r].end - runs[r].first;
            }
        }
        for (uint64_t m = starts[w]; m < starts[w + 1]; ++m) {
            const uint32_t node = values[m];
            if (static_cast<uint64_t>(node) - 1 >= nodeTotal) {
                // Name the face whose nodes hold the bad id.
                for (size_t r = g; r < h; ++r)
                    for (uint64_t j = within[r].first; j <= within[r].second; ++j)
                        if (const Face& face = faces[chosen.Record(j - 1)]; face.nodeStart + face.nodeCount > m)
                            throw BadNode(where, j, node, nodeTotal);
            }
            values[m] = node - 1;
            if (!chosen.nodesUsed.empty()) SetBit(chosen.nodesUsed.data(), node - 1);
        }
    });
    released.reset();
    cff::CheckStatus(nodesSet.close(), op, sites.nodes.close);
}
