// String datasets read as text.
#include "cff/hdf5/Text.h"

#include "cff/hdf5/Handles.h"
#include "cff/runtime/Interrupt.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cff {

namespace {

// Variable-length strings read at once: their pointers are what a read of
// millions of empty strings would cost.
constexpr uint64_t kStringsAtOnce = uint64_t{1} << 16;

// The size is a phrase that follows "holds" in the message, such as "3 strings of 8 bytes".
[[noreturn]] void RefuseLength(const char* path, const std::string& size, const TextLimits& limits)
{
    throw std::runtime_error("Dataset " + std::string(path) + " holds " + size + ", more than the " +
                             std::to_string(limits.maxBytes) + " bytes of " + limits.what + " the reader reads.");
}

}  // namespace

// Variable-length strings come in batches and are measured as they arrive, since their lengths are
// unknown beforehand; fixed-length ones are checked against the limit before anything is
// allocated, then read in one call.
bool ReadText(hid_t file, const char* path, std::string& text, const TextLimits& limits)
{
    // Cleared before the first check, so a missing dataset does not leave the caller's old text in
    // place.
    text.clear();
    if (!ObjectExists(file, path)) return false;
    H5Id dataset(H5Dopen2(file, path, DatasetAccess()), H5Dclose);
    if (!dataset.valid()) return false;
    H5Id type(H5Dget_type(dataset), H5Tclose);
    if (!type.valid() || H5Tget_class(type) != H5T_STRING) return false;
    const int64_t count = DatasetSize(dataset);
    if (count <= 0) return false;
    if (static_cast<uint64_t>(count) > limits.maxStrings)
        throw std::runtime_error("Dataset " + std::string(path) + " holds " + std::to_string(count) +
                                 " strings, more than the " + std::to_string(limits.maxStrings) +
                                 " strings of " + limits.what + " the reader reads.");
    // The memory type in the stored character set: no conversion between
    // ASCII and UTF-8 is asked of the library, which refuses it.
    H5Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!memory.valid() || H5Tset_cset(memory, H5Tget_cset(type)) < 0) return false;
    if (H5Tis_variable_str(type) > 0) {
        if (H5Tset_size(memory, H5T_VARIABLE) < 0) return false;
        H5Id space(H5Dget_space(dataset), H5Sclose);
        if (!space.valid()) return false;
        const hsize_t total = static_cast<hsize_t>(count);
        // The selection below has a single start and count, which fits one dimension only. A
        // dataset of any other rank is read whole, so it must fit in one batch.
        const bool list = H5Sget_simple_extent_ndims(space) == 1;
        if (!list && total > kStringsAtOnce)
            throw std::runtime_error("Dataset " + std::string(path) + " holds " + std::to_string(total) +
                                     " strings in more than one dimension, where " + limits.listOf +
                                     " are a list of strings.");
        std::vector<char*> strings(static_cast<size_t>(std::min<uint64_t>(total, kStringsAtOnce)), nullptr);
        // With 150,000 strings the batches are 65,536, 65,536 and 18,928. The count is above zero
        // here, so the step is too and the loop ends.
        for (hsize_t first = 0; first < total; first += strings.size()) {
            PollInterrupt();
            const hsize_t n = std::min<hsize_t>(strings.size(), total - first);
            H5Id part(H5Screate_simple(1, &n, nullptr), H5Sclose);
            if (!part.valid() || (list && H5Sselect_hyperslab(space, H5S_SELECT_SET, &first, nullptr, &n, nullptr) < 0))
                return false;
            // The slots still hold pointers freed in the batch before; they are nulled so that
            // none of them can be taken for a new string.
            std::fill(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(n), nullptr);
            const hid_t selection = list ? space.get() : H5S_ALL;
            const hid_t into = list ? part.get() : H5S_ALL;
            if (H5Dread(dataset, memory, into, selection, H5P_DEFAULT, strings.data()) < 0) return false;
            bool tooLong = false;
            // The loop runs on after the limit is passed, because the library allocated every
            // string of the batch and each must be released before the throw.
            for (hsize_t i = 0; i < n; ++i) {
                if (strings[i] && !tooLong) {
                    // Counting stops one byte past the limit, enough to know the text is too long.
                    // With a limit of 10 and 4 bytes held, a string of 7 makes 11 and is refused.
                    const size_t length = strnlen(strings[i], limits.maxBytes + 1);
                    if (text.size() + length > limits.maxBytes) tooLong = true;
                    else text.append(strings[i], length);
                }
                H5free_memory(strings[i]);
            }
            if (tooLong) RefuseLength(path, "a text longer", limits);
        }
        return true;
    }
    const size_t size = H5Tget_size(type);
    if (size == 0) return false;
    // Dividing the limit avoids a product that could overflow. With a limit of 100 and strings of
    // 8 bytes, 12 pass and 13 are refused; padding counts as well as text.
    if (static_cast<uint64_t>(count) > limits.maxBytes / size)
        RefuseLength(path, std::to_string(count) + (count == 1 ? " string of " : " strings of ") +
                               std::to_string(size) + " bytes", limits);
    // Null padding lets a string fill its whole size; a null-terminated type of the same size
    // would lose the last byte to the terminator.
    if (H5Tset_size(memory, size) < 0 || H5Tset_strpad(memory, H5T_STR_NULLPAD) < 0) return false;
    std::vector<char> raw(static_cast<size_t>(count) * size);
    if (H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0) return false;
    for (int64_t i = 0; i < count; ++i) {
        const char* s = raw.data() + static_cast<size_t>(i) * size;
        // A string that fills its slot has no null after it, so the search is bounded by the
        // slot's size.
        text.append(s, strnlen(s, size));
    }
    return true;
}

}  // namespace cff
