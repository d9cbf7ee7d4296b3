// Refinement trees: "/meshes/1/cells/tree/1" and "/meshes/1/faces/tree/1"
// list the parents by id range, the number of kids of each ("nkids") and the
// kids one parent after the other ("kids").
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"

#include <stdexcept>

using cff::H5Id;
namespace layout = cff::layout;

namespace {

// Reads the refinement trees of cells and faces, flags parents and children, and records their
// links in opposite directions: cells keep the list of kids under each parent, faces keep the
// parent of each kid. ReadTree loads one tree into memory, with the names and messages of the kind
// wanted. GetCellTree and GetFaceTree then walk the parents by ascending id while TakeKids hands
// out the next stretch of the flat kid list through a cursor they share. The cell and face records
// must be sized beforehand, since their counts bound the ids.
struct TreeNames {
    const char* exists;     // the tree group
    const char* group;      // the tree that is read
    const char* groupFail;
    const char* attributeFail;
    const char* datasetFail;
    const char* rankFail;
    const char* kind;       // "cell" or "face"
    const cff::sites::Tree& sites;
};

// The values go by position, and seven of the eight fields are plain strings, so two swapped
// entries would still compile.
const TreeNames kCellTree{layout::kCellTreeGroup,
                          layout::kCellTree,
                          "Unable to open HDF group (GetCellTree).",
                          "Unable to open HDF attribute (GetCellTree).",
                          "Unable to open HDF dataset (GetCellTree).",
                          "Unable to open HDF group (GetCellTree ndims < 1).",
                          "cell",
                          cff::sites::kCellTree};
const TreeNames kFaceTree{layout::kFaceTreeGroup,
                          layout::kFaceTree,
                          "Unable to open HDF group (GetFaceTree).",
                          "Unable to open HDF attribute (GetFaceTree).",
                          "Unable to open HDF dataset (GetFaceTree).",
                          "Unable to open HDF group (GetFaceTree ndims < 1).",
                          "face",
                          cff::sites::kFaceTree};

// One tree as read from the file, checked against the record count.
struct Tree {
    H5Id group;
    std::string where;
    // Inclusive and counted from 1; a minId above maxId means no parents to walk.
    uint64_t minId = 0, maxId = 0;
    // The count of parent j is at j - minId.
    Buffer<int16_t> counts;
    Buffer<uint32_t> kids;
};

// Reads the tree, or returns false when the file has none.
bool ReadTree(hid_t file, const TreeNames& t, uint64_t recordCount, Tree& tree)
{
    // Only the outer group decides whether there is a tree. If it exists without its first tree,
    // the open below has to deal with that.
    if (!cff::ObjectExists(file, t.exists)) return false;
    const char* op = t.sites.operation;
    tree.group = cff::OpenGroup(file, t.group, t.groupFail);
    tree.where = t.group;
    tree.minId = cff::ReadAttribute<uint64_t>(tree.group, layout::kMinId, t.attributeFail, op, t.sites.minId);
    tree.maxId = cff::ReadAttribute<uint64_t>(tree.group, layout::kMaxId, t.attributeFail, op, t.sites.maxId);
    if (tree.minId <= tree.maxId)
        cff::RequireIdRange("Tree " + tree.where, t.kind, tree.minId, tree.maxId, recordCount);
    tree.counts = cff::ReadDataset<int16_t>(tree.group, layout::kNKids, cff::RangeLength(tree.minId, tree.maxId),
                                            t.datasetFail, op, t.sites.nkids);

    H5Id kids = cff::OpenDataset(tree.group, layout::kKids, t.datasetFail);
    // The length comes from the dataset itself, not from the sum of the counts; TakeKids compares
    // the two as it goes.
    const uint64_t kidCount = cff::FirstExtent(kids, t.rankFail, op, t.sites.kidsExtent);
    tree.kids = cff::ReadValues<uint32_t>(kids, kidCount, op, t.sites.kids.read);
    cff::CheckStatus(kids.close(), op, t.sites.kids.close);
    return true;
}

// The next `n` kids of the tree, checked against the record count.
const uint32_t* TakeKids(const Tree& tree, const char* kind, uint64_t parent, uint64_t n,
                         uint64_t& cursor, uint64_t recordCount)
{
    // With counts 4 and 4 but 7 kids, the first parent moves the cursor to 4 and the second stops
    // here, as 8 exceeds 7.
    if (cursor + n > tree.kids.size())
        throw std::runtime_error("Dataset " + layout::Member(tree.where, layout::kKids) + " holds " +
                                 std::to_string(tree.kids.size()) +
                                 " values, fewer than its nkids add up to.");
    const uint32_t* kids = tree.kids.data() + cursor;
    for (uint64_t i = 0; i < n; ++i) {
        // Callers index their records with kid - 1 unchecked, so both bounds are needed; a kid of
        // 0 would wrap.
        if (kids[i] < 1 || kids[i] > recordCount)
            throw std::runtime_error("Dataset " + layout::Member(tree.where, layout::kKids) + " gives " + kind + " " +
                                     std::to_string(parent) + " the kid " +
                                     std::to_string(kids[i]) + ", outside 1 to " +
                                     std::to_string(recordCount) + ".");
    }
    cursor += n;
    // Points into the tree's own buffer, so it is usable only while the tree lives and its kids
    // are not resized.
    return kids;
}

}  // namespace

