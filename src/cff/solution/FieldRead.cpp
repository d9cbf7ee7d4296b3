// The steps of a field read after the case's counts: the data file, the
// fields picked by name, their values.
#include "cff/solution/FieldRead.h"

#include <algorithm>
#include <stdexcept>

namespace cff {

namespace {

// The positions in `held` of the fields `selection` names, in the order
// given (each once).
std::vector<size_t> Select(const std::vector<DataField>& held, const FieldSelection& selection, const char* kind,
                           const std::string& dataPath)
{
    std::vector<size_t> chosen;
    if (selection.all) {
        for (size_t i = 0; i < held.size(); ++i) chosen.push_back(i);
        return chosen;
    }
    // Each name is matched exactly and in the caller's order, so the arrays read later follow the
    // request and not the file.
    for (const std::string& name : selection.names) {
        auto found = std::find_if(held.begin(), held.end(), [&](const DataField& f) { return f.name == name; });
        if (found == held.end()) {
            std::vector<std::string> names;
            for (const DataField& f : held) names.push_back(f.name);
            throw MissingField(dataPath, kind, name, std::move(names));
        }
        const size_t at = static_cast<size_t>(found - held.begin());
        // A name given twice keeps its first place: with fields A, B, C held, the names C, A, C
        // give the positions 2, 0.
        if (std::find(chosen.begin(), chosen.end(), at) == chosen.end()) chosen.push_back(at);
    }
    return chosen;
}

}  // namespace

void RequireCompanion(const std::string& casePath)
{
    if (!HasCompanionName(casePath))
        throw std::runtime_error("The case file " + casePath +
                                 " has no companion data file: its name does not end in cas.h5; "
                                 "give the data file's path as data_path.");
}

void RequireRangesWithin(const RecordRanges& ranges, uint64_t count, const char* kind)
{
    // Looking at the last range is enough because RecordRanges are in increasing order without
    // overlap. The end is exclusive: with 10 records a last range of 7 to 10 passes and 7 to 11
    // throws. No ranges at all pass.
    if (ranges.empty() || ranges.back().end <= count) return;
    throw std::invalid_argument("ranges reach " + std::string(kind) + " " + std::to_string(ranges.back().end) +
                                ", past the " + std::to_string(count) + " " + kind + "s of the case.");
}

void OpenSolution(nuxFLUENTCFFReader& reader, const std::string& casePath, const std::optional<std::string>& dataPath)
{
    int status = 0;
    if (!dataPath) {
        RequireCompanion(casePath);
        status = reader.OpenDatFile(casePath);
    } else {
        status = reader.OpenDataFile(*dataPath);
    }
    // The status must be judged before the fields are listed: this throws unless a data file is
    // open and holds results.
    reader.RequireDataFile(status);
    reader.GetDataFields();
}

void ReadCellFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection, const RecordRanges* ranges)
{
    // The selection holds positions in cellDataFields, so OpenSolution must have listed the fields
    // first. When a name is missing, Select throws before the assignment and the former selection
    // stays.
    reader.cellDataSelection = Select(reader.cellDataFields, selection, "cell", reader.dataPath);
    if (ranges != nullptr) {
        // ReadCellDataIn gives parents their means itself, hence the return before the averaging
        // below.
        ReadCellDataIn(reader, *ranges);
        return;
    }
    reader.GetCellData();
    // Must follow GetCellData, since the means are taken from the leaf values it has just read.
    reader.AverageChildData();
}

void ReadFaceFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection, const RecordRanges* ranges)
{
    reader.faceDataSelection = Select(reader.faceDataFields, selection, "face", reader.dataPath);
    if (ranges != nullptr) {
        ReadFaceDataIn(reader, *ranges);
        return;
    }
    reader.GetFaceData();
}

}  // namespace cff
