// The text of a system's paths: the orders they are kept and visited in, and joining a
// directory's path and a name within the system's limit. Pure text:
// nothing here asks the system about a file. Each system has its own rules (path_posix.cpp,
// path_windows.cpp); the walk takes them as a value, which a test may make for other paths.
#pragma once

#include <cstddef>
#include <string>

#include "string_list.h"

namespace zorvo {

// CompareNoCase for text in a code page where `isLeadByte` tells the first byte of each two-byte
// character: only the capitals A to Z that are characters of their own are folded, never a byte
// that is the second half of a character, so that two different characters never compare equal.
// Where no byte is a lead byte, it orders as CompareNoCase does.
int CompareNoCaseByCharacter(const char* a, const char* b, bool (*isLeadByte)(unsigned char));

// The order for paths with '/' separators: CompareNoCase with '/' counted as '\', so that a tree
// is visited in the same order as under Windows; texts that it finds equal but whose bytes differ
// are then ordered by their unsigned bytes, so that names differing only in case stay apart.
int ComparePosixPaths(const char* a, const char* b);

struct PathRules {
  TextCompare order = nullptr;  // the order paths are kept and visited in
  char separator = '/';         // what a join puts between a directory and a name
  // Whether `path` ends in a separator, told without looking at every separator before it.
  bool (*endsInSeparator)(const std::string& path) = nullptr;
  // How long `text` is as the system counts a path, and the most it takes.
  std::size_t (*length)(const std::string& text) = nullptr;
  std::size_t maxLength = 0;
  std::string tooLong;  // the system's reason for a path longer than that
};

// The rules of the system this program was built for.
const PathRules& SystemPaths();

// `directory`, one separator unless it ends in one, and `name`, into `path`: pure text, no link
// followed. False where the result would be longer than the rules take.
bool JoinPath(const PathRules& rules, const std::string& directory, const std::string& name,
              std::string* path);

}  // namespace zorvo
