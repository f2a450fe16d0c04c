// Flat JSON objects: the written text, values that read back exactly, and the rejections of text
// that is not JSON or not flat, with the position they name.

#include "features_io/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "trivox/trivox.h"

namespace trivox {
namespace {

// Exercises a flat JSON reader and writer through an ordered list of key and value pairs. The
// tests fix the writer's exact text, send values through writer and reader and compare them bit
// for bit or byte for byte, and feed the reader text in other layouts. Bad input must end in an
// Error, whose message for parse failures carries a line and column counted from 1. Numbers that
// JSON cannot express must be refused by the writer instead.
TEST(FlatJson, WritesOneMemberPerLineAndIntegersWithoutAPoint) {
  JsonObject object;
  object.emplace_back("fs", JsonValue::Number(16000));
  object.emplace_back("period", JsonValue::Number(5.0));
  object.emplace_back("name", JsonValue::String("a \"b\"\\\n"));
  // 4294967295 is 2^32 - 1, too large for a signed 32-bit integer but exact in a double, so
  // integral values must not be narrowed on their way to text.
  object.emplace_back("state", JsonValue::Numbers({4294967295.0, 0.0}));
  object.emplace_back("none", JsonValue());
  EXPECT_EQ(WriteFlatJsonObject(object),
            "{\n"
            "  \"fs\": 16000,\n"
            "  \"period\": 5,\n"
            "  \"name\": \"a \\\"b\\\"\\\\\\u000a\",\n"
            "  \"state\": [4294967295, 0],\n"
            "  \"none\": null\n"
            "}\n");
  EXPECT_EQ(WriteFlatJsonObject({}), "{\n}\n");
}

TEST(FlatJson, ValuesReadBackExactly) {
  // Includes the largest finite double, the smallest subnormal and negative zero, where too few
  // digits or a lost sign would show.
  const double numbers[] = {0.1,    1.0 / 3.0, -2.5e-300, 1.7976931348623157e308,
                            5e-324, 44100.0,   -0.0};
  JsonObject object;
  for (int i = 0; i < 7; ++i)
    object.emplace_back(std::string("n").append(std::to_string(i)), JsonValue::Number(numbers[i]));
  // 0.30000000000000004 needs all 17 significant digits; with 16 it would read back as 0.3, a
  // different double.
  object.emplace_back("array", JsonValue::Numbers({0.1, 0.2, 0.30000000000000004}));
  object.emplace_back("text", JsonValue::String("tab\there \xc3\xa9"));
  const JsonObject back = ParseFlatJsonObject(WriteFlatJsonObject(object));
  ASSERT_EQ(back.size(), object.size());
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(back[i].second.kind, JsonValue::Kind::kNumber);
    EXPECT_EQ(back[i].second.number, numbers[i]) << i;
    // -0.0 == 0.0 holds, so the comparison above cannot notice a dropped minus sign.
    EXPECT_EQ(std::signbit(back[i].second.number), std::signbit(numbers[i])) << i;
  }
  // Members keep their order, so the array and the text follow the seven numbers at indices 7 and
  // 8.
  EXPECT_EQ(back[7].second.numbers, (std::vector<double>{0.1, 0.2, 0.30000000000000004}));
  EXPECT_EQ(back[8].second.text, "tab\there \xc3\xa9");
}

TEST(FlatJson, ReadsWhatOtherWritersProduce) {
  const JsonObject o = ParseFlatJsonObject(
      " {\"fs\":16000 ,\"ok\":true,\"no\":false,\"x\":null,\"e\":1E+2,\"neg\":-0.5e-1,"
      "\"u\":\"\\u00e9\\u20ac\\/\",\"empty\":[]}\r\n");
  ASSERT_EQ(o.size(), 8u);
  EXPECT_EQ(FindMember(o, "fs")->number, 16000.0);
  EXPECT_TRUE(FindMember(o, "ok")->boolean);
  EXPECT_EQ(FindMember(o, "no")->kind, JsonValue::Kind::kBoolean);
  EXPECT_FALSE(FindMember(o, "no")->boolean);
  EXPECT_EQ(FindMember(o, "x")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(FindMember(o, "e")->number, 100.0);
  EXPECT_EQ(FindMember(o, "neg")->number, -0.05);
  EXPECT_EQ(FindMember(o, "u")->text, "\xc3\xa9\xe2\x82\xac/");
  EXPECT_TRUE(FindMember(o, "empty")->numbers.empty());
  // An absent key yields a null pointer, so a lookup must be checked before use unless the key is
  // known to be there.
  EXPECT_EQ(FindMember(o, "missing"), nullptr);
  EXPECT_TRUE(ParseFlatJsonObject("{}").empty());
}

TEST(FlatJson, RejectsTextThatIsNotAFlatObject) {
  // The column is where reading stopped, which may lie past the culprit. In {"a":01} the 0 is a
  // complete number, so the 1 at column 7 is what is unexpected; 1e999 is reported at column 11,
  // just after its last digit.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "line 1, column 1: expected an object '{'"},
      {"[1]", "line 1, column 1: expected an object '{'"},
      {"{", "line 1, column 2: expected a key in double quotes"},
      {"{\"a\" 1}", "line 1, column 6: expected ':' after the key"},
      {"{\"a\":}", "line 1, column 6: expected a value"},
      {"{\"a\":1,}", "line 1, column 8: expected a key in double quotes"},
      {"{\"a\":1 \"b\":2}", "line 1, column 8: expected ',' or '}'"},
      {"{'a':1}", "line 1, column 2: expected a key in double quotes"},
      {"{a:1}", "line 1, column 2: expected a key in double quotes"},
      {"{\"a\":01}", "line 1, column 7: expected ',' or '}'"},
      {"{\"a\":1.}", "line 1, column 8: malformed number"},
      {"{\"a\":.5}", "line 1, column 6: expected a value"},
      {"{\"a\":+1}", "line 1, column 6: expected a value"},
      {"{\"a\":-}", "line 1, column 7: malformed number"},
      {"{\"a\":1e}", "line 1, column 8: malformed number"},
      {"{\"a\":NaN}", "line 1, column 6: expected a value"},
      {"{\"a\":1e999}", "line 1, column 11: number 1e999 is out of range"},
      {"{\"a\":{}}", "line 1, column 6: nested objects are not supported"},
      {"{\"a\":[1,\"x\"]}", "line 1, column 9: arrays may hold only numbers"},
      {"{\"a\":[[1]]}", "line 1, column 7: arrays may hold only numbers"},
      {"{\"a\":[1,]}", "line 1, column 9: arrays may hold only numbers"},
      {"{\"a\":[1 2]}", "line 1, column 9: expected ',' or ']' in the array"},
      {"{\"a\":1,\n \"a\":2}", "line 2, column 5: duplicate key \"a\""},
      {"{\"a\":1}x", "line 1, column 8: text after the object"},
      {"{\"a\":1}{}", "line 1, column 8: text after the object"},
      {"{\"a\":\"x", "line 1, column 8: unterminated string"},
      {"{\"a\":\"x\ny\"}", "line 2, column 1: control character in a string"},
      {"{\"a\":\"\\q\"}", "line 1, column 9: unknown escape in a string"},
      {"{\"a\":\"\\u12g4\"}", "line 1, column 12: malformed \\u escape"},
      {"{\"a\":tru}", "line 1, column 6: expected a value"},
  };
  for (const auto& c : cases) {
    try {
      ParseFlatJsonObject(c.text);
      // Reached only if the parser returned normally; the failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// Duplicates are found however far apart they stand among many members, and many distinct keys
// are all kept.
TEST(FlatJson, FindsDuplicatesAmongManyKeys) {
  constexpr int kKeys = 20000;
  // The text stays open with a trailing comma, so each use below completes it with one more member
  // and the closing brace.
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i)
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  const JsonObject distinct = ParseFlatJsonObject(text + "\"last\": 0}");
  ASSERT_EQ(distinct.size(), static_cast<std::size_t>(kKeys + 1));
  EXPECT_EQ(FindMember(distinct, "k19999")->number, 19999.0);
  // The repeats lie 20000, 10000 and 1 members after their first occurrence.
  for (const char* repeated : {"k0", "k10000", "k19999"}) {
    try {
      ParseFlatJsonObject(text + "\"" + repeated + "\": 0}");
      ADD_FAILURE() << "accepted a second " << repeated;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("duplicate key \"") + repeated + "\""),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(FlatJson, RefusesToWriteNumbersJsonCannotHold) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) {
    JsonObject object;
    object.emplace_back("v", JsonValue::Number(v));
    EXPECT_THROW(WriteFlatJsonObject(object), Error);
    // The bad value now comes second, so checking only the first element of an array would not be
    // enough.
    object[0].second = JsonValue::Numbers({1.0, v});
    EXPECT_THROW(WriteFlatJsonObject(object), Error);
  }
}

}  // namespace
}  // namespace trivox
