// Faces: their zones from "/meshes/1/faces/zoneTopology", their node lists
// from the sections of "/meshes/1/faces/nodes", and the cells on either side
// from the sections of "/meshes/1/faces/c0" and "/meshes/1/faces/c1".
#include "H5Id.h"
#include "Interrupt.h"
#include "nuxFLUENTCFFReader.h"

#include <algorithm>
#include <stdexcept>

using cff::H5Id;

namespace {

const char* const op = "GetFaces";

// One pass over the sections of an adjacent-cell group: which group it reads,
// how its failures are named and where its calls sit.
struct SidePass {
    const char* group;          // "/meshes/1/faces/c0" or ".../c1"
    const char* groupFail;      // names the group
    // For the group's own "nSections".
    const char* attributeFail;
    const char* sectionFail;    // names the field the pass fills
    // For "minId" and "maxId" of each section.
    const char* sectionAttributeFail;
    // Handed in pairs to the helpers that read and close: the section count, the two ids, the
    // data, and last the group's close. The tables below fill the struct by position, so a field
    // moved here must move in all four of them.
    int nSectionsRead, nSectionsClose, minRead, minClose, maxRead, maxClose, dataRead, dataClose,
        groupClose;
};

const SidePass kC0GroupAsC0{"/meshes/1/faces/c0",
                            "Unable to open HDF group (GetFaces c0).",
                            "Unable to open HDF attribute (GetFaces c0).",
                            "Unable to open HDF dataset (GetFaces c0 iSection).",
                            "Unable to open HDF attribute (GetFaces c0 iSection).",
                            949, 950, 965, 966, 972, 973, 976, 977, 989};
const SidePass kC1GroupAsC1{"/meshes/1/faces/c1",
                            "Unable to open HDF group (GetFaces c1).",
                            "Unable to open HDF attribute (GetFaces c1).",
                            "Unable to open HDF dataset (GetFaces c1 iSection).",
                            "Unable to open HDF attribute (GetFaces c1 iSection).",
                            1001, 1002, 1021, 1022, 1028, 1029, 1032, 1033, 1046};
// Two-dimensional mesh files store the sides the other way round.
const SidePass kC1GroupAsC0{"/meshes/1/faces/c1",
                            "Unable to open HDF group (GetFaces c1).",
                            "Unable to open HDF attribute (GetFaces c1).",
                            "Unable to open HDF dataset (GetFaces c0 iSection).",
                            "Unable to open HDF attribute (GetFaces c0 iSection).",
                            1060, 1061, 1076, 1077, 1083, 1084, 1087, 1088, 1100};
// The group messages name c0, which is read, while the section messages name c1, the side that is
// filled.
const SidePass kC0GroupAsC1{"/meshes/1/faces/c0",
                            "Unable to open HDF group (GetFaces c0).",
                            "Unable to open HDF attribute (GetFaces c0).",
                            "Unable to open HDF dataset (GetFaces c1 iSection).",
                            "Unable to open HDF attribute (GetFaces c1 iSection).",
                            1112, 1113, 1132, 1133, 1139, 1140, 1143, 1144, 1157};

}  // namespace

