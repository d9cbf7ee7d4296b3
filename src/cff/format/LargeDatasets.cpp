// The datasets of a mesh worth fetching ahead, named as the reading steps
// name them.
#include "cff/format/LargeDatasets.h"
#include "cff/hdf5/StoragePolicy.h"

#include <algorithm>
#include <exception>

#include "cff/format/Layout.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"

namespace cff {

namespace {

// No more zones or sections than this are fetched ahead.
constexpr uint64_t kMostListed = 1 << 16;

// The value of a one-value attribute of the group at `path`, 0 when it cannot be read.
uint64_t Count(hid_t file, const std::string& path, const char* name)
{
    try {
        H5Id group = OpenGroup(file, path, "");
        return std::min(ReadAttribute<uint64_t>(group, name, "", "", {0, 0}), kMostListed);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception&) {
        return 0;
    }
}

// The sections of a sectioned group, up to the first that is missing.
std::vector<std::string> Sections(hid_t file, const char* group)
{
    std::vector<std::string> sections;
    for (uint64_t k = 1, n = Count(file, group, layout::kNSections); k <= n; ++k) {
        const std::string section = layout::Section(group, k);
        if (!ObjectExists(file, section.c_str())) break;
        sections.push_back(section);
    }
    return sections;
}

// The coordinate datasets of the node zones.
std::vector<std::string> Coordinates(hid_t file, const std::string& fileKind)
{
    const uint64_t zones = Count(file, layout::kNodeZones, layout::kNZones);
    Buffer<int32_t> ids;
    if (IsCaseKind(fileKind)) {
        try {
            H5Id table = OpenGroup(file, layout::kNodeZones, "");
            ids = ReadDataset<int32_t>(table, layout::kId, zones, "", "", {0, 0});
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception&) {
            return {};
        }
    }
    std::vector<std::string> paths;
    for (uint64_t z = 0; z < zones; ++z) {
        const auto name = layout::CoordinatesName(fileKind, z, ids.empty() ? 0 : ids[z]);
        if (!name) break;
        paths.push_back(layout::Member(layout::kNodeCoords, *name));
    }
    return paths;
}

// The faces' datasets, appended to `runs`: the "nnodes" and "nodes" of each
// node section, then the sections of "c0" and of "c1".
void AddFaceRuns(hid_t file, PrefetchRuns& runs)
{
    std::vector<std::string> nodes;
    for (const std::string& section : Sections(file, layout::kFaceNodes)) {
        nodes.push_back(layout::Member(section, layout::kNNodes));
        nodes.push_back(layout::Member(section, layout::kNodes));
    }
    runs.push_back(std::move(nodes));
    runs.push_back(Sections(file, layout::kFaceC0));
    runs.push_back(Sections(file, layout::kFaceC1));
}

}  // namespace

PrefetchRuns LargeDatasets(hid_t file, const std::string& fileKind)
{
    PrefetchRuns runs;
    try {
        runs.push_back(Coordinates(file, fileKind));
        AddFaceRuns(file, runs);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception&) {
        // Fetching ahead is only a head start: what is listed so far is fetched.
    }
    return runs;
}

bool FaceDatasetsUnfiltered(hid_t file)
{
    PrefetchRuns runs;
    try {
        AddFaceRuns(file, runs);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& run : runs)
        for (const std::string& path : run) {
            if (!ObjectExists(file, path.c_str())) return false;
            H5Id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
            if (!dataset.valid() || !StoragePolicy(dataset).Unfiltered()) return false;
        }
    return true;
}

}  // namespace cff
