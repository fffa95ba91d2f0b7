// Windows paths: bytes in the ANSI code page, '\\' or '/' separators read as the code page spells
// characters, at most MAX_PATH - 1 characters, and letters folded only where they are characters.
#include "path.h"
#include "platform_windows.h"

namespace zorvo {

// The separators of `path` (either slash), read as the ANSI code page spells characters: in a
// double-byte code page (932, 936, 949, 950) the second byte of a character may be 0x5C, and is
// part of that character, not a separator.
std::vector<std::size_t> SeparatorsIn(const std::string& path) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte == '\\' || byte == '/') {
      positions.push_back(i);
    } else if (::IsDBCSLeadByte(byte) && i + 1 < path.size()) {
      ++i;
    }
  }
  return positions;
}

std::size_t CharacterCount(const std::string& text) {
  if (text.empty()) return 0;
  const int count =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  return count > 0 ? static_cast<std::size_t>(count) : text.size();
}

std::size_t RootLength(const std::string& path) {
  const std::vector<std::size_t> separators = SeparatorsIn(path);
  if (separators.size() >= 2 && separators[0] == 0 && separators[1] == 1) {
    return separators.size() >= 4 ? separators[3] + 1 : path.size();  // after the share
  }
  return separators.empty() ? path.size() : separators[0] + 1;
}

bool IsNetworkPath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

namespace {

bool IsLeadByte(unsigned char byte) { return ::IsDBCSLeadByte(byte) != 0; }

// A last byte of 0x5C may be the second half of a character: the path is read from its start.
bool EndsInSeparator(const std::string& path) {
  const std::vector<std::size_t> separators = SeparatorsIn(path);
  return !separators.empty() && separators.back() + 1 == path.size();
}

}  // namespace

// Paths as the ANSI code page spells them: in a double-byte code page a letter's byte may be the
// second half of another character, which is not folded (工 and 下 in code page 950 are two).
int CompareWindowsPaths(const char* a, const char* b) {
  return CompareNoCaseByCharacter(a, b, IsLeadByte);
}

const PathRules& SystemPaths() {
  static const PathRules rules{.order = CompareWindowsPaths,
                               .separator = '\\',
                               .endsInSeparator = EndsInSeparator,
                               .length = CharacterCount,
                               .maxLength = MAX_PATH - 1,
                               .tooLong = Reason(ERROR_FILENAME_EXCED_RANGE)};
  return rules;
}

}  // namespace zorvo
