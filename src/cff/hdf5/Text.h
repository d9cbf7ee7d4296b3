// String datasets read as text, within limits.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>

namespace cff {

// How much text a read takes, and what the text is in its messages.
struct TextLimits {
    uint64_t maxBytes;    // a longer text throws
    uint64_t maxStrings;  // a dataset of more strings throws
    const char* what;     // what the text is ("settings text")
    const char* listOf;   // what a list of the strings is ("settings")
};

// The text of the string dataset at `path` (its elements one after the
// other) as the bytes stored, whatever its string type (variable or fixed
// length, ASCII or UTF-8), or false when the dataset is missing or holds no
// text. A text or a count of strings past `limits` throws, naming the
// dataset; Ctrl-C is asked between the reads of many strings.
bool ReadText(hid_t file, const char* path, std::string& text, const TextLimits& limits);

}  // namespace cff
