// Random values from the operating system's cryptographic random source, for
// security policy nonces and per-launch secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nuvra {

// Contract: any thread; returns at once; throws std::system_error if the
// source fails, since a weak substitute would silently undermine whatever the
// value protects. Fills all of `out`.
using SecureRandomFill = void (*)(std::span<std::byte> out);

// The system CSPRNG; each platform supplies it.
void secure_random_fill(std::span<std::byte> out);

// One uniformly drawn 64-bit value.
inline std::uint64_t secure_random_u64(SecureRandomFill fill = secure_random_fill) {
  std::uint64_t value = 0;
  fill(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

// `bytes` random bytes as lower-case hex text (2 * `bytes` characters).
inline std::string secure_random_hex(std::size_t bytes, SecureRandomFill fill = secure_random_fill) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  fill(std::as_writable_bytes(std::span(raw)));
  std::string hex;
  hex.reserve(2 * bytes);
  for (unsigned char byte : raw) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

}  // namespace nuvra
