// Which zones a multiblock holds, and the keys of their blocks: the caller's
// selection (`zones=`) matched against the zone tables before the mesh is
// read, and the interior face zones left out after it.
#pragma once

#include "bindings/MeshView.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace casgrid {

namespace py = pybind11;

// One zone the caller asked for: a name (or block key) or an id, as given.
// A name that is no valid Unicode, or an id beyond 64 bits, names no zone
// of any file: it is kept as given, for the message.
struct ZoneRequest {
    py::object given;
    std::optional<std::string> name;  // UTF-8
    std::optional<int64_t> id;
};

// The zones=... argument: None (every zone), one name or id, or an iterable
// of them; anything else raises TypeError naming the value.
struct ZoneSelection {
    bool given = false;
    std::vector<ZoneRequest> requests;
};
ZoneSelection ParseSelection(const py::object& zones);

// The cell zones and face zones of a file, each with its block key (its
// name, or "name:id" when another zone has the same name) and whether it
// becomes a block.
struct BlockPlan {
    std::vector<std::string> cellKeys, faceKeys;
    std::vector<uint8_t> cellWanted, faceWanted;
    bool selected = false;  // the caller named the zones
    bool interior = false;  // interior face zones too, without a selection
};

// The plan from the zone tables alone. A request no zone answers raises
// ValueError listing the file's zones.
BlockPlan PlanBlocks(const MeshView& mesh, const ZoneSelection& selection, bool interior,
                     const std::string& path);

// Without a selection and without `interior`, the interior face zones stay
// out: those whose type says so and, without a type, those whose every face
// has a cell on both sides. Needs the face records of the read mesh.
void LeaveOutInterior(BlockPlan& plan, const MeshView& mesh);

// The ranges of cell ids of the wanted cell zones, for the reader to
// assemble only those cells.
std::vector<std::pair<uint64_t, uint64_t>> WantedCellRanges(const BlockPlan& plan, const MeshView& mesh);
// The same for the faces of the wanted face zones, for the reader to read
// only those faces (and those of the assembled cells).
std::vector<std::pair<uint64_t, uint64_t>> WantedFaceRanges(const BlockPlan& plan, const MeshView& mesh);

}  // namespace casgrid
