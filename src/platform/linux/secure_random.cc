#include "core/platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace nuvra {

void secure_random_fill(std::span<std::byte> out) {
  // getrandom() may return fewer bytes than asked or be interrupted by a
  // signal; it blocks only until the kernel pool is first seeded.
  while (!out.empty()) {
    ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
}

}  // namespace nuvra
