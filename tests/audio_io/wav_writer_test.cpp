// Writer of mono PCM WAVE files: the header and samples it writes, and the outputs it writes to
// (paths, devices, FIFOs, links, descriptors), checked on small signals.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/wav_file.h"
#include "audio_io/wave_test_files.h"
#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "core/temporary_name.h"

namespace trivox {
namespace {

using namespace wave_test;

// ---------------------------------------------------------------------------------------------
// Writer

std::vector<int16_t> RawSamples(const std::string& file_bytes) {
  std::vector<int16_t> raw;
  for (size_t i = 44; i + 1 < file_bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(file_bytes[i]);
    const auto hi = static_cast<unsigned char>(file_bytes[i + 1]);
    raw.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
  }
  return raw;
}

TEST_F(WaveFileTest, WriterProducesTheCanonicalHeader) {
  const std::string path = PathOf("out.wav");
  const double y[3] = {0.0, 0.5, -0.5};
  ASSERT_EQ(WriteWaveFileToPath(path, y, 3, 22050), WaveWriteStatus::kWritten);
  const std::string expected = "RIFF" + Le32(36 + 6) + "WAVE" + "fmt " + Le32(16) + Le16(1) +
                               Le16(1) + Le32(22050) + Le32(44100) + Le16(2) + Le16(16) + "data" +
                               Le32(6) + Samples16({0, 16383, -16383});
  EXPECT_EQ(testing::ReadText(path), expected);
}

// s * 32767 truncated toward zero, then clipped; a value that is not a number writes 0.
TEST_F(WaveFileTest, WriterScalesTruncatesAndClips) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, int16_t>> cases = {
      {1.0, 32767},      {-1.0, -32767},     {2.0, 32767},         {-2.0, -32768},
      {0.99999, 32766},  {-0.99999, -32766}, {0.5, 16383},         {-0.5, -16383},
      {1e300, 32767},    {-1e300, -32768},   {inf, 32767},         {-inf, -32768},
      {std::nan(""), 0}, {0.0, 0},           {-1.0000306, -32768}, {3e-5, 0},
  };
  std::vector<double> y;
  std::vector<int16_t> expected;
  for (const auto& [value, stored] : cases) {
    y.push_back(value);
    expected.push_back(stored);
  }
  const std::string path = PathOf("out.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, y.data(), static_cast<int>(y.size()), 16000),
            WaveWriteStatus::kWritten);
  EXPECT_EQ(RawSamples(testing::ReadText(path)), expected);
}

// Reading a 16-bit file (k / 32768) and writing it back (times 32767, truncated) moves every
// nonzero sample one step toward zero; the reader accepts what the writer wrote.
TEST_F(WaveFileTest, ReadWriteRoundTripMovesSamplesOneStepTowardZero) {
  const std::vector<int> values = {-32768, -32767, -1000, -1, 0, 1, 2, 1000, 32766, 32767};
  const ReadResult first = ReadBuilt(Header(11025, 16) + Chunk("data", Samples16(values)));
  ASSERT_TRUE(first.x.has_value());
  const std::string path = PathOf("copy.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, first.x->data(), first.x_length, first.fs),
            WaveWriteStatus::kWritten);
  const ReadResult second = Read(path);
  ASSERT_TRUE(second.x.has_value()) << second.printed;
  EXPECT_EQ(second.fs, 11025);
  EXPECT_EQ(second.bits, 16);
  std::vector<double> expected;
  for (int k : values) expected.push_back((k - (k > 0) + (k < 0)) / 32768.0);
  EXPECT_EQ(*second.x, expected);
}

TEST_F(WaveFileTest, EmptySignalWritesA44ByteFile) {
  const std::string path = PathOf("empty.wav");
  ASSERT_EQ(WriteWaveFileToPath(path, nullptr, 0, 16000), WaveWriteStatus::kWritten);
  EXPECT_EQ(fs::file_size(path), 44u);
  const ReadResult r = Read(path);
  ASSERT_TRUE(r.x.has_value());
  EXPECT_EQ(r.x_length, 0);
}

// A header cannot describe a negative length, a RIFF size beyond 32 bits or a rate that is not
// positive; the writer refuses these and leaves no file behind. Samples are not needed for a
// refused length.
TEST_F(WaveFileTest, WriterRefusesSignalsTheHeaderCannotDescribe) {
  const double y[1] = {0.0};
  const struct { int length, fs; } cases[] = {{-1, 16000}, {2147483630, 16000}, {1, 0}, {1, -8000}};
  for (const auto& c : cases) {
    const std::string path = PathOf("refused.wav");
    EXPECT_NE(WriteWaveFileToPath(path, y, c.length, c.fs), WaveWriteStatus::kWritten)
        << c.length << " samples at " << c.fs << " Hz";
    EXPECT_FALSE(fs::exists(path)) << c.length << " samples at " << c.fs << " Hz";
  }
}

// A full device accepts the buffered writes and fails when they are flushed. The node has the
// numbers of the machine's full device and lives in the test's folder.
TEST_F(WaveFileTest, WriterReportsAFullDevice) {
  const std::string node = PathOf("full");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here";
  const std::vector<double> y(100, 0.25);
  EXPECT_EQ(WriteWaveFileToPath(node, y.data(), static_cast<int>(y.size()), 16000),
            WaveWriteStatus::kWriteFailed);
}

// ---------------------------------------------------------------------------------------------
// Writing to a path

TEST_F(WaveFileTest, WritingToAPathReplacesTheFileAndLeavesNoTemporary) {
  const std::string path = WriteBytes("out.wav", "old contents");
  const std::vector<double> y = {0.25, -0.25};
  ASSERT_EQ(WriteWaveFileToPath(path, y.data(), 2, 8000), WaveWriteStatus::kWritten);
  EXPECT_EQ(RawSamples(testing::ReadText(path)), (std::vector<int16_t>{8191, -8191}));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.wav"});
}

TEST_F(WaveFileTest, OutputThatCannotBeCreatedIsAnOpenFailure) {
  const std::vector<double> y = {0.5};
  EXPECT_EQ(WriteWaveFileToPath(PathOf("missing/out.wav"), y.data(), 1, 16000),
            WaveWriteStatus::kOpenFailed);
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(WriteWaveFileToPath(PathOf("folder"), y.data(), 1, 16000),
            WaveWriteStatus::kOpenFailed);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"folder"});
}

