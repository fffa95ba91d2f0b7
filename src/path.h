// The text of a system's paths: the order they are kept and visited in, where their separators
// and root are, and joining a directory's path and a name within the system's limit. Pure text:
// nothing here asks the system about a file. Each system has its own rules (path_posix.cpp,
// path_windows.cpp); the walk takes them as a value, which a test may make for other paths.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "string_list.h"

namespace zorvo {

struct PathRules {
  TextCompare order = nullptr;  // the order paths are kept and visited in
  char separator = '/';         // what a join puts between a directory and a name
  // Where the separators of `path` are, in ascending order. A byte with a separator's value that
  // is part of a character (the second byte of a double-byte character) is none.
  std::vector<std::size_t> (*separators)(const std::string& path) = nullptr;
  // Whether `path` ends in a separator, told without looking at every separator before it.
  bool (*endsInSeparator)(const std::string& path) = nullptr;
  // How long `text` is as the system counts a path, and the most it takes.
  std::size_t (*length)(const std::string& text) = nullptr;
  std::size_t maxLength = 0;
  std::string tooLong;  // the system's reason for a path longer than that
};

// The rules of the system this program was built for.
const PathRules& SystemPaths();

// The length of the root that `path` begins with: a leading separator ("/", "\"), a drive and its
// separator ("C:\"), or a network share ("\\server\share\").
std::size_t RootLength(const PathRules& rules, const std::string& path);

// `directory`, one separator unless it ends in one, and `name`, into `path`: pure text, no link
// followed. False where the result would be longer than the rules take.
bool JoinPath(const PathRules& rules, const std::string& directory, const std::string& name,
              std::string* path);

}  // namespace zorvo
