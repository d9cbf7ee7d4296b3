// The fields of a data file. Every phase of the solution has a group
// "/results/1/phase-<n>" with a group "cells" and a group "faces"; these hold
// one group per field. A field group carries "nSections"; its datasets "1"
// to "nSections" carry "minId" and "maxId" (1-based ids, inclusive) and hold
// one row of values per id: shape (rows) for a scalar, (rows, k) for a
// vector of k components.
#include "cff/solution/DataFields.h"

#include "cff/format/Layout.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Rows.h"
#include "cff/runtime/Interrupt.h"
#include "cff/solution/Phase.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using cff::H5Id;
namespace layout = cff::layout;

namespace {

// More components than this make no field of a solution; the reader would
// size an array of that many values per cell from one extent.
constexpr uint64_t kMaxComponents = 64;

using cff::IsGroup;

// The phase groups of "/results/1" in the order of their numbers.
std::vector<std::pair<uint64_t, std::string>> Phases(hid_t file)
{
    H5Id results = cff::OpenGroup(file, layout::kResult,
                                  (std::string("The group ") + layout::kResult + " cannot be opened.").c_str());
    const std::string prefix = layout::kPhaseGroupPrefix;
    std::vector<std::pair<uint64_t, std::string>> phases;
    for (const std::string& name : cff::GroupMembers(results)) {
        const std::string digits = name.substr(std::min<size_t>(name.size(), prefix.size()));
        if (name.compare(0, prefix.size(), prefix) != 0 || digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            !IsGroup(results, name))
            continue;
        phases.emplace_back(std::stoull(digits), name);
    }
    std::sort(phases.begin(), phases.end());
    return phases;
}

// The number of rows of a section and the values of each row; throws for a
// shape that is no field section.
uint64_t SectionShape(hid_t dataset, const std::string& what, uint64_t& rows)
{
    const int rank = cff::DatasetRank(dataset);
    if (rank < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    if (rank != 1 && rank != 2)
        throw std::runtime_error(what + " has rank " + std::to_string(rank) +
                                 ", where a field section has rank 1 (a scalar) or 2 (a vector).");
    hsize_t dims[2] = {0, 1};
    if (!cff::DatasetExtent(dataset, dims, 2)) throw std::runtime_error(what + ": its extent cannot be read.");
    if (dims[1] < 1 || dims[1] > kMaxComponents)
        throw std::runtime_error(what + " gives each id " + std::to_string(dims[1]) +
                                 " values, where a field has 1 to " + std::to_string(kMaxComponents) + ".");
    rows = dims[0];
    return dims[1];
}

// The one value of the count or id attribute `name` of `object` (`what`
// names the object in messages), read at the width the file stores it: a
// value that is no whole number from 0 up is refused as stored.
uint64_t ReadId(hid_t object, const char* name, const std::string& what)
{
    const std::string fail = what + " has no attribute " + name + ".";
    if (!cff::HasAttribute(object, name)) throw std::runtime_error(fail);
    H5Id attribute = cff::OpenAttribute(object, name, fail.c_str());
    cff::RequireOneValue(attribute, name, object);
    uint64_t value = 0;
    if (cff::ReadAttributeValue(attribute, name, object, H5T_NATIVE_UINT64, sizeof value, &value) < 0)
        throw std::runtime_error("Attribute " + std::string(name) + " of " + what +
                                 " cannot be read as an unsigned integer.");
    return value;
}

uint64_t SectionCount(hid_t group, const std::string& path)
{
    return ReadId(group, layout::kNSections, "The field group " + path);
}

H5Id OpenSection(hid_t group, const std::string& path, uint64_t k, uint64_t sections)
{
    const std::string name = std::to_string(k);
    if (!cff::ObjectExists(group, name.c_str()))
        throw std::runtime_error("The field group " + path + " claims " + std::to_string(sections) +
                                 " sections but has no section " + name + ".");
    const std::string fail = "The field group " + path + ": its section " + name + " cannot be opened.";
    return cff::OpenDataset(group, name, fail.c_str());
}

void RequireFloat(hid_t dataset, const std::string& what)
{
    if (cff::HoldsFloats(dataset)) return;
    throw std::runtime_error(what + " does not hold floating-point values.");
}


// Sets every value of the records that no range in `covered` reaches to NaN.
void FillUncovered(const std::vector<std::pair<uint64_t, uint64_t>>& covered, uint64_t count,
                   uint64_t components, double* values)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t next = 1;  // the first id not known to be covered
    auto fill = [&](uint64_t lo, uint64_t hi) {  // ids lo .. hi - 1
        std::fill(values + (lo - 1) * components, values + (hi - 1) * components, nan);
    };
    for (const auto& [lo, hi] : covered) {
        if (lo > next) fill(next, lo);
        next = std::max(next, hi + 1);
    }
    if (next <= count) fill(next, count + 1);
}

// One section with rows: its number and the ids it covers.
struct Section {
    uint64_t lo, hi, k;
};

// Throws when the sections of a field cover part of a zone of the case:
// ids of the zone both covered and left out (parents of the cell tree may
// be left out). `merged` holds the covered ranges, sorted and disjoint.
void RequireWholeZones(const std::vector<std::pair<uint64_t, uint64_t>>& merged,
                       const std::vector<Section>& sections, const std::string& path, const char* kind,
                       const cff::CaseZones& fit)
{
    if (fit.zones == nullptr || merged.empty()) return;
    // before[i]: ids covered by the ranges ahead of range i.
    std::vector<uint64_t> before(merged.size() + 1, 0);
    for (size_t i = 0; i < merged.size(); ++i)
        before[i + 1] = before[i] + merged[i].second - merged[i].first + 1;
    auto coveredUpTo = [&](uint64_t id) {  // covered ids among 1 .. id
        const auto after = std::upper_bound(merged.begin(), merged.end(), std::make_pair(id, UINT64_MAX));
        const size_t i = static_cast<size_t>(after - merged.begin());
        if (i == 0) return uint64_t{0};
        const auto& [lo, hi] = merged[i - 1];
        return before[i - 1] + std::min(hi, id) - lo + 1;
    };
    auto parentsIn = [&](uint64_t lo, uint64_t hi) -> uint64_t {
        if (fit.parentsBefore.empty()) return 0;
        return fit.parentsBefore[hi] - fit.parentsBefore[lo - 1];
    };
    for (const Zone& zone : *fit.zones) {
        if (zone.minId > zone.maxId || zone.minId < 1) continue;
        const uint64_t length = zone.maxId - zone.minId + 1;
        const uint64_t covered = coveredUpTo(zone.maxId) - coveredUpTo(zone.minId - 1);
        if (covered == 0 || covered == length) continue;
        if (!fit.parentsBefore.empty()) {
            // The parents inside the zone that a range covers.
            uint64_t coveredParents = 0;
            auto it = std::upper_bound(merged.begin(), merged.end(), std::make_pair(zone.minId, UINT64_MAX));
            if (it != merged.begin()) --it;
            for (; it != merged.end() && it->first <= zone.maxId; ++it) {
                const uint64_t lo = std::max(it->first, zone.minId), hi = std::min(it->second, zone.maxId);
                if (lo <= hi) coveredParents += parentsIn(lo, hi);
            }
            // Every id left out is a parent: the leaves are covered whole.
            if (length - covered == parentsIn(zone.minId, zone.maxId) - coveredParents) continue;
        }
        const Section* cut = nullptr;
        for (const Section& s : sections)
            if (s.lo <= zone.maxId && s.hi >= zone.minId) {
                cut = &s;
                break;
            }
        const std::string section = cut ? "Dataset " + layout::Section(path, cut->k) + " covers " + kind +
                                              " ids " + std::to_string(cut->lo) + " to " + std::to_string(cut->hi)
                                        : "The sections of " + path + " cover";
        throw std::runtime_error(section + ", " + std::to_string(covered) + " of the " + std::to_string(length) +
                                 " " + kind + "s of " + kind + " zone " + std::to_string(zone.id) + " (\"" +
                                 zone.name + "\", ids " + std::to_string(zone.minId) + " to " +
                                 std::to_string(zone.maxId) + ") of the case file " + fit.casePath +
                                 "; a field covers whole zones: the data file does not fit this case.");
    }
}

}  // namespace

