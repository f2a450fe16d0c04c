// The programs' one rule for numbers written as text: whole text, plain decimal, no spaces.

#include "cli/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace trivox {
namespace {

TEST(NumberText, CountsAreDigitsOnly) {
  const struct {
    std::string text;
    std::optional<long long> value;
  } cases[] = {
      {"4", 4},
      {"0", 0},
      {"0042", 42},
      {"999999999999999999", 999999999999999999},
      {"", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"+4", std::nullopt},
      {"-4", std::nullopt},
      {"0x50", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1000000000000000000", std::nullopt},  // 19 digits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCountText(c.text), c.value) << '"' << c.text << '"';
}

// The value is strtod's for the accepted spellings: the double nearest to the decimal number.
TEST(NumberText, QuantitiesArePlainDecimal) {
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"80", 80.0},
      {"-0.5", -0.5},
      {"+2.5e3", 2500.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E-3", 1e-3},
      {"0.1", 0.1},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"", std::nullopt},
      {"80 ", std::nullopt},
      {" 80", std::nullopt},
      {"0x50", std::nullopt},
      {"5ms", std::nullopt},
      {".", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"--1", std::nullopt},
      {"1e999", std::nullopt},   // beyond a double
      {"1e-400", std::nullopt},  // below the normal doubles
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuantityText(c.text), c.value) << '"' << c.text << '"';
  const std::optional<double> nan = ParseQuantityText("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace trivox
