// The fields of a data file. Every phase of the solution has a group
// "/results/1/phase-<n>" with a group "cells" and a group "faces"; these hold
// one group per field. A field group carries "nSections"; its datasets "1"
// to "nSections" carry "minId" and "maxId" (1-based ids, inclusive) and hold
// one row of values per id: shape (rows) for a scalar, (rows, k) for a
// vector of k components.
#include "DataFields.h"

#include "H5Id.h"
#include "Interrupt.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using cff::H5Id;

namespace {

// More components than this make no field of a solution; the reader would
// size an array of that many values per cell from one extent.
constexpr uint64_t kMaxComponents = 64;

// A failed lookup counts as no group, so callers can skip a name without an exception.
bool IsGroup(hid_t location, const std::string& name)
{
    H5G_stat_t info;
    // The 0 tells HDF5 not to follow links: a soft link reports its own type, so it is no group
    // here even when it points to one.
    return H5Gget_objinfo(location, name.c_str(), 0, &info) == 0 && info.type == H5G_GROUP;
}

// The phase groups of "/results/1" in the order of their numbers.
std::vector<std::pair<uint64_t, std::string>> Phases(hid_t file)
{
    H5Id results = cff::OpenGroup(file, "/results/1", "The group /results/1 cannot be opened.");
    std::vector<std::pair<uint64_t, std::string>> phases;
    // Members that do not look like a numbered phase group are passed over in silence, as the
    // group may hold other things.
    for (const std::string& name : cff::GroupMembers(results)) {
        // substr throws when it starts past the end, so the start is capped at the name's length.
        // "phase-12" gives "12"; a name of six characters or fewer gives an empty text and is
        // skipped below.
        const std::string digits = name.substr(std::min<size_t>(name.size(), 6));
        // At most 18 digits always fit into 64 bits, so the std::stoull below cannot throw. The
        // cast to unsigned char is needed because isdigit is undefined for negative values.
        if (name.compare(0, 6, "phase-") != 0 || digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            !IsGroup(results, name))
            continue;
        phases.emplace_back(std::stoull(digits), name);
    }
    // Sorting by number puts phase-2 before phase-10, which the order of the names would not.
    // Equal numbers, such as "phase-1" and "phase-01", fall back to the order of the names.
    std::sort(phases.begin(), phases.end());
    return phases;
}

// The number of rows of a section and the values of each row; throws for a
// shape that is no field section.
uint64_t SectionShape(hid_t dataset, const std::string& what, uint64_t& rows)
{
    H5Id space(H5Dget_space(dataset), H5Sclose);
    // A dataspace that cannot be opened gets rank -1 too, so both failures end in the same
    // message.
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    if (rank < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    if (rank != 1 && rank != 2)
        throw std::runtime_error(what + " has rank " + std::to_string(rank) +
                                 ", where a field section has rank 1 (a scalar) or 2 (a vector).");
    // The second extent starts at 1, so a dataset of rank 1 comes out with one component. HDF5
    // writes one extent per dimension into this array of two, which is why the rank is checked
    // first.
    hsize_t dims[2] = {0, 1};
    if (H5Sget_simple_extent_dims(space, dims, nullptr) < 0)
        throw std::runtime_error(what + ": its extent cannot be read.");
    // This bound also limits the products of rows or records with components that ReadDataField
    // forms from the result.
    if (dims[1] < 1 || dims[1] > kMaxComponents)
        throw std::runtime_error(what + " gives each id " + std::to_string(dims[1]) +
                                 " values, where a field has 1 to " + std::to_string(kMaxComponents) + ".");
    rows = dims[0];
    return dims[1];
}

// The one unsigned value of the attribute `name` of `object` (`what` names
// the object in messages).
uint64_t ReadId(hid_t object, const char* name, const std::string& what)
{
    const std::string fail = what + " has no attribute " + name + ".";
    // H5Aexists returns 0 for a missing attribute and a negative value for a failure; both end
    // here.
    if (H5Aexists(object, name) <= 0) throw std::runtime_error(fail);
    H5Id attribute = cff::OpenAttribute(object, name, fail.c_str());
    // H5Aread writes as many values as the attribute holds, and `value` has room for one, so this
    // check must stay in front of the read.
    cff::RequireOneValue(attribute, name, object);
    uint64_t value = 0;
    if (H5Aread(attribute, H5T_NATIVE_UINT64, &value) < 0)
        throw std::runtime_error("Attribute " + std::string(name) + " of " + what +
                                 " cannot be read as an unsigned integer.");
    return value;
}

// The count is read from `group`; `path` only names the group in messages.
uint64_t SectionCount(hid_t group, const std::string& path)
{
    return ReadId(group, "nSections", "The field group " + path);
}

// Opens section `k`, counted from 1. Looking for the name first lets a count that is too high be
// reported as such: with "nSections" 3 and no dataset "3", the message names both.
H5Id OpenSection(hid_t group, const std::string& path, uint64_t k, uint64_t sections)
{
    const std::string name = std::to_string(k);
    const std::string fail = "The field group " + path + " claims " + std::to_string(sections) +
                             " sections but has no section " + name + ".";
    if (!cff::ObjectExists(group, name.c_str())) throw std::runtime_error(fail);
    return cff::OpenDataset(group, name, fail.c_str());
}

// HDF5 would convert integers to double without complaint, so the class of the stored type is
// checked before the read. Single and double precision both pass.
void RequireFloat(hid_t dataset, const std::string& what)
{
    H5Id type(H5Dget_type(dataset), H5Tclose);
    if (type.valid() && H5Tget_class(type) == H5T_FLOAT) return;
    throw std::runtime_error(what + " does not hold floating-point values.");
}

// Sets every value of the records that no range in `covered` reaches to NaN.
void FillUncovered(std::vector<std::pair<uint64_t, uint64_t>>& covered, uint64_t count,
                   uint64_t components, double* values)
{
    // The sweep below needs the ranges in ascending order of their first id. This reorders the
    // caller's vector.
    std::sort(covered.begin(), covered.end());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t next = 1;  // the first id not known to be covered
    auto fill = [&](uint64_t lo, uint64_t hi) {  // ids lo .. hi - 1
        // Ids are 1-based and values lie record by record. With 3 components, fill(3, 5) sets
        // values 6 to 11, the records of ids 3 and 4.
        std::fill(values + (lo - 1) * components, values + (hi - 1) * components, nan);
    };
    for (const auto& [lo, hi] : covered) {
        // With ranges 1-3 and 6-8 and a count of 10, the loop fills ids 4 and 5 and leaves `next`
        // at 9; the line after the loop then fills 9 and 10.
        if (lo > next) fill(next, lo);
        // The maximum keeps `next` from moving back when a range ends inside an earlier one, which
        // would overwrite values already read.
        next = std::max(next, hi + 1);
    }
    // Without any range `next` is still 1, and the whole array becomes NaN.
    if (next <= count) fill(next, count + 1);
}

}  // namespace

namespace cff {

// Looks at the extent of section 1 alone and reads no values. ReadDataField later holds the other
// sections to that same number of components.
uint64_t FieldComponents(hid_t file, const std::string& path)
{
    H5Id group = OpenGroup(file, path, ("The field group " + path + " cannot be opened.").c_str());
    const uint64_t sections = SectionCount(group, path);
    // ReadDataField also settles on one component for a field without sections; the two must
    // agree.
    if (sections == 0) return 1;
    H5Id first = OpenSection(group, path, 1, sections);
    uint64_t rows = 0;
    return SectionShape(first, "Dataset " + path + "/1", rows);
}

// The first section fixes the number of components and the size of the array; each section is then
// read straight to its place in it, and the gaps are filled last. After an exception `out` may be
// partly filled.
void ReadDataField(hid_t file, const DataField& field, uint64_t count, const char* kind,
                   CellDataArray& out)
{
    const std::string& path = field.group;
    H5Id group = OpenGroup(file, path, ("The field group " + path + " cannot be opened.").c_str());
    const uint64_t sections = SectionCount(group, path);
    out.name = field.name;
    // Zero marks that no section has been seen yet. SectionShape never returns 0, so the mark
    // cannot be mistaken for a real count.
    out.componentCount = 0;
    out.values.clear();

    DistinctObjects distinct("the field group " + path);
    Coverage coverage("The sections of the field group " + path, kind, count);
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (uint64_t k = 1; k <= sections; ++k) {
        const std::string what = "Dataset " + path + "/" + std::to_string(k);
        H5Id section = OpenSection(group, path, k, sections);
        distinct.Require(group, std::to_string(k).c_str());
        const uint64_t lo = ReadId(section, "minId", what);
        const uint64_t hi = ReadId(section, "maxId", what);
        RequireFloat(section, what);
        uint64_t rows = 0;
        const uint64_t components = SectionShape(section, what, rows);
        // This comes before empty sections are skipped, so even a first section without rows fixes
        // the shape.
        if (out.componentCount == 0) {
            out.componentCount = components;
            out.values.resize(static_cast<size_t>(count * components));
        } else if (components != out.componentCount) {
            throw std::runtime_error(what + " gives each id " + std::to_string(components) +
                                     " values, where the field's first section gives " +
                                     std::to_string(out.componentCount) + ".");
        }
        // The target of the read is computed from `lo`, so the ids are checked against `count`
        // before any value is written.
        if (lo <= hi) RequireIdRange(what, kind, lo, hi, count);
        // The read writes as many rows as the dataset has, so these must match the ids exactly.
        // Ids 11 to 20 with 3 components need 10 rows: 30 values, starting at value 30 of the
        // array.
        if (rows != RangeLength(lo, hi))
            throw std::runtime_error(what + " holds " + std::to_string(rows) + " rows for the " + kind +
                                     " ids " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
        // An empty section must not get into `covered`: its ids were not checked above, and
        // FillUncovered would take its `lo` as the end of a gap.
        if (rows == 0) continue;
        coverage.Add(rows);
        RequireStored(section, rows * components);
        // HDF5 converts to double while reading, so single-precision fields need no buffer of
        // their own.
        if (ReadWhole(section, H5T_NATIVE_DOUBLE, sizeof(double), rows * components,
                      out.values.data() + (lo - 1) * components) < 0)
            throw std::runtime_error(what + ": its values cannot be read.");
        covered.emplace_back(lo, hi);
    }
    // No section was seen: the field becomes a scalar, and the call below sets all of it to NaN.
    if (out.componentCount == 0) {
        out.componentCount = 1;
        out.values.resize(static_cast<size_t>(count));
    }
    FillUncovered(covered, count, out.componentCount, out.values.data());
}

void ReadDataFields(hid_t file, const std::string& dataPath, const std::vector<DataField>& fields,
                    const std::vector<size_t>& selection, uint64_t count, const char* kind,
                    std::vector<CellDataArray>& out)
{
    out.clear();
    // All arrays exist before the first read, so out[i] belongs to selection[i] throughout.
    out.resize(selection.size());
    InDataFile(dataPath, [&] {
        for (size_t i = 0; i < selection.size(); ++i) {
            PollInterrupt();
            // A selection outside `fields` makes at() throw std::out_of_range, which is no
            // std::runtime_error; InDataFile lets it pass without the file's name.
            ReadDataField(file, fields.at(selection[i]), count, kind, out[i]);
        }
    });
}

}  // namespace cff

// Only lists the fields; no values are read. The selections used by GetCellData and GetFaceData
// are positions in the lists built here, so a new call can change what they mean.
void nuxFLUENTCFFReader::GetDataFields()
{
    const hid_t file = fileHandles->dataFile;
    cellDataFields.clear();
    faceDataFields.clear();
    cff::InDataFile(dataPath, [&] {
        const auto phases = Phases(file);
        for (const auto& numbered : phases) {
            const std::string& phase = numbered.second;
            // One body serves both lists; the address of the list decides between "/cells" and
            // "/faces".
            for (auto* list : {&cellDataFields, &faceDataFields}) {
                const std::string path =
                    "/results/1/" + phase + (list == &cellDataFields ? "/cells" : "/faces");
                // A phase may lack either group, which then adds no fields.
                if (!cff::ObjectExists(file, path.c_str()) || !IsGroup(file, path)) continue;
                H5Id group = cff::OpenGroup(file, path, ("The group " + path + " cannot be opened.").c_str());
                for (const std::string& name : cff::GroupMembers(group)) {
                    if (!IsGroup(group, name)) continue;  // "fields" lists the names as text
                    // Fields of phase-1 keep their plain name and those of other phases get the
                    // phase in front: "T" and "phase-2/T". This keeps the names apart between
                    // phases. The component count stays 0 until GetDataComponents runs.
                    list->push_back({phase == "phase-1" ? name : phase + "/" + name, phase, path + "/" + name, 0});
                }
            }
        }
    });
    // The names are built from the finished lists, so entry i of a name list belongs to entry i of
    // its field list.
    cellDataNames.clear();
    faceDataNames.clear();
    for (const DataField& f : cellDataFields) cellDataNames.push_back(f.name);
    for (const DataField& f : faceDataFields) faceDataNames.push_back(f.name);
}

// Needs the lists from GetDataFields. It opens the first section of every field, so one malformed
// field makes the whole call fail.
void nuxFLUENTCFFReader::GetDataComponents()
{
    cff::InDataFile(dataPath, [&] {
        for (auto* list : {&cellDataFields, &faceDataFields})
            for (DataField& f : *list) f.componentCount = cff::FieldComponents(fileHandles->dataFile, f.group);
    });
}
