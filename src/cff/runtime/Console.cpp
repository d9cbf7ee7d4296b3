// The standard console: standard output and standard error.
#include "cff/runtime/Console.h"

#include <iostream>

namespace cff {

namespace {

class StandardStreams : public Console {
public:
    void Progress(const std::string& line) override { std::cout << line << std::endl; }
    void Diagnostic(const std::string& text) override { std::cerr << text << std::endl; }
};

}  // namespace

Console& StandardConsole()
{
    static StandardStreams streams;
    return streams;
}

}  // namespace cff
