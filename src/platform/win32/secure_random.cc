/*
 * Fills the span piece by piece from the system's preferred generator and throws if a piece fails,
 * so a normal return means that the whole span was filled.
 */
#include "core/platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <system_error>

namespace nuvra {

void secure_random_fill(std::span<std::byte> out) {
  while (!out.empty()) {
    // The call takes a 32-bit count, so pieces stop at 1 GiB: 2.5 GiB goes as 1, 1 and 0.5.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
    out = out.subspan(chunk);
  }
}

}  // namespace nuvra
