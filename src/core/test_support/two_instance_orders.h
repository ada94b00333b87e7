// The orders in which two instances on one settings file save their tokens,
// and the token the next start must read after each: the last one saved whose
// file write succeeded.
#pragma once

#include <string>
#include <vector>

namespace nuvra::test_support {

struct TokenSave {
  char instance;  // 'A' or 'B'; it saves "tok-A" or "tok-B"
  bool write_fails = false;
};

struct TokenSaveOrder {
  std::vector<TokenSave> saves;
  std::string read_next;
};

inline const std::vector<TokenSaveOrder> two_instance_orders = {
    {{{'A'}, {'B'}, {'A'}}, "tok-A"},       {{{'B'}, {'A'}, {'B'}}, "tok-B"},
    {{{'A'}, {'B'}, {'A', true}}, "tok-B"}, {{{'B'}, {'A'}, {'B', true}}, "tok-A"},
    {{{'A'}, {'B', true}, {'A'}}, "tok-A"},
};

// "A B A! " for a trace: "!" marks a save whose file write fails.
inline std::string describe(const TokenSaveOrder& order) {
  std::string text;
  for (const TokenSave& save : order.saves) text += std::string(1, save.instance) + (save.write_fails ? "! " : " ");
  return text;
}

}  // namespace nuvra::test_support
