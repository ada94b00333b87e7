/*
 * Seals a secret with CryptProtectData and carries the binary blob as base64 text; unprotect takes
 * the same two steps backwards. protect explains a failure in words, while unprotect answers a
 * default Unprotected for text it cannot decode or open. Both directions must pass the same
 * entropy. The buffers DPAPI allocates are wiped and freed here.
 */
#include "platform/win32/dpapi_protector.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace nuvra {
namespace {

// Ties the blob to this program, so another program's DPAPI blob does not open here.
constexpr wchar_t kDescription[] = L"Nuvra OS Tasks extension token";
// Changing this text makes tokens sealed before the change impossible to open.
constexpr char kEntropy[] = "com.nuvraos.tasks/extension-token";

// The blob borrows the bytes, which must outlive it. The const_cast only satisfies the struct's
// type, as the calls read their input.
DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string base64(const DATA_BLOB& blob) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, flags, nullptr, &size)) return {};
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(blob.pbData, blob.cbData, flags, text.data(), &size)) return {};
  // The sizing call counts the terminating zero and the writing call does not, so the text is one
  // character too long until here.
  text.resize(size);
  return text;
}

std::optional<std::vector<BYTE>> from_base64(std::string_view text) {
  DWORD size = 0;
  // A length of 0 would make the decoder read up to a terminating zero, which a view need not
  // have, so empty text is turned away first.
  if (text.empty() || !CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                                            &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<BYTE> bytes(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                            nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

Result<std::string> DpapiProtector::protect(std::string_view secret, std::string_view) {
  DATA_BLOB in = blob_of(secret);
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Failure{"windows could not protect the token: " + system_message(GetLastError())};
  }
  std::string sealed = base64(out);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  // base64 reports its failure as empty text.
  if (sealed.empty()) return Failure{"windows could not encode the protected token"};
  return sealed;
}

Unprotected DpapiProtector::unprotect(std::string_view sealed, std::string_view) {
  // Data protection needs nothing that could be away for now: what it
  // cannot open, it never will.
  std::optional<std::vector<BYTE>> bytes = from_base64(sealed);
  if (!bytes) return {};
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), bytes->data()};
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return {};
  }
  // Copied by length, as the buffer has no terminating zero. The wipe must come before LocalFree,
  // or the plain secret would stay behind in freed memory.
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return {std::move(secret)};
}

}  // namespace nuvra