void nuxFLUENTCFFReader::GetCellTree()
{
    Tree tree;
    if (!ReadTree(fileHandles->caseFile, kCellTree, cells.size(), tree)) return;
    uint64_t cursor = 0;
    if (childCellIds.Size() != cells.size()) childCellIds.Reset(cells.size());
    for (uint64_t j = tree.minId; j <= tree.maxId && tree.minId <= tree.maxId; ++j) {
        cff::PollInterrupt(j);
        Cell& parent = cells[j - 1];
        parent.isParent = 1;
        const int16_t k = tree.counts[j - tree.minId];
        // Must come before the cast to unsigned, which would turn -1 into an enormous count. A
        // count of 0 passes and takes no kids.
        if (k < 0)
            throw std::runtime_error("Dataset " + layout::Member(tree.where, layout::kNKids) + " gives cell " +
                                     std::to_string(j) + " a negative number of kids " +
                                     std::to_string(k) + ".");
        const uint32_t* kids = TakeKids(tree, "cell", j, static_cast<uint64_t>(k), cursor, cells.size());
        int32_t* children = childCellIds.Append(j - 1, static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) {
            cells[kids[i] - 1].isChild = 1;
            // Stored as an index from 0, so kid id 8 becomes 7, whereas the face tree stores ids
            // from 1.
            children[i] = static_cast<int32_t>(kids[i] - 1);
        }
    }
    cff::CheckStatus(tree.group.close(), kCellTree.sites.operation, kCellTree.sites.treeClose);
}

void nuxFLUENTCFFReader::GetFaceTree()
{
    Tree tree;
    if (!ReadTree(fileHandles->caseFile, kFaceTree, faces.size(), tree)) return;
    uint64_t cursor = 0;
    // Starts from an empty set of records so that no links of an earlier read survive.
    faceParentIds = Records<uint32_t>();
    faceParentIds.resize(faces.size());
    // With minId 11, counts 2, 0, 1 and kids 40, 41, 42, faces 40 and 41 get parent 11 and face 42
    // gets parent 13.
    for (uint64_t j = tree.minId; j <= tree.maxId && tree.minId <= tree.maxId; ++j) {
        cff::PollInterrupt(j);
        faces[j - 1].isParent = 1;
        // A parent without a positive count has no kids in the list.
        const int16_t k = tree.counts[j - tree.minId];
        // Skips without moving the cursor, so the next parent's kids still line up. Negative
        // counts are passed over here, while the cell tree rejects them.
        if (k <= 0) continue;
        const uint32_t* kids = TakeKids(tree, "face", j, static_cast<uint64_t>(k), cursor, faces.size());
        for (int i = 0; i < k; ++i) {
            faces[kids[i] - 1].isChild = 1;
            // A face listed under two parents keeps the later one, which has the higher id.
            faceParentIds[kids[i] - 1] = static_cast<uint32_t>(j);
        }
    }
    cff::CheckStatus(tree.group.close(), kFaceTree.sites.operation, kFaceTree.sites.treeClose);
}
