// Reading a whole dataset or one attribute value, checked, and the checks
// of the number of values an attribute or dataset holds.
//
// Chunked datasets (the solver writes its large datasets in deflated
// chunks) are read as raw chunks, each looked up by its offset and checked
// against the chunk it must be, and inflated with libdeflate straight into
// the caller's buffer; a chunk that does not inflate to the size of a chunk
// is refused, never handed to the library's own read. Other layouts go
// through H5Dread. Values stored in a type wider than the field they go
// into are read in the file's own width and refused when one does not fit.
#include "cff/hdf5/Reads.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "cff/hdf5/Chunks.h"
#include "cff/hdf5/DirectRead.h"
#include "cff/hdf5/Prefetch.h"
#include "cff/runtime/Interrupt.h"

namespace cff {

namespace {

std::string Values(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " value" : " values");
}

}  // namespace

void RequireOneValue(hid_t attribute, const char* name, hid_t owner)
{
    int64_t size = AttributeSize(attribute);
    if (size == 1) return;
    std::string what = std::string("Attribute ") + name + " of " + ObjectPath(owner);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(static_cast<uint64_t>(size)) + " where 1 is expected.");
}

void RequireSize(hid_t dataset, uint64_t count)
{
    int64_t size = DatasetSize(dataset);
    if (size >= 0 && static_cast<uint64_t>(size) == count) return;
    std::string what = "Dataset " + ObjectPath(dataset);
    if (size < 0) throw std::runtime_error(what + ": its extent cannot be read.");
    throw std::runtime_error(what + " holds " + Values(static_cast<uint64_t>(size)) + " where " +
                             std::to_string(count) + (count == 1 ? " is" : " are") + " expected.");
}

void RequireRows(hid_t dataset, uint64_t rows, uint64_t perRow)
{
    RequireSize(dataset, rows * perRow);
    H5Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space) : -1;
    hsize_t dims[2] = {0, 0};
    if (rank == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 && dims[0] == rows && dims[1] == perRow)
        return;
    if (rank == 1 && perRow == 1) return;
    if (rows * perRow == 0) return;  // nothing is read
    std::string shape;
    if (rank >= 1 && rank <= 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == rank)
        shape = rank == 1 ? "a list of " + std::to_string(dims[0]) + " values"
                          : std::to_string(dims[0]) + " rows of " + std::to_string(dims[1]) + " values";
    else
        shape = "values in " + std::to_string(rank) + " dimensions";
    throw std::runtime_error("Dataset " + ObjectPath(dataset) + " holds " + shape + " where " +
                             std::to_string(rows) + " rows of " + std::to_string(perRow) + " are expected.");
}

