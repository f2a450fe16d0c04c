#pragma once
// Where an output goes: the path at the end of a chain of symbolic links, so that an output named
// by a link replaces the link's target and the link stays; and new temporary files and folders
// beside it, under short names that start with kTemporaryNamePrefix, so that a final name of any
// legal length still leaves room for them.
//
// Thread safety: the functions keep no state; any thread may call them.

#include <optional>
#include <string>

namespace trivox {

// The path that path names once every symbolic link at its end is followed (a relative link is
// read from the link's folder), whether that last path exists or not. path itself when it is no
// link; nothing for a chain of more than 40 links (a loop).
std::optional<std::string> FollowSymlinks(const std::string& path);

// The folder part of path: "." for a bare name, "/" for a name in the root folder.
std::string FolderOf(const std::string& path);

// Creates a new file, opened for writing, beside target (in its folder) under a temporary name:
// TemporaryNamePrefixFor(target's last name) and six random letters and digits. Its mode is that
// of any new file, 0666 less the umask. Returns the file descriptor and the file's path in
// temp_path, or -1 (errno set) when no such file can be created.
int CreateTemporaryFile(const std::string& target, std::string& temp_path);

// Creates a new folder (mode 0777 less the umask) beside target under a temporary name as above.
// Returns false (errno set) when none can be created.
bool CreateTemporaryFolder(const std::string& target, std::string& temp_path);

// The last component of path ("b" for "a/b" and "a/b/").
std::string LastNameOf(const std::string& path);

}  // namespace trivox
