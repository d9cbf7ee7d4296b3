// The field groups of a data file, shared by the readers of cell and face
// fields.
#pragma once

#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Text.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cff {

// What the reader reads of a settings text (cff::ReadText's limits).
extern const TextLimits kSettingsText;

// The zones of the case that a field's sections must cover whole: each
// zone is covered by no section or up to its last record. Records that are
// parents in the cell tree hold no value of their own and may be left out.
struct CaseZones {
    const std::vector<Zone>* zones = nullptr;  // null or empty: not checked
    std::string casePath;
    // parentsBefore[i]: the parent records among ids 1 to i (count + 1
    // entries), empty when the mesh has none.
    std::vector<uint32_t> parentsBefore;
};

// Records begin .. end - 1 (0-based: the record of id begin + 1 first).
struct RecordRange {
    uint64_t begin, end;
};
// Ranges in increasing order, none overlapping another, each within the
// records.
using RecordRanges = std::vector<RecordRange>;

// Reads the field group `field.group` of the data file into `out`: the
// field's components for `count` records (`kind`: "cell" or "face"), each
// section's rows at the records of its ids minId to maxId, NaN where no
// section reaches. A field whose sections cut a zone of `zones` throws.
// With `ranges`, only the records of the ranges are read and given, one
// range after the other (the same values, bit for bit, as the whole read
// gives there); every section is checked as for the whole read.
void ReadDataField(hid_t file, const DataField& field, uint64_t count, const char* kind,
                   const CaseZones& zones, CellDataArray& out, const RecordRanges* ranges = nullptr);

// Reads the fields `selection` picks out of `fields` into `out`, one array
// each in the order of the selection; failures carry the data file's name.
void ReadDataFields(hid_t file, const std::string& dataPath, const std::vector<DataField>& fields,
                    const std::vector<size_t>& selection, uint64_t count, const char* kind,
                    const CaseZones& zones, std::vector<CellDataArray>& out,
                    const RecordRanges* ranges = nullptr);

// Keeps of `array` (over every record) the records of `ranges` only, one
// range after the other.
void TakeRanges(CellDataArray& array, const RecordRanges& ranges);

// The selected cell fields (reader.cellDataSelection) at the cells of
// `ranges` only, into reader.cellDataArrays, the parents of the cell tree
// given the means of their leaf children (GetCellData and AverageChildData
// at those cells); needs what GetCellData needs.
void ReadCellDataIn(nuxFLUENTCFFReader& reader, const RecordRanges& ranges);

// The selected face fields at the faces of `ranges` only, into
// reader.faceDataArrays (GetFaceData at those faces).
void ReadFaceDataIn(nuxFLUENTCFFReader& reader, const RecordRanges& ranges);

// The number of components of a field group, from its first section that
// holds rows (1 for a field without any).
uint64_t FieldComponents(hid_t file, const std::string& group);

// Runs `read`, giving any failure the name of the data file in front; a
// failure of the HDF5 layer keeps its cause.
template <class Read>
void InDataFile(const std::string& dataPath, Read&& read)
{
    const std::string file = "The data file " + dataPath + ": ";
    try {
        read();
    } catch (const Error& e) {
        throw Error(file + e.what(), e.cause());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file + e.what());
    }
}

}  // namespace cff