namespace {

// How values of the file's type reach the field they are read into.
enum class Width {
    Fits,      // every value of the file's type fits: read as the field's type
    Signed,    // read as 64-bit signed values, then each is checked
    Unsigned,  // read as 64-bit unsigned values, then each is checked
    Real,      // read as doubles, then each is checked
    Wider,     // integers wider than 64 bits: refused, no native type holds them
};

struct Field {
    bool integer;
    bool isSigned;
    size_t size;
};

Field FieldOf(hid_t memoryType)
{
    return {H5Tget_class(memoryType) == H5T_INTEGER, H5Tget_sign(memoryType) == H5T_SGN_2, H5Tget_size(memoryType)};
}

Width WidthFor(hid_t fileType, const Field& field)
{
    const H5T_class_t kind = H5Tget_class(fileType);
    const size_t size = H5Tget_size(fileType);
    if (kind == H5T_INTEGER) {
        const bool isSigned = H5Tget_sign(fileType) == H5T_SGN_2;
        if (size > 8) return Width::Wider;
        if (field.integer) {
            const bool fits = isSigned == field.isSigned ? size <= field.size : !isSigned && size < field.size;
            if (fits) return Width::Fits;
        } else if (size <= 4) {
            return Width::Fits;  // every such integer is a double exactly
        }
        return isSigned ? Width::Signed : Width::Unsigned;
    }
    if (kind == H5T_FLOAT && field.integer) return Width::Real;
    return Width::Fits;  // doubles from floats, or what the library converts or refuses
}

hid_t StagingType(Width width)
{
    switch (width) {
        case Width::Signed: return H5T_NATIVE_INT64;
        case Width::Unsigned: return H5T_NATIVE_UINT64;
        default: return H5T_NATIVE_DOUBLE;
    }
}

std::string FieldText(const Field& field)
{
    if (!field.integer) return "double values";
    return std::string(field.isSigned ? "signed " : "unsigned ") + std::to_string(8 * field.size) + "-bit values";
}

template <class From>
std::string ValueText(From v)
{
    if constexpr (std::is_floating_point<From>::value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    } else {
        return std::to_string(v);
    }
}

// Stores value `v` as the field's type at `out`; false when it does not fit.
template <class From>
bool Narrow(From v, const Field& field, void* out)
{
    if constexpr (std::is_floating_point<From>::value) {
        if (!std::isfinite(v) || v != std::floor(v)) return false;
        if (field.isSigned) {
            if (v < -9.2e18 || v > 9.2e18) return false;
            return Narrow(static_cast<int64_t>(v), field, out);
        }
        if (v < 0 || v > 1.8e19) return false;
        return Narrow(static_cast<uint64_t>(v), field, out);
    } else if (std::is_signed<From>::value) {
        const int64_t s = static_cast<int64_t>(v);
        if (!field.integer) {
            if (s > (int64_t{1} << 53) || s < -(int64_t{1} << 53)) return false;
            *static_cast<double*>(out) = static_cast<double>(s);
            return true;
        }
        if (!field.isSigned) {
            if (s < 0) return false;
            return Narrow(static_cast<uint64_t>(s), field, out);
        }
        const int64_t lo = field.size >= 8 ? INT64_MIN : -(int64_t{1} << (8 * field.size - 1));
        const int64_t hi = field.size >= 8 ? INT64_MAX : (int64_t{1} << (8 * field.size - 1)) - 1;
        if (s < lo || s > hi) return false;
        switch (field.size) {
            case 2: *static_cast<int16_t*>(out) = static_cast<int16_t>(s); return true;
            case 4: *static_cast<int32_t*>(out) = static_cast<int32_t>(s); return true;
            case 8: *static_cast<int64_t*>(out) = s; return true;
            default: return false;
        }
    } else {
        const uint64_t u = static_cast<uint64_t>(v);
        if (!field.integer) {
            if (u > (uint64_t{1} << 53)) return false;
            *static_cast<double*>(out) = static_cast<double>(u);
            return true;
        }
        if (field.isSigned) {
            if (u > static_cast<uint64_t>(INT64_MAX)) return false;
            return Narrow(static_cast<int64_t>(u), field, out);
        }
        if (field.size < 8 && u > (uint64_t{1} << (8 * field.size)) - 1) return false;
        switch (field.size) {
            case 2: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(u); return true;
            case 4: *static_cast<uint32_t*>(out) = static_cast<uint32_t>(u); return true;
            case 8: *static_cast<uint64_t*>(out) = u; return true;
            default: return false;
        }
    }
}

// Narrows `count` staged values into `out`; throws naming `what` at the
// first value that does not fit.
template <class From>
void NarrowAll(const From* staged, uint64_t count, const Field& field, void* out, const std::string& what,
               bool single)
{
    unsigned char* into = static_cast<unsigned char*>(out);
    for (uint64_t i = 0; i < count; ++i) {
        if (Narrow(staged[i], field, into + i * field.size)) continue;
        throw std::runtime_error(what + " holds the value " + ValueText(staged[i]) +
                                 (single ? "" : " at index " + std::to_string(i)) + ", which the " +
                                 FieldText(field) + " it is read as cannot hold.");
    }
}

void NarrowStaged(Width width, const void* staged, uint64_t count, const Field& field, void* out,
                  const std::string& what, bool single)
{
    switch (width) {
        case Width::Signed: NarrowAll(static_cast<const int64_t*>(staged), count, field, out, what, single); break;
        case Width::Unsigned: NarrowAll(static_cast<const uint64_t*>(staged), count, field, out, what, single); break;
        default: NarrowAll(static_cast<const double*>(staged), count, field, out, what, single); break;
    }
}

[[noreturn]] void RefuseWider(const std::string& what, hid_t fileType)
{
    throw std::runtime_error(what + " holds integers of " + std::to_string(H5Tget_size(fileType)) +
                             " bytes, wider than the 8 bytes the reader reads.");
}

// Refuses a dataset whose values do not lie in the file itself.
void RequireInFile(hid_t dataset)
{
    H5Id dcpl(H5Dget_create_plist(dataset), H5Pclose);
    if (!dcpl.valid()) return;  // the read reports it
    if (H5Pget_layout(dcpl) == H5D_VIRTUAL)
        throw std::runtime_error("Dataset " + ObjectPath(dataset) +
                                 " is a virtual dataset; the reader reads only values stored in the file itself.");
    if (H5Pget_external_count(dcpl) > 0) {
        char name[256] = "?";
        off_t offset = 0;
        hsize_t size = 0;
        H5Pget_external(dcpl, 0, sizeof name, name, &offset, &size);
        name[sizeof name - 1] = '\0';
        throw std::runtime_error("Dataset " + ObjectPath(dataset) + " keeps its values in the external file " +
                                 name + "; the reader reads only values stored in the file itself.");
    }
}

std::atomic<uint64_t> chunkDatasets{0};

// The library's reason for the last failed read, taken before any other
// call clears its error stack (only the calling thread reads).
std::string failedReason;

herr_t Checked(herr_t status)
{
    if (status < 0) failedReason = LibraryReason();
    return status;
}

// Reads the dataset as `readType`, whose values are at least as wide as the
// file's: from raw chunks (fetched ahead or now), then converted in place,
// or through the library's own read.
herr_t ReadAs(hid_t dataset, hid_t readType, uint64_t count, void* out, const Prefetch* ahead)
{
    H5Id fileType(H5Dget_type(dataset), H5Tclose);
    if (!fileType.valid()) return -1;
    const size_t fileSize = H5Tget_size(fileType), readSize = H5Tget_size(readType);
    // Values stored as they are, straight from the file, then converted in
    // place as raw chunks are.
    if (fileSize > 0 && fileSize <= readSize && ReadUnfiltered(dataset, count * fileSize, out)) {
        if (H5Tequal(fileType, readType) > 0) return 0;
        return Checked(H5Tconvert(fileType, readType, count, out, nullptr, H5P_DEFAULT));
    }
#ifdef CASGRID_CHUNKS
    if (fileSize > 0 && fileSize <= readSize) {
        const size_t bytes = count * fileSize;
        bool read = ahead != nullptr && ahead->Take(dataset, bytes, out);
        if (!read) {
            ChunkPlan plan;
            if (PlanChunks(dataset, plan) && plan.totalBytes == bytes) {
                std::vector<RawChunk> chunks;
                FetchChunks(dataset, plan, chunks);
                Buffer<unsigned char> fill;
                for (RawChunk& chunk : chunks) {
                    if (chunk.missing && fill.empty()) fill = FillChunk(dataset, plan);
                    PollInterrupt();
                    PlaceChunk(plan, chunk, fill, static_cast<unsigned char*>(out), {[] { PollInterrupt(); }, true});
                    Buffer<unsigned char>().swap(chunk.bytes);
                }
                read = true;
            }
        }
        if (read) {
            ++chunkDatasets;
            // The values are in the file's type: converted in place, the
            // buffer having room for the wider type.
            if (H5Tequal(fileType, readType) > 0) return 0;
            return Checked(H5Tconvert(fileType, readType, count, out, nullptr, H5P_DEFAULT));
        }
    }
#else
    (void)ahead;
#endif
    return Checked(H5Dread(dataset, readType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out));
}

}  // namespace

