// The large datasets of a mesh, which ReadCase fetches ahead while the
// reading steps go on: the coordinates of the node zones, the faces' node
// lists and the cells on either side of the faces.
#pragma once

#include <hdf5.h>

#include <string>

#include "cff/hdf5/Prefetch.h"

namespace cff {

// The large datasets of the mesh in `file`, in the order the reading steps
// read them: the coordinate datasets named as GetNodes names them for a file
// of kind `fileKind`, then the "nnodes" and "nodes" of each node section,
// then the sections of "c0" and of "c1", each list up to the first section
// that is missing (as the steps stop there). What cannot be read is left
// out: the steps report it in their own terms.
PrefetchRuns LargeDatasets(hid_t file, const std::string& fileKind);

// Whether the faces' datasets of the mesh in `file` (the node lists and the
// cells on either side, as LargeDatasets lists them) all open and lie in the
// file unfiltered, so that their rows can be read again at little cost.
bool FaceDatasetsUnfiltered(hid_t file);

}  // namespace cff
