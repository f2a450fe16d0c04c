// The output written in pieces: OutputStream and the WAV writer on it. A streamed file has the
// bytes of the whole-buffer writer for any chunking; an output that fails or is abandoned midway
// keeps the old file and leaves no temporary file; a link's target is replaced and the link kept;
// a FIFO receives the chunks in order, and a reader that leaves fails the write instead of ending
// the process. Every node is made in the test's own scratch folder.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/output_file.h"
#include "audio_io/wav_file.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

class OutputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    y_.resize(10007);
    for (std::size_t i = 0; i < y_.size(); ++i)
      y_[i] = 0.6 * std::sin(0.013 * static_cast<double>(i)) + 0.5 * std::sin(0.0007 * i);
    const std::string reference = scratch_.Path("reference.wav");
    ASSERT_EQ(WriteWaveFileToPath(reference, y_.data(), static_cast<int>(y_.size()), 16000),
              OutputWriteStatus::kWritten);
    whole_ = testing::ReadText(reference);
    fs::remove(reference);
  }

  // The signal written through a WaveStreamWriter in chunks of chunk samples.
  OutputWriteStatus WriteInChunks(OutputStream out, std::size_t chunk) const {
    WaveStreamWriter writer(std::move(out), static_cast<int>(y_.size()), 16000);
    for (std::size_t first = 0; first < y_.size(); first += chunk)
      writer.Write(y_.data() + first, static_cast<int64_t>(std::min(chunk, y_.size() - first)));
    return writer.Commit();
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string WriteOldFile(const std::string& name, fs::perms mode) const {
    const std::string path = scratch_.Path(name);
    std::ofstream(path, std::ios::binary) << "an earlier result";
    fs::permissions(path, mode);
    return path;
  }

  testing::ScratchFolder scratch_{"trivox_output_stream"};
  std::vector<double> y_;
  std::string whole_;
};

// Chunks of one sample, of a prime count, of more than the writer's own block, and the whole.
TEST_F(OutputStreamTest, StreamedWaveFileHasTheBytesOfTheWholeBufferWriter) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4099}, y_.size()}) {
    SCOPED_TRACE(chunk);
    const std::string path = scratch_.Path("out.wav");
    EXPECT_EQ(WriteInChunks(OutputStream::ToPath(path), chunk), OutputWriteStatus::kWritten);
    EXPECT_TRUE(testing::ReadText(path) == whole_);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
}

// An error midway: the stream is dropped (here by an exception) before its commit, or committed
// with fewer samples than the header announced. Either way the old file keeps its bytes and
// nothing else is left in the folder.
TEST_F(OutputStreamTest, InterruptedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string path = WriteOldFile("out.wav", fs::perms::owner_read | fs::perms::owner_write);
  try {
    WaveStreamWriter writer(OutputStream::ToPath(path), static_cast<int>(y_.size()), 16000);
    ASSERT_TRUE(writer.Write(y_.data(), 5000));
    EXPECT_EQ(Entries().size(), 2u);  // the old file and the temporary one
    throw std::runtime_error("the analysis failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(testing::ReadText(path), "an earlier result");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});

  WaveStreamWriter short_writer(OutputStream::ToPath(path), static_cast<int>(y_.size()), 16000);
  ASSERT_TRUE(short_writer.Write(y_.data(), 5000));
  EXPECT_EQ(short_writer.Commit(), OutputWriteStatus::kWriteFailed);
  EXPECT_FALSE(short_writer.Write(y_.data(), 1));
  EXPECT_EQ(testing::ReadText(path), "an earlier result");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
}

// A write that fails partway through (the file size limit of a child process, as a full disk
// would) makes the commit fail, keeps the old file and removes the temporary one.
TEST_F(OutputStreamTest, FailedChunkWriteKeepsTheOldFile) {
  const std::string path = WriteOldFile("out.wav", fs::perms::owner_read | fs::perms::owner_write);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(static_cast<int>(WriteInChunks(OutputStream::ToPath(path), 300)));
  }
  int wait_status = -1;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), static_cast<int>(OutputWriteStatus::kWriteFailed));
  EXPECT_EQ(testing::ReadText(path), "an earlier result");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.wav"});
}

// A replaced file keeps its permission bits; a link to it stays a link and its target gets the
// new bytes, also for a link to a file that does not exist yet.
TEST_F(OutputStreamTest, LinksAreFollowedAndTheTargetsModeKept) {
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const std::string target = WriteOldFile("target.wav", mode);
  const std::string link = scratch_.Path("link.wav");
  fs::create_symlink("target.wav", link);
  EXPECT_EQ(WriteInChunks(OutputStream::ToPath(link), 1000), OutputWriteStatus::kWritten);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(testing::ReadText(target) == whole_);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, mode);

  const std::string dangling = scratch_.Path("dangling.wav");
  fs::create_symlink("new.wav", dangling);
  EXPECT_EQ(WriteInChunks(OutputStream::ToPath(dangling), 1000), OutputWriteStatus::kWritten);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(testing::ReadText(scratch_.Path("new.wav")) == whole_);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"dangling.wav", "link.wav", "new.wav", "target.wav"}));
}

// A FIFO gets the chunks in order, the bytes of the whole file; a reader that leaves after a few
// bytes of a file larger than a pipe's buffer makes a later write fail, and the process lives on.
TEST_F(OutputStreamTest, FifosReceiveTheChunksInPlace) {
  const std::string fifo = scratch_.Path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  EXPECT_EQ(WriteInChunks(OutputStream::ToPath(fifo), 333), OutputWriteStatus::kWritten);
  reader.join();
  EXPECT_TRUE(received == whole_);

  std::thread early_reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(10, '\0');
    in.read(received.data(), 10);
  });
  OutputStream out = OutputStream::ToPath(fifo);
  const std::vector<char> chunk(1 << 16, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !out.Write(chunk.data(), chunk.size());
  early_reader.join();
  if (!failed) failed = !out.Write(chunk.data(), chunk.size());
  EXPECT_TRUE(failed);
  EXPECT_EQ(out.Commit(), OutputWriteStatus::kWriteFailed);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.fifo"});
}

// What cannot be opened is reported before anything is written, and writing to it does nothing.
TEST_F(OutputStreamTest, UnopenableOutputsFailAtOnce) {
  fs::create_directory(scratch_.Path("folder"));
  for (const std::string& path : {scratch_.Path("folder"), scratch_.Path("missing/out.wav")}) {
    SCOPED_TRACE(path);
    OutputStream out = OutputStream::ToPath(path);
    EXPECT_EQ(out.status(), OutputWriteStatus::kOpenFailed);
    EXPECT_FALSE(out.Write("x", 1));
    EXPECT_EQ(out.Commit(), OutputWriteStatus::kOpenFailed);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace trivox
