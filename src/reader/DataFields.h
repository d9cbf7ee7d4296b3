// The field groups of a data file, shared by the readers of cell and face
// fields.
#pragma once

#include "nuxFLUENTCFFReader.h"

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cff {

// Reads the field group `field.group` of the data file into `out`: the
// field's components for `count` records (`kind`: "cell" or "face"), each
// section's rows at the records of its ids minId to maxId, NaN where no
// section reaches.
void ReadDataField(hid_t file, const DataField& field, uint64_t count, const char* kind,
                   CellDataArray& out);

// Reads the fields `selection` picks out of `fields` into `out`, one array
// each in the order of the selection; failures carry the data file's name.
void ReadDataFields(hid_t file, const std::string& dataPath, const std::vector<DataField>& fields,
                    const std::vector<size_t>& selection, uint64_t count, const char* kind,
                    std::vector<CellDataArray>& out);

// The number of components of a field group, from its first section (1 for
// a field without sections).
uint64_t FieldComponents(hid_t file, const std::string& group);

// Runs `read`, giving any failure the name of the data file in front.
template <class Read>
void InDataFile(const std::string& dataPath, Read&& read)
{
    try {
        read();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("The data file " + dataPath + ": " + e.what());
    }
}

}  // namespace cff
