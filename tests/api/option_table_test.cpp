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
  for (const NumericOptionEntry& entry : NumericAnalysisOptions()) {
    EXPECT_NE(readme.find(ReadmeRow(entry) + "\n"), std::string::npos) << ReadmeRow(entry);
    EXPECT_EQ(DefaultValue(entry), entry.get(AnalysisOptions{})) << entry.field;
    EXPECT_TRUE(DefaultValue(entry) >= entry.min && DefaultValue(entry) <= entry.max)
        << entry.field;
  }
}

}  // namespace
}  // namespace trivox
