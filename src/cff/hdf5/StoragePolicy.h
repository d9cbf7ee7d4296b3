// How a dataset is stored, and what the reads may do with that: the one
// place that judges a dataset's layout and filter chain. The reads ask it
// whether values lie in the file as they are (read straight from the file),
// whether the stored bytes bound what the values can grow to (checked
// against the counts a file claims), and which filters the reader undoes
// itself.
#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include "cff/hdf5/Handles.h"

namespace cff {

// The filters the reader undoes itself and whose output it bounds: deflate,
// shuffle and the Fletcher-32 checksum.
bool BoundedFilter(H5Z_filter_t filter);

// The name of a filter in messages ("deflate", "szip", ...; "filter N" for
// one of no known name).
std::string FilterName(H5Z_filter_t filter);

class StoragePolicy {
public:
    // Reads the dataset's creation properties once.
    explicit StoragePolicy(hid_t dataset);

    // False when the creation properties cannot be read: every question
    // below then answers no.
    bool Known() const { return known_; }
    H5D_layout_t Layout() const { return layout_; }
    // The properties themselves, for what else a read needs of them (the
    // chunks' shape); invalid when not Known().
    hid_t CreateList() const { return plist_.get(); }
    // Values in external files.
    bool External() const { return externalCount_ > 0; }
    // The filters of a chunked dataset, in the order they were applied;
    // FiltersKnown() is false when the chain cannot be read.
    const std::vector<H5Z_filter_t>& Filters() const { return filters_; }
    bool FiltersKnown() const { return filtersKnown_; }

    // Contiguous in the file itself (no external files).
    bool Contiguous() const { return known_ && layout_ == H5D_CONTIGUOUS && externalCount_ == 0; }
    // Chunked without any filter.
    bool UnfilteredChunks() const { return known_ && layout_ == H5D_CHUNKED && filtersKnown_ && filters_.empty(); }
    // The values lie in the file as they are: contiguous, or chunks without filters.
    bool Unfiltered() const { return Contiguous() || UnfilteredChunks(); }
    // What the stored bytes can expand to is bounded: no external files, no
    // virtual layout, and chunks through bounded filters only (another
    // filter, such as a plugin, may expand further and is trusted).
    bool BoundsExpansion() const;
    // Throws (`what` names the dataset) when deflate runs beside a filter
    // other than shuffle and checksums (nbit, scale-offset): the library's
    // read, the only one such a chain has, grows the inflated chunk without
    // limit.
    void RequireBoundedInflation(const std::string& what) const;

private:
    H5Id plist_;
    bool known_ = false;
    int externalCount_ = 0;
    bool filtersKnown_ = false;
    H5D_layout_t layout_ = H5D_LAYOUT_ERROR;
    std::vector<H5Z_filter_t> filters_;
};

}  // namespace cff
