// What a file may make the reader hold: counts are believed only as far as
// the datasets back them, sections are distinct objects, and ids stay in
// their ranges.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cff/hdf5/Handles.h"

namespace cff {

// Deflate expands at most about 1032 times; shuffle and checksums add nothing.
constexpr uint64_t kMaxExpansion = 2048;

// Throws when a large dataset claims far more data than the file stores for
// it (chunks never written read as fill values): a buffer sized from such an
// extent would be allocated for data the file does not have. `valueSize`,
// when given, is the size of a value in memory (a value may take less room
// in the file).
void RequireStored(hid_t dataset, uint64_t count, size_t valueSize = 0);

// The number of values a dataset holds as far as data stored in the file
// backs them, 0 when its extent cannot be read.
uint64_t StoredSize(hid_t dataset);

// The values held by the datasets `names` of `group` (`member` null), or by
// the dataset `member` of each subgroup `names`, as far as data stored in
// the file backs them. Only hard links are followed, and every object is
// counted once; what cannot be opened counts as empty, so that the reading
// steps report it in their own terms.
uint64_t MemberValues(hid_t group, const std::vector<std::string>& names, const char* member = nullptr);

// The same for the group at `path`; 0 when the group is missing.
uint64_t NamedValues(hid_t file, const char* path, const std::vector<std::string>& names,
                     const char* member = nullptr);

// The objects read so far as the sections of one group. A section that is
// another link to an object already read (a hard link) is refused: valid
// files never share one, and a few links to one large section would make
// the reader decode it over and over.
class DistinctObjects {
public:
    // `what` names the group, `part` what it holds ("section" or "zone").
    explicit DistinctObjects(std::string what, const char* part = "section") : what_(std::move(what)), part_(part) {}
    // Throws when the object `name` of `location` was seen before.
    void Require(hid_t location, const char* name);

private:
    std::string what_;
    const char* part_;
    std::set<ObjectKey> seen_;
};

// Records the reader keeps without a dataset that backs them: a count in the
// file beyond max(this, what the datasets hold) is refused before any list
// is sized from it.
constexpr uint64_t kUnbackedRecords = uint64_t{1} << 16;

// Throws unless the id range lo..hi (inclusive, not empty) lies within
// 1..count. `what` names the object and `kind` the ids ("node", "cell", "face").
void RequireIdRange(const std::string& what, const char* kind, uint64_t lo, uint64_t hi,
                    uint64_t count);

// The number of ids in lo..hi, 0 when lo > hi.
inline uint64_t RangeLength(uint64_t lo, uint64_t hi) { return lo <= hi ? hi - lo + 1 : 0; }

// The ids that the zones of a table, or the sections of a group, cover in
// all. Zones and sections may overlap (the later one stands), but a file
// that covers each id many times over would keep the reader busy for hours
// and grow its lists without bound: past twice the record count (and a few
// more for small meshes) the read is refused.
class Coverage {
public:
    Coverage(std::string what, const char* kind, uint64_t count)
        : what_(std::move(what)), kind_(kind), count_(count), limit_(2 * count + kUnbackedRecords) {}
    void Add(uint64_t ids);

private:
    std::string what_;
    const char* kind_;
    uint64_t count_;
    uint64_t limit_;
    uint64_t covered_ = 0;
};

}  // namespace cff