// As for opening it for writing, a read-only file is refused, not replaced.
TEST_F(WaveFileTest, ReadOnlyOutputIsAnOpenFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string path = WriteBytes("out.wav", "keep me");
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  const std::vector<double> y = {0.5};
  EXPECT_EQ(WriteWaveFileToPath(path, y.data(), 1, 16000), WaveWriteStatus::kOpenFailed);
  EXPECT_EQ(testing::ReadText(path), "keep me");
}

// A write that fails part way (here the file size limit of the process, as a full disk would)
// leaves the existing output untouched and removes the partial temporary file. The limit is set
// in a child process so that the test process keeps its own.
// Runs write in a child process whose files may not grow beyond 1000 bytes, and returns the
// child's wait status. With SIGXFSZ ignored, a write past the limit fails; with its default
// action, the signal ends the child (without a core file) in the middle of the write.
int WaitStatusUnderFileSizeLimit(bool killed_by_limit, const std::function<int()>& write) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, killed_by_limit ? SIG_DFL : SIG_IGN);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(write());
  }
  int wait_status = -1;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) return -1;
  return wait_status;
}

TEST_F(WaveFileTest, FailedWriteLeavesTheExistingFileIntact) {
  const std::string old_contents = "an earlier result";
  const std::string path = WriteBytes("out.wav", old_contents);
  const std::vector<double> y(20000, 0.125);
  const int wait_status = WaitStatusUnderFileSizeLimit(
      false, [&] { return static_cast<int>(WriteWaveFileToPath(path, y.data(), 20000, 16000)); });
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), static_cast<int>(WaveWriteStatus::kWriteFailed));
  EXPECT_EQ(testing::ReadText(path), old_contents);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.wav"});
}

// ---------------------------------------------------------------------------------------------
// Outputs that are not plain files. Device nodes, FIFOs, sockets and links are made in the
// test's own folder; no system path is written.

