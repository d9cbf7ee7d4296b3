// Raw chunks: looked up by their offsets, checked against what a chunk of
// their dataset must be, inflated with libdeflate or zlib.
#include "cff/hdf5/Chunks.h"

#include "cff/hdf5/StoragePolicy.h"

#ifdef CASGRID_CHUNKS

#ifdef CASGRID_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "cff/hdf5/Limits.h"

namespace cff {

namespace {

// The offset of chunk `index` of the grid, in values along each dimension.
std::vector<hsize_t> ChunkOffset(const ChunkPlan& plan, uint64_t index)
{
    std::vector<hsize_t> offset(plan.rank);
    for (int i = plan.rank - 1; i >= 0; --i) {
        offset[i] = (index % plan.grid[i]) * plan.chunk[i];
        index /= plan.grid[i];
    }
    return offset;
}

std::string OffsetText(const std::vector<hsize_t>& offset)
{
    std::string text;
    for (size_t i = 0; i < offset.size(); ++i) text += (i ? ", " : "") + std::to_string(offset[i]);
    return text;
}

[[noreturn]] void ChunkFailure(const ChunkPlan& plan, uint64_t index, const std::string& what)
{
    throw std::runtime_error("Dataset " + plan.name + ": its chunk at offset " +
                             OffsetText(ChunkOffset(plan, index)) + " " + what + ".");
}

bool Partial(const ChunkPlan& plan, const std::vector<hsize_t>& offset)
{
    for (int i = 0; i < plan.rank; ++i)
        if (offset[i] + plan.chunk[i] > plan.dims[i]) return true;
    return false;
}

// HDF5's Fletcher-32 checksum of the chunk's bytes.
uint32_t Fletcher32(const unsigned char* data, size_t length)
{
    size_t words = length / 2;
    uint32_t sum1 = 0, sum2 = 0;
    while (words) {
        size_t run = words > 360 ? 360 : words;
        words -= run;
        do {
            sum1 += static_cast<uint32_t>((data[0] << 8) | data[1]);
            data += 2;
            sum2 += sum1;
        } while (--run);
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    if (length % 2) {
        sum1 += static_cast<uint32_t>(*data << 8);
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

void Unshuffle(const unsigned char* in, size_t length, size_t element, unsigned char* out)
{
    if (element <= 1) {
        std::memcpy(out, in, length);
        return;
    }
    const size_t count = length / element;
    for (size_t b = 0; b < element; ++b) {
        const unsigned char* from = in + b * count;
        for (size_t k = 0; k < count; ++k) out[k * element + b] = from[k];
    }
    std::memcpy(out + count * element, in + count * element, length - count * element);
}

// The bytes of the chunk at `offset` up to its last value inside the
// extent, in the chunk's row-major order: all of it but for an edge chunk.
size_t NeededBytes(const ChunkPlan& plan, const std::vector<hsize_t>& offset)
{
    uint64_t last = 0;
    for (int i = 0; i < plan.rank; ++i)
        last = last * plan.chunk[i] + (std::min(plan.chunk[i], plan.dims[i] - offset[i]) - 1);
    return static_cast<size_t>((last + 1) * plan.typeSize);
}

enum class Inflation { Done, Overflow, Invalid };

// Inflation runs in pieces of this many bytes (out or in), with `stop`
// asked between them, so that a large chunk never holds up an interrupt.
constexpr size_t kPiece = size_t{2} << 20;

// Inflates the zlib stream `in` with zlib's inflate into `out` (room for
// `capacity` bytes); `produced` is what came out. Overflow: the stream holds
// more than `capacity` bytes.
Inflation InflateWithZlib(const unsigned char* in, size_t length, unsigned char* out, size_t capacity,
                          size_t& produced, const StopCheck& stop)
{
    struct Stream {
        z_stream z{};
        int status = inflateInit(&z);
        ~Stream()
        {
            if (status == Z_OK) inflateEnd(&z);
        }
    } stream;
    if (stream.status == Z_MEM_ERROR) throw std::bad_alloc();
    if (stream.status != Z_OK) throw std::runtime_error("zlib's inflate cannot be started.");
    z_stream& z = stream.z;
    size_t inAt = 0, outAt = 0;
    for (;;) {
        // Once `out` is full, one byte more tells a stream that ends there
        // from one that runs past it.
        unsigned char probe = 0;
        const size_t inPart = std::min(length - inAt, kPiece), outPart = std::min(capacity - outAt, kPiece);
        z.next_in = const_cast<unsigned char*>(in + inAt);
        z.avail_in = static_cast<uInt>(inPart);
        z.next_out = outPart ? out + outAt : &probe;
        z.avail_out = static_cast<uInt>(outPart ? outPart : 1);
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t usedIn = inPart - z.avail_in, made = (outPart ? outPart : 1) - z.avail_out;
        if (outPart == 0 && made > 0) return Inflation::Overflow;
        inAt += usedIn;
        outAt += made;
        if (r == Z_STREAM_END) {
            produced = outAt;
            return Inflation::Done;
        }
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if ((r != Z_OK && r != Z_BUF_ERROR) || (usedIn == 0 && made == 0)) return Inflation::Invalid;
        if (stop.ask) stop.ask();
    }
}

#ifdef CASGRID_HAVE_LIBDEFLATE
struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor()
    {
        if (d) libdeflate_free_decompressor(d);
    }
};

// Above this many bytes a chunk a read waits for is inflated in pieces by
// zlib: libdeflate takes a whole chunk in one call, which nothing can
// interrupt.
constexpr size_t kWholeChunkBytes = size_t{128} << 20;
#endif

// Inflates with libdeflate where the build has it (in one call, unless the
// chunk is large and a read waits for it), with zlib's inflate otherwise.
Inflation Inflate(const unsigned char* in, size_t length, unsigned char* out, size_t capacity, size_t& produced,
                  const StopCheck& stop)
{
#ifdef CASGRID_HAVE_LIBDEFLATE
    if (!stop.waited || capacity <= kWholeChunkBytes) {
        static thread_local Decompressor inflater;
        if (!inflater.d) throw std::bad_alloc();
        produced = 0;
        const libdeflate_result r =
            libdeflate_zlib_decompress_ex(inflater.d, in, length, out, capacity, nullptr, &produced);
        if (r == LIBDEFLATE_SUCCESS) return Inflation::Done;
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return Inflation::Overflow;
        return Inflation::Invalid;
    }
#endif
    return InflateWithZlib(in, length, out, capacity, produced, stop);
}

// Undoes the filters of a chunk into `into` (room for chunkBytes). The
// chunk's values must come to at least `needed` bytes (the chunk up to its
// last value inside the extent) and at most chunkBytes.
void Decode(const ChunkPlan& plan, const RawChunk& chunk, size_t needed, unsigned char* into,
            const StopCheck& stop)
{
    const bool unfiltered = plan.rawEdges && Partial(plan, ChunkOffset(plan, chunk.index));
    const bool whole = needed == plan.chunkBytes;
    // The filters still applied to this chunk, and the least and most bytes
    // that went into each (known up to the deflate filter, of which there is
    // one at most; 0 beyond it).
    std::vector<size_t> active;
    std::vector<size_t> least(plan.filters.size(), 0), most(plan.filters.size(), 0);
    size_t lo = needed, hi = plan.chunkBytes;
    bool known = true;
    for (size_t i = 0; i < plan.filters.size(); ++i) {
        if (unfiltered || (chunk.filterMask & (1u << i))) continue;
        active.push_back(i);
        least[i] = known ? lo : 0;
        most[i] = known ? hi : 0;
        if (plan.filters[i] == H5Z_FILTER_FLETCHER32) lo += 4, hi += 4;
        if (plan.filters[i] == H5Z_FILTER_DEFLATE) known = false;
    }
    // What a filter given `length` bytes must have had: its own messages.
    auto requireLength = [&](size_t length, size_t i) {
        if (most[i] == 0 || (length >= least[i] && length <= most[i])) return;
        if (least[i] == most[i])
            ChunkFailure(plan, chunk.index, "is " + std::to_string(length) + " bytes long where " +
                                                std::to_string(least[i]) + " are expected");
        ChunkFailure(plan, chunk.index, "is " + std::to_string(length) + " bytes long where " +
                                            std::to_string(least[i]) + " to " + std::to_string(most[i]) +
                                            " are expected");
    };
    const unsigned char* data = chunk.bytes.data();
    size_t length = chunk.bytes.size();
    Buffer<unsigned char> scratch[2];
    for (size_t k = active.size(); k-- > 0;) {
        const size_t i = active[k];
        if (!BoundedFilter(plan.filters[i]))
            ChunkFailure(plan, chunk.index, "needs the filter " + std::to_string(plan.filters[i]) +
                                                ", which the reader's HDF5 library does not have");
        unsigned char* dest = nullptr;
        if (plan.filters[i] != H5Z_FILTER_FLETCHER32) {
            const size_t room = plan.filters[i] == H5Z_FILTER_DEFLATE ? most[i] : length;
            if (k == 0 && room <= plan.chunkBytes) {
                dest = into;
            } else {
                scratch[k % 2].resize(room);
                dest = scratch[k % 2].data();
            }
        }
        switch (plan.filters[i]) {
            case H5Z_FILTER_FLETCHER32: {
                if (length < 4) requireLength(0, i);
                requireLength(length - 4, i);
                const uint32_t sum = Fletcher32(data, length - 4);
                const unsigned char* s = data + length - 4;
                const uint32_t stored = s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<uint32_t>(s[3]) << 24);
                // Files of older libraries hold the checksum with its bytes swapped in pairs.
                const uint32_t swapped = ((sum & 0x00ff00ffu) << 8) | ((sum >> 8) & 0x00ff00ffu);
                if (stored != sum && stored != swapped) ChunkFailure(plan, chunk.index, "fails its checksum");
                length -= 4;
                break;
            }
            case H5Z_FILTER_SHUFFLE:
                requireLength(length, i);
                Unshuffle(data, length, plan.shuffleSizes[i], dest);
                data = dest;
                break;
            case H5Z_FILTER_DEFLATE: {
                // Deflate expands at most about a thousand times: a stream too
                // short for its chunk is refused before it is inflated.
                const std::string target = whole ? " bytes of a chunk" : " bytes of its values inside the extent";
                if (length == 0 || least[i] / kMaxExpansion > length)
                    ChunkFailure(plan, chunk.index, "holds " + std::to_string(length) +
                                                        " bytes, too few to inflate to the " +
                                                        std::to_string(least[i]) + target);
                size_t produced = 0;
                const Inflation r = Inflate(data, length, dest, most[i], produced, stop);
                if (r == Inflation::Overflow)
                    ChunkFailure(plan, chunk.index, "inflates to more than the " + std::to_string(most[i]) +
                                                        " bytes of a chunk");
                if (r == Inflation::Invalid) ChunkFailure(plan, chunk.index, "is not a valid deflate stream");
                if (produced < least[i])
                    ChunkFailure(plan, chunk.index, "inflates to fewer than the " + std::to_string(least[i]) +
                                                        target);
                data = dest;
                length = produced;
                break;
            }
            default: break;
        }
    }
    if (length < needed || length > plan.chunkBytes) {
        if (whole || length > plan.chunkBytes)
            ChunkFailure(plan, chunk.index, "holds " + std::to_string(length) + " bytes where a chunk holds " +
                                                std::to_string(plan.chunkBytes));
        ChunkFailure(plan, chunk.index, "holds " + std::to_string(length) + " bytes, fewer than the " +
                                            std::to_string(needed) + " bytes of its values inside the extent");
    }
    if (data != into) std::memcpy(into, data, length);
}

// Copies the part of a whole chunk (in `from`) that lies within the
// dataset to its place in `out`.
void Scatter(const ChunkPlan& plan, const std::vector<hsize_t>& offset, const unsigned char* from,
             unsigned char* out)
{
    const int last = plan.rank - 1;
    std::vector<hsize_t> extent(plan.rank), at(plan.rank, 0);
    for (int i = 0; i < plan.rank; ++i) extent[i] = std::min(plan.chunk[i], plan.dims[i] - offset[i]);
    const size_t line = extent[last] * plan.typeSize;
    for (;;) {
        size_t source = 0, target = 0;
        for (int i = 0; i < plan.rank; ++i) {
            source = source * plan.chunk[i] + at[i];
            target = target * plan.dims[i] + offset[i] + at[i];
        }
        std::memcpy(out + target * plan.typeSize, from + source * plan.typeSize, line);
        int i = last - 1;
        while (i >= 0 && ++at[i] == extent[i]) at[i--] = 0;
        if (i < 0) return;
    }
}

}  // namespace

bool PlanChunks(hid_t dataset, ChunkPlan& plan)
{
    const StoragePolicy storage(dataset);
    if (storage.Layout() != H5D_CHUNKED || !storage.FiltersKnown() || storage.Filters().size() > 32) return false;
    const hid_t dcpl = storage.CreateList();
    for (const H5Z_filter_t filter : storage.Filters()) {
        // Another filter the library has (szip, a plugin) is left to the
        // library's own read; one it lacks can only be skipped, chunk by
        // chunk, as the chunks say (the reader refuses a chunk that needs it).
        if (!BoundedFilter(filter) && (filter < 0 || H5Zfilter_avail(filter) != 0)) return false;
        if (filter == H5Z_FILTER_DEFLATE &&
            std::find(plan.filters.begin(), plan.filters.end(), filter) != plan.filters.end())
            throw std::runtime_error("Dataset " + ObjectPath(dataset) +
                                     " is stored through the deflate filter twice; the reader inflates a chunk once.");
        plan.filters.push_back(filter);
        plan.shuffleSizes.push_back(0);
    }
    unsigned options = 0;
    if (H5Pget_chunk_opts(dcpl, &options) >= 0) plan.rawEdges = (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0;

    H5Id type(H5Dget_type(dataset), H5Tclose);
    plan.typeSize = type.valid() ? H5Tget_size(type) : 0;
    if (plan.typeSize == 0) return false;
    // The shuffle works on the values as the file stores them.
    for (size_t i = 0; i < plan.filters.size(); ++i)
        if (plan.filters[i] == H5Z_FILTER_SHUFFLE) plan.shuffleSizes[i] = plan.typeSize;

    H5Id space(H5Dget_space(dataset), H5Sclose);
    if (!space.valid()) return false;
    plan.rank = H5Sget_simple_extent_ndims(space);
    if (plan.rank < 1 || plan.rank > 32) return false;
    plan.dims.resize(plan.rank);
    plan.chunk.resize(plan.rank);
    plan.grid.resize(plan.rank);
    if (H5Sget_simple_extent_dims(space, plan.dims.data(), nullptr) < 0) return false;
    if (H5Pget_chunk(dcpl, plan.rank, plan.chunk.data()) != plan.rank) return false;

    plan.name = ObjectPath(dataset);
    uint64_t values = 1, chunkValues = 1, chunks = 1;
    plan.rows = true;
    for (int i = 0; i < plan.rank; ++i) {
        if (plan.dims[i] == 0) return false;  // nothing to read
        if (plan.chunk[i] == 0) throw std::runtime_error("Dataset " + plan.name + " has chunks of no values.");
        plan.grid[i] = (plan.dims[i] + plan.chunk[i] - 1) / plan.chunk[i];
        if (__builtin_mul_overflow(values, plan.dims[i], &values) ||
            __builtin_mul_overflow(chunkValues, plan.chunk[i], &chunkValues))
            return false;  // too large to read; the steps refuse its extent
        chunks *= plan.grid[i];
        if (i > 0 && plan.chunk[i] != plan.dims[i]) plan.rows = false;
    }
    uint64_t chunkBytes = 0, totalBytes = 0;
    if (__builtin_mul_overflow(chunkValues, plan.typeSize, &chunkBytes) ||
        __builtin_mul_overflow(values, plan.typeSize, &totalBytes) || chunkBytes > SIZE_MAX || totalBytes > SIZE_MAX)
        return false;
    plan.chunkBytes = static_cast<size_t>(chunkBytes);
    plan.totalBytes = static_cast<size_t>(totalBytes);
    plan.chunkCount = chunks;
    return true;
}

void FetchChunks(hid_t dataset, const ChunkPlan& plan, std::vector<RawChunk>& chunks)
{
    H5Id file(H5Iget_file_id(dataset), H5Fclose);
    hsize_t fileBytes = 0;
    if (!file.valid() || H5Fget_filesize(file, &fileBytes) < 0)
        throw std::runtime_error("Dataset " + plan.name + ": the size of its file cannot be read.");
    // The index may list a chunk twice, or chunks outside the extent: then
    // the chunks found by offset would not be all it holds.
    hsize_t listed = 0;
    H5Id space(H5Dget_space(dataset), H5Sclose);
    if (H5Dget_num_chunks(dataset, space, &listed) < 0)
        throw std::runtime_error("Dataset " + plan.name + ": its chunk index cannot be read.");
    if (listed > plan.chunkCount)
        throw std::runtime_error("Dataset " + plan.name + ": its chunk index lists " + std::to_string(listed) +
                                 " chunks, more than the " + std::to_string(plan.chunkCount) + " of its extent.");
    chunks.clear();
    chunks.resize(plan.chunkCount);
    uint64_t storedBytes = 0, found = 0;
    for (uint64_t c = 0; c < plan.chunkCount; ++c) {
        RawChunk& chunk = chunks[c];
        chunk.index = c;
        std::vector<hsize_t> offset = ChunkOffset(plan, c);
        // The chunk is looked up by its offset through the same lookup as
        // the read of its bytes: the buffer is sized for the bytes that read
        // returns, whatever else the index lists for that offset.
        hsize_t size = 0;
        if (H5Dget_chunk_storage_size(dataset, offset.data(), &size) < 0 || size == 0) {
            chunk.missing = true;
            continue;
        }
        if (size > fileBytes || storedBytes + size > fileBytes)
            throw std::runtime_error("Dataset " + plan.name + ": its chunks claim more than the " +
                                     std::to_string(fileBytes) + " bytes of the file.");
        storedBytes += size;
        chunk.bytes.resize(size);
        uint32_t filters = 0;
        if (H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &filters, chunk.bytes.data()) < 0)
            throw std::runtime_error("Dataset " + plan.name + ": its chunk at offset " + OffsetText(offset) +
                                     " cannot be read.");
        chunk.filterMask = filters;
        ++found;
    }
    // Entries the lookups by offset never reach (a chunk listed twice, or
    // outside the extent) would leave other chunks unread.
    if (found != listed)
        throw std::runtime_error("Dataset " + plan.name + ": its chunk index lists " + std::to_string(listed) +
                                 " chunks, but " + std::to_string(found) +
                                 (found == 1 ? " lies" : " lie") + " at the offsets of its chunks.");
}

Buffer<unsigned char> FillChunk(hid_t dataset, const ChunkPlan& plan)
{
    Buffer<unsigned char> fill(plan.chunkBytes, 0);
    H5Id dcpl(H5Dget_create_plist(dataset), H5Pclose);
    H5Id type(H5Dget_type(dataset), H5Tclose);
    H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
    if (!dcpl.valid() || !type.valid() || H5Pfill_value_defined(dcpl, &defined) < 0 ||
        defined == H5D_FILL_VALUE_UNDEFINED)
        return fill;
    Buffer<unsigned char> one(plan.typeSize, 0);
    if (H5Pget_fill_value(dcpl, type, one.data()) < 0) return fill;
    for (size_t at = 0; at + plan.typeSize <= fill.size(); at += plan.typeSize)
        std::memcpy(fill.data() + at, one.data(), plan.typeSize);
    return fill;
}

void PlaceChunk(const ChunkPlan& plan, const RawChunk& chunk, const Buffer<unsigned char>& fill,
                unsigned char* out, const StopCheck& stop)
{
    const std::vector<hsize_t> offset = ChunkOffset(plan, chunk.index);
    if (chunk.missing) {
        Scatter(plan, offset, fill.data(), out);
        return;
    }
    // An edge chunk may hold only its values inside the extent, as the
    // meshing mode writes it.
    const size_t needed = NeededBytes(plan, offset);
    // Deflate expands at most about a thousand times, the other filters not
    // at all: a chunk too short for its size is refused before it is inflated.
    if (chunk.bytes.size() < needed / kMaxExpansion)
        ChunkFailure(plan, chunk.index, "holds " + std::to_string(chunk.bytes.size()) +
                                            " bytes, too few to inflate to the " + std::to_string(needed) +
                                            (needed == plan.chunkBytes ? " bytes of a chunk"
                                                                       : " bytes of its values inside the extent"));
    if (plan.rows && !Partial(plan, offset)) {
        // A whole chunk of whole rows is one run of the values: inflated in place.
        Decode(plan, chunk, needed, out + offset[0] * (plan.chunkBytes / plan.chunk[0]), stop);
        return;
    }
    // Only the bytes the chunk came to are read from here: Scatter copies
    // the values inside the extent, which lie within them.
    Buffer<unsigned char> whole(plan.chunkBytes);
    Decode(plan, chunk, needed, whole.data(), stop);
    Scatter(plan, offset, whole.data(), out);
}

}  // namespace cff

#endif

namespace cff {

const char* ChunkInflater()
{
#if defined(CASGRID_CHUNKS) && defined(CASGRID_HAVE_LIBDEFLATE)
    return "libdeflate";
#else
    return "zlib";
#endif
}

}  // namespace cff
