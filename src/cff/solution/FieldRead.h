// The steps of a field read once the case's records are counted: the data
// file opened (the one named, or the case's companion), its fields listed,
// the fields asked for picked by name and read, over every record or the
// ranges asked for.
#pragma once

#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/solution/DataFields.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cff {

// The fields a call asks for: all of them, or those named (as the data file
// holds the names).
struct FieldSelection {
    bool all = true;
    std::vector<std::string> names;
};

// A name asked for that the data file does not hold: the data file, the
// kind of field ("cell" or "face"), the name and the names of that kind the
// file holds (the message is the caller's to make).
struct MissingField : std::exception {
    std::string dataPath;
    const char* kind;
    std::string name;
    std::vector<std::string> held;
    MissingField(std::string path, const char* k, std::string n, std::vector<std::string> h)
        : dataPath(std::move(path)), kind(k), name(std::move(n)), held(std::move(h))
    {
    }
    const char* what() const noexcept override { return "a field the data file does not hold"; }
};

// Throws std::runtime_error naming the case file when its name does not end
// in "cas.h5" (in any letter case), so that it has no companion data file.
void RequireCompanion(const std::string& casePath);

// Throws std::invalid_argument when a range goes past the `count` records
// (`kind`: "cell" or "face").
void RequireRangesWithin(const RecordRanges& ranges, uint64_t count, const char* kind);

// Opens the data file for the reader's case and lists its fields: the file
// at `dataPath`, or, without one, the companion of `casePath` (its "cas.h5"
// replaced by "dat.h5"). Throws std::runtime_error naming the file when it
// is missing, not HDF5 or holds no results.
void OpenSolution(nuxFLUENTCFFReader& reader, const std::string& casePath,
                  const std::optional<std::string>& dataPath);

// Reads the selected cell fields into reader.cellDataArrays, one array per
// field in the order named (NaN where the file gives a cell no value), and
// gives every parent cell the means of its leaf children; needs the cells
// sized (GetCellsGlobal) and the cell tree read (GetCellTree). A name the
// file does not hold throws MissingField. With `ranges`, only the cells of
// the ranges are read and given.
void ReadCellFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection,
                    const RecordRanges* ranges = nullptr);

// The same for face fields into reader.faceDataArrays, over the faces sized
// by GetFacesGlobal; values as stored.
void ReadFaceFields(nuxFLUENTCFFReader& reader, const FieldSelection& selection,
                    const RecordRanges* ranges = nullptr);

}  // namespace cff