namespace cff {

uint64_t FieldComponents(hid_t file, const std::string& path)
{
    H5Id group = OpenGroup(file, path, ("The field group " + path + " cannot be opened.").c_str());
    const uint64_t sections = SectionCount(group, path);
    for (uint64_t k = 1; k <= sections; ++k) {
        PollInterrupt(k);
        H5Id section = OpenSection(group, path, k, sections);
        uint64_t rows = 0;
        // every section gives the field's width, an empty one too
        return SectionShape(section, "Dataset " + layout::Section(path, k), rows);
    }
    return 1;
}

void ReadDataField(hid_t file, const DataField& field, uint64_t count, const char* kind, const CaseZones& zones,
                   CellDataArray& out, const RecordRanges* ranges)
{
    // Where each range's records start among the values given back.
    std::vector<uint64_t> placed;
    if (ranges != nullptr) {
        placed.push_back(0);
        for (const RecordRange& r : *ranges) placed.push_back(placed.back() + (r.end - r.begin));
    }
    const uint64_t held = ranges != nullptr ? placed.back() : count;
    const std::string& path = field.group;
    H5Id group = OpenGroup(file, path, ("The field group " + path + " cannot be opened.").c_str());
    const uint64_t sections = SectionCount(group, path);
    out.name = field.name;
    out.componentCount = 0;
    out.values.clear();

    DistinctObjects distinct("the field group " + path);
    Coverage coverage("The sections of the field group " + path, kind, count);
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    std::vector<Section> read;
    for (uint64_t k = 1; k <= sections; ++k) {
        PollInterrupt(k);
        const std::string what = "Dataset " + layout::Section(path, k);
        H5Id section = OpenSection(group, path, k, sections);
        distinct.Require(group, std::to_string(k).c_str());
        const uint64_t lo = ReadId(section, layout::kMinId, what);
        const uint64_t hi = ReadId(section, layout::kMaxId, what);
        RequireFloat(section, what);
        uint64_t rows = 0;
        const uint64_t components = SectionShape(section, what, rows);
        if (lo <= hi) RequireIdRange(what, kind, lo, hi, count);
        if (rows != RangeLength(lo, hi))
            throw std::runtime_error(what + " holds " + std::to_string(rows) + " rows for the " + kind +
                                     " ids " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
        // Every section gives the field's width, an empty one too: a field
        // whose only section is empty is as wide as that section (all NaN),
        // and sections of two widths are refused.
        if (out.componentCount == 0) {
            out.componentCount = components;
            out.values.resize(static_cast<size_t>(held * components));
            if (ranges != nullptr)  // records no section reaches stay NaN
                std::fill(out.values.begin(), out.values.end(), std::numeric_limits<double>::quiet_NaN());
        } else if (components != out.componentCount) {
            throw std::runtime_error(what + " gives each id " + std::to_string(components) +
                                     " values, where the field's first section gives " +
                                     std::to_string(out.componentCount) + ".");
        }
        if (rows == 0) continue;  // holds nothing
        coverage.Add(rows);
        RequireRowsStored(section, what, rows, components);
        if (ranges == nullptr) {
            ReadAllRows(section, what, rows, components, out.values, out.values.data() + (lo - 1) * components);
        } else {
            // The rows of the ranges within the section's ids lo .. hi.
            std::vector<RowRun> runs;
            auto r = std::upper_bound(ranges->begin(), ranges->end(), lo - 1,
                                      [](uint64_t at, const RecordRange& range) { return at < range.end; });
            for (; r != ranges->end() && r->begin < hi; ++r) {
                const uint64_t from = std::max(r->begin, lo - 1), to = std::min(r->end, hi);
                if (from >= to) continue;
                const uint64_t at = placed[static_cast<size_t>(r - ranges->begin())] + (from - r->begin);
                runs.push_back({from - (lo - 1), to - from, out.values.data() + at * components});
            }
            ReadRowRuns(section, what, components, runs);
        }
        covered.emplace_back(lo, hi);
        read.push_back({lo, hi, k});
    }
    if (out.componentCount == 0) {
        out.componentCount = 1;
        out.values.assign(static_cast<size_t>(held), std::numeric_limits<double>::quiet_NaN());
    }
    std::sort(covered.begin(), covered.end());
    if (ranges == nullptr) FillUncovered(covered, count, out.componentCount, out.values.data());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& range : covered) {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    RequireWholeZones(merged, read, path, kind, zones);
}

void TakeRanges(CellDataArray& array, const RecordRanges& ranges)
{
    const uint64_t k = array.componentCount;
    uint64_t total = 0;
    for (const RecordRange& r : ranges) total += r.end - r.begin;
    Buffer<double> taken(static_cast<size_t>(total * k));
    double* at = taken.data();
    for (const RecordRange& r : ranges)
        at = std::copy(array.values.begin() + static_cast<ptrdiff_t>(r.begin * k),
                       array.values.begin() + static_cast<ptrdiff_t>(r.end * k), at);
    array.values = std::move(taken);
}

void ReadDataFields(hid_t file, const std::string& dataPath, const std::vector<DataField>& fields,
                    const std::vector<size_t>& selection, uint64_t count, const char* kind,
                    const CaseZones& zones, std::vector<CellDataArray>& out, const RecordRanges* ranges)
{
    out.clear();
    out.resize(selection.size());
    // Ranges over most of the records are read as the whole field (the
    // fastest way through its chunks) and taken from it.
    uint64_t asked = 0;
    if (ranges != nullptr)
        for (const RecordRange& r : *ranges) asked += r.end - r.begin;
    const bool whole = ranges != nullptr && asked > count / 2;
    InDataFile(dataPath, [&] {
        for (size_t i = 0; i < selection.size(); ++i) {
            PollInterrupt();
            ReadDataField(file, fields.at(selection[i]), count, kind, zones, out[i], whole ? nullptr : ranges);
            if (whole) TakeRanges(out[i], *ranges);
        }
    });
}

}  // namespace cff

void nuxFLUENTCFFReader::GetDataFields()
{
    const hid_t file = fileHandles->dataFile;
    cellDataFields.clear();
    faceDataFields.clear();
    cff::InDataFile(dataPath, [&] {
        const auto phases = Phases(file);
        for (const auto& numbered : phases) {
            const std::string& phase = numbered.second;
            for (auto* list : {&cellDataFields, &faceDataFields}) {
                const std::string path = layout::Member(
                    layout::Member(layout::kResult, phase),
                    list == &cellDataFields ? layout::kCellFields : layout::kFaceFields);
                if (!cff::ObjectExists(file, path.c_str()) || !IsGroup(file, path)) continue;
                H5Id group = cff::OpenGroup(file, path, ("The group " + path + " cannot be opened.").c_str());
                for (const std::string& name : cff::GroupMembers(group)) {
                    if (!IsGroup(group, name)) continue;  // "fields" lists the names as text
                    list->push_back({phase == cff::kFirstPhase ? name : phase + "/" + name, phase, path + "/" + name, 0});
                }
            }
        }
    });
    cellDataNames.clear();
    faceDataNames.clear();
    for (const DataField& f : cellDataFields) cellDataNames.push_back(f.name);
    for (const DataField& f : faceDataFields) faceDataNames.push_back(f.name);
}

void nuxFLUENTCFFReader::GetDataComponents()
{
    cff::InDataFile(dataPath, [&] {
        for (auto* list : {&cellDataFields, &faceDataFields})
            for (DataField& f : *list) f.componentCount = cff::FieldComponents(fileHandles->dataFile, f.group);
    });
}
