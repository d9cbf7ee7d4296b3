// Opening a data file (the solution beside a case file) and reading what its
// "/settings" say about it: the case file it belongs to, and the flow time
// and time step among the solver's "Data Variables".
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Text.h"
#include "cff/runtime/Interrupt.h"
#include "cff/solution/DataFields.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

using cff::H5Id;

int nuxFLUENTCFFReader::OpenDataFile(const std::string& path)
{
    dataPath = path;
    dataOpenFailure = OpenFailure{};
    if (fileHandles->open) {
        if (const int64_t open = fileHandles->open->ShareDataFile(path); open >= 0) {
            if (fileHandles->dataFile >= 0) H5Fclose(fileHandles->dataFile);
            fileHandles->dataFile = open;
            return 1;
        }
    }
    if (SpecialFile(path)) {
        dataOpenFailure.reason = path + " is not a regular file; the reader opens only regular files";
        return 3;
    }
    const htri_t isHdf5 = cff::ProbeFile(path);
    if (isHdf5 <= 0) {
        dataOpenFailure.osError = OpenError(path);
        if (dataOpenFailure.osError == 0) dataOpenFailure.reason = path + " is not an HDF5 file";
    }
    if (isHdf5 == 0) return 3;
    if (isHdf5 < 0) return 0;
    if (fileHandles->dataFile >= 0) H5Fclose(fileHandles->dataFile);
    fileHandles->dataFile = cff::OpenFileReadOnly(path);
    if (fileHandles->open && fileHandles->dataFile >= 0) fileHandles->open->KeepDataFile(path, fileHandles->dataFile);
    return 1;
}

void nuxFLUENTCFFReader::RequireDataFile(int status)
{
    const std::string file = "The data file " + dataPath;
    if (status == 0)
        throw std::runtime_error(file + (dataOpenFailure.osError == ENOENT ? " does not exist." : " cannot be opened."));
    if (status == 3) throw std::runtime_error(file + " is not a HDF5 file.");
    if (status != 1 || fileHandles->dataFile < 0) {
        dataOpenFailure.reason = dataPath + " is an HDF5 file that the HDF5 library cannot open";
        throw std::runtime_error(file + " cannot be opened.");
    }
    const hid_t data = fileHandles->dataFile;
    using namespace cff::layout;
    if (!cff::ObjectExists(data, kResults) || !cff::ObjectExists(data, kResult)) {
        dataOpenFailure.reason = dataPath + (cff::ObjectExists(data, kMeshes)
                                                 ? " is a case or mesh file, not a solution data file"
                                                 : std::string(" is an HDF5 file without results (") + kResult + ")");
        throw std::runtime_error(file + " holds no results (no group " + kResult + ").");
    }
}

// What the reader reads of the settings: texts of at most 64 MiB, in at
// most 2^20 strings (the solver writes one: a few kilobytes of deflated
// chunks can hold millions of empty strings, each a read of its own).
const cff::TextLimits cff::kSettingsText{uint64_t{64} << 20, uint64_t{1} << 20, "settings text", "settings"};

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number of a settings value, in the solver's notation whatever the
// locale: "0.25", "1e-3", "0.", "+2".
bool ParseNumber(const std::string& token, double& value)
{
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') ++first;
    if (first == last || (*first == '-' && first + 1 == last)) return false;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

// The value of the entry "(<key> <value>)" of the solver's settings text.
// The text is a list "(<n> (<entry> <entry> ...))" (or the entries alone);
// only entries of that list count: an entry of the same key nested inside
// another entry, or inside a quoted string, is not the run's own. The key
// must open its parentheses: "(dpm/flow-time 0.)" is another entry, and a
// dotted pair "(flow-time . 0)" is no entry with a number.
bool FindEntry(const std::string& text, const std::string& key, double& value)
{
    // The depth at which the entries lie: 2 inside "(<n> (", else 0.
    size_t p = 0;
    auto skipBlanks = [&](size_t at) {
        while (at < text.size() && Blank(text[at])) ++at;
        return at;
    };
    int entries = 0;
    p = skipBlanks(0);
    if (p < text.size() && text[p] == '(') {
        size_t q = skipBlanks(p + 1);
        size_t digits = q;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        if (digits > q && skipBlanks(digits) < text.size() && text[skipBlanks(digits)] == '(') entries = 2;
    }
    int depth = 0;
    bool quoted = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '\\') ++at;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            continue;
        }
        if (c != '(') continue;
        const bool entry = depth == entries;
        ++depth;
        if (!entry || text.compare(at + 1, key.size(), key) != 0) continue;
        size_t v = at + 1 + key.size();
        if (v >= text.size() || !Blank(text[v])) continue;
        v = skipBlanks(v);
        size_t end = v;
        while (end < text.size() && text[end] != ')' && text[end] != '(' && text[end] != '"' && !Blank(text[end]))
            ++end;
        const size_t close = skipBlanks(end);
        if (end == v || close >= text.size() || text[close] != ')') continue;
        if (ParseNumber(text.substr(v, end - v), value)) return true;
    }
    return false;
}

}  // namespace

void nuxFLUENTCFFReader::GetDataSettings()
{
    const hid_t file = fileHandles->dataFile;
    dataCaseFile.clear();
    hasFlowTime = hasTimeStep = false;
    cff::InDataFile(dataPath, [&] {
        cff::ReadText(file, cff::layout::kCaseFileSetting, dataCaseFile, cff::kSettingsText);
        std::string variables;
        if (!cff::ReadText(file, cff::layout::kDataVariables, variables, cff::kSettingsText)) return;
        hasFlowTime = FindEntry(variables, cff::layout::kFlowTime, flowTime);
        double step = 0.0;
        // A time step is a whole number; anything else is no time step.
        if (FindEntry(variables, cff::layout::kTimeStep, step) && std::fabs(step) < 9.0e18 && step == std::trunc(step)) {
            hasTimeStep = true;
            timeStep = static_cast<int64_t>(step);
        }
    });
}
