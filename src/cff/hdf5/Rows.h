// Rows of a dataset of floating-point values (one value a row, or a fixed
// number of them), read as doubles: all of them, or runs of them.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cff/runtime/Uninitialized.h"

namespace cff {

// Throws (`what` naming the dataset) where the file does not store what
// its `rows` rows of `components` values need: too few bytes for the count,
// a contiguous dataset of rows that stores none, chunks its extent needs
// that were never written (they would read as fill values, and many
// unwritten chunks cost the library's read far more than the file holds),
// or a filter chain whose inflation the library leaves unbounded.
void RequireRowsStored(hid_t dataset, const std::string& what, uint64_t rows, uint64_t components);

// Reads every row into `values` at `into` (room for rows × components): at
// once, or, for a large dataset, chunk by chunk on a thread of the pool
// (or band by band for a contiguous one) while Ctrl-C is asked. `values`
// may be handed to that thread and back: `into` must point into it.
void ReadAllRows(hid_t dataset, const std::string& what, uint64_t rows, uint64_t components, Buffer<double>& values,
                 double* into);

// One run of rows: rows first .. first + rows - 1, to `into`.
struct RowRun {
    uint64_t first, rows;
    double* into;
};

// Reads the runs, each within the dataset's rows: runs whose values follow
// one another in memory in one call of the library, up to a band of values
// each, Ctrl-C asked between calls. The values are those ReadAllRows gives
// at those rows, bit for bit.
void ReadRowRuns(hid_t dataset, const std::string& what, uint64_t components, const std::vector<RowRun>& runs);

}  // namespace cff
