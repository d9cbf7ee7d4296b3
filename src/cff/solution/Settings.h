// The solver's settings and residual histories as a file stores them: the
// texts of "/settings" and the arrays of "/results/residuals", each read
// under a limit, for the Python side to interpret.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cff {

// One dataset of "/settings": its name and its text as stored.
struct SettingsText {
    std::string name;
    std::string text;
};

// The texts of every string dataset of "/settings", in name order; datasets
// that hold no text are left out. A file without "/settings" gives none.
std::vector<SettingsText> ReadSettingsTexts(const std::string& path);

// The history of one equation's residuals in one phase.
struct ResidualHistory {
    std::string phase;
    std::string equation;
    std::vector<double> iterations;
    std::vector<double> data;  // rows × columns, row by row
    uint64_t rows = 0;
    uint64_t columns = 0;
};

// Every equation's history, phase by phase, in name order; none when the
// file holds no residuals. A history whose arrays are not numbers, not of
// one and two dimensions, or of different lengths, throws naming it.
std::vector<ResidualHistory> ReadResidualHistories(const std::string& path);

}  // namespace cff
