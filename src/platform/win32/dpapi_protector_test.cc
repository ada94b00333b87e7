/*
 * Runs against the real DPAPI of the user who starts the tests. One test seals a token and opens
 * it again; the other feeds unprotect values it must refuse, among them a blob that is valid for
 * this user but was sealed without the entropy.
 */
#include "platform/win32/dpapi_protector.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

namespace nuvra {
namespace {

TEST(DpapiProtector, SealsForThisUserAndOpensAgain) {
  DpapiProtector protector;
  // Long enough that a wrapping encoder would break the base64 into lines, and with bytes beyond
  // ASCII that a text conversion would alter.
  const std::string token = "tok-ünïcødé-" + std::string(300, 'z');
  const Result<std::string> sealed = protector.protect(token, "settings.json");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed.value().find("tok-"), std::string::npos);
  EXPECT_EQ(sealed.value().find_first_of("\r\n\""), std::string::npos) << "one line of base64";
  EXPECT_EQ(protector.unprotect(sealed.value(), "settings.json").secret, token);
}

// A blob sealed by DPAPI without this program's entropy, as another program
// would have sealed it.
std::string foreign_blob() {
  std::string secret = "someone else's";
  DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(secret.data())};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &size);
  text.resize(size);
  LocalFree(out.pbData);
  return text;
}

TEST(DpapiProtector, AnythingElseOpensToNothing) {
  DpapiProtector protector;
  const std::string sealed = protector.protect("token", "settings.json").value();
  // The first two rows stop at the decoding, the others at CryptUnprotectData. Base64 comes in
  // groups of 4 characters, so cutting 8 leaves well-formed text whose blob lacks its last 4 to 6
  // bytes.
  const struct {
    const char* name;
    std::string sealed;
  } cases[] = {
      {"empty", ""},
      {"not base64", "%%% not base64 %%%"},
      {"base64 of no blob", "aGVsbG8gd29ybGQ="},
      {"cut short", sealed.substr(0, sealed.size() - 8)},
      {"another program's blob", foreign_blob()},
  };
  for (const auto& c : cases) {
    const Unprotected unprotected = protector.unprotect(c.sealed, "settings.json");
    EXPECT_EQ(unprotected.secret, std::nullopt) << c.name;
    // A refusal is final, so it must not look like a secret that could open later.
    EXPECT_FALSE(unprotected.unavailable_now) << c.name;
  }
}

}  // namespace
}  // namespace nuvra
