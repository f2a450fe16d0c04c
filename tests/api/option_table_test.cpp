// The option table of the analysis options, checked against the README and AnalysisOptions.

#include "api/option_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_data.h"
#include "trivox/analysis_options.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// The README's table of trivox-analyze's options holds a row made from the option table for
// every numeric option.
TEST(OptionTable, TheReadmeRowsComeFromTheTable) {
  const std::string readme = testing::ReadText(fs::path(TRIVOX_SOURCE_DIR) / "README.md");
  for (const NumericOptionSpec& spec : NumericAnalysisOptions()) {
    EXPECT_NE(readme.find(ReadmeRow(spec) + "\n"), std::string::npos) << ReadmeRow(spec);
    EXPECT_EQ(DefaultValue(spec), spec.get(AnalysisOptions{})) << spec.field;
    EXPECT_TRUE(DefaultValue(spec) >= spec.min && DefaultValue(spec) <= spec.max) << spec.field;
  }
}

}  // namespace
}  // namespace trivox