// Needs `faces`, `cells` and `points` at their final sizes, and `fileKind` and `gridDimension`
// set. The node lists and the cells' face lists are built here in two pools, with each face or
// cell holding a start and a count into its pool.
void nuxFLUENTCFFReader::GetFaces()
{
    const hid_t file = fileHandles->caseFile;

    // Face zones.
    {
        H5Id table = cff::OpenGroup(file, "/meshes/1/faces/zoneTopology",
                                    "Unable to open HDF group (GetFaces).");
        const uint64_t nZones = cff::ReadAttribute<uint64_t>(
            table, "nZones", "Unable to open HDF attribute (GetFaces).", op, 734, 735);
        const char* fail = "Unable to open HDF dataset (GetFaces).";
        const auto minIds = cff::ReadDataset<uint64_t>(table, "minId", nZones, fail, op, 743, 744);
        const auto maxIds = cff::ReadDataset<uint64_t>(table, "maxId", nZones, fail, op, 752, 753);
        const auto zoneIds = cff::ReadDataset<int32_t>(table, "id", nZones, fail, op, 761, 762);
        // This and the next datasets are read, but their values are not used.
        cff::ReadDataset<uint64_t>(table, "dimension", nZones, fail, op, 770, 771);
        cff::ReadDataset<int32_t>(table, "zoneType", nZones, fail, op, 779, 780);
        cff::ReadDataset<int32_t>(table, "faceType", nZones, fail, op, 788, 789);
        cff::ReadDataset<int32_t>(table, "childZoneId", nZones, fail, op, 797, 798);
        cff::ReadDataset<int32_t>(table, "shadowZoneId", nZones, fail, op, 806, 807);
        // Only files of kind "cas" are asked for this dataset, so other files may lack it.
        if (fileKind == "cas") cff::ReadDataset<int32_t>(table, "flags", nZones, fail, op, 817, 818);

        cff::Coverage coverage("The zones of /meshes/1/faces/zoneTopology", "face", faces.size());
        for (uint64_t i = 0; i < nZones; ++i) {
            const uint64_t lo = minIds[i], hi = maxIds[i];
            // The ids of an empty zone stand for no face and are not checked.
            if (lo > hi) continue;
            cff::RequireIdRange("Face zone " + std::to_string(zoneIds[i]) +
                                    " of /meshes/1/faces/zoneTopology",
                                "face", lo, hi, faces.size());
            coverage.Add(cff::RangeLength(lo, hi));
            for (uint64_t j = lo; j <= hi; ++j) {
                cff::PollInterrupt(j);
                Face& face = faces[j - 1];
                face.zoneId = zoneIds[i];
                // All tree and interface marks are cleared here, so steps that set them have to
                // run after GetFaces.
                face.isParent = face.isChild = 0;
                face.isInterfaceParent = face.isInterfaceChild = 0;
            }
        }
        cff::CheckStatus(table.close(), op, 844);
    }

    // Face node lists, section by section.
    {
        H5Id group = cff::OpenGroup(file, "/meshes/1/faces/nodes",
                                    "Unable to open HDF group (GetFaces nodes).");
        const uint64_t nSections = cff::ReadAttribute<uint64_t>(
            group, "nSections", "Unable to open HDF attribute (GetFaces nodes).", op, 858, 859);
        // The sections are opened from the file by full path, so the group is not needed any
        // longer.
        cff::CheckStatus(group.close(), op, 860);

        // Three coordinates per node. With `points` still empty, every node id would be refused
        // below.
        const uint64_t nodeTotal = points.size() / 3;
        faceNodePool.clear();
        // Four nodes per face is only a first guess that saves reallocations. Faces refer to the
        // pool by index, not by pointer, so it may still grow and move.
        faceNodePool.reserve(4 * faces.size());
        cff::Coverage coverage("The sections of /meshes/1/faces/nodes", "face", faces.size());
        cff::DistinctObjects distinct("/meshes/1/faces/nodes");
        for (uint64_t k = 1; k <= nSections; ++k) {
            H5Id section = cff::OpenGroup(file, "/meshes/1/faces/nodes/" + std::to_string(k),
                                          "Unable to open HDF group (GetFaces nodes isection).");
            const char* attributeFail = "Unable to open HDF attribute (GetFaces nodes isection).";
            const uint64_t lo = cff::ReadAttribute<uint64_t>(section, "minId", attributeFail, op, 877, 878);
            const uint64_t hi = cff::ReadAttribute<uint64_t>(section, "maxId", attributeFail, op, 884, 885);
            const std::string where = cff::ObjectPath(section);
            if (lo <= hi) cff::RequireIdRange("Node section " + where, "face", lo, hi, faces.size());
            coverage.Add(cff::RangeLength(lo, hi));

            const char* datasetFail = "Unable to open HDF dataset (GetFaces nodes isection).";
            const auto counts = cff::ReadDataset<int16_t>(section, "nnodes", cff::RangeLength(lo, hi),
                                                          datasetFail, op, 893, 894);

            H5Id nodesSet = cff::OpenDataset(section, "nodes", datasetFail);
            distinct.Require(section, ".");
            distinct.Require(section, "nodes");
            // The number of values comes from the dataset itself; the loop below compares it with
            // what the node counts need.
            const uint64_t total =
                cff::FirstExtent(nodesSet, "Unable to open HDF group (GetFaces ndims < 1).", op, 908);
            // The section's node ids go straight to the end of the pool, where
            // they become 0-based node indices in place.
            const uint64_t base = faceNodePool.size();
            cff::RequireValues(nodesSet, total);
            // Resizing can move the pool, so pointers into it are taken only afterwards and not
            // kept for the next section.
            faceNodePool.resize(base + total);
            cff::ReadChecked(nodesSet, reinterpret_cast<uint32_t*>(faceNodePool.data() + base), total, op, 912);
            cff::CheckStatus(nodesSet.close(), op, 913);

            // Counts the section's values handed to faces so far. Node counts 4, 3 and 4 give
            // starts at base, base + 4 and base + 7, and leave `at` at 11.
            uint64_t at = 0;
            for (uint64_t j = lo; j <= hi && lo <= hi; ++j) {
                cff::PollInterrupt(j);
                const int32_t n = counts[j - lo];
                // A negative count would turn into a huge number in the unsigned sums below, so it
                // is refused first.
                if (n < 0)
                    throw std::runtime_error("Dataset " + where + "/nnodes gives face " +
                                             std::to_string(j) + " a negative node count " +
                                             std::to_string(n) + ".");
                // Checked before the face is filled, so no face ever refers to values past the end
                // of its section.
                if (at + static_cast<uint64_t>(n) > total)
                    throw std::runtime_error("Dataset " + where + "/nodes holds " +
                                             std::to_string(total) +
                                             " values, fewer than the node counts of its faces need.");
                Face& face = faces[j - 1];
                face.nodeCount = n;
                face.nodeStart = base + at;
                at += static_cast<uint64_t>(n);
            }
            // The values the faces use become 0-based node indices.
            uint32_t* ids = reinterpret_cast<uint32_t*>(faceNodePool.data() + base);
            // Only values that belong to a face are checked and converted; any left over behind
            // them are cut off below.
            for (uint64_t m = 0; m < at; ++m) {
                cff::PollInterrupt(m);
                const uint32_t node = ids[m];
                // The id is widened first, so 0 wraps to the largest 64-bit number and one
                // comparison catches both ends. With 8 nodes, id 8 gives 7 and passes, while 9
                // gives 8 and fails.
                if (static_cast<uint64_t>(node) - 1 >= nodeTotal) {
                    // Name the face whose nodes hold the bad id.
                    uint64_t face = lo, seen = 0;
                    // Adds up node counts until they pass position m. For lo = 11, counts 4 and 3
                    // and m = 5, face 11 ends at 4 and the loop stops at face 12. It cannot run
                    // past the counts, since m is below their sum.
                    while (seen + static_cast<uint64_t>(counts[face - lo]) <= m)
                        seen += static_cast<uint64_t>(counts[face++ - lo]);
                    throw std::runtime_error("Dataset " + where + "/nodes gives face " +
                                             std::to_string(face) + " node id " + std::to_string(node) +
                                             ", outside 1 to " + std::to_string(nodeTotal) + ".");
                }
                ids[m] = node - 1;
            }
            // Drops the unused rest, so that the next section starts right behind the last value
            // in use.
            faceNodePool.resize(base + at);
            cff::CheckStatus(section.close(), op, 931);
        }
    }

    // Adjacent cells. Two-dimensional mesh files store the sides exchanged.
    faceIds.Reset(cells.size());
    // Pass 0 always fills c0 and pass 1 always c1; the table chosen here decides which group each
    // is read from.
    const SidePass* passes[2] = {nullptr, nullptr};
    if (fileKind == "cas" || gridDimension == 3) {
        passes[0] = &kC0GroupAsC0;
        passes[1] = &kC1GroupAsC1;
    } else if (fileKind == "msh") {
        passes[0] = &kC1GroupAsC0;
        passes[1] = &kC0GroupAsC1;
    } else {
        // For any other file the faces keep c0 and c1 as they were, and no cell gets a face list.
        return;
    }

    // Every cell lists the faces that name it, those of the first side
    // first; within a side in section order and, within a section, by face
    // id. The sections are kept until both sides are read, so that each
    // cell's list can be sized before it is filled.
    struct SideSection {
        // 1-based and inclusive, as in the file. The cell ids below also stay as stored, with 0
        // for no cell.
        uint64_t lo, hi;
        Buffer<uint32_t> cells;
    };
    std::vector<SideSection> sections;
    // Cells are taken in runs of neighbouring ids: the sides are counted per
    // run while they are read, sorted into their runs once both sides are
    // read (keeping their order), and each run then fills its cells' lists,
    // so that no step writes all over the lists at random.
    constexpr unsigned kRunBits = 9;  // cells per run: 512
    constexpr size_t kRun = size_t{1} << kRunBits;
    // Rounded up, so that a last, shorter run counts too: 1000 cells make 2 runs, of 512 and 488
    // cells.
    const size_t runs = (cells.size() + kRun - 1) / kRun;
    // The count of run r is kept in entry r + 1. The running sum taken later then turns the counts
    // into start positions in place, with entry 0 staying 0.
    Buffer<uint64_t> runStart(runs + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        const SidePass& p = *passes[pass];
        // Stays open during the pass, because the sections are opened relative to it.
        H5Id group = cff::OpenGroup(file, p.group, p.groupFail);
        const uint64_t nSections = cff::ReadAttribute<uint64_t>(
            group, "nSections", p.attributeFail, op, p.nSectionsRead, p.nSectionsClose);
        // A face no section covers has no cell on that side.
        for (Face& face : faces) (pass == 0 ? face.c0 : face.c1) = -1;
        cff::Coverage coverage(std::string("The sections of ") + p.group, "face", faces.size());
        cff::DistinctObjects distinct(p.group);

        for (uint64_t k = 1; k <= nSections; ++k) {
            H5Id section = cff::OpenDataset(group, std::to_string(k), p.sectionFail);
            distinct.Require(section, ".");
            const uint64_t lo = cff::ReadAttribute<uint64_t>(section, "minId", p.sectionAttributeFail,
                                                             op, p.minRead, p.minClose);
            const uint64_t hi = cff::ReadAttribute<uint64_t>(section, "maxId", p.sectionAttributeFail,
                                                             op, p.maxRead, p.maxClose);
            const std::string where = cff::ObjectPath(section);
            if (lo <= hi) cff::RequireIdRange("Dataset " + where, "face", lo, hi, faces.size());
            coverage.Add(cff::RangeLength(lo, hi));
            // One cell id per face, so entry j - lo belongs to face j.
            auto sides = cff::ReadValues<uint32_t>(section, cff::RangeLength(lo, hi), op, p.dataRead);
            cff::CheckStatus(section.close(), op, p.dataClose);

            const uint32_t cellTotal = static_cast<uint32_t>(cells.size());
            for (uint64_t j = lo; j <= hi && lo <= hi; ++j) {
                cff::PollInterrupt(j);
                const uint32_t id = sides[j - lo];
                // Id 0 is allowed and means no cell; ids count from 1, so the number of cells is
                // itself a valid id.
                if (id > cellTotal)
                    throw std::runtime_error("Dataset " + where + " gives face " + std::to_string(j) +
                                             " cell id " + std::to_string(id) + ", outside 1 to " +
                                             std::to_string(cells.size()) + ".");
                // Turns id 0 into -1, the same value that faces outside every section got above.
                const int32_t v = static_cast<int32_t>(id) - 1;
                Face& face = faces[j - 1];
                (pass == 0 ? face.c0 : face.c1) = v;
                // Cell id 1000 has index 999 and lies in run 1 (999 >> 9), so entry 2 goes up.
                // Sides without a cell are not counted, and the sorting step must leave out
                // exactly the same ones.
                if (v >= 0) ++runStart[(static_cast<uint32_t>(v) >> kRunBits) + 1];
            }
            // The ids move into the list, which leaves `sides` unusable. Sections of pass 0 come
            // before those of pass 1, and the order of the face lists rests on this.
            sections.push_back({lo, hi, std::move(sides)});
        }
        cff::CheckStatus(group.close(), op, p.groupClose);
    }

    // With 3 sides in run 0 and 5 in run 1, the entries {0, 3, 5} become {0, 3, 8}: run 1 owns
    // positions 3 to 7.
    for (size_t r = 0; r < runs; ++r) runStart[r + 1] += runStart[r];
    // The number of all sides that have a cell, and so the length of both `sorted` and the final
    // pool.
    const uint64_t total = runStart[runs];
    struct Listing {
        // Both numbers are 0-based indices, not file ids.
        uint32_t cell;
        int32_t face;
    };
    Buffer<Listing> sorted(total);
    {
        // A working copy: its entries advance as sides are placed, while runStart must keep the
        // true starts for the last step.
        Buffer<uint64_t> next(runStart.begin(), runStart.end());
        for (SideSection& section : sections) {
            const uint32_t* ids = section.cells.data();
            for (uint64_t j = section.lo; j <= section.hi && section.lo <= section.hi; ++j) {
                cff::PollInterrupt(j);
                const uint32_t id = ids[j - section.lo];
                // Sides are appended to their run in the order they are met, which keeps the first
                // side ahead of the second and the file's order within each.
                if (id != 0) sorted[next[(id - 1) >> kRunBits]++] = {id - 1, static_cast<int32_t>(j - 1)};
            }
            // Swapping with an empty buffer gives the section's memory back at once, as its ids
            // are now held in `sorted`.
            Buffer<uint32_t>().swap(section.cells);
        }
    }
    // Within a run: count each cell's faces, place its list, fill it.
    faceIds.pool.resize(total);
    // Taken after the resize, which may move the data.
    int32_t* pool = faceIds.pool.data();
    // The next free position of each cell in the current run. One array of 512 entries serves all
    // runs, because every run sets the entries it uses.
    uint64_t place[kRun];
    for (size_t r = 0; r < runs; ++r) {
        // The last run ends at the number of cells: with 1000 cells, run 1 goes from 512 up to but
        // not including 1000.
        const size_t first = r * kRun, last = std::min(first + kRun, cells.size());
        cff::PollInterrupt(first);
        const Listing* begin = sorted.data() + runStart[r];
        const Listing* end = sorted.data() + runStart[r + 1];
        // Counts up from what is there, so the counts must be zero when this loop starts.
        for (const Listing* l = begin; l < end; ++l) ++faceIds.count[l->cell];
        // A run has as many pool entries as listings, so its part of the pool starts at the same
        // position as its part of `sorted`.
        uint64_t at = runStart[r];
        for (size_t c = first; c < last; ++c) {
            // With `at` at 3 and counts 2, 0 and 3, the starts are 3, 5 and 5. A cell without
            // faces still gets a start, but its count of 0 makes the list empty.
            faceIds.start[c] = at;
            place[c - first] = at;
            at += static_cast<uint64_t>(faceIds.count[c]);
        }
        // Goes through the listings in order again, so each cell's list keeps it. `place` advances
        // instead of faceIds.start, which has to stay at the beginning of the list.
        for (const Listing* l = begin; l < end; ++l) pool[place[l->cell - first]++] = l->face;
    }
}
