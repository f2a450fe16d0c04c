#pragma once
// A flat JSON object of numbers, strings, booleans, null and arrays of numbers: the meta.json of a
// feature folder. Objects nested in the object, arrays of anything but numbers, duplicate keys and
// anything that is not JSON are rejected with a one-line message.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trivox {

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kNumberArray };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<double> numbers;

  static JsonValue Number(double v);
  static JsonValue String(std::string s);
  static JsonValue Numbers(std::vector<double> v);
};

// Members in file order.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// Parses text holding one object. Throws trivox::Error "line L, column C: <problem>".
JsonObject ParseFlatJsonObject(std::string_view text);

// The object as pretty-printed JSON, one member per line, numbers with 17 significant digits (so
// they read back exactly) and integers without a decimal point. Throws trivox::Error for a number
// that is not finite, which JSON cannot hold.
std::string WriteFlatJsonObject(const JsonObject& object);

// The member named key, or nullptr.
const JsonValue* FindMember(const JsonObject& object, std::string_view key);

}  // namespace trivox
