/*
 * Reads a dataset's creation properties once, in the constructor, and answers later questions from
 * the values kept. Layout, external file count and filter chain are gathered there; the two checks
 * at the end only combine them. Both judge each filter by the same short list of bounded ones, but
 * one returns a verdict and the other throws.
 */
#include "cff/hdf5/StoragePolicy.h"

#include <stdexcept>

namespace cff {

bool BoundedFilter(H5Z_filter_t filter)
{
    return filter == H5Z_FILTER_DEFLATE || filter == H5Z_FILTER_SHUFFLE || filter == H5Z_FILTER_FLETCHER32;
}

std::string FilterName(H5Z_filter_t filter)
{
    switch (filter) {
        case H5Z_FILTER_DEFLATE: return "deflate";
        case H5Z_FILTER_SHUFFLE: return "shuffle";
        case H5Z_FILTER_FLETCHER32: return "fletcher32";
        case H5Z_FILTER_SZIP: return "szip";
        case H5Z_FILTER_NBIT: return "nbit";
        case H5Z_FILTER_SCALEOFFSET: return "scaleoffset";
        default: return "filter " + std::to_string(filter);
    }
}

StoragePolicy::StoragePolicy(hid_t dataset) : plist_(H5Dget_create_plist(dataset), H5Pclose)
{
    if (!plist_.valid()) return;
    known_ = true;
    externalCount_ = H5Pget_external_count(plist_);
    layout_ = H5Pget_layout(plist_);
    // Only chunked datasets carry filters, so for other layouts the empty list is already the full
    // answer.
    if (layout_ != H5D_CHUNKED) {
        filtersKnown_ = true;
        return;
    }
    const int filters = H5Pget_nfilters(plist_);
    if (filters < 0) return;
    filtersKnown_ = true;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        size_t nValues = 0;
        filters_.push_back(
            H5Pget_filter2(plist_, static_cast<unsigned>(i), &flags, &nValues, nullptr, 0, nullptr, nullptr));
    }
}

bool StoragePolicy::BoundsExpansion() const
{
    if (!known_ || External() || layout_ == H5D_VIRTUAL) return false;
    if (layout_ != H5D_CHUNKED) return true;
    if (!filtersKnown_) return false;
    // One filter off the list is enough for no; an empty chain passes.
    for (H5Z_filter_t filter : filters_)
        if (!BoundedFilter(filter)) return false;
    return true;
}

void StoragePolicy::RequireBoundedInflation(const std::string& what) const
{
    if (layout_ != H5D_CHUNKED) return;
    bool deflate = false;
    std::string chain, other;
    for (H5Z_filter_t filter : filters_) {
        const std::string text = FilterName(filter);
        chain += (chain.empty() ? "" : ", ") + text;
        if (filter == H5Z_FILTER_DEFLATE) deflate = true;
        else if (!BoundedFilter(filter)) other = text;
    }
    // Deflate must be present for a refusal: "shuffle, deflate" and "szip" alone both pass, while
    // "nbit, deflate" throws.
    if (deflate && !other.empty())
        throw std::runtime_error(what + " is stored through the filters " + chain +
                                 "; deflated values are read only beside shuffle and checksums, "
                                 "which bound what a chunk inflates to.");
}

}  // namespace cff
