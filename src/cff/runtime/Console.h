// Where a read writes its progress lines and its diagnostics. The reader
// writes to standard output and standard error unless its owner hands it
// another console (the Python module hands it one that writes to
// sys.stdout and sys.stderr).
#pragma once

#include <string>

namespace cff {

class Console {
public:
    virtual ~Console() = default;
    // One progress line, given without its line end; written at once.
    virtual void Progress(const std::string& line) = 0;
    // One diagnostic, given without its line end.
    virtual void Diagnostic(const std::string& text) = 0;
};

// Standard output and standard error, each line ended and flushed.
Console& StandardConsole();

}  // namespace cff
