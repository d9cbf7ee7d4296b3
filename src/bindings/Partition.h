// The partitioned read: the layout a plan is made from, and one part's blocks.
#pragma once

#include <pybind11/pybind11.h>

// Adds _partition_layout(path) (the cell zones'
// ranges, element types and their cells' corners and faces, the chunking of
// its cell datasets) and
// _read_partition(path, first, last, units) (the multiblock of the cells
// first..last, 1-based, and their faces) to the module, for casgrid.partition.
void BindPartition(pybind11::module_& m);
