// Messages that quote the contents of a feature file stay on one line: a control byte in a
// quoted key or type is written as \xNN, so the one-line error of the library holds for any file.

#include <gtest/gtest.h>

#include <string>

#include "features_io/json.h"
#include "features_io/npy.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// A version 1.0 .npy file with the given header dict text and no data.
std::string NpyWithHeader(const std::string& dict) {
  const std::string header = dict + "\n";
  std::string bytes = "\x93NUMPY";
  bytes += '\x01';
  bytes += '\x00';
  bytes += static_cast<char>(header.size() & 0xFF);
  bytes += static_cast<char>(header.size() >> 8);
  return bytes + header;
}

std::string MessageOf(void (*parse)(const std::string&), const std::string& text) {
  try {
    parse(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(MessageLines, QuotedFileTextIsEscaped) {
  const struct {
    const char* name;
    void (*parse)(const std::string&);
    std::string text;
    std::string quoted;  // how the bad text appears in the message
  } cases[] = {
      {"npy key", [](const std::string& t) { ParseNpy(t); }, NpyWithHeader("{'de\nscr': '<f8', }"),
       "'de\\x0Ascr'"},
      {"npy type", [](const std::string& t) { ParseNpy(t); },
       NpyWithHeader("{'descr': '<f\r8', 'fortran_order': False, 'shape': (1,), }"), "'<f\\x0D8'"},
      {"json key", [](const std::string& t) { ParseFlatJsonObject(t); },
       "{\"a\\nb\": 1, \"a\\nb\": 2}", "\"a\\x0Ab\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = MessageOf(c.parse, c.text);
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    EXPECT_NE(message.find(c.quoted), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace trivox
