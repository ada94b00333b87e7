/*
 * Prints a text by its length, then a newline, to stderr.
 */
#include "core/error_stream.h"

#include <cstdio>

namespace nuvra {

void write_error_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace nuvra
