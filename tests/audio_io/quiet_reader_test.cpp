// The WAV reader never prints: a file it refuses gives its message to the caller only, and
// nothing reaches standard output, with or without a message string.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_io/wav_file.h"

namespace trivox {
namespace {

TEST(QuietReader, RefusedFilesPrintNothing) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("trivox-quiet-reader-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bad = (dir / "bad.wav").string();
  std::ofstream(bad, std::ios::binary) << "RIFX and nothing else";
  const std::string absent = (dir / "absent.wav").string();
  for (const std::string& path : {bad, absent}) {
    int fs = 0, bits = 0, length = 0;
    std::string message;
    ::testing::internal::CaptureStdout();
    const bool with_message = ReadWaveFile(path.c_str(), fs, bits, length, &message).has_value();
    const bool without_message = ReadWaveFile(path.c_str(), fs, bits, length).has_value();
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(with_message);
    EXPECT_FALSE(without_message);
    EXPECT_EQ(message, path == bad ? "RIFF error.\n" : "File not found.\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trivox
