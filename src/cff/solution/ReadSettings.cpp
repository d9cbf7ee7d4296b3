// Reading the solver's settings texts and the residual histories of a case
// or data file, each under a limit.
#include "cff/solution/Settings.h"

#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/hdf5/Text.h"
#include "cff/runtime/Interrupt.h"
#include "cff/solution/DataFields.h"

#include <hdf5.h>

#include <stdexcept>

namespace cff {

namespace {

// More members than any file of the solver holds: a group of millions of
// links is not settings.
constexpr uint64_t kMaxMembers = 4096;
// The most values one residual dataset may hold (8 GiB of doubles is no
// history of iterations).
constexpr uint64_t kMaxResidualValues = uint64_t{1} << 28;

H5Id OpenFile(const std::string& path)
{
    // Tested before the library touches the path, since opening something like a named pipe can
    // block until a writer appears.
    if (SpecialFile(path))
        throw std::runtime_error("The file " + path + " is not a regular file; the reader opens only regular files.");
    // The probe gives a negative value when it fails, as for a missing file, and zero for a file
    // of another format; both end in this one message.
    if (H5Fis_hdf5(path.c_str()) <= 0)
        throw std::runtime_error("The file " + path + " does not exist or is not a HDF5 file.");
    H5Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) throw std::runtime_error("The file " + path + " cannot be opened.");
    return file;
}

std::vector<std::string> Members(hid_t file, const std::string& path, const std::string& fileName)
{
    H5Id group = OpenGroup(file, path, ("Unable to open the group " + path + " of " + fileName + ".").c_str());
    // Asking for one name beyond the limit tells a full group from one that is too large: 4096
    // members pass, while a 4097th makes the count exceed the limit and throws.
    std::vector<std::string> names = GroupMembers(group, kMaxMembers + 1);
    if (names.size() > kMaxMembers)
        throw std::runtime_error("The group " + path + " of " + fileName + " holds more than " + std::to_string(kMaxMembers) +
                                 " members.");
    return names;
}

// The values of a numeric dataset of `rank` dimensions, as doubles, with
// its extents.
std::vector<double> ReadNumbers(hid_t file, const std::string& path, int rank, hsize_t extents[2],
                                const std::string& fileName)
{
    const std::string where = "Dataset " + path + " of " + fileName;
    H5Id dataset = OpenDataset(file, path, ("Unable to open the dataset " + path + " of " + fileName + ".").c_str());
    H5Id type(H5Dget_type(dataset), H5Tclose);
    const H5T_class_t kind = type.valid() ? H5Tget_class(type) : H5T_NO_CLASS;
    // Integers are accepted beside floating point because the read below asks for native doubles,
    // whatever numeric type is stored. An invalid type handle counts as no class and is refused
    // here too.
    if (kind != H5T_FLOAT && kind != H5T_INTEGER)
        throw std::runtime_error(where + " holds no numbers.");
    H5Id space(H5Dget_space(dataset), H5Sclose);
    // The rank must be settled before the extents are fetched: the library writes one entry per
    // dimension, and the caller's array has room for two.
    if (!space.valid() || H5Sget_simple_extent_ndims(space) != rank)
        throw std::runtime_error(where + " is not of " + std::to_string(rank) +
                                 (rank == 1 ? " dimension." : " dimensions."));
    // For one dimension the library fills only the first entry, so the second is set here and the
    // caller sees a single column.
    extents[1] = 1;
    if (H5Sget_simple_extent_dims(space, extents, nullptr) < 0)
        throw std::runtime_error(where + " has extents that cannot be read.");
    const uint64_t count = static_cast<uint64_t>(extents[0]) * static_cast<uint64_t>(rank == 2 ? extents[1] : 1);
    // The product above can wrap around in 64 bits, so for two dimensions the limit is also tested
    // by division. Extents of 2^33 by 2^31 multiply to 2^64, which wraps to 0 and would pass as a
    // count, but 2^28 / 2^31 is 0 and 2^33 exceeds it, so they are refused. A second extent of
    // zero skips the division and gives a count of 0.
    if ((rank == 2 && extents[1] != 0 && extents[0] > kMaxResidualValues / extents[1]) || count > kMaxResidualValues)
        throw std::runtime_error(where + " holds more than " + std::to_string(kMaxResidualValues) +
                                 " values.");
    // Comes before the buffer is sized, so that a dataset refused here costs no allocation for the
    // extents it claims.
    RequireStored(dataset, count, sizeof(double));
    std::vector<double> values(static_cast<size_t>(count));
    // The house's checked read: each raw chunk checked against the chunk it
    // must be before it is inflated (the library's own read of a malformed
    // chunk writes past its buffer).
    if (count > 0 && ReadWhole(dataset, H5T_NATIVE_DOUBLE, sizeof(double), count, values.data()) < 0)
        throw Error(where + " could not be read.", LibraryReason());
    return values;
}

}  // namespace

// Gives one entry per member of the settings group that yields a text, under the member's own
// name. A file without that group gives an empty list, whereas a file that cannot be opened
// throws.
std::vector<SettingsText> ReadSettingsTexts(const std::string& path)
{
    H5Id file = OpenFile(path);
    std::vector<SettingsText> texts;
    if (!ObjectExists(file, layout::kSettings)) return texts;
    for (const std::string& name : Members(file, layout::kSettings, path)) {
        PollInterrupt();
        SettingsText entry{name, {}};
        // A member for which ReadText returns false is left out, so the result can be shorter than
        // the group.
        if (ReadText(file, layout::Member(layout::kSettings, name).c_str(), entry.text, kSettingsText))
            texts.push_back(std::move(entry));
    }
    return texts;
}

// Walks two levels of groups, phase and then equation, and makes one history for each pair. The
// member limit applies to each group separately. One malformed history throws, and those already
// gathered are dropped with it.
std::vector<ResidualHistory> ReadResidualHistories(const std::string& path)
{
    H5Id file = OpenFile(path);
    std::vector<ResidualHistory> histories;
    if (!ObjectExists(file, layout::kResiduals)) return histories;
    for (const std::string& phase : Members(file, layout::kResiduals, path)) {
        const std::string phasePath = layout::Member(layout::kResiduals, phase);
        for (const std::string& equation : Members(file, phasePath, path)) {
            PollInterrupt();
            const std::string group = layout::Member(phasePath, equation);
            ResidualHistory history{phase, equation, {}, {}, 0, 0};
            hsize_t extents[2] = {0, 0};
            history.iterations = ReadNumbers(file, layout::Member(group, layout::kResidualIterations), 1, extents, path);
            // Both reads fill the same extents, so this one must come second: rows and columns are
            // taken from the data, not from the iteration list.
            history.data = ReadNumbers(file, layout::Member(group, layout::kResidualData), 2, extents, path);
            history.rows = extents[0];
            history.columns = extents[1];
            // Row i of the data belongs to entry i of the iterations, so the counts must agree:
            // 500 iterations need 500 rows, whatever the number of columns.
            if (history.rows != history.iterations.size())
                throw std::runtime_error("The residuals of " + group + " in " + path + " hold " +
                                         std::to_string(history.rows) +
                                         " rows for " + std::to_string(history.iterations.size()) +
                                         " iterations.");
            histories.push_back(std::move(history));
        }
    }
    return histories;
}

}  // namespace cff
