/*
 * Reads one JSON object by recursive descent, keeping each top-level member both as written and as
 * a Json value. Reader moves a single position through the text: members walks the outer object
 * and cuts out the slices, while value and its helpers check the grammar and build what the
 * library can hold. Two outcomes stay apart throughout: a false return means invalid or too deeply
 * nested text and ends the whole read, whereas valid text the library cannot hold only clears
 * flags.
 */
#include "core/json/json_members.h"

#include "core/json/bounded_json.h"

namespace nuvra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Expects a code point up to U+10FFFF that is not a surrogate; escape sees to both. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A strict reader of RFC 8259 text. Recursion is bounded by the depth limit,
// checked before each level is entered.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads the outer object itself instead of calling object, because the slices are needed and
  // members with the same name must stay separate entries in their order.
  std::optional<std::vector<JsonMember>> members() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    skip_space();
    if (!take('{')) return std::nullopt;
    std::vector<JsonMember> members;
    skip_space();
    if (!take('}')) {
      do {
        skip_space();
        JsonMember member;
        const std::size_t name_start = pos_;
        bool name_whole = true;
        if (!string(member.name, name_whole)) return std::nullopt;
        member.name_text = std::string(text_.substr(name_start, pos_ - name_start));
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        const std::size_t value_start = pos_;
        Read read;
        // The outer object is level 1, so its values start at 2 and the limit covers the whole
        // text.
        if (!value(2, read)) return std::nullopt;
        member.value_text = std::string(text_.substr(value_start, pos_ - value_start));
        member.value = read.usable ? std::move(read.value) : Json(nullptr);
        // Speaks of the value alone, so name_whole is not carried over; a name altered by U+FFFD
        // is still exact in name_text.
        member.whole = read.whole;
        members.push_back(std::move(member));
        skip_space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_space();
    // Anything but white space after the closing brace makes the text invalid.
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  // An array that lost an entry is still usable but no longer whole; a scalar that cannot be held
  // is neither.
  struct Read {
    Json value;
    // False for a scalar the library cannot hold.
    bool usable = true;
    bool whole = true;
  };

  bool value(std::size_t depth, Read& read) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return object(depth, read);
      case '[':
        return array(depth, read);
      case '"': {
        std::string text;
        bool whole = true;
        if (!string(text, whole)) return false;
        read.value = std::move(text);
        read.usable = read.whole = whole;
        return true;
      }
      case 't':
        return literal("true", true, read);
      case 'f':
        return literal("false", false, read);
      case 'n':
        return literal("null", nullptr, read);
      default:
        return number(read);
    }
  }

  // Only the word is matched: in truex the x is left over and refused by the caller, which expects
  // a comma, a closing bracket or the end.
  bool literal(std::string_view word, Json meaning, Read& read) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    read.value = std::move(meaning);
    return true;
  }

  bool object(std::size_t depth, Read& read) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;
    read.value = Json::object();
    skip_space();
    if (take('}')) return true;
    do {
      skip_space();
      std::string name;
      // string only ever clears the flag, so a loss noted for an earlier member survives this
      // call.
      if (!string(name, read.whole)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      Read member;
      if (!value(depth + 1, member)) return false;
      read.whole = read.whole && member.whole;
      // A later usable member with the same name replaces the earlier one.
      if (member.usable) read.value[name] = std::move(member.value);
      skip_space();
    } while (take(','));
    return take('}');
  }

  bool array(std::size_t depth, Read& read) {
    if (depth > kMaxJsonDepth) return false;
    ++pos_;
    read.value = Json::array();
    skip_space();
    if (take(']')) return true;
    do {
      skip_space();
      Read entry;
      if (!value(depth + 1, entry)) return false;
      read.whole = read.whole && entry.whole;
      // Leaving an entry out moves later ones forward: [1,1e999,3] is held as [1,3], with whole
      // cleared.
      if (entry.usable) read.value.push_back(std::move(entry.value));
      skip_space();
    } while (take(','));
    return take(']');
  }

  bool number(Read& read) {
    const std::size_t start = pos_;
    take('-');
    // A leading zero ends the integer part, so in 01 the 1 is left over and the caller refuses it.
    if (take('0')) {
    } else if (pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // The library turns the text into an integer where it fits, a double
    // otherwise, and refuses what overflows a double.
    constexpr bool kAllowExceptions = false;
    // The grammar has been checked by now, so a discarded result means a number out of range, not
    // bad syntax.
    Json parsed = Json::parse(text_.substr(start, pos_ - start), nullptr, kAllowExceptions);
    read.usable = read.whole = !parsed.is_discarded();
    if (read.usable) read.value = std::move(parsed);
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // A string's text into `out`; a lone surrogate stands there as U+FFFD and
  // clears `whole`.
  bool string(std::string& out, bool& whole) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      // Unsigned, because a byte from 0x80 up could be negative as a plain char and be taken for a
      // control character below.
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out, whole)) return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
    return false;
  }

  bool escape(std::string& out, bool& whole) {
    ++pos_;
    if (pos_ >= text_.size()) return false;
    const char kind = text_[pos_++];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::optional<char32_t> code = hex4();
    if (!code) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
      const std::size_t after_high = pos_;
      pos_ += 2;
      const std::optional<char32_t> low = hex4();
      if (!low) return false;
      if (*low >= 0xDC00 && *low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
        return true;
      }
      pos_ = after_high;  // the next escape stands on its own
    }
    if (*code >= 0xD800 && *code <= 0xDFFF) {
      out += kReplacement;
      whole = false;
      return true;
    }
    append_utf8(out, *code);
    return true;
  }

  // A bad digit leaves the position partway through, which is harmless as both calls in escape
  // then fail the whole read.
  std::optional<char32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (is_digit(c)) {
        code |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  // One multi-byte UTF-8 character, refusing overlong forms, surrogates and
  // code points beyond U+10FFFF.
  bool utf8_sequence(std::string& out) {
    // Only the second byte has a narrowed range, chosen by the lead byte. ED A0 80 would encode
    // the surrogate U+D800, so after ED the second byte may not exceed 9F. Leads C0 and C1 could
    // only start overlong forms.
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (pos_ + length > text_.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text_[pos_ + i]);
      const unsigned char min = i == 1 ? low : 0x80;
      const unsigned char max = i == 1 ? high : 0xBF;
      if (c < min || c > max) return false;
    }
    // Copied only once the whole sequence has passed, so out never receives part of a character.
    out.append(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Moves on only when the character matches, so callers can try one alternative after another.
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Only a view: the caller's text must outlive the Reader. The members hold copies and do not
  // depend on it.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<JsonMember>> read_json_members(std::string_view text) { return Reader(text).members(); }

}  // namespace nuvra