// The bytes of the file that WriteWaveFileToPath writes for the signal below, to compare with.
class OutputPathTest : public WaveFileTest {
 protected:
  void SetUp() override {
    WaveFileTest::SetUp();
    y_.resize(3000);
    for (size_t i = 0; i < y_.size(); ++i) y_[i] = std::sin(0.01 * static_cast<double>(i)) * 0.5;
    const std::string reference = PathOf("reference.wav");
    ASSERT_EQ(Write(reference), WaveWriteStatus::kWritten);
    expected_ = testing::ReadText(reference);
    fs::remove(reference);
  }
  WaveWriteStatus Write(const std::string& path) const {
    return WriteWaveFileToPath(path, y_.data(), static_cast<int>(y_.size()), 16000);
  }
  // A node with the numbers of a device of the machine, in the test's folder; false where the
  // test may not make device nodes.
  bool MakeDeviceNode(const std::string& path, unsigned major_number, unsigned minor_number) const {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)) == 0;
  }
  // A temporary name made for out.wav: the prefix with the final name's mark, and six more
  // characters.
  static bool IsTemporaryLeftover(const std::string& name) {
    const std::string prefix = TemporaryNamePrefixFor("out.wav");
    return name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6;
  }

  std::vector<double> y_;
  std::string expected_;
};

// A character device is written to, not replaced by a file: a sink takes every byte, a full
// device fails the write; both nodes stay devices.
TEST_F(OutputPathTest, CharacterDevicesAreWrittenToDirectly) {
  const std::string sink = PathOf("null"), full = PathOf("full");
  if (!MakeDeviceNode(sink, 1, 3) || !MakeDeviceNode(full, 1, 7))
    GTEST_SKIP() << "device nodes cannot be made here";
  EXPECT_EQ(Write(sink), WaveWriteStatus::kWritten);
  EXPECT_EQ(Write(full), WaveWriteStatus::kWriteFailed);
  EXPECT_TRUE(fs::is_character_file(sink));
  EXPECT_TRUE(fs::is_character_file(full));
  std::vector<std::string> entries = FolderEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"full", "null"}));
}

// A FIFO carries the same bytes as a file. A reader that leaves early (after 10 bytes of a file
// larger than a pipe's 64 KiB buffer) makes the write fail instead of ending the process with
// SIGPIPE.
TEST_F(OutputPathTest, FifosAreWrittenToDirectly) {
  const std::string fifo = PathOf("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  EXPECT_EQ(Write(fifo), WaveWriteStatus::kWritten);
  reader.join();
  EXPECT_TRUE(received == expected_);

  const std::vector<double> long_signal(100000, 0.25);
  std::thread early_reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(10, '\0');
    in.read(received.data(), 10);
  });
  EXPECT_EQ(WriteWaveFileToPath(fifo, long_signal.data(), 100000, 16000),
            WaveWriteStatus::kWriteFailed);
  early_reader.join();
  EXPECT_EQ(received.substr(0, 4), "RIFF");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.fifo"});
}

// A socket in the file system is connected to and written to.
TEST_F(OutputPathTest, SocketsAreConnectedToAndWrittenTo) {
  const std::string path = PathOf("out.socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread reader([&] {
    const int connection = accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t got = 0;
    while (connection >= 0 && (got = read(connection, buffer, sizeof(buffer))) > 0)
      received.append(buffer, static_cast<size_t>(got));
    if (connection >= 0) close(connection);
  });
  EXPECT_EQ(Write(path), WaveWriteStatus::kWritten);
  reader.join();
  close(listener);
  EXPECT_TRUE(received == expected_);
  EXPECT_TRUE(fs::is_socket(path));
}