bool StoredAs(hid_t dataset, hid_t memoryType)
{
    H5Id fileType(H5Dget_type(dataset), H5Tclose);
    return fileType.valid() && H5Tequal(fileType, memoryType) > 0;
}

uint64_t ChunkDatasetsRead() { return chunkDatasets.load(); }

herr_t ReadWhole(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out,
                 const Prefetch* ahead)
{
    RequireInFile(dataset);
    failedReason.clear();
    // The buffer holds `count` values: a dataset of another extent is never read into it.
    if (DatasetSize(dataset) != static_cast<int64_t>(count)) RequireSize(dataset, count);
    H5Id fileType(H5Dget_type(dataset), H5Tclose);
    if (!fileType.valid()) return -1;
    const Field field = FieldOf(memoryType);
    if (field.size != valueSize) return -1;
    const Width width = WidthFor(fileType, field);
    if (width == Width::Wider) RefuseWider("Dataset " + ObjectPath(dataset), fileType);
    if (count == 0) return H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out);
    if (width == Width::Fits) return ReadAs(dataset, memoryType, count, out, ahead);
    Buffer<uint64_t> staged(static_cast<size_t>(count));
    const herr_t status = ReadAs(dataset, StagingType(width), count, staged.data(), ahead);
    if (status < 0) return status;
    NarrowStaged(width, staged.data(), count, field, out, "Dataset " + ObjectPath(dataset), false);
    return 0;
}

herr_t ReadAttributeValue(hid_t attribute, const char* name, hid_t owner, hid_t memoryType, size_t valueSize,
                          void* out)
{
    H5Id fileType(H5Aget_type(attribute), H5Tclose);
    if (!fileType.valid()) return -1;
    const Field field = FieldOf(memoryType);
    if (field.size != valueSize) return -1;
    const Width width = WidthFor(fileType, field);
    if (width == Width::Wider) RefuseWider(std::string("Attribute ") + name + " of " + ObjectPath(owner), fileType);
    if (width == Width::Fits) return H5Aread(attribute, memoryType, out);
    uint64_t staged = 0;
    const herr_t status = H5Aread(attribute, StagingType(width), &staged);
    if (status < 0) return status;
    NarrowStaged(width, &staged, 1, field, out, std::string("Attribute ") + name + " of " + ObjectPath(owner), true);
    return 0;
}

void ReadInto(hid_t dataset, hid_t memoryType, size_t valueSize, uint64_t count, void* out,
              const char* operation, int readSite, const Prefetch* ahead)
{
    if (ReadWhole(dataset, memoryType, valueSize, count, out, ahead) >= 0) return;
    const std::string reason = failedReason;
    ThrowSite(operation, readSite,
              "Dataset " + ObjectPath(dataset) + " could not be read" + (reason.empty() ? "" : ": " + reason));
}

}  // namespace cff
