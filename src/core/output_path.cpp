// Link resolution and temporary names for outputs that are replaced atomically.

#include "core/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/temporary_name.h"

namespace trivox {
namespace {

// Finds the path an output really lands on and creates uniquely named files or folders beside it.
// Both creators share one scheme: a helper builds a random name in the target's folder, the system
// call itself tests whether that name is free, and a taken name leads to another try. The creators
// follow no links in the target, so a caller that wants the end of a link chain resolves it first.
constexpr int kMaxLinksFollowed = 40;  // as the kernel's own limit for a path
constexpr int kNameAttempts = 100;
constexpr int kRandomLetters = 6;  // 62^6, about 5.7e10 names

std::string ReadLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // may be incomplete: a 256-byte target is read again with 512.
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string TemporaryPathFor(const std::string& target, std::random_device& source) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Both bounds are inclusive and sizeof counts the terminating null: 63 - 2 = 61, the index of
  // '9'.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kLetters)) - 2);
  const std::string folder = FolderOf(target);
  std::string name = TemporaryNamePrefixFor(LastNameOf(target));
  for (int i = 0; i < kRandomLetters; ++i) name += kLetters[pick(source)];
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

std::optional<std::string> FollowSymlinks(const std::string& path) {
  std::string current = path;
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    struct stat info;
    // A path that doesn't exist ends the chain too, so a dangling link yields its missing target.
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    const std::string target = ReadLink(current);
    if (target.empty()) return current;
    // "a/b" linking to "../c" becomes "a/../c"; the dots are left for the kernel to resolve.
    current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
  }
  return std::nullopt;
}

std::string FolderOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string LastNameOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int CreateTemporaryFile(const std::string& target, std::string& temp_path) {
  std::random_device source;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_path = TemporaryPathFor(target, source);
    // O_EXCL makes the existence check and the creation one step, so two processes can't both get
    // the same name.
    const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool CreateTemporaryFolder(const std::string& target, std::string& temp_path) {
  std::random_device source;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_path = TemporaryPathFor(target, source);
    if (mkdir(temp_path.c_str(), 0777) == 0) return true;
    // Only a name collision is worth another try; other errors would recur, and errno stays set
    // for the caller.
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace trivox
