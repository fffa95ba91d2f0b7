// What the end-to-end suites read in a program's output, on either system: its lines as written,
// the ones Zorvo wrote, and the report of a directory loop.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace zorvo::testing {

// How Zorvo ends a line: the Windows C runtime writes a text stream's line ends as CR LF.
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

// The lines of `text`, each with its line end as written, so that a missing or doubled one is
// seen; a last line without one is kept as it is.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// The lines of `text` that begin with one of `prefixes`, joined again.
inline std::string LinesBeginningWith(const std::string& text,
                                      const std::vector<std::string>& prefixes) {
  std::string kept;
  for (const std::string& line : Lines(text)) {
    const auto begins = [&](const std::string& prefix) { return line.rfind(prefix, 0) == 0; };
    if (std::any_of(prefixes.begin(), prefixes.end(), begins)) kept += line;
  }
  return kept;
}

// What Zorvo wrote of `text`: a coverage or sanitizer build's own complaints may stand beside it.
inline std::string ZorvoLines(const std::string& text) {
  return LinesBeginningWith(text, {"zorvo: "});
}

// For reports whose order is a listing's, which the file system chooses.
inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The report of `pending`, left out because `what` (the path itself, or a part of it that changed
// since it was listed) leads back to `ancestor`.
inline std::string LoopReport(const std::string& pending, const std::string& ancestor,
                              const std::string& what = "it") {
  return "zorvo: skipped " + pending + ": " + what + " leads back to " + ancestor +
         " (a directory loop)" + kLineEnd;
}

}  // namespace zorvo::testing
