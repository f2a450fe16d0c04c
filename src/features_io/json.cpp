// Flat JSON objects: a recursive-descent reader for the value kinds meta.json uses and a writer
// whose numbers read back to the same doubles.

#include "features_io/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "features_io/file_bytes.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// Turns JSON text into an ordered list of members and turns such a list back into text. The reader
// moves one cursor through the text: Object reads each key and hands over to Value, which picks a
// literal reader by the next character. Any mismatch ends in Fail, which throws, so no partial
// object is returned. The writer builds its text from NumberText and QuotedText, whose output the
// reader accepts.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonObject Object() {
    JsonObject object;
    std::unordered_set<std::string> keys;  // the duplicate check stays linear in the member count
    Skip();
    Expect('{', "an object '{'");
    Skip();
    if (Peek() != '}') {
      do {
        Skip();
        // Checked after a comma too, so a trailing comma as in {"a":1,} fails here.
        if (Peek() != '"') Fail("expected a key in double quotes");
        std::string key = StringLiteral();
        // The set takes a copy, so key is still intact for the message and for the move into the
        // object below.
        if (!keys.insert(key).second) Fail("duplicate key \"" + TextForMessage(key) + "\"");
        Skip();
        Expect(':', "':' after the key");
        Skip();
        object.emplace_back(std::move(key), Value());
      } while (AcceptComma());
    }
    Expect('}', "',' or '}'");
    Skip();
    // Trailing whitespace is already skipped; anything else, such as a second object, is refused.
    if (pos_ != text_.size()) Fail("text after the object");
    return object;
  }

 private:
  // The '\0' at the end matches no character the callers test for, so they need no bounds check of
  // their own.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Skip() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  void Expect(char c, const char* what) {
    if (pos_ >= text_.size() || text_[pos_] != c) Fail(std::string("expected ") + what);
    ++pos_;
  }
  // After a member or an array element: true, past the comma, when another one follows.
  bool AcceptComma() {
    Skip();
    if (Peek() != ',') return false;
    ++pos_;
    return true;
  }
  static bool StartsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }
  bool AcceptWord(std::string_view word) {
    // No word boundary is checked: in "truex" the word is accepted, and the x then fails where a
    // comma or closing brace is expected.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  JsonValue Value() {
    const char c = Peek();
    JsonValue v;
    if (c == '"') return JsonValue::String(StringLiteral());
    if (c == '[') return NumberArray();
    // Refusing objects here, and non-numbers in NumberArray, bounds the depth of calls whatever
    // the input.
    if (c == '{') Fail("nested objects are not supported");
    if (AcceptWord("true")) {
      v.kind = JsonValue::Kind::kBoolean;
      v.boolean = true;
      return v;
    }
    if (AcceptWord("false")) {
      v.kind = JsonValue::Kind::kBoolean;
      return v;
    }
    // A default JsonValue already has kind kNull.
    if (AcceptWord("null")) return v;
    if (StartsNumber(c)) return JsonValue::Number(NumberLiteral());
    Fail("expected a value");
  }

  JsonValue NumberArray() {
    Expect('[', "'['");
    std::vector<double> numbers;
    Skip();
    if (Peek() != ']') {
      do {
        Skip();
        const char c = Peek();
        // Also refuses the ']' after a trailing comma, as in [1,]; an empty array never enters the
        // loop.
        if (!StartsNumber(c)) Fail("arrays may hold only numbers");
        numbers.push_back(NumberLiteral());
      } while (AcceptComma());
    }
    Expect(']', "',' or ']' in the array");
    return JsonValue::Numbers(std::move(numbers));
  }

  // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  double NumberLiteral() {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (Peek() == '-') ++pos_;
    // A leading zero must stand alone: for 01 the literal ends after the 0, and the caller then
    // fails on the 1.
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      Fail("malformed number");
    }
    if (Peek() == '.') {
      ++pos_;
      if (digits() == 0) Fail("malformed number");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (digits() == 0) Fail("malformed number");
    }
    // strtod needs a terminating null, which a string_view does not promise, hence the copy.
    const std::string literal(text_.substr(start, pos_ - start));
    const double v = std::strtod(literal.c_str(), nullptr);
    // An overflow such as 1e999 becomes infinity and is refused; a tiny value that underflows
    // stays finite and is accepted.
    if (!std::isfinite(v)) Fail("number " + literal + " is out of range");
    return v;
  }

  std::string StringLiteral() {
    Expect('"', "'\"'");
    std::string s;
    while (true) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return s;
      // Compared as unsigned so that UTF-8 bytes from 0x80 up are not taken for control characters
      // where char is signed.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        s += c;
        continue;
      }
      const char e = Peek();
      // May step past the end of the text; e is then '\0', so the default case fails before the
      // cursor is used again.
      ++pos_;
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u':
          AppendUtf8(HexCodeUnit(), s);
          break;
        default:
          Fail("unknown escape in a string");
      }
    }
  }

  unsigned HexCodeUnit() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = Peek();
      ++pos_;
      // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 0xE, 0xE9. Four digits
      // stay within 0xFFFF.
      code <<= 4;
      if (h >= '0' && h <= '9')
        code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        code |= static_cast<unsigned>(h - 'A' + 10);
      else
        Fail("malformed \\u escape");
    }
    return code;
  }

  // Code units of the basic plane as UTF-8 (a surrogate half is kept as its own three bytes: the
  // strings of meta.json are only names and versions).
  static void AppendUtf8(unsigned code, std::string& s) {
    if (code < 0x80) {
      s += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes carry 5 and 6 bits: 0xE9 becomes 0xC3 0xA9.
      s += static_cast<char>(0xC0 | (code >> 6));
      s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes 0xE2 0x82 0xAC.
      s += static_cast<char>(0xE0 | (code >> 12));
      s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Finds the position by rescanning from the start, so parsing itself keeps no line count. Both
  // numbers start at 1 and the column counts bytes. The loop also stops at the text's end because
  // the cursor may lie beyond it.
  [[noreturn]] void Fail(const std::string& what) const {
    int line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw Error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                what);
  }

  // Only a view: the caller's text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string NumberText(double v) {
  if (!std::isfinite(v)) throw Error("a number that is not finite cannot be written as JSON");
  char buffer[32];
  // Gives 3 for 3.0 and 0.10000000000000001 for 0.1. The longest results, such as
  // -1.2345678901234567e-308, take 24 characters and fit the buffer.
  std::snprintf(buffer, sizeof(buffer), "%.17g", v);
  return buffer;
}

