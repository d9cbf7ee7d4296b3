// The HDF5 layer of the reader, for every reading step: the owner type of
// identifiers and the opens (H5Handles.h), the checked reads (H5Reads.h),
// the limits a file is held to (H5Limits.h) and the read-ahead (ReadAhead.h).
#pragma once

#include "H5Handles.h"
#include "H5Limits.h"
#include "H5Reads.h"
#include "ReadAhead.h"
