// Which command lines need no shell, and what the shell (Debian's dash) would give the program of
// one: found along PATH as it finds it, with the environment it would pass on.
#include "command_words_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zorvo {
namespace {

// The characters of a plain line's words. Each means nothing to the shell's grammar wherever it
// stands in a word, so a word of them reaches the program as it is written:
// - letters, digits and `_`: the stuff of names and words; a digit before `<` or `>` would name a
//   descriptor, but those two are not taken;
// - `/`: only the path search looks at it, and so does FindProgram's caller;
// - `.`: `.` alone is a built-in, refused as a first word below; a leading `.` is only a name;
// - `,`: the shell has no brace expansion, so a list of commas is a word;
// - `:`: `:` alone is a built-in, refused as a first word; `~` after `:` is expanded only in an
//   assignment, and `~` is not taken;
// - `+` and `-`: a leading one makes an option for the program, never for the shell, which is
//   started with `-c` and the line after its `--`;
// - `@`: special only after `$`, which is not taken;
// - `%`: names a job only as the argument of fg, bg, jobs, kill and wait, all built-ins refused
//   as first words; a bare `%1` is a command to look up like any other;
// - `=`: makes an assignment only in a word before the command name, so it is refused in the
//   first word (the shell would then assign and run the word after) and harmless in the others.
// Everything else is the shell's: quotes, `\`, `$`, the backquote, globs (`*`, `?`, `[`), `~`,
// `#`, `!`, `{`, `}`, `(`, `)`, `;`, `&`, `|`, `<`, `>`, blanks other than one space, and any
// byte outside ASCII, which the shell may take in its locale.
bool PlainCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_./,:+@%-=", c) != nullptr && c != '\0';
}

// The first words that the shell runs itself rather than look up: Debian's dash's built-ins
// (`type NAME` in it says "shell builtin" for each, and for nothing else) and its reserved words,
// those of other characters than a plain line's included for completeness.
constexpr const char* kShellWords[] = {
    ".",       ":",        "[",      "alias", "bg",      "break", "cd",     "chdir",
    "command", "continue", "echo",   "eval",  "exec",    "exit",  "export", "false",
    "fg",      "getopts",  "hash",   "jobs",  "kill",    "local", "printf", "pwd",
    "read",    "readonly", "return", "set",   "shift",   "test",  "times",  "trap",
    "true",    "type",     "ulimit", "umask", "unalias", "unset", "wait",   "!",
    "{",       "}",        "case",   "do",    "done",    "elif",  "else",   "esac",
    "fi",      "for",      "if",     "in",    "then",    "until", "while"};

bool ShellWord(std::string_view word) {
  return std::find(std::begin(kShellWords), std::end(kShellWords), word) != std::end(kShellWords);
}

// The shell's search path where PATH is unset.
constexpr char kDefaultPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The length of the name at the start of `entry` where it is one the shell takes as a variable's
// and an `=` follows it; 0 otherwise. Its test is of ASCII alone: the shell sets no locale.
std::size_t VariableNameLength(const char* entry) {
  const auto letter = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!letter(entry[0])) return 0;
  std::size_t length = 1;
  while (letter(entry[length]) || (entry[length] >= '0' && entry[length] <= '9')) ++length;
  return entry[length] == '=' ? length : 0;
}

// The shell's table of variables: 39 chains, a variable's chosen by this sum of its name.
constexpr unsigned kChains = 39;
unsigned ChainOf(const char* name, std::size_t length) {
  unsigned sum = static_cast<unsigned>(static_cast<unsigned char>(name[0])) << 4;
  for (std::size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(name[i]);
  return sum % kChains;
}

// The variables the shell puts in its table before it reads its environment, each at the head of
// its chain, so that those of one chain come in the reverse of this order, before any other.
constexpr const char* kShellVariables[] = {"IFS", "MAIL", "MAILPATH", "PATH", "PS1",
                                           "PS2", "PS4",  "OPTIND",   "TERM", "HISTSIZE"};

}  // namespace

std::optional<std::vector<std::string>> PlainWords(std::string_view commandLine) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(commandLine.find(' ', begin), commandLine.size());
    const std::string_view word = commandLine.substr(begin, end - begin);
    // An empty word: the line is empty, or has a space at an end or two in a row.
    if (word.empty() || !std::all_of(word.begin(), word.end(), PlainCharacter)) return {};
    words.emplace_back(word);
    if (end == commandLine.size()) break;
    begin = end + 1;
  }
  if (words.front().find('=') != std::string::npos || ShellWord(words.front())) return {};
  return words;
}

std::string FindProgram(const std::string& name, const char* searchPath) {
  const std::string_view path = searchPath != nullptr ? searchPath : kDefaultPath;
  if (path.find('%') != std::string_view::npos) return "";
  for (std::size_t begin = 0; begin <= path.size();) {
    const std::size_t end = std::min(path.find(':', begin), path.size());
    // As the shell joins them: a `/` between, whatever the entry ends with.
    std::string candidate(path.substr(begin, end - begin));
    candidate += '/';
    candidate += name;
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return "";
}

ShellEnvironment::ShellEnvironment(char* const* environment, pid_t parent)
    : ppid("PPID=" + std::to_string(parent)) {
  struct Variable {
    std::string_view name;
    char* entry;  // null for one of the shell's own that the environment did not set
  };
  std::vector<Variable> chains[kChains];
  for (auto own = std::rbegin(kShellVariables); own != std::rend(kShellVariables); ++own) {
    chains[ChainOf(*own, std::strlen(*own))].push_back({*own, nullptr});
  }
  for (char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::size_t length = VariableNameLength(*entry);
    if (length == 0) continue;  // the shell leaves it out
    const std::string_view name(*entry, length);
    std::vector<Variable>& chain = chains[ChainOf(*entry, length)];
    const auto found = std::find_if(chain.begin(), chain.end(), [&](const Variable& variable) {
      return variable.name == name;
    });
    if (found != chain.end()) {
      found->entry = *entry;
    } else {
      chain.push_back({name, *entry});
    }
  }
  for (const std::vector<Variable>& chain : chains) {
    for (const Variable& variable : chain) {
      if (variable.entry == nullptr) continue;
      // Set by the shell as it begins, over what it was given.
      if (variable.name == "IFS") {
        entries.push_back(ifs.data());
      } else if (variable.name == "OPTIND") {
        entries.push_back(optind.data());
      } else if (variable.name == "PPID") {
        entries.push_back(ppid.data());
      } else {
        entries.push_back(variable.entry);
      }
    }
  }
  entries.push_back(nullptr);
}

std::size_t ShellEnvironment::Size() const {
  std::size_t size = 0;
  for (const char* entry : entries) {
    if (entry != nullptr) size += std::strlen(entry) + 1;
  }
  return size;
}

std::string ShellStatusMessage(int status) {
  if (!WIFSIGNALED(status)) return "";
  const int signal = WTERMSIG(status);
  // An interrupt or a closed pipe is what the user or the reader meant: the shell stays silent.
  if (signal == SIGINT || signal == SIGPIPE) return "";
  // The shell sets no locale: the system's text in English.
  const char* const text = strsignal(signal);
  std::string message = text != nullptr ? text : "Unknown signal " + std::to_string(signal);
  message.resize(std::min<std::size_t>(message.size(), 31));  // the room the shell gives it
#ifdef WCOREDUMP
  if (WCOREDUMP(status)) message += " (core dumped)";
#endif
  return message;
}

}  // namespace zorvo
