#pragma once

#include <string_view>

namespace nuvra {

// Writes one line to the standard error stream, flushed at once. Plain C
// stdio rather than std::cerr: on Windows the program is linked statically,
// and <iostream> alone drags the whole locale machinery of the C++ library
// into the executable.
void write_error_line(std::string_view text);

}  // namespace nuvra