std::string QuotedText(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ValueText(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBoolean:
      return v.boolean ? "true" : "false";
    case JsonValue::Kind::kNumber:
      return NumberText(v.number);
    case JsonValue::Kind::kString:
      return QuotedText(v.text);
    case JsonValue::Kind::kNumberArray: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        if (i > 0) out += ", ";
        out += NumberText(v.numbers[i]);
      }
      return out + "]";
    }
  }
  // Reached only if kind holds none of the enumerators.
  return "null";
}

}  // namespace

// Sets only the kind and its matching field; the others keep their defaults, so readers must check
// kind first.
JsonValue JsonValue::Number(double v) {
  JsonValue value;
  value.kind = Kind::kNumber;
  value.number = v;
  return value;
}

JsonValue JsonValue::String(std::string s) {
  JsonValue value;
  value.kind = Kind::kString;
  value.text = std::move(s);
  return value;
}

JsonValue JsonValue::Numbers(std::vector<double> v) {
  JsonValue value;
  value.kind = Kind::kNumberArray;
  value.numbers = std::move(v);
  return value;
}

JsonObject ParseFlatJsonObject(std::string_view text) { return JsonReader(text).Object(); }

// Keys are written as given, without a duplicate check; they must be distinct for
// ParseFlatJsonObject to accept the result. An empty object gives two lines, { and }.
std::string WriteFlatJsonObject(const JsonObject& object) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < object.size(); ++i) {
    out += "  " + QuotedText(object[i].first) + ": " + ValueText(object[i].second);
    out += i + 1 < object.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

// Searches linearly and returns the first match. The pointer refers into object, so it is valid
// only while that vector lives and is not changed in a way that moves its members.
const JsonValue* FindMember(const JsonObject& object, std::string_view key) {
  for (const auto& [name, value] : object) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace trivox