// A link is followed and its target replaced atomically; the link stays, relative links are read
// from their own folder, a chain is followed to its end and a link to nothing creates its target.
TEST_F(OutputPathTest, LinksStayAndTheirTargetsAreReplaced) {
  fs::create_directories(dir_ / "a" / "b");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link path, link text
    std::string link;                                        // the output path
    std::string target;                                      // the file that gets the bytes
    bool target_exists;
  } cases[] = {
      {"relative link", {{"a/out.wav", "b/target.wav"}}, "a/out.wav", "a/b/target.wav", true},
      {"absolute link", {{"out.wav", PathOf("a/target.wav")}}, "out.wav", "a/target.wav", true},
      {"chain of links",
       {{"first.wav", "a/second.wav"}, {"a/second.wav", "b/third.wav"}},
       "first.wav",
       "a/b/third.wav",
       true},
      {"link to nothing", {{"dangling.wav", "a/new.wav"}}, "dangling.wav", "a/new.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target_exists) WriteBytes(c.target, "old contents");
    for (const auto& [link, text] : c.links) fs::create_symlink(text, dir_ / link);
    EXPECT_EQ(Write(PathOf(c.link)), WaveWriteStatus::kWritten);
    for (const auto& [link, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / link));
      EXPECT_EQ(fs::read_symlink(dir_ / link).string(), text);
    }
    EXPECT_TRUE(testing::ReadText(PathOf(c.target)) == expected_);
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      EXPECT_FALSE(IsTemporaryName(entry.path().filename().string())) << entry.path();
    for (const auto& [link, text] : c.links) fs::remove(dir_ / link);
    fs::remove(PathOf(c.target));
  }
  // A loop of links names no file.
  fs::create_symlink("loop_b", dir_ / "loop_a");
  fs::create_symlink("loop_a", dir_ / "loop_b");
  EXPECT_EQ(Write(PathOf("loop_a")), WaveWriteStatus::kOpenFailed);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop_a"));
}

// A replaced file keeps its permission bits, also through a link; a new file has those of any
// new file (0666 less the umask).
TEST_F(OutputPathTest, ReplacedFilesKeepTheirPermissionBits) {
  const mode_t old_umask = umask(022);
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string path = WriteBytes("out.wav", "old");
    fs::permissions(path, mode, fs::perm_options::replace);
    fs::create_symlink("out.wav", dir_ / "link.wav");
    EXPECT_EQ(Write(path), WaveWriteStatus::kWritten);
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(Write(PathOf("link.wav")), WaveWriteStatus::kWritten);
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_TRUE(testing::ReadText(path) == expected_);
    fs::remove(path);
    fs::remove(dir_ / "link.wav");
  }
  EXPECT_EQ(Write(PathOf("new.wav")), WaveWriteStatus::kWritten);
  EXPECT_EQ(fs::status(PathOf("new.wav")).permissions(), fs::perms(0644));
  umask(old_umask);
}

// A final name of 255 bytes, the longest a file system takes, still leaves room for the short
// temporary name beside it.
TEST_F(OutputPathTest, NamesOfTheLongestLegalLengthAreWritten) {
  for (const size_t length : {size_t{250}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".wav";
    EXPECT_EQ(Write(PathOf(name)), WaveWriteStatus::kWritten) << length;
    EXPECT_TRUE(testing::ReadText(PathOf(name)) == expected_);
  }
}

// A process killed between creating the temporary file and renaming it (here by SIGXFSZ, when
// the file outgrows the size limit of the process) leaves the old file and a temporary file whose
// name has the recognisable prefix, the mark of its final name and six more characters.
TEST_F(OutputPathTest, AKilledWriteLeavesOnlyAPrefixedTemporaryFile) {
  const std::string path = WriteBytes("out.wav", "an earlier result");
  const int wait_status = WaitStatusUnderFileSizeLimit(true, [&] {
    Write(path);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(wait_status));
  EXPECT_EQ(WTERMSIG(wait_status), SIGXFSZ);
  EXPECT_EQ(testing::ReadText(path), "an earlier result");
  std::vector<std::string> entries = FolderEntries();
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end());
  EXPECT_TRUE(IsTemporaryLeftover(entries[0])) << entries[0];
  EXPECT_EQ(entries[1], "out.wav");
}

// Standard output (or any open descriptor) is written through a copy of the descriptor, which
// stays open.
TEST_F(OutputPathTest, DescriptorsAreWrittenToAndStayOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0)
      received.append(buffer, static_cast<size_t>(got));
  });
  EXPECT_EQ(WriteWaveFileToDescriptor(fds[1], y_.data(), static_cast<int>(y_.size()), 16000),
            WaveWriteStatus::kWritten);
  EXPECT_EQ(write(fds[1], "!", 1), 1);  // still open
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(received == expected_ + "!");
}

}  // namespace
}  // namespace trivox
